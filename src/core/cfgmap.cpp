/*
 * Turns a settings document into the flat map the engine reads, and keeps the shared table of pick
 * rules. A build first settles on one bet table, filters its ladder of amounts, and derives bet,
 * limit and schedule values from the two. Patterns are normalised in the same pass: a pick whose
 * rule is of kind shape is expanded into plain shapes, while other picks keep a pointer to the
 * live rule object. One reader/writer lock covers the table and the rule contents, so code that
 * reads a rule holds it shared and a merge holds it exclusively.
 */
#include "core/cfgmap.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>

#include "core/jsonx.h"
#include "core/num.h"

namespace brisquel::cfgmap {

namespace jx = core::jsonx;
using json = nlohmann::json;

const std::map<int, std::string> SIDE{{1, "Player"}, {2, "Banker"}};

namespace {

// The registry and every rule object in it.
std::shared_mutex g_mutex;
// Keys are positive pick numbers, because both writers drop zero, negative and unreadable numbers.
std::map<std::int64_t, PickRulePtr> g_rules;

// Whole number of a finite double, truncated toward zero and kept inside a
// range where later arithmetic cannot overflow.
std::int64_t whole_of(double d) {
  // Casting NaN, infinity or an out-of-range double to an integer is undefined behaviour, so these
  // cases are dealt with before the cast. 2.9 gives 2, -2.9 gives -2, NaN gives 0 and 1e300 gives
  // 1e15.
  if (!std::isfinite(d)) return 0;
  d = std::trunc(d);
  constexpr double LIM = 1e15;
  return static_cast<std::int64_t>(std::clamp(d, -LIM, LIM));
}

template <class J>
double num(const J& obj, std::string_view key, double def) {
  return jx::num(obj, key, def);
}

template <class J>
bool flag(const J& obj, std::string_view key) {
  return jx::flag(obj, key);
}

// Text of a key, the default when missing, null, empty or not text-like.
template <class J>
std::string text_else(const J& obj, std::string_view key, std::string_view def) {
  std::string t = jx::text(obj, key, def);
  return t.empty() ? std::string(def) : t;
}

// A JSON number (not a boolean): the elements a ladder keeps.
template <class J>
bool is_plain_number(const J& v) {
  return v.is_number();
}

// A whole-number value of a service rule or a settings entry: integers, and
// floats and number texts truncated; nothing for anything unreadable.
template <class J>
std::optional<std::int64_t> whole_opt(const J* v) {
  // Booleans are turned away here so that true is not taken for pick or count 1.
  if (!v || v->is_null() || v->is_boolean()) return std::nullopt;
  auto d = jx::as_num(*v);
  if (!d) return std::nullopt;
  return whole_of(*d);
}

template <class J>
std::int64_t whole_or(const J& obj, std::string_view key, std::int64_t def) {
  auto w = whole_opt(jx::get(obj, key));
  return w ? *w : def;
}

// A value equal to 1 or 2 (numbers only).
template <class J>
int side_code(const J& v) {
  if (!v.is_number()) return 0;
  double d = v.template get<double>();
  if (d == 1.0) return 1;
  if (d == 2.0) return 2;
  return 0;
}

// The ladder's elements that are numbers, as stored and as doubles.
std::vector<double> ladder_of(const Settings& table, json* kept = nullptr) {
  std::vector<double> out;
  const Settings* src = nullptr;
  const Settings* amounts = jx::get(table, "amounts");
  // A non-empty "amounts" list wins outright: if none of its elements is a finite number the
  // ladder is empty, and "raw" is not tried.
  if (amounts && amounts->is_array() && !amounts->empty()) {
    src = amounts;
  } else {
    const Settings* raw = jx::get(table, "raw");
    if (raw && raw->is_array()) src = raw;
  }
  if (src) {
    for (const auto& x : *src)
      if (is_plain_number(x) && std::isfinite(x.get<double>())) {
        out.push_back(x.get<double>());
        // Keeps the element with its stored kind, so an integer 2000 stays 2000 in the map and
        // does not become 2000.0, which canonical JSON would write differently.
        if (kept) kept->push_back(json(x));
      }
  }
  return out;
}

// Sum of the tie bets of one pass through the table. Negative entries count as zero, so 100, -50,
// 200 gives 300.
double tie_sum(const Settings& table) {
  double sum = 0.0;
  const Settings* tie = jx::get(table, "tie");
  if (tie && tie->is_array())
    for (const auto& x : *tie) sum += std::max(0.0, jx::num(&x, 0.0));
  return sum;
}

}  // namespace

std::optional<std::string> side_of(const Settings& v) {
  int c = side_code(v);
  if (c == 0) return std::nullopt;
  // The lookup cannot throw, since a non-zero code is 1 or 2 and both are keys of SIDE.
  return SIDE.at(c);
}

Settings active_table(const Settings& s) {
  const Settings* ab = jx::get(s, "active_bet");
  const Settings* tables = jx::get(s, "bet_tables");
  if (ab && ab->is_number() && tables && tables->is_array()) {
    double d = ab->get<double>();
    // The range is checked on the double before it becomes an index. With three tables, 2 and 2.0
    // pick the last one, while 1.5, -1 and 3 fall through to the table made from single keys.
    if (std::isfinite(d) && d == std::trunc(d) && d >= 0 && d < static_cast<double>(tables->size())) {
      const Settings& t = (*tables)[static_cast<std::size_t>(d)];
      if (t.is_object()) return t;
    }
  }
  // Made from the single keys; here a zero or empty value takes the default.
  auto or_default = [&](std::string_view key, Settings def) -> Settings {
    const Settings* v = jx::get(s, key);
    if (v && jx::truthy(*v)) return *v;
    return def;
  };
  Settings t = Settings::object();
  t["method"] = or_default("bet_method", "martin");
  t["base"] = or_default("bet_base", 2000);
  t["mult"] = or_default("martin_mult", 2.0);
  t["steps"] = or_default("martin_steps", 8);
  t["raw"] = or_default("fixed_amounts", Settings::array());
  // The fee, its rate and paroli_on take their default only when the key is absent, so a stored
  // false or 0 survives here, unlike the values that go through or_default.
  const Settings* fee = jx::get(s, "banker_fee");
  t["banker_fee"] = fee ? *fee : Settings(false);
  const Settings* rate = jx::get(s, "banker_rate");
  t["banker_rate"] = rate ? *rate : Settings(5.0);
  t["round_mode"] = or_default("round_mode", "nearest");
  t["tie"] = or_default("tie_amounts", Settings::array());
  const Settings* pon = jx::get(s, "paroli_on");
  t["paroli_on"] = pon ? *pon : Settings(false);
  t["paroli_n"] = or_default("paroli_n", 1);
  return t;
}

namespace {

// Expands a shape-kind pick into hidden shapes (copies of the rule's items).
// Reads the rule object: the caller holds the registry lock.
void expand_shape_pick(const Settings& entry, const json& rule, json& out) {
  // The items come from the first source that fits: a non-empty "phases" list, then a "shapes"
  // list, then the rule itself as a single shape. Only the first source fills in the phase fields.
  const json* phases = jx::get(rule, "phases");
  const json* shapes = jx::get(rule, "shapes");
  bool with_phases = phases && phases->is_array() && !phases->empty();
  json items;
  if (with_phases) {
    items = *phases;
  } else if (shapes && shapes->is_array()) {
    items = *shapes;
  } else {
    items = json::array({rule});
  }
  const std::int64_t pick = whole_or(entry, "pick", 0);
  const std::string name = jx::text(entry, "name");
  std::string phase_key;
  // All phases of one pick share this key. Pick 7 gives "p7"; with pick 0 or none the name is
  // used, so the name "A" gives "pA".
  if (with_phases) phase_key = "p" + (pick != 0 ? std::to_string(pick) : name);
  const std::int64_t total = with_phases ? static_cast<std::int64_t>(phases->size()) : 0;
  const std::int64_t flip_after = whole_or(rule, "flip_after", 0);
  const bool revert = jx::flag(rule, "revert_on_win");
  const std::string rule_mode = jx::text(rule, "mode");

  for (std::size_t i = 0; i < items.size(); ++i) {
    const json& item = items[i];
    if (!item.is_object()) continue;
    std::string seq;
    // Keeps only P and B in either case, so "p-b b" becomes "PBB". An item left with fewer than
    // two letters is skipped.
    for (char c : jx::text(item, "seq")) {
      char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (u == 'P' || u == 'B') seq.push_back(u);
    }
    if (seq.size() < 2) continue;
    json p = json::object();
    p["kind"] = "shape";
    p["name"] = name;
    p["seq"] = seq;
    std::string bet = jx::text(item, "bet");
    if (!bet.empty()) {
      // Only the first letter decides, so "banker" and "B" both give Banker. With any other letter
      // the "bet" key is left out.
      char u = static_cast<char>(std::toupper(static_cast<unsigned char>(bet[0])));
      if (u == 'P') p["bet"] = "Player";
      if (u == 'B') p["bet"] = "Banker";
    }
    std::string mode = jx::text(item, "mode");
    // The item's own mode comes first, then the rule's, then "wait".
    if (mode.empty()) mode = rule_mode;
    if (mode.empty()) mode = "wait";
    p["mode"] = mode;
    p["pick"] = pick;
    p["flip_after"] = flip_after;
    p["revert_on_win"] = revert;
    if (with_phases) {
      p["phase_key"] = phase_key;
      // The index is the position in the rule's full phase list, and the total counts that whole
      // list, so a skipped phase leaves a gap and does not renumber the later ones.
      p["phase_idx"] = static_cast<std::int64_t>(i);
      p["phase_n"] = std::max<std::int64_t>(1, whole_or(item, "n", 3));
      p["phase_total"] = total;
      // The upper bound is at least 0 because phases are used only when the list is not empty;
      // std::clamp needs its low bound not to exceed the high one. With three phases, a home of 5
      // becomes 2.
      p["phase_home"] = std::clamp<std::int64_t>(whole_or(item, "home", 0), 0, total - 1);
    } else {
      p["phase_key"] = "";
      p["phase_idx"] = 0;
      p["phase_n"] = 0;
      p["phase_total"] = 0;
      p["phase_home"] = 0;
    }
    p["secret"] = true;
    out.push_back(std::move(p));
  }
}

}  // namespace

// Walks the entries in order and keeps items and rules the same length, which lets a rule be found
// by its pattern's index. Entries that are switched off, of unknown type or left without usable
// content are dropped, while an entry with no "on" key counts as on.
PatternList norm_patterns(const Settings& pats) {
  PatternList out;
  if (!pats.is_array()) return out;
  for (const auto& e : pats) {
    if (!e.is_object()) continue;
    const Settings* on = jx::get(e, "on");
    if (on && !jx::truthy(*on)) continue;
    const std::string type = jx::text(e, "type");
    const std::string name = jx::text(e, "name");

    if (type == "vesk") {
      const Settings* pv = jx::get(e, "pick");
      // The lookup takes and releases the lock itself, so it has to finish before the shared lock
      // below is taken; one thread must not lock a std::shared_mutex twice. The shared pointer
      // keeps the rule alive in between, and its content is read only under the second lock.
      PickRulePtr rule = pick_rule(pv ? json(*pv) : json());
      std::shared_lock lock(g_mutex);
      const std::string kind = rule && rule->is_object() ? jx::text(*rule, "kind") : "";
      if (rule && rule->is_object() && kind == "shape") {
        expand_shape_pick(e, *rule, out.items);
        // One pick can add several shapes or none. Resizing adds a null rule for each, as the
        // shapes are copies and need no live rule.
        out.rules.resize(out.items.size());
        continue;
      }
      std::int64_t pick = whole_or(e, "pick", 1);
      // Pick 0 means pick 1, matching what the registry lookup does.
      if (pick == 0) pick = 1;
      json p = {{"kind", "vesk"}, {"pick", pick}, {"name", name}};
      out.items.push_back(std::move(p));
      out.rules.push_back(rule);
      continue;
    }
    json p;
    if (type == "shape") {
      std::string seq;
      const Settings* sv = jx::get(e, "seq");
      // Side codes become letters, so 1, 1, 2 gives "PPB". Other values are left out, and an entry
      // with no valid code is dropped.
      if (sv && sv->is_array())
        for (const auto& x : *sv) {
          int c = side_code(x);
          if (c) seq.push_back(c == 1 ? 'P' : 'B');
        }
      if (seq.empty()) continue;
      p = {{"kind", "shape"}, {"name", name}, {"seq", seq}, {"mode", text_else(e, "mode", "wait")}};
      const Settings* bv = jx::get(e, "bet");
      if (bv)
        if (auto side = side_of(*bv)) p["bet"] = *side;
    } else if (type == "seat") {
      json seat = json::array();
      const Settings* sv = jx::get(e, "seat");
      if (sv && sv->is_array())
        for (const auto& x : *sv)
          if (auto side = side_of(x)) seat.push_back(*side);
      if (seat.empty()) continue;
      p = {{"kind", "seat"}, {"name", name}, {"seat", seat}};
    } else if (type == "ai") {
      p = {{"kind", "ai"}, {"name", name.empty() ? std::string("AI") : name}};
    } else if (type == "pj") {
      json toks = json::array();
      const Settings* pv = jx::get(e, "pj");
      auto take = [&](const std::string& t) {
        if (t == "o" || t == "s") toks.push_back(t);
      };
      // The tokens may come as a list of strings or as one string read character by character, so
      // "oso" gives o, s, o. Anything but o and s is ignored.
      if (pv && pv->is_array()) {
        for (const auto& x : *pv)
          if (x.is_string()) take(x.get<std::string>());
      } else if (pv && pv->is_string()) {
        for (char c : pv->get<std::string>()) take(std::string(1, c));
      }
      if (toks.empty()) continue;
      p = {{"kind", "pj"},
           {"name", name},
           {"pj", toks},
           {"advance", jx::text(e, "advance") == "lose" ? "lose" : "each"},
           {"mode", text_else(e, "mode", "wait")}};
    } else {
      continue;
    }
    out.items.push_back(std::move(p));
    // These kinds have no registry rule; the null keeps both lists aligned.
    out.rules.push_back(nullptr);
  }
  return out;
}

// The first ladder amount times the number of wins: a ladder starting at 2000 with tp_wins 5 gives
// 10000.
double win_amt(const Settings& s, const std::vector<double>& ladder) {
  double w = num(s, "tp_wins", 0.0);
  if (w <= 0 || ladder.empty()) return 0.0;
  return ladder.front() * w;
}

double wins_amt(const Settings& s, const std::vector<double>& ladder, const std::string& key, double def) {
  const Settings* v = jx::get(s, key);
  // The default applies only when the key is absent. A stored zero or negative count gives no
  // amount, and the negated test below also turns away NaN.
  double w = v ? jx::num(v, 0.0) : def;
  if (!(w > 0) || ladder.empty()) return 0.0;
  return ladder.front() * w;
}

// An explicit amount wins only when it is a positive number; zero, negative, null, boolean and
// unreadable values leave the computed fallback in force.
double amt_or(const Settings& s, const std::string& key, double fallback) {
  const Settings* v = jx::get(s, key);
  if (!v || v->is_null() || v->is_boolean()) return fallback;
  auto d = jx::as_num(*v);
  if (d && *d > 0) return *d;
  return fallback;
}

namespace {

// Cost of losing the whole ladder, with the tie bets when they are on, times the number of cycles.
// A ladder of 1000, 2000, 4000 with ties of 700 in total and sl_cycles 2 gives 15400.
double cycle_amt_sl(const Settings& s, const Settings& table, const std::vector<double>& ladder) {
  double c = num(s, "sl_cycles", 0.0);
  if (!(c > 0)) return 0.0;
  double sum = 0.0;
  for (double x : ladder) sum += x;
  if (flag(s, "tie_on")) sum += tie_sum(table);
  return sum * c;
}

}  // namespace

double cycle_amt_sl(const Settings& s, const std::vector<double>& ladder) {
  return cycle_amt_sl(s, active_table(s), ladder);
}

// Both halves are replaced together, since rules are matched to patterns by index alone.
void EngineConfig::set_patterns(PatternList p) {
  map["patterns"] = std::move(p.items);
  rules = std::move(p.rules);
}

json EngineConfig::to_json() const {
  json out = map;
  // Held until return because the rule contents are copied below. The caller must not already hold
  // the read guard.
  auto guard = read_guard();
  json& pats = out["patterns"];
  if (!pats.is_array()) return out;
  for (std::size_t i = 0; i < pats.size() && i < rules.size(); ++i)
    if (rules[i]) pats[i]["rule"] = *rules[i];
  return out;
}

EngineConfig build(const Settings& s) {
  // The table is chosen once and reused below, so the ladder, the bet values and the stop-loss sum
  // all rest on the same one.
  const Settings table = active_table(s);
  json kept = json::array();
  const std::vector<double> ladder = ladder_of(table, &kept);
  EngineConfig cfg;
  json& m = cfg.map;

  m["bet_method"] = text_else(table, "method", "martin");
  m["bet_base"] = num(table, "base", 2000.0);
  m["martin_mult"] = num(table, "mult", 2.0);
  // Without a "steps" value the ladder's length is used, so five amounts mean 5 steps; with an
  // empty ladder it is 8.
  m["martin_steps"] = whole_of(num(table, "steps", ladder.empty() ? 8.0 : static_cast<double>(ladder.size())));
  m["fixed_amounts"] = std::move(kept);
  m["banker_fee"] = flag(table, "banker_fee");
  const double c = num(table, "banker_rate", 5.0);
  // A value above 1 is a percentage fee and becomes a payout factor, so 5 gives 0.95. A value
  // above 0 and up to 1 is taken as the factor itself, and zero or less gives 0.95.
  m["banker_rate"] = c > 1 ? 1 - c / 100 : (c > 0 ? c : 0.95);
  m["round_mode"] = text_else(table, "round_mode", "nearest");
  m["paroli_on"] = flag(table, "paroli_on");
  // Kept within 1 to 20, so 0 becomes 1 and 50 becomes 20.
  m["paroli_n"] = std::clamp<std::int64_t>(whole_of(num(table, "paroli_n", 1.0)), 1, 20);
  json ties = json::array();
  if (flag(s, "tie_on")) {
    const Settings* tie = jx::get(table, "tie");
    if (tie && tie->is_array())
      for (const auto& x : *tie) ties.push_back(std::max(0.0, jx::num(&x, 0.0)));
  }
  m["tie_amounts"] = ties;
  m["tie_odds"] = num(s, "tie_odds", 8.0);
  m["recovery_on"] = flag(s, "recovery_on");
  m["recovery_mult"] = std::max(1.0, num(s, "recovery_mult", 2.0));
  m["recovery_also_profit"] = flag(s, "recovery_also_profit");
  m["bust_stop"] = flag(s, "bust_stop");
  m["room_mode"] = text_else(s, "room_mode", "auto");
  const Settings* sel = jx::get(s, "sel_room");
  m["sel_room"] = sel ? json(*sel) : json();
  m["fav_only"] = flag(s, "fav_only");
  m["min_box"] = whole_of(num(s, "min_box", 0.0));
  m["vesk_debug"] = flag(s, "vesk_debug");

  const Settings* pats = jx::get(s, "patterns");
  PatternList pl = pats ? norm_patterns(*pats) : PatternList{};
  bool ai_on = false;
  if (pats && pats->is_array())
    for (const auto& e : *pats)
      if (e.is_object() && jx::text(e, "type") == "ai" && jx::flag(e, "on", true)) ai_on = true;
  cfg.set_patterns(std::move(pl));
  m["ai_on"] = ai_on;
  m["bet_mode"] = text_else(s, "bet_mode", "hunt");
  m["shoe_end"] = text_else(s, "shoe_end", "continue");
  m["max_box"] = whole_of(num(s, "max_box", 55.0));

  const bool tp_on = flag(s, "tp_on"), sl_on = flag(s, "sl_on"), tr_on = flag(s, "tr_on");
  // A switched-off limit is written as 0.0. When on, the explicit amount comes first and the one
  // derived from the ladder is the fallback.
  m["tp_amt"] = tp_on ? amt_or(s, "tp_amount", win_amt(s, ladder)) : 0.0;
  m["sl_amt"] = sl_on ? amt_or(s, "sl_amount", cycle_amt_sl(s, table, ladder)) : 0.0;
  m["tp_pct"] = tp_on ? num(s, "tp_pct", 0.0) : 0.0;
  m["sl_pct"] = sl_on ? num(s, "sl_pct", 0.0) : 0.0;
  for (const char* k : {"tp", "sl", "tr"}) {
    const std::string p(k);
    m[p + "_restart"] = flag(s, p + "_restart");
    m[p + "_restart_max"] = whole_of(num(s, p + "_restart_max", 1.0));
    m[p + "_restart_wait"] = whole_of(num(s, p + "_restart_wait", 0.0));
  }
  m["sched_start_on"] = flag(s, "sched_start_on");
  m["sched_start"] = text_else(s, "sched_start", "12:00");
  m["sched_off_on"] = flag(s, "sched_off_on");
  m["sched_off_from"] = text_else(s, "sched_off_from", "08:00");
  m["sched_off_to"] = text_else(s, "sched_off_to", "12:00");
  // With neither an amount nor a win count stored, a ladder starting at 2000 arms at 20000 and has
  // a step back of 10000.
  m["tr_arm_amt"] = tr_on ? amt_or(s, "tr_arm_amount", wins_amt(s, ladder, "tr_arm_wins", 10)) : 0.0;
  m["tr_back_amt"] = tr_on ? amt_or(s, "tr_back_amount", wins_amt(s, ladder, "tr_back_wins", 5)) : 0.0;
  m["limit_cap"] = num(s, "capital", 0.0);
  m["limit_cap_auto"] = !flag(s, "capital_manual");
  return cfg;
}

// ---- registry ----

void set_pick_rules(const json& picks) {
  // The new table is built before the lock is taken, so readers wait only for the swap. Input that
  // is not a list empties the registry, and of two entries with the same number the last one
  // stays. Rules held elsewhere live on through their shared pointers.
  std::map<std::int64_t, PickRulePtr> fresh;
  if (picks.is_array()) {
    for (const auto& p : picks) {
      if (!p.is_object()) continue;
      const json* nv = jx::get(p, "no");
      std::int64_t no = 0;
      if (nv && !nv->is_null()) {
        auto w = whole_opt(nv);
        if (!w) continue;
        // An entry without a number keeps 0 and is dropped by the check below.
        no = *w;
      }
      const json* rule = jx::get(p, "rule");
      if (no > 0 && rule && rule->is_object()) fresh[no] = std::make_shared<PickRule>(*rule);
    }
  }
  std::unique_lock lock(g_mutex);
  g_rules = std::move(fresh);
}

namespace {

// A registry key given as text (or a number): its whole number, or nothing.
std::optional<std::int64_t> key_number(const std::string& key) {
  auto i = core::parse_integer(key);
  if (i) return static_cast<std::int64_t>(*i);
  return std::nullopt;
}

}  // namespace

// Numbers missing from the map keep their current rule, and input that is not an object changes
// nothing.
void refresh_pick_rules(const json& rules) {
  if (!rules.is_object()) return;
  std::unique_lock lock(g_mutex);
  for (auto it = rules.begin(); it != rules.end(); ++it) {
    auto no = key_number(it.key());
    if (!no || *no <= 0 || !it.value().is_object()) continue;
    const json& fresh = it.value();
    auto found = g_rules.find(*no);
    if (found == g_rules.end() || !found->second) {
      g_rules[*no] = std::make_shared<PickRule>(fresh);
      continue;
    }
    // Edited through the reference so that configurations holding this pointer see the new
    // content. Keys are first added or overwritten, then those absent from the new rule are
    // removed: a:1, b:2 merged with b:3, c:4 ends as b:3, c:4.
    PickRule& held = *found->second;
    if (held == fresh) continue;
    if (!held.is_object()) held = json::object();
    for (auto f = fresh.begin(); f != fresh.end(); ++f) held[f.key()] = f.value();
    for (auto h = held.begin(); h != held.end();) {
      if (!fresh.contains(h.key())) {
        // Erasing invalidates the iterator, so the loop goes on from the one erase returns and
        // steps forward only when nothing was removed.
        h = held.erase(h);
      } else {
        ++h;
      }
    }
  }
}

PickRulePtr pick_rule(std::int64_t no) {
  if (no == 0) no = 1;
  std::shared_lock lock(g_mutex);
  auto it = g_rules.find(no);
  return it == g_rules.end() ? nullptr : it->second;
}

// Null and empty text mean pick 1, and 2.9 is cut to 2. A value that cannot be read as a number
// gives null and does not fall back to pick 1.
PickRulePtr pick_rule(const json& no) {
  if (no.is_null()) return pick_rule(std::int64_t{1});
  if (no.is_string() && no.get_ref<const std::string&>().empty()) return pick_rule(std::int64_t{1});
  auto w = whole_opt(&no);
  if (!w) return nullptr;
  return pick_rule(*w);
}

// The map is copied under the lock but its pointers still lead to the live rules, so their
// contents need the read guard.
std::map<std::int64_t, PickRulePtr> pick_rules() {
  std::shared_lock lock(g_mutex);
  return g_rules;
}

std::shared_lock<std::shared_mutex> read_guard() { return std::shared_lock<std::shared_mutex>(g_mutex); }

}  // namespace brisquel::cfgmap
