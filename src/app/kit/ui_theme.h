#pragma once
// The theme of the window: the program's own fonts registered for this
// process, the interface family per language, the dark title bar on
// Windows, monochrome icons tinted to any colour, and the scroll bars.
// Every operation answers a neutral result instead of throwing (an
// empty list, false, a null pixmap) and the screens then show the plain look.

#include <QPixmap>
#include <QSpinBox>
#include <QString>
#include <QStringList>
#include <array>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/kit/scale.h"

class QAbstractScrollArea;
class QWidget;

namespace brisquel::kit {

inline constexpr std::array<std::string_view, 4> _FONT_FILES{
    "Pretendard-Regular.otf", "Pretendard-Bold.otf", "IBMPlexMono-Regular.ttf", "IBMPlexMono-Bold.ttf"};
// Interface families tried first per language; the Windows families come
// first, then the Noto families that stand in for them elsewhere.
std::vector<std::string_view> LANG_FONTS(std::string_view lang);
inline constexpr std::array<std::string_view, 4> BASE_FONTS{"Pretendard", "맑은 고딕", "Malgun Gothic", "Segoe UI"};
inline constexpr std::array<std::string_view, 2> MONO_FONTS{"IBM Plex Mono", "Consolas"};
inline constexpr std::string_view FALLBACK_FONT = "맑은 고딕";

using FamilySet = std::set<std::string, std::less<>>;

// The shipped interface family: it holds every mark the window draws as
// text (kit::TEXT_MARKS), and stands behind every other family the window
// draws with, so that a mark a language's font lacks comes from it (the
// same on every system) rather than from whatever face the system finds.
inline constexpr std::string_view SHIPPED_FONT = "Pretendard";

// register_fonts: adds the font files of res("fonts") to this process and,
// once they are in, puts SHIPPED_FONT behind every other family of
// LANG_FONTS, BASE_FONTS and MONO_FONTS. Answers the registered file names;
// once some registered, later calls answer the same list without touching
// the disk (an empty run tries again).
std::vector<std::string> register_fonts();
// The toolkit's font families, read once (again after register_fonts added one).
const FamilySet& families();
// font_for: the first of the language's families and BASE_FONTS in `have`,
// else FALLBACK_FONT.
std::string font_for(const FamilySet& have, std::string_view lang);
std::string font_for(std::string_view lang);
// apply_fonts: sets the current interface and monospace families for the
// language; true when either changed.
bool apply_fonts(std::string_view lang);
// The current families (FONT and MONO of the window).
QString ui_font();
QString mono_font();

// dark_titlebar: on Windows, turns the frame of a shown window dark with the
// caption and border colours (#rrggbb, optional); true when a frame was
// treated. Elsewhere and for a window not on screen: false.
bool dark_titlebar(QWidget* win, std::string_view caption = "", std::string_view border = "");
// Tries dark_titlebar 10 ms from now, then every 50 ms until it succeeds,
// the window is gone or `tries` more attempts failed.
void dark_titlebar_when_shown(QWidget* win, std::string caption = "", std::string border = "", int tries = 40);

// icon: the PNG res("icons")/<name>.png reduced to its alpha channel, tinted
// `colour`, size × size (size below 8 counts as 8), with `gap` transparent
// columns on the right. Results, failures included, are cached by look.
QPixmap icon(std::string_view name, int size, std::string_view colour, int gap = 0);
// The same with a size given as text ("x" → 16), as callers outside may pass.
int icon_size_of(std::string_view size_text);
void clear_icons();
// Files read by icon() since start (tests).
int icon_disk_reads();

// style_ttk: the look of every scroll bar under `root` (no arrow buttons,
// `scroll` thumb turning `scroll_hi` on hover or drag, the window's
// background as trough). A scroll bar with the property bq = "card" gets the
// card's trough and a narrower width. Drawn by the application's style, not
// a style sheet: a sheet on the window sends every widget of it through
// Qt's sheet engine. Called again on a scale change, it resizes the bars.
struct BarWidths {
  int window = 0, card = 0;
};
BarWidths bar_widths(const Scale& scale);
bool style_ttk(QWidget* root, const Scale& scale);
// The sheet of a small number picker: flat, buttons on the input colour.
QString spin_qss(const Scale& scale);
int spin_button_width(const Scale& scale);
// A number picker whose up/down arrows are painted in the theme's text
// colour (a sheet that styles the buttons leaves them empty otherwise).
class ArrowSpin : public QSpinBox {
 public:
  using QSpinBox::QSpinBox;

 protected:
  void paintEvent(QPaintEvent* e) override;
};
// Gives both bars of a scroll area inside a card the card variant.
void card_bars(QAbstractScrollArea* area);

}  // namespace brisquel::kit
