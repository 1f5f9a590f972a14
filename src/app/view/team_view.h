#pragma once
// Team mode's decisions without widgets: which view the panel shows and how
// wide it is designed, the panel's cache key, how the window grows and
// shrinks for it, the team money texts, the leader's rules record, applying
// an assignment to the user's settings, the own summary every team report
// carries, the progress bar's arithmetic and the stop and resume texts.
// Bad input gives the neutral answer (no team, empty key, nothing left out
// but the bad entry); nothing here throws for what the service sends.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/view/bet_tables.h"
#include "core/config.h"
#include "core/event_log.h"
#include "core/ladder_bounds.h"
#include "i18n/i18n.h"

namespace brisquel::view {

using PxFn = std::function<int(double)>;

inline constexpr int TEAM_PANEL_W = 540;         // design width for three or more members besides the leader
inline constexpr int TEAM_PANEL_NARROW_W = 300;  // design width for at most two
inline constexpr int TEAM_STRIP_W = 76;          // the collapsed strip

// ---------------------------------------------------------------- views and keys

// A team state as an object; nullptr for no state or one that is no map
// (an unreadable state counts as no team).
const nlohmann::json* team_obj(const nlohmann::json* tm);
// In a team (a state without `invited`), as leader or member.
bool team_in(const nlohmann::json* tm);
bool team_invited(const nlohmann::json* tm);
// The user leads the team (never while only invited, where `leader` is the inviter's id).
bool team_leads(const nlohmann::json* tm);
// "wait", "none", "invited" or "team".
std::string team_view(const nlohmann::json* tm, bool loaded);
// _team_key: the view followed by ":c" or ":o".
std::string team_key(const nlohmann::json* tm, bool loaded, bool collapsed);
// What the screen was drawn for and the team step compares: the view key
// and the leadership, so that a role passed on is drawn at the next tick.
std::string team_band_key(const nlohmann::json* tm, bool loaded, bool collapsed);
// Members whose status is "joined" and who do not lead.
int team_joined_others(const nlohmann::json* tm);
int team_joined(const nlohmann::json* tm);
// Joined members other than the viewer whose programs report a run going.
int team_members_running(const nlohmann::json* tm);
// _team_panel_w: the narrow width for at most two joined non-leaders.
int team_panel_w(const nlohmann::json* tm);
// The open panel's cache key: view key, leader flag, language, design width.
std::string team_cache_key(std::string_view view_key, bool leader, std::string_view lang, int pw);

// ---------------------------------------------------------------- window geometry

// What the window keeps for the panel (all empty while collapsed at start).
struct TeamFrame {
  bool _team_wide = false;                 // widened for the open panel
  std::optional<int> _team_pw;             // the design width the widening was made for
  std::optional<int> _team_applied_d;      // screen pixels really added
  std::optional<int> _team_grow_d;         // what the last member growth really added
  std::optional<int> _team_main_w;         // the main column's fixed width while open
  int _team_moved_x = 0;                   // how far left the widening moved the left edge
  bool _team_narrow = false;               // the open panel is below px(500)
  bool _team_resize_pending = false;       // a deferred re-render is scheduled
  std::optional<std::string> _team_panel_key;  // the key of the cached open panel
  std::string _team_band_key;                  // the team_band_key the screen was drawn for
  int _strip_least = 0;  // the width the strip's widest caption word needs at the least text size
};

// The collapsed strip's width, and with its outer margin (what the open
// panel takes the place of): px(76), or the width its widest word needs at
// the least text size, which at the smallest scales is larger than the
// scaled caption.
int team_strip_w(const TeamFrame& f, const PxFn& px);
int team_strip_outer(const TeamFrame& f, const PxFn& px);

// _team_delta: what opening changes the window by.
int team_delta(const TeamFrame& f, const PxFn& px);

// One layout check's outcome: the width change (negative narrows) and the
// minimum size to set.
struct TeamLayout {
  bool changed = false;
  int d = 0;
  std::optional<std::pair<int, int>> min_size;
};
// _team_layout_check on the frame: `cur_w` the window's width, `screen_w`
// the width of the screen it is on (nothing: unknown, growth not limited).
// A shrink after a member leaves takes back only what the matching growth
// added, and the applied width never goes below zero.
TeamLayout team_layout_check(TeamFrame& f, bool collapsed, int pw, int cur_w, std::optional<int> screen_w,
                             const PxFn& px);
// A width change `d` inside the usable screen [left, right): the width at
// least `min_w` and never past the screen; a growth moves the left edge left
// (held at `left`, and the window kept inside `right`); a shrink moves it
// right by `back` (closing: what the growth moved it), else by at most what
// the growths moved it.
// `moved` is how far left the edge now stands from where it stood closed,
// counting `moved_before` from an earlier growth.
struct TeamShift {
  int w = 0, x = 0, moved = 0;
};
TeamShift team_place(int w, int x, int d, int min_w, int left, int right, int moved_before, std::optional<int> back);
// The narrow threshold: true when the panel's width `w` is below px(500).
bool team_narrow_at(int w, const PxFn& px);
// _team_btn_w: characters for the leave/disband and invite buttons.
int team_btn_w(const i18n::I18n& tr);

// ---------------------------------------------------------------- money and rules

// _team_money: `cur`'s affixes (KRW as "₩" before the number outside
// Korean), comma groups, no decimals for a whole KRW or JPY value, else two.
std::string team_money(double v, std::string_view cur, std::string_view lang);
std::string team_money(const nlohmann::json& v, std::string_view cur, std::string_view lang);
// _team_usd_num: "+" or "-" before the money of the absolute value.
std::string team_usd_num(double v, std::string_view cur, std::string_view lang);
// "%+.2f%%" (open panel) and "%+.1f%%" (strip).
std::string team_pct(double v, int decimals);
// The "%g" form: 5.0 gives "5".
std::string team_g(double v);

// The rules box's texts as typed.
struct RulesInput {
  std::string on_dead = "stop";
  bool resume_on = false;
  std::string tp, sl, resume_max, resume_min;
  double dead_sec = 60;  // sent back unchanged
};
// The rules box's start values from a team state.
RulesInput rules_input_of(const nlohmann::json* tm);
// TeamRules: on_dead, resume_on, and each number whose text reads as one.
nlohmann::json team_rules(const RulesInput& in);
// The "off" caption shows for an empty field or one that reads as 0.
bool team_off_shown(std::string_view text);

// ---------------------------------------------------------------- assignment

// _team_apply_assign on the settings document and the window's bet fields:
// method, table, pick, ladder, room mode and room in that order. Saves nothing.
// The first assignment of a team keeps the member's own plan (table, ladder,
// methods, room) under TEAM_OWN_PLAN; while it is kept, the assigned ladder
// is the plan in force and runs without a saved table being picked.
void team_apply_assign(config::Settings& doc, BetFields& fields, const i18n::I18n& tr, const nlohmann::json& a,
                       std::function<std::vector<nlohmann::json>()> picks = {});
// Why an assignment is refused whole before anything of it is applied
// (core::assignment_refusal: a ladder or base the member cannot bet as
// typed, with `room` its balance and table limit where known); nothing when
// it may be applied.
std::optional<std::string> team_assign_refusal(const nlohmann::json& a, const core::StakeRoom& room = {});

inline constexpr const char* TEAM_OWN_PLAN = "team_own_plan";
// Puts back the plan kept by the first assignment and forgets it; false
// (nothing changed) when none is kept.
bool team_restore_own_plan(config::Settings& doc);

// ---------------------------------------------------------------- own summary

struct MyInfoSources {
  const config::Settings* settings = nullptr;                        // required
  std::function<std::vector<double>()> planned;                      // planned_amounts
  std::function<std::string(const nlohmann::ordered_json&, std::size_t)> pat_label;  // _pat_label
  std::function<std::vector<nlohmann::json>()> picks;                // get_picks
  std::function<std::vector<std::string>()> rooms;                   // rooms_cached
  // The run status: events (oldest first), event total, room.
  std::function<std::vector<core::EngineEvent>()> events;
  std::function<std::int64_t()> event_total;
  std::function<std::string()> room_now;
  std::function<std::vector<double>()> series;                       // the run's P&L points
  // The member's team count, point by point since the team's start (a
  // new team, start or reset begins it again at 0); when it answers, the
  // summary's points are these and say so (`st`), not the run's.
  std::function<std::optional<std::vector<double>>()> team_series;
  std::function<std::string()> currency;                             // game_currency_seen
};
// _team_my_info: every key present; a failing source leaves its key empty.
nlohmann::json team_my_info(const MyInfoSources& src);
// _team_ser_out: at most 300 points, both ends kept, each to 2 decimals.
nlohmann::json team_ser_out(const std::vector<double>& pts);
// The `ev` rows: the newest bet and result events, ordered by event number, the last three.
nlohmann::json team_ev_rows(const std::vector<core::EngineEvent>& events, std::int64_t total);

// ---------------------------------------------------------------- progress bar

// The bar's zero line in a canvas `w` wide.
int team_bar_zero(int w, double tp, double sl, const PxFn& px);
// Signed target fraction: + toward take-profit, - toward stop-loss.
double team_bar_target(double pct, double tp, double sl);
// One easing step from `shown` (nothing: none yet) toward `target`.
double team_bar_ease(std::optional<double> shown, double target);

// ---------------------------------------------------------------- messages, stop and resume

// _team_last_msg: a plain text, or a key with an optional code.
struct TeamMsg {
  std::optional<std::string> plain;
  std::string key;
  std::optional<std::string> code;
};
std::string team_msg_text(const std::optional<TeamMsg>& m, const i18n::I18n& tr);
// The message of a team start that did not start: `code` "running", "site"
// (the casino is not open or not ready), "too_old" (it waited while this
// program was away) or the plan's code with `plan_text`.
// Whom a team start was for, as this program tells it: the whole team, this
// member alone, or the whole team seen from the leader's own program.
enum class TeamStartFor { all, one, lead };
// The message key of a start carried out ("…_no" when it was not).
std::string team_start_key(TeamStartFor who);
TeamMsg team_start_refused(const i18n::I18n& tr, const std::string& code, const std::string& plan_text,
                           TeamStartFor who = TeamStartFor::all);
// The member's own message of an assignment it refused (`code` of team_assign_refusal).
TeamMsg team_assign_refused(const i18n::I18n& tr, const std::string& code);
// _team_err: team_err_<reason> when the tables have it, else the bare reason; no reason is "offline".
std::string team_err(const nlohmann::json& reply, const i18n::I18n& tr);
// _team_t: the key's text filled with named values (unfilled when filling fails).
std::string team_t(const i18n::I18n& tr, std::string_view key, const nlohmann::json& values = nlohmann::json::object());
// _team_res_left_text: "left/max" while resume is on, else "".
std::string team_res_left_text(const nlohmann::json* tm);
// Whether no resume is left (the pill turns red).
bool team_res_left_none(const nlohmann::json* tm);
// _team_stop_msg: "■ " and the reason's text, with "   ↻ m:ss" when `secs_left` is known; while a
// member's last report still says it runs, the members who have not confirmed the stop instead.
std::string team_stop_msg(const nlohmann::json* tm, const i18n::I18n& tr, std::optional<double> secs_left);

}  // namespace brisquel::view
