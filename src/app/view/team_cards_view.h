#pragma once
// The member cards of the team panel, without widgets: the texts a card
// shows (head, step, method, room, events), the tables and picks the leader
// may assign and the bodies those choices send, the ladder boxes' reading and
// refresh rule, the cards' columns, the start of a member's series at the
// team's last start, and the mini graph as a list of drawn primitives. Every
// text is made in the viewer's language from the member's codes and numbers;
// a summary item of the wrong kind is skipped on its own.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/event_log.h"
#include "core/ladder_bounds.h"
#include "i18n/i18n.h"

namespace brisquel::view {

// ---- drawn primitives (shared by the mini graph and the team graph) ----

// A colour as a palette key (or "#rrggbb"), moved towards `to` by `t`.
struct Ink {
  std::string key;
  std::string to;
  double t = 0;
  bool operator==(const Ink&) const = default;
};
inline Ink ink(std::string key) { return {std::move(key), "", 0}; }
inline Ink ink_mix(std::string key, std::string to, double t) { return {std::move(key), std::move(to), t}; }

struct Pt {
  double x = 0, y = 0;
};

// Font roles of the graphs' texts.
enum class GFont { cap, cap_bold, cap_under, mono_cap_bold };

struct Prim {
  enum Kind { line, poly, text, circle, rect } kind = line;
  std::vector<Pt> pts;       // line: ends; poly: corners; text: anchor; circle: centre; rect: two corners
  Ink pen;                   // empty key: no outline
  Ink fill;                  // empty key: no fill
  double width = 1;
  std::vector<double> dash;  // on/off lengths; empty: solid
  double r = 0;              // circle radius
  std::string label;         // text
  GFont font = GFont::cap;
  int align = 0;             // text: -1 anchored at its right end, 0 centred, 1 at its left end
  bool bottom = false;       // text: anchored at its bottom edge (else its middle)
  std::string tag;           // what the widget looks for: "tip_ring", "switch", "ball", "value", "high", "mark", "tick"
  bool hidden = false;
};
using Prims = std::vector<Prim>;
Prim prim_line(Pt a, Pt b, Ink pen, double width = 1, std::vector<double> dash = {}, std::string tag = {});
Prim prim_poly(std::vector<Pt> pts, Ink fill, std::string tag = {});
Prim prim_circle(Pt c, double r, Ink pen, Ink fill, double width, std::string tag);
Prim prim_rect(Pt a, Pt b, Ink pen, Ink fill, std::string tag);
// `align` −1 right end at `at`, 0 centred, 1 left end; `bottom`: `at` is the bottom edge.
Prim prim_text(Pt at, std::string label, GFont f, Ink col, int align, bool bottom, std::string tag);
// A text's width in pixels in a font role.
using Measure = std::function<double(const std::string& text, GFont f)>;

// ---- numbers and ladders ----

// _team_fmt_amt: group commas, at most two decimals, trailing zeros and point
// cut (2000 → "2,000", 0.5 → "0.5"); a value that is no number as it is.
std::string _team_fmt_amt(const nlohmann::json& v);
std::string _team_fmt_amt(double v);
// _team_lad_read: the boxes' texts read ("$" and "," dropped, empty boxes
// skipped); nothing when any other text is no number.
std::optional<std::vector<double>> _team_lad_read(const std::vector<std::string>& texts);
// The most steps a card sends, and a member's report carries: what a
// member takes (it refuses a longer ladder whole).
constexpr std::size_t TEAM_LADDER_MAX = core::LADDER_STEPS_MAX;
constexpr std::size_t TEAM_REPORT_LAD_MAX = core::LADDER_STEPS_MAX;
// What an edit of the boxes sends, or why it sends nothing (the card marks
// "✕" and says why): "read" a box holds no number or none holds one,
// "zero" an amount at or below 0, "steps" more steps than a member takes,
// "big" an amount above what a member takes, "cut" the member's ladder has
// steps the card does not show, which the edit would drop.
struct TeamLadderSend {
  std::vector<double> ladder;
  std::string why;
  bool operator==(const TeamLadderSend&) const = default;
};
// `hidden`: the member's steps beyond those the card shows.
TeamLadderSend team_ladder_to_send(const std::optional<std::vector<double>>& read, std::size_t hidden = 0);
// Why a member would refuse an assignment by its own bounds (its ladder and
// base, as core::assignment_refusal judges them): "zero" an amount at or
// below 0 or no amount, "steps" more steps than it takes, "big" an amount
// beyond what it takes; "" when it would take it. Its balance is its own to
// judge: the card does not know it.
std::string team_assign_out_of_bounds(const nlohmann::json& body);
// The leader's line for a refusal code of team_ladder_to_send; `steps`,
// `shown`: the member's steps and those the card shows (for "cut").
std::string team_ladder_why_text(const std::string& why, const i18n::I18n& tr, std::size_t steps = 0,
                                 std::size_t shown = 0);
// A summary's `lad` as numbers; empty when absent or any element is no number.
std::vector<double> team_lad_of(const nlohmann::json& info);
// The member's steps beyond those its summary's `lad` carries (its `ladn`,
// the whole ladder's length); 0 when none or not said.
std::size_t team_lad_hidden(const nlohmann::json& info);
// Whether the boxes are drawn again for `lad`: a ladder came, no box has
// the focus, the boxes' numbers are the ladder last shown (nothing typed and
// unsent), and the ladder differs (or an emptied box is left over).
bool team_lad_refresh(const std::vector<double>& lad, bool focused, const std::vector<std::string>& box_texts,
                      const std::vector<double>& shown);
// Whether a report's `lad` is the ladder the leader sent: the member applied it.
bool team_lad_acked(const std::vector<double>& lad, const std::vector<double>& sent);

// A team record held to what the cards show, before any card reads it:
// each member's summary (ladder steps to a member's bound, tables, picks,
// methods, rooms, events and points to what the summary makes, every text
// to what a card shows), the member entries' texts and the leader's last
// assignment; unknown fields of a summary are cut alike. `said` is told of
// each field cut or dropped (whose and which field, and what was done). A
// record within bounds comes back equal.
using TeamCutSaid = std::function<void(const std::string& field, const std::string& what)>;
nlohmann::json team_bounded(const nlohmann::json& tm, const TeamCutSaid& said = {});

// ---- tables and picks offered ----

struct TeamTable {
  std::vector<double> a;            // ladder amounts, all above 0
  std::optional<std::int64_t> i;    // index in the member's saved list
  std::vector<double> t;            // tie amounts
  std::optional<double> b;          // base
  std::optional<std::int64_t> p;    // paroli count
  bool operator==(const TeamTable&) const = default;
};
// One `tbls` entry; nothing for an entry of the wrong kind or without amounts.
std::optional<TeamTable> team_table_of(const nlohmann::json& e);
// _team_member_tables: the member's reported tables, else the leader's own
// saved `bet_tables` (from the leader's settings).
std::vector<TeamTable> _team_member_tables(const nlohmann::json& member, const nlohmann::json& own_tables);
// _team_tbl_label: "n. a · b  [TIE · paroli]" with n counted from 1.
std::string _team_tbl_label(std::size_t n, const TeamTable& tb, const i18n::I18n& tr);
// The assignment fields of a table choice: ladder, and tbl, tie_ladder, base when it has them.
nlohmann::json team_table_assign(const TeamTable& tb);

// What the viewer's language gives the pick and method texts.
struct TeamPickTexts {
  const i18n::I18n* tr = nullptr;
  // The viewer's picks by number, names in his language (_server_picks).
  std::vector<std::pair<std::int64_t, std::string>> viewer_picks;
  // The leader's own pick list (team_picks): offered when a member reports none.
  std::vector<std::pair<std::int64_t, std::string>> leader_picks;
  std::function<std::string(const nlohmann::json& no)> pick_name;  // _pick_name
  std::function<std::string(std::string_view tok)> pj_label;       // _pj_label
};
// One entry of the pick menu; a null payload is the separator.
struct TeamPickEntry {
  std::string label;
  nlohmann::json payload;
  bool operator==(const TeamPickEntry&) const = default;
};
std::vector<TeamPickEntry> _team_member_picks(const nlohmann::json& member, const TeamPickTexts& tx);
// _team_pat_desc: a method's readable description ("" when none).
std::string _team_pat_desc(std::string_view code, const std::function<std::string(std::string_view)>& pj_label);

// ---- card texts ----

// The head's status key and text, P&L text, dot colour key.
struct TeamHead {
  std::string status, pnl, pnl_col, dot_col, cap;
  bool operator==(const TeamHead&) const = default;
};
// `money(v, cur)` writes the team money; `team_cur` is the team's currency.
TeamHead team_head(const nlohmann::json& m, const i18n::I18n& tr, const std::string& team_cur,
                   const std::function<std::string(double, const std::string&)>& money);
// _team_money: prefix/suffix of the currency, group commas, no decimals for a
// whole KRW or JPY amount, else two.
std::string team_money(double v, const std::string& cur, const std::string& lang);
// "▶3단계" when a step and a ladder are reported; else "".
std::string team_step_text(const nlohmann::json& m, const i18n::I18n& tr);
std::string team_recovery_text(const nlohmann::json& info, const i18n::I18n& tr);
std::string team_method_text(const nlohmann::json& info, const i18n::I18n& tr,
                             const std::function<std::string(const nlohmann::json& no)>& pick_name);
std::string team_room_text(const nlohmann::json& info, bool leader_card, const i18n::I18n& tr);
std::string team_room_now_text(const nlohmann::json& info);
// The member's room mode as the segments mark it ("auto" when absent).
std::string team_room_mode(const nlohmann::json& info);
// A summary's `rooms` as names; nothing when it holds none (the card keeps its list).
std::optional<std::vector<std::string>> team_rooms_of(const nlohmann::json& info);
// Rooms whose names hold the search text (any case), the first 30.
std::vector<std::string> team_room_matches(const std::vector<std::string>& rooms, std::string_view query);
// Whether the member counts as live (running and connected).
bool team_live(const nlohmann::json& m);

// The three event lines, the newest at the bottom; an empty text where none.
struct TeamEvLine {
  std::string text, col;
  bool operator==(const TeamEvLine&) const = default;
};
std::array<TeamEvLine, 3> team_event_lines(const nlohmann::json& m,
                                           const std::function<std::string(const core::EngineEvent&)>& ev_line);
std::string team_ev_colour(std::string_view code);

// Why the member's program did not carry out the leader's last start, as
// his summary tells it (`cmd_why`); empty while he runs or when none.
std::string team_refusal_text(const nlohmann::json& m, const i18n::I18n& tr);
// Why the member's program refused the last assignment it acknowledged, as
// his summary tells it (`assign_why`); empty when none.
std::string team_assign_refusal_text(const nlohmann::json& m, const i18n::I18n& tr);
// The first steps of that refused assignment's ladder (`assign_lad`, as
// team_lad_acked compares them); nothing when the summary names no refusal.
std::optional<std::vector<double>> team_refused_lad(const nlohmann::json& m);

// The member's series from the team's last start, moved to start at 0.
std::vector<double> team_rebase(const nlohmann::json& m);
// What a card's mini graph draws. A summary whose points count from the
// team's start (`st`) is drawn as it is, ending at the head's P&L (a hand
// the head holds and the points not yet is its last point); an older
// summary's run from the team's last start (team_rebase).
struct TeamCardSeries {
  std::vector<double> points;
  bool since_start = false;  // head and graph count every hand since the team's start
};
TeamCardSeries team_card_series(const nlohmann::json& m);

// ---- layout ----

// Columns of the cards: `width` of the block (540 px when at most 1), 240 px a column.
int team_cols(int cards, int width, const std::function<int(double)>& px);
// Boxes per line of the ladder grid (`box_w` the widest box + 3 px, 56 px when unreadable).
int team_lad_per(int width, int box_w, const std::function<int(double)>& px);
// Largest size from 9 down to 6 at which `fits(size)` holds (6 when none).
int team_room_now_size(const std::function<bool(int size)>& fits);

// ---- the mini graph ----

// The drawing key: points, last 8, first, sum.
nlohmann::json team_mini_key(const std::vector<double>& ser);
// The card's mini graph in a W × H canvas; the ring is tagged "tip_ring" and hidden.
// `measure` sizes the end value, which keeps the line clear of it.
Prims team_mini_draw(const std::vector<double>& ser, double W, double H, const std::function<int(double)>& px,
                     const Measure& measure);

}  // namespace brisquel::view
