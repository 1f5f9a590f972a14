/*
 * Turns the team state, a JSON object that may be absent or malformed, into what the team panel
 * shows and sends. The key functions boil the state down to short strings. team_layout_check works
 * out how much the window must grow or shrink, and team_place turns such a change into a position;
 * the frame's remembered widths link one layout call to the next. An assignment is written over
 * the user's settings after a snapshot from which team_restore_own_plan can undo it. team_my_info
 * gathers the member's own summary, and the rest shapes money, rules, the progress bar and
 * messages.
 */
#include "app/view/team_view.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdio>

#include "app/view/methods.h"
#include "app/view/money.h"
#include "app/view/run_view.h"
#include "app/view/summaries.h"
#include "core/jsonx.h"
#include "core/ladder_bounds.h"
#include "core/num.h"
#include "core/text.h"

namespace brisquel::view {

namespace jx = core::jsonx;
using json = nlohmann::json;

namespace {

// Changes only ASCII a to z, so the bytes of multi-byte UTF-8 characters pass through untouched.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// Gives null both for a team that is no object and for a `members` that is no array, so callers
// need a single test before they iterate.
const json* members_of(const json* tm) {
  const json* t = team_obj(tm);
  const json* m = t ? jx::get(*t, "members") : nullptr;
  return m && m->is_array() ? m : nullptr;
}

bool joined(const json& m) { return m.is_object() && jx::text(m, "status") == "joined"; }

// A joined member other than the viewer whose program's last report says it runs.
bool runs_elsewhere(const json& m) { return joined(m) && !jx::flag(m, "me") && jx::text(m, "state") == "run"; }

// Runs one summary source; a failure leaves `fallback`.
template <class F>
json guarded(F&& f, json fallback) {
  // Catches everything, so one failing source costs its own field and not the whole summary.
  try {
    return f();
  } catch (...) {
    return fallback;
  }
}

// Looks for precomposed syllables, U+AC00 to U+D7A3; single jamo letters lie outside this range
// and do not count.
bool holds_hangul(std::string_view s) {
  for (char32_t c : core::utf8_decode(s))
    if (c >= 0xAC00 && c <= 0xD7A3) return true;
  return false;
}

std::string cut(std::string_view s, std::size_t n) { return core::utf8_cut(s, n); }

// Numbers of a list, each to 2 decimals; nothing when an element is no number.
template <class J>
std::optional<json> amounts_of(const J* v, std::size_t most, bool positive_only) {
  // An empty array means no list or nothing kept, while nullopt means junk; callers treat the two
  // differently. The number test comes before the size test, so junk beyond the first `most`
  // entries still rejects the whole list.
  json out = json::array();
  if (!v || !v->is_array()) return out;
  for (const auto& x : *v) {
    auto d = core::_num(x);
    if (!d || x.is_boolean()) return std::nullopt;
    if (positive_only && *d <= 0) continue;
    if (out.size() < most) out.push_back(core::round2(*d));
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------- views and keys

const json* team_obj(const json* tm) { return tm && tm->is_object() ? tm : nullptr; }

bool team_invited(const json* tm) {
  const json* t = team_obj(tm);
  return t && jx::flag(*t, "invited");
}

// Any team object without the invited flag counts as being in the team.
bool team_in(const json* tm) { return team_obj(tm) && !team_invited(tm); }

// Needs a real JSON true: a number 1 or a text "true" in `leader` does not make the viewer a
// leader.
bool team_leads(const json* tm) {
  if (!team_in(tm)) return false;
  const json* l = jx::get(*tm, "leader");
  return l && l->is_boolean() && l->get<bool>();
}

// Before the first load, a null pointer or a JSON null means "wait"; any other value that is no
// object already means "none". After loading, both give "none".
std::string team_view(const json* tm, bool loaded) {
  const json* t = team_obj(tm);
  if (!t) return loaded ? "none" : (tm && !tm->is_null() ? "none" : "wait");
  if (team_invited(t)) return "invited";
  return "team";
}

std::string team_key(const json* tm, bool loaded, bool collapsed) {
  return team_view(tm, loaded) + (collapsed ? ":c" : ":o");
}

// Extends team_key, for example "team:o|lead", so that gaining or losing the lead changes the key
// even when the view stays the same.
std::string team_band_key(const json* tm, bool loaded, bool collapsed) {
  return team_key(tm, loaded, collapsed) + (team_leads(tm) ? "|lead" : "");
}

int team_joined(const json* tm) {
  const json* m = members_of(tm);
  if (!m) return 0;
  return int(std::count_if(m->begin(), m->end(), joined));
}

// "Others" means members without the leader flag, not members other than the viewer: a viewer who
// is a plain member is counted too.
int team_joined_others(const json* tm) {
  const json* m = members_of(tm);
  if (!m) return 0;
  return int(std::count_if(m->begin(), m->end(), [](const json& x) { return joined(x) && !jx::flag(x, "leader"); }));
}

int team_members_running(const json* tm) {
  const json* m = members_of(tm);
  if (!m) return 0;
  return int(std::count_if(m->begin(), m->end(), runs_elsewhere));
}

// Up to two joined members besides the leader fit the narrow panel; no team or no member list
// counts as 0 and is narrow as well.
int team_panel_w(const json* tm) { return team_joined_others(tm) <= 2 ? TEAM_PANEL_NARROW_W : TEAM_PANEL_W; }

std::string team_cache_key(std::string_view view_key, bool leader, std::string_view lang, int pw) {
  return std::string(view_key) + "|" + (leader ? "true" : "false") + "|" + std::string(lang) + "|" + std::to_string(pw);
}

// ---------------------------------------------------------------- window geometry

int team_strip_w(const TeamFrame& f, const PxFn& px) { return std::max(px(TEAM_STRIP_W), f._strip_least); }

// A strip forced wider keeps the same outer gap, taken as px(W + 8) - px(W) so that it is rounded
// as in the normal case. With px leaving numbers as they are, a width of 40 and a least width of
// 50 give 50 + 48 - 40 = 58.
int team_strip_outer(const TeamFrame& f, const PxFn& px) {
  const int own = px(TEAM_STRIP_W);
  return f._strip_least > own ? f._strip_least + px(TEAM_STRIP_W + 8) - own : px(TEAM_STRIP_W + 8);
}

// While the panel is open this is the growth really applied; otherwise it is the growth that the
// full panel width would need.
int team_delta(const TeamFrame& f, const PxFn& px) {
  if (f._team_wide && f._team_applied_d) return *f._team_applied_d;
  return px(TEAM_PANEL_W + 8) - team_strip_outer(f, px);
}

// Compares the wanted state with the one kept in the frame and handles three cases: open with
// another panel width, opening, and closing. It updates the frame as if the returned change had
// been carried out, so a caller must apply `d` whenever `changed` is set.
TeamLayout team_layout_check(TeamFrame& f, bool collapsed, int pw, int cur_w, std::optional<int> screen_w,
                             const PxFn& px) {
  const bool want = !collapsed;
  TeamLayout out;
  // Nothing to do when already collapsed, or when open at the same panel width. The width is
  // ignored while collapsed, since no panel is shown.
  if (want == f._team_wide && (collapsed || f._team_pw == pw)) return out;
  // Screen width left beside the current window, less a margin. It can be negative, which is why
  // its users clamp the result at 0; without a screen width there is no limit.
  const std::optional<int> room = screen_w ? std::optional<int>(*screen_w - cur_w - px(10)) : std::nullopt;
  if (want && f._team_wide) {
    // The difference of the two scaled widths; with no width remembered it is 0.
    const int full = px(pw) - px(f._team_pw.value_or(pw));
    const int applied = f._team_applied_d.value_or(team_delta(f, px));
    int d = full;
    if (full > 0) {
      if (room) d = std::max(0, std::min(d, *room));
      // Remembers what was really added, so that a later narrowing takes back no more. If 100 was
      // wanted and 60 fitted, 60 is kept, and narrowing by 100 then gives -60.
      f._team_grow_d = d;
    } else if (full < 0) {
      // Only what the matching growth really added, and never below nothing.
      d = -(f._team_grow_d ? std::min(*f._team_grow_d, -full) : -full);
      // Bounds the shrink by the whole applied growth, so the sum stored below cannot turn
      // negative.
      d = std::max(d, -applied);
      f._team_grow_d.reset();
    }
    f._team_applied_d = applied + d;
    f._team_pw = pw;
    f._team_panel_key.reset();
    out.d = d;
  } else if (want) {
    // The strip already takes its outer width in the window, so only the difference to the panel
    // with its gap is added.
    int d = px(pw + 8) - team_strip_outer(f, px);
    // Never past the usable screen: with little room the main column gives
    // way instead (the window's least widths are the shell's).
    if (room) d = std::max(0, std::min(d, *room));
    // Kept because closing must take back exactly this amount, which may be less than the panel
    // needed if the screen was short.
    f._team_applied_d = d;
    f._team_grow_d.reset();
    f._team_pw = pw;
    out.d = d;
    out.min_size = std::pair{f._team_main_w.value_or(px(570)) + px(300), px(520)};
  } else {
    // Undoes the applied growth, including the changes made while open. `_team_applied_d` stays
    // set afterwards, but team_delta reads it only while the frame is wide.
    out.d = -(f._team_applied_d ? *f._team_applied_d : team_delta(f, px));
    f._team_grow_d.reset();
    out.min_size = std::pair{px(460), px(520)};
  }
  f._team_wide = want;
  out.changed = true;
  return out;
}

// Grows the window to the left so that its right edge stays put, and moves it back when it
// shrinks. `moved` carries the total shift between calls. With edges 0 and 1920, width 800 at x
// 300 and d 200 give width 1000 at x 100, moved 200; d -200 from there returns to 800 at x 300,
// moved 0.
TeamShift team_place(int w, int x, int d, int min_w, int left, int right, int moved_before, std::optional<int> back) {
  TeamShift s;
  const int span = std::max(1, right - left);
  // The usable span has the last word, even over the least width, so the window cannot become
  // wider than the screen area.
  s.w = std::min(span, std::max(min_w, w + d));
  const int dw = s.w - w;
  if (dw >= 0) {
    // Stops at the left edge, so less than `dw` may be moved: from x 50 with a growth of 200 the
    // window goes to 0 and 50 is recorded.
    s.x = std::max(left, x - dw);
    if (s.x + s.w > right) s.x = std::max(left, right - s.w);
    s.moved = moved_before + (x - s.x);
  } else {
    // An explicit `back` wins. Otherwise the window returns by the width lost, but not by more
    // than it was moved before, so a window that never moved keeps its left edge.
    const int give = back ? *back : std::min(-dw, moved_before);
    s.x = x + give;
    if (s.x + s.w > right) s.x = std::max(left, right - s.w);
    // Uses the distance really travelled, since the right edge may have cut the move short.
    s.moved = std::max(0, moved_before - (s.x - x));
  }
  return s;
}

bool team_narrow_at(int w, const PxFn& px) { return w < px(500); }

// A width in characters, the longest of three captions but at least 6, so these buttons can share
// one size in any language. Characters are counted, not bytes, which matters for non-Latin
// captions.
int team_btn_w(const i18n::I18n& tr) {
  int n = 6;
  for (const char* k : {"team_disband", "team_leave", "team_invite"})
    n = std::max(n, int(core::utf8_length(tr.t(k))));
  return n;
}

// ---------------------------------------------------------------- money and rules

std::string team_money(double v, std::string_view cur, std::string_view lang) {
  const std::string code = upper(std::string(cur));
  Affix aff;
  if (!code.empty()) {
    // A MoneyText built for this one call, only to get the text before and after the amount. The
    // language is copied into the callback because `lang` is a mere view.
    MoneyText mt({{}, {}, [l = std::string(lang)] { return l; }, nullptr, {}});
    aff = mt._cur_fmt(code);
  }
  // The finite test is needed because an infinity equals its own truncation and would pass as
  // whole. For KRW or JPY, 1500 is shown without decimals but 1500.5 with two.
  const bool whole = std::isfinite(v) && v == std::trunc(v);
  const int dec = (code == "KRW" || code == "JPY") && whole ? 0 : 2;
  return aff.first + core::_fmt_fixed(v, dec) + aff.second;
}

std::string team_money(const json& v, std::string_view cur, std::string_view lang) {
  // Booleans are kept out of number formatting and end up as their JSON text, such as "true"; a
  // text that is no number is shown as it stands.
  if (auto d = core::_num(v); d && !v.is_boolean()) return team_money(*d, cur, lang);
  return v.is_string() ? v.get<std::string>() : v.dump();
}

std::string team_usd_num(double v, std::string_view cur, std::string_view lang) {
  // The sign is put in front of the finished amount, so it stands before a currency prefix and not
  // between prefix and digits. Zero gets no sign.
  const std::string sign = v > 0 ? "+" : v < 0 ? "-" : "";
  return sign + team_money(std::fabs(v), cur, lang);
}

std::string team_pct(double v, int decimals) {
  char buf[48];
  // Any `decimals` other than 1 means two places; the sign is printed for gains too, so 3.14159
  // with 1 gives "+3.1%".
  std::snprintf(buf, sizeof buf, decimals == 1 ? "%+.1f%%" : "%+.2f%%", v);
  return buf;
}

std::string team_g(double v) {
  char buf[48];
  // Six significant digits without trailing zeros, so 5.0 reads "5" and 2.50 reads "2.5" in an
  // input field.
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// Fills the rules form from the team. A missing or zero `dead_sec` becomes 60 and a missing or
// zero `resume_max` becomes 1, but a `resume_min` of 0 is kept as 0. Without a team the form's own
// defaults stand.
RulesInput rules_input_of(const json* tm) {
  RulesInput in;
  const json* t = team_obj(tm);
  if (!t) return in;
  in.tp = team_g(jx::num(*t, "tp_pct", 0));
  in.sl = team_g(jx::num(*t, "sl_pct", 0));
  const auto dead = jx::whole(*t, "dead_sec", 0);
  in.dead_sec = dead ? double(dead) : 60;
  in.resume_on = jx::flag(*t, "resume_on");
  const auto rmax = jx::whole(*t, "resume_max", 0);
  in.resume_max = std::to_string(rmax ? rmax : 1);
  in.resume_min = std::to_string(jx::whole(*t, "resume_min", 0));
  const std::string od = jx::text(*t, "on_dead");
  in.on_dead = od.empty() ? "stop" : od;
  return in;
}

// The way back from form to JSON. A text that does not parse leaves its key out instead of sending
// a 0 that the user never typed.
json team_rules(const RulesInput& in) {
  json r = {{"on_dead", in.on_dead.empty() ? "stop" : in.on_dead}, {"resume_on", in.resume_on}};
  auto put = [&](const char* key, std::string_view text) {
    if (auto d = core::parse_number(text)) r[key] = *d;
  };
  put("tp_pct", in.tp);
  put("sl_pct", in.sl);
  r["dead_sec"] = double(in.dead_sec);
  put("resume_max", in.resume_max);
  put("resume_min", in.resume_min);
  return r;
}

// Blank text and any spelling of zero mean off; text that is no number does not.
bool team_off_shown(std::string_view text) {
  if (text.find_first_not_of(" \t") == std::string_view::npos) return true;
  auto d = core::parse_number(text);
  return d && *d == 0;
}

// ---------------------------------------------------------------- assignment

namespace {
// What an assignment may change; an absent key is kept as null and removed again.
constexpr const char* OWN_PLAN_KEYS[] = {"active_bet", "bet_method", "fixed_amounts", "martin_steps", "bet_base",
                                         "patterns",   "bet_mode",   "room_mode",     "sel_room"};

// Keeps the first snapshot. A second assignment finds it and returns, otherwise the plan of the
// first assignment would be saved as the user's own.
void keep_own_plan(config::Settings& doc) {
  if (const auto* kept = jx::get(doc, TEAM_OWN_PLAN); kept && kept->is_object()) return;
  config::Settings own = config::Settings::object();
  for (const char* k : OWN_PLAN_KEYS) own[k] = doc.contains(k) ? doc[k] : config::Settings();
  doc[TEAM_OWN_PLAN] = std::move(own);
}
}  // namespace

bool team_restore_own_plan(config::Settings& doc) {
  if (!doc.is_object()) return false;
  if (!doc.contains(TEAM_OWN_PLAN)) return false;
  // A copy, because the loop inserts and erases keys in the very document that holds the snapshot.
  const config::Settings kept = doc[TEAM_OWN_PLAN];
  if (kept.is_object())
    for (const char* k : OWN_PLAN_KEYS) {
      auto v = kept.find(k);
      if (v == kept.end() || v->is_null()) doc.erase(k);
      else doc[k] = *v;
    }
  // Removing the snapshot lets the next assignment take a new one and makes a second restore
  // return false.
  doc.erase(TEAM_OWN_PLAN);
  return true;
}

std::optional<std::string> team_assign_refusal(const json& a, const core::StakeRoom& room) {
  return core::assignment_refusal(a, room);
}

// Applies an assignment in a fixed order: method, table, pick, ladder, room. A valid `pat`
// switches off the `pick` step and a valid `tbl` the ladder step; an index that does not fit
// counts as absent, so the later step still applies.
void team_apply_assign(config::Settings& doc, BetFields& fields, const i18n::I18n& tr, const json& a,
                       std::function<std::vector<json>()> picks) {
  // A refused assignment leaves without touching the settings, not even with a snapshot.
  if (!a.is_object() || team_assign_refusal(a)) return;
  // Must come before the first write below, since it records the values that the steps replace.
  keep_own_plan(doc);
  Methods methods({&doc, &tr, std::move(picks), {}});
  auto pats = [&]() -> config::Settings& {
    if (!doc.contains("patterns") || !doc["patterns"].is_array()) doc["patterns"] = config::Settings::array();
    return doc["patterns"];
  };
  // Called after the `on` flags are written, as `methods` works on the same document.
  auto store_mode = [&] { doc["bet_mode"] = methods._cur_bet_mode(); };
  auto index_in = [](const json* v, std::size_t n) -> std::optional<std::size_t> {
    if (!v) return std::nullopt;
    auto d = core::_num(*v);
    // Lets through whole numbers from 0 to n - 1; 2.5, -1, true and n itself are turned down. The
    // range is checked on the double because converting one that does not fit std::size_t is
    // undefined.
    if (!d || v->is_boolean() || *d != std::trunc(*d) || *d < 0 || *d >= double(n)) return std::nullopt;
    return std::size_t(*d);
  };
  bool pick_set = jx::get(a, "pick") && !jx::get(a, "pick")->is_null();
  bool ladder_set = true;
  // 1. method
  if (auto i = index_in(jx::get(a, "pat"), pats().size())) {
    // Exactly the chosen entry ends up on; entries that are no objects are skipped but still count
    // in the index.
    auto& list = pats();
    for (std::size_t k = 0; k < list.size(); ++k)
      if (list[k].is_object()) list[k]["on"] = k == *i;
    store_mode();
    pick_set = false;
  }
  // 2. table
  const auto* tables = jx::get(doc, "bet_tables");
  if (auto i = index_in(jx::get(a, "tbl"), tables && tables->is_array() ? tables->size() : 0)) {
    BetModel bets({&doc, &fields, &tr, {}, {}});
    // The index is set in the fields before the table is applied, and the document then takes its
    // value from the fields, so both name the same table.
    fields.active_bet = std::int64_t(*i);
    bets._apply_bet_table(*i);
    doc["active_bet"] = fields.active_bet;
    ladder_set = false;
  }
  // 3. pick
  if (pick_set) {
    // Turns on the "vesk" entries with this number and turns the others off. If none matches, a
    // new entry is appended, already on, so the pick takes effect even if the user never had it.
    const std::int64_t want = jx::whole(a, "pick", 0);
    auto& list = pats();
    bool matched = false;
    for (auto& e : list) {
      if (!e.is_object()) continue;
      const bool hit = jx::text(e, "type") == "vesk" && jx::whole(e, "pick", 0) == want;
      e["on"] = hit;
      matched = matched || hit;
    }
    if (!matched)
      list.push_back({{"type", "vesk"}, {"pick", want}, {"on", true}, {"mode", "wait"}, {"name", ""}});
    store_mode();
  }
  // 4. ladder and base
  if (ladder_set) {
    // Entries that are no positive number are dropped: [10, 0, true, 20] becomes 10 and 20, which
    // gives 2 steps and, without a base, a bet base of 10.
    std::vector<double> amounts;
    if (const json* l = jx::get(a, "ladder"); l && l->is_array())
      for (const auto& x : *l)
        if (auto d = core::_num(x); d && !x.is_boolean() && *d > 0) amounts.push_back(*d);
    const double base = jx::num(a, "base", 0);
    if (!amounts.empty()) {
      fields.bet_method = "fixed";
      fields.martin_steps = int(amounts.size());
      fields.bet_base = base != 0 ? base : amounts.front();
      // -1 says that no stored table is active, so the ladder just written is not tied to one. The
      // document gets the same value below.
      fields.active_bet = -1;
      doc["bet_method"] = fields.bet_method;
      doc["fixed_amounts"] = amounts;
      doc["martin_steps"] = fields.martin_steps;
      doc["bet_base"] = fields.bet_base;
      doc["active_bet"] = -1;
    } else if (base != 0 && !(jx::get(a, "ladder") && jx::truthy(*jx::get(a, "ladder")))) {
      // A base alone changes only the base. If a ladder was given but none of its steps was
      // usable, this branch is skipped and the money plan stays as it was.
      fields.bet_base = base;
      doc["bet_base"] = base;
    }
  }
  // 5, 6. room
  const std::string rm = jx::text(a, "room_mode");
  // Other texts, the empty one included, leave the room mode alone.
  if (rm == "auto" || rm == "fixed") doc["room_mode"] = rm;
  const std::string room = jx::text(a, "room");
  if (!room.empty()) {
    // A named room forces "fixed", even when the same assignment said "auto", since the mode is
    // written last.
    doc["sel_room"] = room;
    doc["room_mode"] = "fixed";
  }
}

// ---------------------------------------------------------------- own summary

json team_ser_out(const std::vector<double>& pts) {
  // Fewer than two points draw no line and give an empty list. Up to 300 go out in full; longer
  // series are thinned to exactly 300.
  json out = json::array();
  if (pts.size() < 2) return out;
  if (pts.size() <= 300) {
    for (double v : pts) out.push_back(core::round2(v));
    return out;
  }
  // 299 steps between 300 points, so the first and the last point are both kept. With 599 points
  // the step is 598 / 299 = 2 and the indices run 0, 2, 4 up to 598.
  const double step = double(pts.size() - 1) / 299.0;
  const int mode = std::fegetround();
  // std::nearbyint follows the current rounding mode, so it is set to nearest for the loop and put
  // back after it; otherwise the chosen points could depend on the caller's mode.
  std::fesetround(FE_TONEAREST);
  for (int i = 0; i < 300; ++i) {
    auto k = std::size_t(std::nearbyint(i * step));
    out.push_back(core::round2(pts[std::min(k, pts.size() - 1)]));
  }
  std::fesetround(mode);
  return out;
}

json team_ev_rows(const std::vector<core::EngineEvent>& events, std::int64_t total) {
  struct Row {
    std::int64_t no;
    json row;
  };
  // Collected newest first: one bet event and the results met on the way, until there is a bet and
  // at least two results. More than two results can gather before a bet turns up, hence the cut to
  // three rows at the end.
  std::vector<Row> rows;
  bool bet_taken = false;
  int results = 0;
  const std::int64_t n = std::int64_t(events.size());
  for (std::int64_t i = n - 1; i >= 0; --i) {
    const auto& e = events[std::size_t(i)];
    // The newest bet, or the word that it was cut (said right after it).
    const bool is_bet = (e.code == "bet" || e.code == "bet_cut") && !bet_taken;
    const bool is_res = PnlSeries::is_pnl_code(e.code);
    if (!is_bet && !is_res) continue;
    if (is_bet) bet_taken = true;
    else ++results;
    // Only small plain values travel: numbers, booleans, and texts of at most 24 characters
    // without Hangul. Nested values are dropped.
    json vals = json::object();
    if (e.vals.is_object())
      for (auto it = e.vals.begin(); it != e.vals.end(); ++it) {
        const json& v = it.value();
        if (v.is_number() || v.is_boolean()) vals[it.key()] = v;
        else if (v.is_string() && core::utf8_length(v.get<std::string>()) <= 24 && !holds_hangul(v.get<std::string>()))
          vals[it.key()] = v;
      }
    // `total` counts every event while the list may hold only the latest ones. With a total of 120
    // and 50 events held, the newest gets 119 and the oldest held 70.
    const std::int64_t no = total - (n - i);
    rows.push_back({no, json::array({cut(e.t, 8), e.code, vals, no})});
    if (bet_taken && results >= 2) break;
  }
  // By event number: time texts misorder events across midnight.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.no < b.no; });
  json out = json::array();
  // The rows are now oldest first, so the newest three are at the end.
  const std::size_t from = rows.size() > 3 ? rows.size() - 3 : 0;
  for (std::size_t i = from; i < rows.size(); ++i) out.push_back(rows[i].row);
  return out;
}

// Builds the summary field by field, with the outside sources guarded so that a failing one leaves
// a default in place. `src.settings` must not be null; the callbacks may be unset.
json team_my_info(const MyInfoSources& src) {
  const config::Settings& s = *src.settings;
  json info;
  // Every step a member takes, so that a leader's edit sends them all; a
  // longer ladder says its length.
  std::size_t steps = 0;
  // The comma counts each step before the size test, so `steps` goes on past LADDER_STEPS_MAX
  // while the list stops there.
  info["lad"] = guarded([&] {
    json o = json::array();
    if (src.planned)
      for (double v : src.planned())
        if (++steps, o.size() < core::LADDER_STEPS_MAX) o.push_back(core::round2(v));
    return o;
  }, json::array());
  // Must follow "lad", whose callback does the counting.
  info["ladn"] = steps;
  info["mth"] = guarded([&] {
    std::string m = jx::text(s, "bet_method");
    return json(m.empty() ? "martin" : m);
  }, "");
  info["par"] = guarded([&] { return json(jx::flag(s, "paroli_on")); }, false);
  info["pick"] = guarded([&]() -> json {
    const auto* list = jx::get(s, "patterns");
    if (!list || !list->is_array()) return "";
    std::vector<std::size_t> on;
    for (std::size_t i = 0; i < list->size(); ++i)
      if ((*list)[i].is_object() && jx::flag((*list)[i], "on")) on.push_back(i);
    // Puts "vesk" entries first and otherwise keeps the list order, so an active one is reported
    // by its number before any other kind, which is reported as "t:" and a label.
    std::stable_sort(on.begin(), on.end(), [&](std::size_t a, std::size_t b) {
      return (jx::text((*list)[a], "type") == "vesk") > (jx::text((*list)[b], "type") == "vesk");
    });
    if (on.empty()) return "";
    const auto& e = (*list)[on.front()];
    if (jx::text(e, "type") == "vesk") return jx::whole(e, "pick", 0);
    return "t:" + cut(src.pat_label ? src.pat_label(e, on.front()) : jx::text(e, "name"), 20);
  }, "");
  info["tbls"] = guarded([&] {
    json o = json::array();
    const auto* list = jx::get(s, "bet_tables");
    if (!list || !list->is_array()) return o;
    for (std::size_t i = 0; i < list->size() && i < 10; ++i) {
      const auto& tb = (*list)[i];
      if (!tb.is_object()) continue;
      const auto* am = jx::get(tb, "amounts");
      // `raw` stands in when `amounts` is missing, no array or empty.
      if (!am || !am->is_array() || am->empty()) am = jx::get(tb, "raw");
      auto a = amounts_of(am, 30, true);
      if (!a) continue;  // a table holding junk is left out
      if (a->empty()) continue;
      // "i" is the place in the settings, not in this output, because skipped tables would shift
      // the latter. It is the numbering that team_apply_assign expects in `tbl`.
      json row = {{"a", *a}, {"i", i}};
      if (jx::flag(tb, "tie_on")) {
        // Zeros stay in a tie list, unlike in the amounts, so the steps keep their positions. Junk
        // in it leaves out the whole table, as does a base that is no number.
        auto t = amounts_of(jx::get(tb, "tie"), 30, false);
        if (!t) continue;
        if (!t->empty()) row["t"] = *t;
      }
      if (const auto* b = jx::get(tb, "base"); b && !b->is_null()) {
        auto d = core::_num(*b);
        if (!d) continue;
        row["b"] = core::round2(*d);
      }
      if (jx::flag(tb, "paroli_on")) row["p"] = jx::whole(tb, "paroli_n", 1) ? jx::whole(tb, "paroli_n", 1) : 1;
      o.push_back(row);
    }
    return o;
  }, json::array());
  info["pk"] = guarded([&] {
    json o = json::array();
    if (!src.picks) return o;
    for (const auto& p : src.picks()) {
      // Counts the entries written, so picks without a whole number do not use up the limit of 20.
      if (o.size() >= 20) break;
      const auto* no = jx::get(p, "no");
      auto w = no ? jx::as_whole(*no) : std::nullopt;
      if (!w) continue;
      o.push_back(json::array({*w, cut(jx::text(p, "name_en"), 24), cut(jx::text(p, "name_ko"), 24)}));
    }
    return o;
  }, json::array());
  info["pats"] = guarded([&] {
    json o = json::array();
    const auto* list = jx::get(s, "patterns");
    if (!list || !list->is_array()) return o;
    // Here the limit is on list positions. The first element of each row is that position, which
    // team_apply_assign takes as `pat`.
    for (std::size_t i = 0; i < list->size() && i < 20; ++i) {
      const auto& e = (*list)[i];
      if (!e.is_object()) continue;
      const std::string type = jx::text(e, "type");
      std::string desc;
      auto joined = [&](const char* key) {
        std::string t;
        if (const auto* v = jx::get(e, key); v && v->is_array())
          for (const auto& x : *v) t += (t.empty() ? "" : ",") + jx::text(&x);
        return t;
      };
      if (type == "shape") desc = "S:" + _shape_text(e);
      else if (type == "pj") desc = cut("J:" + joined("pj"), 60);
      else if (type == "seat") desc = cut("T:" + joined("seat"), 80);
      o.push_back(json::array({i, cut(type, 8), type == "vesk" ? jx::whole(e, "pick", 0) : 0, cut(jx::text(e, "name"), 20),
                               jx::flag(e, "on") ? 1 : 0, desc}));
    }
    return o;
  }, json::array());
  info["rooms"] = guarded([&] {
    json o = json::array();
    if (src.rooms)
      for (const auto& r : src.rooms())
        if (o.size() < 120) o.push_back(cut(r, 50));
    return o;
  }, json::array());
  std::vector<core::EngineEvent> events;
  try {
    if (src.events) events = src.events();
  } catch (...) {
  }
  // Falls back to the number of events at hand when there is no counter or it fails; the rows are
  // then numbered from 0 by their place in the list.
  const std::int64_t total = [&]() -> std::int64_t {
    try {
      if (src.event_total) return src.event_total();
    } catch (...) {
    }
    return std::int64_t(events.size());
  }();
  info["ev"] = guarded([&] { return team_ev_rows(events, total); }, json::array());
  std::vector<double> pts;
  bool since_start = false;
  try {
    std::optional<std::vector<double>> team_pts;
    if (src.team_series) team_pts = src.team_series();
    // A team series that exists wins even when it is empty; the general series is read only when
    // there is none. "st" tells the receiver which of the two it got.
    since_start = team_pts.has_value();
    if (team_pts) pts = std::move(*team_pts);
    else if (src.series) pts = src.series();
  } catch (...) {
  }
  info["ser"] = team_ser_out(pts);
  if (since_start) info["st"] = 1;
  info["evn"] = total;
  info["room_now"] = guarded([&] { return json(cut(src.room_now ? src.room_now() : "", 40)); }, "");
  // The length before thinning, so a receiver can tell how many points the at most 300 in "ser"
  // stand for.
  info["sern"] = pts.size();
  const std::string room_mode = jx::text(s, "room_mode");
  info["room"] = room_mode.empty() ? "auto" : room_mode;
  info["rn"] = room_mode == "fixed" ? cut(jx::text(s, "sel_room"), 30) : "";
  const std::string shoe = jx::text(s, "shoe_end");
  info["shoe"] = shoe.empty() ? "continue" : shoe;
  auto num = [&](const char* key) { return core::round2(jx::num(s, key, 0)); };
  if (jx::flag(s, "recovery_on")) {
    const double m = num("recovery_mult");
    // A switched-on recovery without a multiplier is sent as 2.0, because 0 is what says that it
    // is off.
    info["rec"] = m != 0 ? m : 2.0;
  } else {
    info["rec"] = 0;
  }
  // Limits that are switched off go out as 0, even if the settings still hold a number for them.
  const bool tp = jx::flag(s, "tp_on"), sl = jx::flag(s, "sl_on");
  info["tp"] = tp ? num("tp_pct") : 0;
  info["tpa"] = tp ? num("tp_amount") : 0;
  info["sl"] = sl ? num("sl_pct") : 0;
  info["sla"] = sl ? num("sl_amount") : 0;
  info["cur"] = guarded([&] { return json(cut(upper(src.currency ? src.currency() : ""), 6)); }, "");
  return info;
}

// ---------------------------------------------------------------- progress bar

int team_bar_zero(int w, double tp, double sl, const PxFn& px) {
  // Places the zero mark so that the loss and gain sides share the bar in the ratio sl to tp. With
  // w 104, a pad of 2, tp 30 and sl 10, the mark is at 2 + 100 * 10 / 40 = 27; if either limit is
  // missing, it sits in the middle at 52.
  tp = std::max(0.0, tp);
  sl = std::max(0.0, sl);
  const int pad = px(2);
  const int inner = std::max(1, std::max(1, w) - 2 * pad);
  if (tp > 0 && sl > 0) return pad + int(inner * sl / (tp + sl));
  return pad + inner / 2;
}

// The share of the way to the limit on the current side, from -1 to 1: 5 of a tp of 20 gives 0.25,
// and -3 with an sl of 6 gives -0.5. A side without a limit gives 0, which also avoids a division
// by zero.
double team_bar_target(double pct, double tp, double sl) {
  tp = std::max(0.0, tp);
  sl = std::max(0.0, sl);
  if (pct >= 0) return tp > 0 ? std::clamp(pct / tp, 0.0, 1.0) : 0.0;
  return sl > 0 ? -std::clamp(-pct / sl, 0.0, 1.0) : 0.0;
}

double team_bar_ease(std::optional<double> shown, double target) {
  // The first value and a change of side jump straight to the target, so the bar does not glide
  // across zero.
  if (!shown || (*shown < 0) != (target < 0)) return target;
  const double next = *shown + (target - *shown) * 0.25;
  // Each call covers a quarter of the distance, 0 to 0.25 to 0.4375 for a target of 1. Without the
  // snap near the end it would keep creeping and not settle on the target.
  return std::fabs(target - next) < 0.004 ? target : next;
}

// ---------------------------------------------------------------- messages, stop and resume

std::string team_t(const i18n::I18n& tr, std::string_view key, const json& values) {
  try {
    return tr.t(key, values);
  } catch (...) {
    // If filling in the values throws, the text is still shown, without them.
    return tr.t(key);
  }
}

std::string team_msg_text(const std::optional<TeamMsg>& m, const i18n::I18n& tr) {
  if (!m) return "";
  // Ready text comes before any key. After it, only "ev_team_stop" makes use of a code; another
  // key that carries a code gives an empty text.
  if (m->plain) return *m->plain;
  if (m->key == "ev_team_stop" && m->code) {
    const std::string k = "team_stopped_" + *m->code;
    const std::string why = tr.has(k) ? tr.t(k) : *m->code;
    return team_t(tr, "ev_team_stop", {{"why", why}});
  }
  if (!m->key.empty() && !m->code) return tr.t(m->key);
  return "";
}

std::string team_start_key(TeamStartFor who) {
  switch (who) {
    case TeamStartFor::one: return "ev_team_start_one";
    case TeamStartFor::lead: return "ev_team_start_lead";
    default: return "ev_team_start";
  }
}

// The known codes bring their own wording; for the rest the plan text is the reason, with the site
// wording if that is empty. The sentence is finished here, so it keeps the language of `tr` at
// this moment.
TeamMsg team_start_refused(const i18n::I18n& tr, const std::string& code, const std::string& plan_text,
                           TeamStartFor who) {
  std::string why = plan_text;
  if (code == "running") why = tr.t("team_start_why_running");
  else if (code == "too_old") why = tr.t("team_why_too_old");
  else if (code == "site" || why.empty()) why = tr.t("team_start_why_site");
  return TeamMsg{team_t(tr, team_start_key(who) + "_no", {{"why", why}}), "", std::nullopt};
}

TeamMsg team_assign_refused(const i18n::I18n& tr, const std::string& code) {
  // Wraps the code as a reply so that team_err supplies the wording, including its fallback for an
  // empty code.
  return TeamMsg{team_t(tr, "ev_team_assign_no", {{"why", team_err({{"reason", code}}, tr)}}), "", std::nullopt};
}

std::string team_err(const json& reply, const i18n::I18n& tr) {
  std::string reason = reply.is_object() ? jx::text(reply, "reason") : "";
  // A reply without a reason, or one that is no object, is treated as no connection.
  if (reason.empty()) reason = "offline";
  const std::string k = "team_err_" + reason;
  return tr.has(k) ? tr.t(k) : reason;
}

namespace {
std::pair<std::int64_t, std::int64_t> res_counts(const json& t) {
  // The same default as in rules_input_of: 0 or missing means one resume. What is left is held at
  // 0 when more were used than allowed, and max 3 with 1 used reads "2/3".
  const std::int64_t rmax = jx::whole(t, "resume_max", 0) ? jx::whole(t, "resume_max", 0) : 1;
  const std::int64_t left = std::max<std::int64_t>(0, rmax - jx::whole(t, "resume_n", 0));
  return {left, rmax};
}
}  // namespace

std::string team_res_left_text(const json* tm) {
  const json* t = team_obj(tm);
  if (!t || !jx::flag(*t, "resume_on")) return "";
  auto [left, rmax] = res_counts(*t);
  return std::to_string(left) + "/" + std::to_string(rmax);
}

// False while resuming is off, so "none left" is told apart from "not in use".
bool team_res_left_none(const json* tm) {
  const json* t = team_obj(tm);
  return t && jx::flag(*t, "resume_on") && res_counts(*t).first == 0;
}

std::string team_stop_msg(const json* tm, const i18n::I18n& tr, std::optional<double> secs_left) {
  const json* t = team_obj(tm);
  std::string out = "■ ";
  const std::string why = t ? jx::text(*t, "stop_why") : "";
  // The team is not said to have stopped for members whose last report
  // still says they run: one that does not answer may still be betting;
  // one that answers runs (the stop not yet taken, or its own start since).
  std::string lost, running;
  if (const json* ms = members_of(tm))
    for (const auto& m : *ms) {
      if (!runs_elsewhere(m)) continue;
      // An answering member goes to `running`, a silent one to `lost`; each list gets its own
      // sentence.
      std::string& to = jx::flag(m, "alive") ? running : lost;
      to += (to.empty() ? "" : ", ") + jx::text(m, "user_id");
    }
  if (!lost.empty()) out += tr.t("team_stop_unconfirmed", {{"who", lost}});
  if (!running.empty()) out += (lost.empty() ? "" : " · ") + tr.t("team_stop_still_running", {{"who", running}});
  // The stop reason appears only when no other member is still reported as running; a reason
  // without a translation is shown as its code.
  if (lost.empty() && running.empty() && !why.empty()) {
    const std::string k = "team_stopped_" + why;
    out += tr.has(k) ? tr.t(k) : why;
  }
  if (secs_left) {
    // Rounds down and holds at zero, so a passed deadline reads 0:00; 125.7 seconds read 2:05.
    const auto s = std::int64_t(std::max(0.0, std::floor(*secs_left)));
    char buf[48];
    std::snprintf(buf, sizeof buf, "   ↻ %lld:%02lld", (long long)(s / 60), (long long)(s % 60));
    out += buf;
  }
  return out;
}

}  // namespace brisquel::view
