#pragma once
// The widget kit the screens are assembled from: every button kind and its
// shaped variants, cards, sections, notice boxes, stat cards, step titles,
// warning lines, captions, rows, the drop-down box, the drawn check box and
// radio circle, status dots, icon labels, tooltips and pick marks. The
// window owns one Kit and hands it its UI scale, its message lookup and the
// service picks. Looks are decided by the plain functions declared first;
// the builders only assemble widgets.

#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/kit/round_widgets.h"
#include "app/kit/scale.h"

class QGridLayout;
class QHBoxLayout;
class QVBoxLayout;

namespace brisquel::i18n {
class I18n;
}

namespace brisquel::kit {

// Our texts are UTF-8; Qt's are UTF-16.
inline QString qs(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

using Command = std::function<void()>;

// Arrows every shipped font holds: the small triangles (U+25BE, U+25B8) are
// missing from them, and each system falls back to a different face (or a
// box) for those.
inline constexpr std::string_view ARROW_DOWN = "\u25BC";   // ▼
inline constexpr std::string_view ARROW_RIGHT = "\u25BA";  // ►
inline constexpr std::string_view ARROW_PLAY = "\u25B6";   // ▶
inline constexpr std::array<std::string_view, 3> ARROWS{ARROW_DOWN, ARROW_RIGHT, ARROW_PLAY};
inline constexpr std::string_view MARK_NEXT = "\u203A";  // › a link card's arrow
inline constexpr std::string_view MARK_BACK = "\u2190";  // ← a back link
inline constexpr std::string_view MARK_TICK = "\u2713";  // ✓ the chosen entry of a menu
// Every mark the kit draws as text: each is in the shipped interface font,
// which stands behind the language's own (SHIPPED_FONT in ui_theme.h).
inline constexpr std::array<std::string_view, 6> TEXT_MARKS{ARROW_DOWN, ARROW_RIGHT, ARROW_PLAY,
                                                            MARK_NEXT,  MARK_BACK,   MARK_TICK};
// A section toggle's mark: down when open, right when closed.
inline QString toggle_mark(bool open) { return qs(open ? ARROW_DOWN : ARROW_RIGHT); }

// ---- decisions ----

// _RB_KIND: a button kind's colour keys; "" where the kind gives none.
struct KindColors {
  std::string_view body, text, outline, hover, pressed;
};
const std::map<std::string_view, KindColors>& _RB_KIND();
// The full look of `kind` (unknown kinds look like "ghost"); `fg` replaces
// the text colour when given. Disabled colours are always set.
ButtonLook rb_look(std::string_view kind, std::string_view fg = "");
// _big_btn's kinds: blue/green → primary, red → danger, off → off; nothing
// for any other kind.
std::optional<std::string_view> big_kind(std::string_view kind);
ButtonLook seg_look(bool active, bool off);
ButtonLook pill_look(bool filled, std::string_view colour);
ButtonLook mini_look(std::string_view body, std::string_view fg);

// The two-digit number tag of a step title: 3 → "03", 12 → "12", 100 → "100".
std::string step_tag(int n);

// A notice box kind's colour keys and icon; nothing for an unknown kind.
struct NoteKind {
  std::string_view body, outline, title, text, icon;
};
std::optional<NoteKind> note_kind(std::string_view kind);

// _pick_mark_info: (country code, representative flag) of pick `no` among
// `picks`; the code is two letters A–Z or "".
std::pair<std::string, bool> pick_mark_info(const std::vector<nlohmann::json>& picks, const nlohmann::json& no);
// A country code fit for a file name: exactly two letters A–Z.
bool valid_country(std::string_view cc);

// Sizes of a pick mark at mark height h: flag (w, h), badge (w, h), gap.
struct MarkGeom {
  int h, flag_w, flag_h, badge_w, badge_h, gap;
};
MarkGeom mark_geom(const Scale& scale);

// ---- small shared widgets ----

// A boolean that reports every write (the check box follows it).
class BoolVar : public QObject {
  Q_OBJECT
 public:
  explicit BoolVar(bool v = false, QObject* parent = nullptr) : QObject(parent), v_(v) {}
  bool get() const { return v_; }
  void set(bool v) {
    v_ = v;
    emit written(v);
  }
 signals:
  void written(bool v);

 private:
  bool v_;
};

// A drop-down box: its label and menu stay reachable for the caller.
class DropDown : public RoundBox {
  Q_OBJECT
 public:
  using RoundBox::RoundBox;
  QLabel* label() const { return lb_; }
  QMenu* menu() const { return menu_; }
  void open_menu();

 protected:
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  friend class Kit;
  QLabel* lb_ = nullptr;
  QLabel* arrow_ = nullptr;
  QMenu* menu_ = nullptr;
};

// Options of _rbtn (sizes at 100 %).
struct RbtnOpts {
  std::string kind = "ghost";
  std::optional<QFont> font;
  int padx = 12, pady = 6;
  bool disabled = false;
  bool natural = true;
  std::string fg;
  int radius = 9;
  int glow_b = 0;  // already scaled by the caller
};

// Options of _rcard.
struct CardOpts {
  std::string bg = "card";
  std::string line = "border";
  int radius = 12;
  int pad = -1;
  int bw = 1;
  bool place = false;  // add to the parent's layout
};

class Kit {
 public:
  using PicksFn = std::function<std::vector<nlohmann::json>()>;
  Kit(const Scale& scale, const i18n::I18n& tr, PicksFn picks = {});

  const Scale& scale() const { return scale_; }
  int px(double n) const { return scale_.px(n); }
  QFont font(double points, bool bold = false) const;
  QFont mono(double points, bool bold = false) const;
  // What a check box calls when built without its own hook.
  void set_save_fund(Command c) { save_fund_ = std::move(c); }

  // ---- buttons ----
  using RbtnOpts = kit::RbtnOpts;
  RoundButton* _rbtn(QWidget* parent, const QString& text, Command command = {}, const RbtnOpts& o = RbtnOpts()) const;
  // Throws std::invalid_argument for a kind other than blue, green, red, off.
  RoundButton* _big_btn(QWidget* parent, const QString& text, std::string_view kind = "blue",
                        Command command = {}) const;
  RoundButton* _seg_btn(QWidget* parent, const QString& text, Command command, bool active, bool off = false) const;
  RoundButton* _tool_btn(QWidget* parent, const QString& text, Command command, std::pair<int, int> padx = {0, 4},
                         bool flow = false) const;
  RoundButton* _pill_btn(QWidget* parent, const QString& text, Command command, bool filled = false,
                         std::string_view colour = "", bool right = false, std::pair<int, int> padx = {0, 0}) const;
  RoundButton* _mini_btn(QWidget* parent, const QString& text, Command command, std::string_view bg,
                         std::string_view fg) const;
  // _hover_all: plain push buttons and hand-cursor labels under `w` without
  // their own hover get a lighter background under the pointer; idempotent.
  void _hover_all(QWidget* w) const;

  // ---- cards and small widgets ----
  using CardOpts = kit::CardOpts;
  // _rcard: the card's inner frame; box_of() reaches the card.
  QWidget* _rcard(QWidget* parent, const CardOpts& o) const;
  static RoundBox* box_of(QWidget* inner);
  QWidget* _link_card(QWidget* parent, std::string_view icon_name, const QString& title, const QString& sub,
                      Command onclick) const;
  QWidget* _section(QWidget* parent, std::string_view icon_name, const QString& title, const QString& sub = {},
                    bool show = true, bool border = false) const;
  // Throws std::invalid_argument for an unknown kind.
  QWidget* _note_box(QWidget* parent, std::string_view kind, const QString& title, const QString& body = {},
                     std::pair<int, int> pady = {6, 10}) const;
  QLabel* _stat_card(QWidget* parent, const QString& label, const QString& value, int row, int col,
                     std::string_view value_color = "", int span = 1, bool big = false) const;
  QWidget* _step_title(QWidget* parent, int n, const QString& text, std::pair<int, int> pady = {16, 6}) const;
  QWidget* _warn_line(QWidget* parent, const QString& text, std::string_view fg = "neg", std::string_view bg = "bg",
                      bool bold = true, std::pair<int, int> pady = {0, 2}, int padx = 0) const;
  void _note(QWidget* parent, std::string_view key) const;
  QLabel* _back_link(QWidget* parent, std::string_view key, Command cmd, std::pair<int, int> pady = {8, 0}) const;
  QWidget* _btn_row(QWidget* parent) const;
  RoundButton* _in_row(RoundButton* b, bool first) const;
  // The rounded body of the kit's boxed inputs (the drop-down, the time
  // picker): the input colour inside the edge colour, corners of px(8).
  RoundBox::Options input_box() const;
  DropDown* _dropdown(QWidget* parent, const QString& text, const std::vector<std::pair<std::string, QString>>& items,
                      std::function<void(const std::string&)> on_pick) const;
  QWidget* _check_box(QWidget* parent, const QString& text, BoolVar* var, std::string_view bg = "bg",
                      Command on_toggle = {}) const;
  QWidget* _radio_circle(QWidget* parent, bool on, Command cmd, std::string_view bg = "bg") const;
  QLabel* _dot(QWidget* parent, std::string_view colour, std::string_view bg = "bg", int size = 9) const;
  // Paints a dot made by _dot again in another colour (same background and size).
  void _dot_paint(QLabel* dot, std::string_view colour, std::string_view bg = "bg", int size = 9) const;
  QLabel* _icon_label(QWidget* parent, std::string_view name, std::string_view colour, std::string_view bg = "bg",
                      int size = 16) const;
  void _bind_tip(QWidget* w, std::string_view key) const;

  // ---- pick marks ----
  std::pair<std::string, bool> _pick_mark_info(const nlohmann::json& no) const;
  // The mark (flag, then badge) with `lead` clear columns on the left; null
  // when there is nothing to show. Cached for the process, failures too.
  QPixmap _pick_mark_img(const std::string& cc, bool rep, int lead = 0) const;
  // _badge_png: a badge PNG for height h (@1x first up to 20 px); null when missing.
  static QImage _badge_png(const std::string& name, int h);
  // _flag_img: the shipped flag res("flags")/<cc in lower case>.svg (or,
  // without Qt SVG or without that file, its PNG copy <cc>.png) drawn to
  // fill w x h (cut evenly at the edges, never stretched); null when there
  // is none or it does not parse. `cc` must be two letters A-Z.
  static QImage _flag_img(const std::string& cc, int w, int h);
  static int badge_disk_reads();
  QLabel* _pick_mark_label(QWidget* parent, const nlohmann::json& no, std::string_view bg = "bg",
                           bool tip = true) const;

  // A label of plain text (service and user text never renders as markup).
  QLabel* label(QWidget* parent, const QString& text, const QFont& f, std::string_view fg,
                std::string_view bg = "") const;

 private:
  const Scale& scale_;
  const i18n::I18n& tr_;
  PicksFn picks_;
  Command save_fund_;
};

// A palette key or colour as a QColor (invalid when unreadable).
QColor qcolor(std::string_view key_or_colour);
// Runs `fn(true)` when the pointer enters `w`, `fn(false)` when it leaves.
void on_hover(QWidget* w, std::function<void(bool)> fn);
// Text colour of a label or field, by palette key or colour.
void set_fg(QWidget* w, std::string_view colour);
// Runs `fn` on a left click released inside `w` (links made of labels).
void on_click(QWidget* w, Command fn);
// Background colour of a widget (autofilled), by palette key or colour.
void set_bg(QWidget* w, std::string_view colour);
// A row or column layout set on `w` with these margins and gaps.
QHBoxLayout* row_layout(QWidget* w, QMargins m = {}, int spacing = 0);
QVBoxLayout* col_layout(QWidget* w, QMargins m = {}, int spacing = 0);
// A label's new text, laid out only when it changes the label's size. A
// figure that changes every second (a count, an amount) would otherwise have
// every layout above it redone each second for a text of the same size.
// Takes effect inside row_layout and col_layout; a wrapping label (its height
// follows its width) keeps its layouts when its height at its present width
// is the same too; one not shown yet and any other parent layout take the
// usual path.
// `even_digits`: a kit label (TextLabel) is measured as the text with its
// widest digit in every place, and asks for one line even when it wraps (a
// right-aligned count in a proportional font keeps its size until it gains
// a digit).
void set_steady_text(QLabel* l, const QString& text, bool even_digits = false);

// How long a Start that takes a Stop's place waits before it takes a press:
// the system's double-click time and a little more, so that the second click
// of a double click on Stop never starts a run.
int start_hold_ms();

// A message box's standard buttons read in the user's language (Qt's own
// words are English whatever the language).
void name_buttons(QMessageBox& box, const i18n::I18n& tr);
// The property of a window that holds the font of its message boxes (its
// body text at the program's scale); Qt's boxes keep the system's size.
inline constexpr const char* BOX_FONT = "_bq_box_font";
// Every message box of the window is dressed here: its text is shown as
// plain text (a box renders HTML and opens links itself, and its texts may
// quote the service, a page or a file name), its buttons named as above,
// its font the window's BOX_FONT.
void plain_box(QMessageBox& box, const i18n::I18n& tr);
// A tooltip that shows `text` as it is, whatever markup it holds.
QString plain_tip(const QString& text);
// A box with one OK that does not hold the window up (it goes when closed);
// dressed by plain_box.
QMessageBox* notice_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                        const i18n::I18n& tr);
// A modal plain_box; answers the button pressed.
QMessageBox::StandardButton message_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                        const QString& text, QMessageBox::StandardButtons buttons,
                                        const i18n::I18n& tr);

}  // namespace brisquel::kit
