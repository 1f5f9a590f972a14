#pragma once
// The window's arithmetic, free of widgets: the first-run language, the
// editing state taken from the settings, the one-time scale migration, the
// UI scale from a percentage, and the window's geometry (restore, clamp,
// rescale, remember, the content cap). The window only applies what these
// answer, so every rule is tested without a display.

#include <cstdint>
#include <optional>
#include <utility>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/view/bet_tables.h"
#include "app/view/methods.h"
#include "core/config.h"
#include "i18n/i18n.h"

namespace brisquel::app {

// Default window size at 100 %.
inline constexpr int WIN_W = 570;
inline constexpr int WIN_H = 880;
// Percentages the screen-size menu offers (any whole 60..150 is applied).
inline constexpr int UI_SCALES[] = {60, 70, 80, 90, 100, 110, 125};

// _first_lang: the language of a Windows UI language id (primary language in
// the low ten bits); "ko" when the id could not be read.
std::string first_lang(std::optional<std::uint16_t> langid);
// The same for this user's UI language.
std::string _first_lang();

// The editing values the screens start from: the methods editor's
// sequences and the bet fields (the order table and tie lists stay in the
// document), and the run tab's room choice.
struct EditState : view::MethodEdit, view::BetFields {
  std::string room_mode = "auto";
  std::string sel_room;
};
// A value of the wrong kind reads as its default.
EditState edit_state_of(const config::Settings& s);
// The editing values after the document changed under them (a sign-in's
// merge, a team plan, a file edited outside the program): each key present
// in the document replaces its value (normalised as when the window starts);
// an absent key leaves it.
void reload_edit(EditState& e, const config::Settings& s);
// Saved methods lacking them get on = false, type "shape" and mode "wait";
// true when an entry changed.
bool complete_patterns(config::Settings& s);

// The betting methods the program ships carry names of the message tables
// (SHIPPED_NAME_KEYS). Every bet table and saved method whose name is one of
// them in language `from` is named in `to` instead; a name the user gave
// matches none and stays. Before a language is chosen `from` is Korean
// (the shipped file's language); on a language change it is the language
// left. True when a name changed.
inline constexpr std::string_view SHIPPED_NAME_KEYS[] = {"shipped_martin6",    "shipped_ladder",   "shipped_banker_run",
                                                         "shipped_player_run", "shipped_pingpong", "shipped_follow_opp"};
bool name_shipped_methods(config::Settings& s, const i18n::Strings& tables, std::string_view from, std::string_view to);

// The scale migration, once per document: a stored 100 (or none) becomes 70
// with a stored win_geom shrunk to 70 %; any other percentage stays. Marks
// ui_scale_v3. True when the document changed (it then needs a local save).
bool migrate_scale(config::Settings& s);

// A geometry "WxH+X+Y": client size and frame position, in logical pixels.
// Also a screen's usable area (no task bar): its size and top-left corner.
struct Geom {
  int w = 0, h = 0, x = 0, y = 0;
  bool operator==(const Geom&) const = default;
};
// What the system's window frame adds around the client area (title bar
// and borders); all 0 while the window has no frame yet.
struct Frame {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Frame&) const = default;
};
// Every "+" and "-" starts a part; exactly a size and two signed whole
// numbers are accepted ("+-5", as written for a position off the screen,
// is not). Nothing for anything else.
std::optional<Geom> parse_geom(std::string_view text);
std::string geom_text(const Geom& g);

// The least client size, px(460) by px(520), as far as the usable area
// `area` leaves room for it with the frame.
std::pair<int, int> least_size(const Geom& area, const Frame& f, double ui_scale);
// `g` (client size, frame position) with its frame inside `area`: the size
// capped, then the position moved in.
Geom fit_area(const Geom& g, const Geom& area, const Frame& f = {});
// _place_window: the stored geometry when it reads and fits the area
// (sizes 300..area), else the default size at 120, 20 from the area's
// corner; then fitted into the area with the frame. `ui_scale`: what px() uses.
Geom place_geom(const nlohmann::ordered_json& stored, const Geom& area, double ui_scale, const Frame& f = {});

// The percentage of ui_scale: a whole number (or text of one), else 100;
// clamped to 60..150.
int scale_percent(const nlohmann::ordered_json& v);
// The program's scale for a percentage: what px() multiplies by. Qt already
// applies the system's display scale, so it never comes in here.
double ui_scale_of(int percent);
// The window through a series of scale changes. Each step takes the size
// in unscaled pixels and the place from the window as it is, unless the
// window is still where the last step put it: then the earlier size and
// place are kept, so what a large scale had to clamp to the screen comes
// back when the scale does (70 -> 125 -> 70 ends where it began).
class ScaleWalk {
 public:
  Geom step(const Geom& now, double old_scale, double new_scale, const Geom& area, const Frame& f = {});
  // Where the window really is after the step's geometry was applied.
  void placed(const Geom& g) { placed_ = g; }

 private:
  double w_ = 0, h_ = 0;  // at scale 1
  int x_ = 0, y_ = 0;
  std::optional<Geom> placed_;
};
// _cap_width: the body's left and right margin that keeps the content at
// most `cap` pixels wide.
int cap_pad(int window_w, int cap);
// _remember_window with the team panel widened by d: the window as it
// would be without the widening.
Geom unwiden(const Geom& g, int d, int min_w);

// px at a UI scale: n pixels at 100 %, scaled and truncated.
inline int px_at(double n, double ui_scale) { return int(n * ui_scale); }

}  // namespace brisquel::app
