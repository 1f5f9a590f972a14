/*
 * Judges a road of P, B and T cells, stored linearly with six cells to a column, against a rule
 * held as JSON. rule_pick normalises the road and dispatches on the rule's kind to a registered
 * judge, or to judge_default, which checks length and slots, reads reference cells and turns the
 * matching word into a side. rule_room_ok uses the same helpers to decide whether a table suits
 * the rule at all. Two things outlive a call: the kinds map, guarded by its mutex, and the
 * caller's state object, where a locked reference column is kept.
 */
#include "engine/rules.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "core/jsonx.h"
#include "core/text.h"

namespace brisquel::rules {

namespace jx = core::jsonx;

// ---- helpers ----

namespace detail {

// Far beyond any road; keeps column * 6 + row inside int64.
constexpr std::int64_t LIM = 1'000'000;

// Fractions are cut toward zero, so 2.9 gives 2 and -2.9 gives -2. The clamp comes before the cast
// because converting an out-of-range double to an integer is undefined.
std::optional<std::int64_t> whole(const json* v) {
  if (!v || v->is_null()) return std::nullopt;
  if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
  auto d = jx::as_num(*v);
  if (!d) return std::nullopt;
  return static_cast<std::int64_t>(std::clamp(std::trunc(*d), -static_cast<double>(LIM), static_cast<double>(LIM)));
}

std::int64_t whole_or(const json& obj, std::string_view key, std::int64_t def) {
  auto w = whole(jx::get(obj, key));
  return w ? *w : def;
}

// Unlike whole_or, a value that is present but unreadable gives nothing instead of `def`, so the
// caller can tell a bad setting from a missing one. Without zero_ok, falsy values such as 0 also
// count as missing.
std::optional<std::int64_t> kind_whole(const json& rule, std::string_view key, std::int64_t def, bool zero_ok) {
  const json* v = jx::get(rule, key);
  if (!v || v->is_null()) return def;
  if (!zero_ok && !jx::truthy(*v)) return def;
  return whole(v);
}

// The result refers into `rule` or to a shared empty object, so it must not outlive the rule.
const json& rooms_cond(const json& rule) {
  static const json empty = json::object();
  const json* r = jx::get(rule, "rooms");
  return r && r->is_object() ? *r : empty;
}

}  // namespace detail

using detail::whole;
using detail::whole_or;
using detail::rooms_cond;

namespace {

const json& obj_or_empty(const json& parent, std::string_view key) {
  static const json empty = json::object();
  const json* v = jx::get(parent, key);
  return v && v->is_object() ? *v : empty;
}

// An answer word, lower-cased; `def` when the key is missing.
std::string word_of(const json& obj, std::string_view key, std::string_view def) {
  const json* v = jx::get(obj, key);
  if (!v) return std::string(def);
  return core::lower_ascii(jx::text(v));
}

std::string word_of(const json& v) { return core::lower_ascii(jx::text(&v)); }

// The slots of a rule: every row, an unreadable list, or 0-based rows in
// ascending order.
struct Slots {
  enum class Kind { every, unreadable, rows } kind = Kind::every;
  std::vector<std::int64_t> rows;
  bool has(std::int64_t row) const { return std::find(rows.begin(), rows.end(), row) != rows.end(); }
  // Position of `row` in the ascending list, or -1.
  std::int64_t pos(std::int64_t row) const {
    auto it = std::find(rows.begin(), rows.end(), row);
    return it == rows.end() ? -1 : it - rows.begin();
  }
};

// A missing, null, "all" or empty list means every row. One unreadable entry spoils the whole
// list, so a half-understood rule does not bet on the remaining rows.
Slots slot_list(const json& rule) {
  Slots s;
  const json* v = jx::get(rule, "slots");
  if (!v || v->is_null()) return s;
  if (v->is_string() && v->get_ref<const std::string&>() == "all") return s;
  if (!v->is_array()) {
    s.kind = Slots::Kind::unreadable;
    return s;
  }
  if (v->empty()) return s;
  for (const auto& x : *v) {
    auto w = whole(&x);
    if (!w) {
      s.kind = Slots::Kind::unreadable;
      s.rows.clear();
      return s;
    }
    s.rows.push_back(*w - 1);
  }
  // Sorting decides which pair belongs to which slot in locked_pick: slots [5, 2] become rows 1
  // and 4, so the first pair serves row 2 of the rule and the second serves row 5.
  std::sort(s.rows.begin(), s.rows.end());
  s.rows.erase(std::unique(s.rows.begin(), s.rows.end()), s.rows.end());
  // Reached only with at least one row stored, which next_slot relies on when it calls front().
  s.kind = Slots::Kind::rows;
  return s;
}

// The cell at linear index `i`, or 0 when it is not dealt (or negative).
char cell_at(std::string_view c, std::int64_t i) {
  if (i < 0 || i >= static_cast<std::int64_t>(c.size())) return 0;
  return c[static_cast<std::size_t>(i)];
}

std::string short_reason(std::int64_t cols) {
  return core::replace_all(std::string(REASON_SHORT), "%d", std::to_string(cols));
}

// Any word not named here, "follow" included, keeps the side that was seen.
char word_side(const std::string& word, char seen) {
  if (word == "opposite") return opposite(seen);
  if (word == "player") return 'P';
  if (word == "banker") return 'B';
  return seen;
}

// The locked reference column: fixed on the first judgement that could bet,
// kept in state["ref_col"] for the whole stay at the table.
Verdict locked_pick(const json& rule, std::string_view c, json* state) {
  // Without a state object there is nowhere to keep the column between hands, so no bet is made.
  if (!state || !state->is_object()) return Verdict::wait();
  const json& rooms = rooms_cond(rule);
  const std::int64_t n = static_cast<std::int64_t>(c.size());
  const Cell nx = next_cell(c.size());
  const Slots slots = slot_list(rule);

  auto ref_col = whole(jx::get(*state, "ref_col"));
  if (!ref_col) {
    if (n / 6 < whole_or(rooms, "min_cols", 1)) return Verdict::wait();
    std::vector<std::int64_t> rows = slots.kind == Slots::Kind::rows ? slots.rows : std::vector<std::int64_t>{nx.row};
    // If a slot is still open in the current column, the column before it is the reference;
    // otherwise the current one is, and betting starts in the next. With slot rows 1 and 4, 14
    // cells put the next hand at column 2, row 2, so column 1 is locked; at 17 cells the next row
    // is 5 and column 2 is locked.
    bool below = std::any_of(rows.begin(), rows.end(), [&](std::int64_t r) { return r >= nx.row; });
    ref_col = below ? nx.col - 1 : nx.col;
    (*state)["ref_col"] = *ref_col;
  }
  const std::int64_t base = *ref_col * 6;
  // The reference column must be complete: column 2 ends at cell 18, so a road of 17 cells still
  // waits.
  if (n < base + 6) return Verdict::wait();

  const json& ref = obj_or_empty(rule, "ref");
  const json* pairs = jx::get(ref, "pairs");
  // A pair row counts from the top of the reference column through the
  // road's linear numbering, so a row outside 1..6 names a cell of a
  // neighbouring column; cells the road does not hold read as nothing.
  auto pair_row = [](const json& pair, std::size_t k) -> std::optional<std::int64_t> {
    if (!pair.is_array() || pair.size() <= k) return std::nullopt;
    auto r = whole(&pair[k]);
    if (!r) return std::nullopt;
    return *r - 1;
  };
  // This scan covers all pairs and runs before the slot test, so a tie can end the stay even on a
  // hand the rule would not bet.
  if (jx::flag(rooms, "no_tie_in_ref") && pairs && pairs->is_array()) {
    for (const auto& pair : *pairs)
      for (std::size_t k = 0; k < 2; ++k)
        if (auto r = pair_row(pair, k); r && cell_at(c, base + *r) == 'T')
          return Verdict::leave(std::string(REASON_REF_TIE));
  }

  if (slots.kind != Slots::Kind::rows) return Verdict::wait();
  const std::int64_t pos = slots.pos(nx.row);
  if (pos < 0 || !pairs || !pairs->is_array() || pos >= static_cast<std::int64_t>(pairs->size())) return Verdict::wait();
  const json& pair = (*pairs)[static_cast<std::size_t>(pos)];
  auto r1 = pair_row(pair, 0), r2 = pair_row(pair, 1);
  if (!r1 || !r2) return Verdict::wait();
  const char x = cell_at(c, base + *r1), y = cell_at(c, base + *r2);
  if (!x || !y) return Verdict::wait();
  // A tie in the pair now in play means leaving even when no_tie_in_ref is off.
  if (x == 'T' || y == 'T') return Verdict::leave(std::string(REASON_REF_TIE));

  const json& when = obj_or_empty(rule, "when");
  // The pair only chooses the word; the side comes from the last cell dealt. With a pair B, B,
  // "same" set to "opposite" and a last cell P, the bet is B.
  const std::string word = x == y ? word_of(when, "same", "follow") : word_of(when, "diff", "follow");
  const char seen = n > 0 ? c.back() : 0;
  if (!seen || seen == 'T') return Verdict::wait();
  return Verdict::bet(word == "follow" ? seen : opposite(seen));
}

Verdict judge_default(const json& rule, std::string_view c, std::int64_t turn, json* state) {
  const json& rooms = rooms_cond(rule);
  const std::int64_t n = static_cast<std::int64_t>(c.size());
  const std::int64_t need = whole_or(rooms, "min_cols", 0);
  // Only full columns count: 17 cells make 2, which is short of a need of 3. A need of 0 or less
  // turns the test off.
  if (need > 0 && n / 6 < need) {
    if (jx::text(rooms, "if_short") == "leave") return Verdict::leave(short_reason(need), {{"cols", need}});
    return Verdict::wait();
  }
  const json& ref = obj_or_empty(rule, "ref");
  // Handed over before the slot tests below, because locked_pick must also see off-slot hands to
  // fix its column and notice reference ties.
  if (jx::flag(ref, "lock_col")) return locked_pick(rule, c, state);

  const Cell nx = next_cell(c.size());
  const Slots slots = slot_list(rule);
  if (slots.kind == Slots::Kind::unreadable) return Verdict::wait();
  if (slots.kind == Slots::Kind::rows && !slots.has(nx.row)) return Verdict::wait();

  const RefValue rv = rule_ref_value(c, rule);
  if (rv.kind == RefValue::Kind::leave)
    return Verdict::leave(rv.reason.empty() ? std::string(REASON_MISMATCH) : rv.reason);
  if (rv.kind == RefValue::Kind::none) return Verdict::wait();

  const json& when = obj_or_empty(rule, "when");
  const json* match = jx::get(when, "match");
  // A match table decides alone: cycle, any, same and diff are not consulted once it is present.
  // Its keys are the reference cells joined, such as "P" or "PB", and a key it lacks means wait.
  // With two cells, follow and opposite refer to the second one.
  if (match && match->is_object()) {
    std::string key(1, rv.a);
    if (rv.b) key.push_back(rv.b);
    const json* w = jx::get(*match, key);
    const std::string word = w ? word_of(*w) : "wait";
    const char seen = rv.b ? rv.b : rv.a;
    if (word == "opposite") return Verdict::bet(opposite(seen));
    if (word == "player") return Verdict::bet('P');
    if (word == "banker") return Verdict::bet('B');
    if (word == "follow") return Verdict::bet(seen);
    return Verdict::wait();
  }

  std::string word;
  const json* cycle = jx::get(rule, "cycle");
  if (cycle && cycle->is_array() && !cycle->empty()) {
    const std::int64_t len = static_cast<std::int64_t>(cycle->size());
    // The double modulo keeps the index in range for negative turns: with three words, turn 4
    // gives 1 and turn -1 gives 2.
    const std::int64_t i = ((turn % len) + len) % len;
    word = word_of((*cycle)[static_cast<std::size_t>(i)]);
  } else if (jx::has(when, "any")) {
    word = word_of(when, "any", "");
  } else if (!rv.b) {
    word = word_of(when, "same", "follow");
  } else {
    word = rv.a == rv.b ? word_of(when, "same", "follow") : word_of(when, "diff", "follow");
  }

  char seen = rv.a;
  // With one reference cell the word applies to that cell; with a pair it applies to the last cell
  // dealt, and a tie there offers no side to follow.
  if (rv.b) {
    seen = n > 0 ? c.back() : 0;
    if (!seen || seen == 'T') return Verdict::wait();
  }
  return Verdict::bet(word_side(word, seen));
}

// ---- kinds ----

std::shared_mutex g_kinds_mutex;
// Being a function-local static, the map holds the built-in kinds before the first lookup or
// registration. Callers must hold g_kinds_mutex while they use the reference.
std::map<std::string, KindEntry>& kinds() {
  static std::map<std::string, KindEntry> m = detail::builtin_kinds();
  return m;
}

}  // namespace

// ---- public ----

char opposite(char v) { return v == 'P' ? 'B' : 'P'; }

// Columns and rows are 0-based: after 14 cells the next is column 2, row 2.
Cell next_cell(std::size_t n) {
  return {static_cast<std::int64_t>(n / 6), static_cast<std::int64_t>(n % 6)};
}

// With slot rows 1 and 4, a road of 14 cells gives column 2, row 4, while 17 cells have passed
// both slots and give column 3, row 1. Without a readable slot list it is simply the next cell.
Cell next_slot(std::string_view cells, const json& rule) {
  const Cell nx = next_cell(cells.size());
  const Slots slots = slot_list(rule.is_object() ? rule : json::object());
  if (slots.kind != Slots::Kind::rows) return nx;
  for (std::int64_t s : slots.rows)
    if (s >= nx.row) return {nx.col, s};
  return {nx.col + 1, slots.rows.front()};
}

// Forms of reference are tried in a fixed order: last, same_row, rel_rows, then rows; the first
// one set decides. `at` replaces the next cell as the position to judge from, which lets
// rule_room_ok look ahead to a later slot.
RefValue rule_ref_value(std::string_view c, const json& rule_in, std::optional<Cell> at) {
  static const json empty = json::object();
  const json& rule = rule_in.is_object() ? rule_in : empty;
  RefValue none;
  const Cell p = at ? *at : next_cell(c.size());
  const json& ref = obj_or_empty(rule, "ref");
  auto values = [](char a, char b) {
    RefValue v;
    v.kind = RefValue::Kind::values;
    v.a = a;
    v.b = b;
    return v;
  };

  const json* last = jx::get(ref, "last");
  if (last && !last->is_null()) {
    auto w = whole(last);
    // Anything other than a number of 2 or more acts as 1. Ties are skipped, so for P, B, T, P a
    // value of 2 yields B and P.
    const std::size_t k = w && *w >= 2 ? 2 : 1;
    std::string nt;
    for (char ch : c)
      if (ch != 'T') nt.push_back(ch);
    if (nt.size() < k) return none;
    if (k == 1) return values(nt.back(), 0);
    return values(nt[nt.size() - 2], nt.back());
  }

  // The column is an offset from the judged position: -1 from column 2 reads column 1, and in
  // column 0 it finds nothing.
  const std::int64_t ref_col = p.col + whole_or(ref, "col", 0);
  if (ref_col < 0) return none;

  if (jx::flag(ref, "same_row")) {
    const bool down = jx::text(ref, "skip_tie") == "down";
    // Without "down" the loop runs once and a tie gives no value. With it, ties are stepped over
    // down to the column's end: a T in row 2 above a B in row 3 yields B.
    const std::int64_t end = down ? 6 : p.row + 1;
    for (std::int64_t r = p.row; r < end; ++r) {
      const char v = cell_at(c, ref_col * 6 + r);
      if (!v) return none;
      if (v != 'T') return values(v, 0);
      if (!down) return none;
    }
    return none;
  }

  std::vector<std::int64_t> idx;
  const json* rel = jx::get(ref, "rel_rows");
  if (rel && rel->is_array() && !rel->empty()) {
    for (std::size_t k = 0; k < rel->size() && k < 2; ++k) {
      auto w = whole(&(*rel)[k]);
      if (!w) return none;
      // Offsets run through the linear numbering, so -1 from column 1, row 0 is cell 5, the bottom
      // of column 0. Entries of `rows` below count from 1 at the column's top instead.
      idx.push_back(ref_col * 6 + p.row + *w);
    }
  } else {
    const json* rows = jx::get(ref, "rows");
    if (!rows || rows->is_null()) {
      // With no rows given, the top two cells of the reference column are compared.
      idx = {ref_col * 6, ref_col * 6 + 1};
    } else {
      if (!rows->is_array()) return none;
      for (std::size_t k = 0; k < rows->size() && k < 2; ++k) {
        auto w = whole(&(*rows)[k]);
        if (!w) return none;
        idx.push_back(ref_col * 6 + *w - 1);
      }
    }
  }
  if (idx.empty()) return none;
  std::string got;
  for (std::int64_t i : idx) {
    const char v = cell_at(c, i);
    if (!v) return none;
    got.push_back(v);
  }
  // Ties are looked at only after all reference cells are dealt, so a missing cell means no value
  // even beside a tie.
  if (got.find('T') != std::string::npos) {
    if (jx::flag(rooms_cond(rule), "no_tie_in_ref")) {
      RefValue lv;
      lv.kind = RefValue::Kind::leave;
      lv.reason = std::string(REASON_REF_TIE);
      return lv;
    }
    return none;
  }
  // A zero second cell marks a single reference, which judge_default tests for.
  return values(got[0], got.size() > 1 ? got[1] : 0);
}

Verdict judge(const cfgmap::PickRulePtr& rule, std::string_view road, std::int64_t turn, json* state) {
  // The guard spans the whole judgement because a refresh may change the rule. A null pointer
  // becomes a null rule, which rule_pick treats as an empty one.
  auto guard = cfgmap::read_guard();
  return rule_pick(rule ? *rule : json(), road, turn, state);
}

bool rule_room_ok(const json& rule_in, std::string_view road, const json* state) {
  static const json empty = json::object();
  const json& rule = rule_in.is_object() ? rule_in : empty;
  const std::string c = road_cells(road);
  const std::int64_t n = static_cast<std::int64_t>(c.size());
  const json& rooms = rooms_cond(rule);
  if (n / 6 < whole_or(rooms, "min_cols", 0)) return false;
  const std::int64_t max_hands = whole_or(rooms, "max_hands", 0);
  // The limit is inclusive: with max_hands at 30, a road of 30 cells passes and 31 fails. Zero or
  // less means no limit.
  if (max_hands > 0 && n > max_hands) return false;

  const json* kv = jx::get(rule, "kind");
  const std::string kind = kv && kv->is_string() ? kv->get<std::string>() : "";
  if (kind == "random" || kind == "phoenix" || kind == "cycle") return true;
  if (kind == "streak" || kind == "chop" || kind == "road2") {
    KindRoomOk test;
    {
      std::shared_lock lock(g_kinds_mutex);
      auto it = kinds().find(kind);
      // The test is copied out so that it runs without the lock; otherwise one that registers a
      // kind would block on the mutex its own caller holds.
      if (it != kinds().end()) test = it->second.room_ok;
    }
    return test ? test(rule, c, state) : false;
  }

  // The default kind, and grid and flip.
  const json& ref = obj_or_empty(rule, "ref");
  if (jx::flag(ref, "lock_col")) {
    // On a copy: a lobby check never fixes a column, a table check never
    // moves the one already fixed.
    json copy = state && state->is_object() ? *state : json::object();
    // Only a leave rules the table out; a wait means the rule may still bet here later.
    return !locked_pick(rule, c, &copy).is_leave();
  }
  if (jx::flag(rooms, "no_tie_in_ref"))
    return rule_ref_value(c, rule, next_slot(c, rule)).kind != RefValue::Kind::leave;
  return true;
}

// An existing entry of the same name is replaced, built-in ones included. A judgement already
// running keeps the copy it took.
void register_kind(const std::string& kind, KindEntry entry) {
  std::unique_lock lock(g_kinds_mutex);
  kinds()[kind] = std::move(entry);
}

Verdict rule_pick(const json& rule_in, std::string_view road, std::int64_t turn, json* state) {
  static const json empty = json::object();
  const json& rule = rule_in.is_object() ? rule_in : empty;
  const std::string c = road_cells(road);
  const json* kv = jx::get(rule, "kind");
  const std::string kind = kv && kv->is_string() ? kv->get<std::string>() : "";

  if (!kind.empty()) {
    KindEntry entry;
    bool found = false;
    {
      std::shared_lock lock(g_kinds_mutex);
      auto it = kinds().find(kind);
      if (it != kinds().end()) {
        entry = it->second;
        found = true;
      }
    }
    if (found) {
      // Kinds that ask for this wait on a short road whatever if_short says; that setting is read
      // only in judge_default.
      if (entry.wait_short) {
        const std::int64_t need = whole_or(rooms_cond(rule), "min_cols", 0);
        if (need > 0 && static_cast<std::int64_t>(c.size() / 6) < need) return Verdict::wait();
      }
      json fresh = json::object();
      json* st = state && state->is_object() ? state : nullptr;
      if (entry.state == KindEntry::StateUse::none) st = nullptr;
      // The fresh object lives for this call only, so whatever the judge writes there is gone by
      // the next hand.
      if (entry.state == KindEntry::StateUse::given_or_fresh && !st) st = &fresh;
      return entry.judge ? entry.judge(rule, c, turn, st) : Verdict::wait();
    }
  }
  // A rule with no kind, or with one that is not registered, is judged as the default kind.
  return judge_default(rule, c, turn, state);
}

}  // namespace brisquel::rules
