// The road2, cycle, flip, chop, grid, streak and phoenix kinds.
//
// A whole-number key that cannot be read makes the kind wait (and its table
// test refuse the table): the rule cannot be applied as sent.

#include <algorithm>

#include "core/jsonx.h"
#include "core/num.h"
#include "core/text.h"
#include "engine/rules.h"

namespace brisquel::rules {

namespace jx = core::jsonx;
using detail::kind_whole;
using detail::whole;

namespace detail {
// Defined in rules_random.cpp, where the judge itself stays file-local; builtin_kinds() below puts
// the entry into the map.
KindEntry random_kind();
}  // namespace detail

namespace {

using Runs = std::vector<std::pair<char, std::int64_t>>;

// Drops just 'T' and keeps any other character, so it relies on the cells having been filtered
// beforehand.
std::string counted_of(std::string_view cells) {
  std::string out;
  out.reserve(cells.size());
  for (char ch : cells)
    if (ch != 'T') out.push_back(ch);
  return out;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& ch : out)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return out;
}

// The C++ % takes the sign of the dividend, so the added n lifts negative results: pos_mod(-1, 4)
// is (-1 + 4) % 4 = 3. n must be above zero.
std::int64_t pos_mod(std::int64_t v, std::int64_t n) { return ((v % n) + n) % n; }

// The counted results after the first `skip_head` cells (ties included in
// those); nothing when skip_head cannot be read.
std::optional<std::string> counted_after_head(const json& rule, std::string_view cells) {
  // Zero is accepted for this key, so a rule can send 0 to skip nothing; an absent or null key
  // means 2.
  auto skip = kind_whole(rule, "skip_head", 2, true);
  if (!skip) return std::nullopt;
  // Keeps k inside the road, since substr throws for a start past the end. "PTBBP" with a skip of
  // 2 leaves "BBP", and a skip of 9 leaves an empty string.
  const std::size_t k = static_cast<std::size_t>(std::clamp<std::int64_t>(*skip, 0, static_cast<std::int64_t>(cells.size())));
  return counted_of(cells.substr(k));
}

// ---- road2 ----

Verdict judge_road2(const json& rule, std::string_view cells, std::int64_t, json*) {
  auto key = road2_key(cells);
  if (!key) return Verdict::wait();
  const json* table = jx::get(rule, "table");
  const json* v = table ? jx::get(*table, *key) : nullptr;
  // A missing entry, or a value other than exactly "P" or "B", falls through to the wait below.
  if (v && v->is_string()) {
    const auto& s = v->get_ref<const std::string&>();
    if (s == "P") return Verdict::bet('P');
    if (s == "B") return Verdict::bet('B');
  }
  return Verdict::wait();
}

// With a state map the test passes whatever the road; without one it asks for six cells, one full
// column. Three runs are not asked for, so judge_road2 may still wait at an accepted table.
bool road2_room_ok(const json&, std::string_view cells, const json* state) {
  if (state && !state->is_null()) return true;
  return cells.size() >= 6;
}

// ---- cycle ----

Verdict judge_cycle(const json& rule, std::string_view cells, std::int64_t, json*) {
  static const std::vector<bool> default_seq = {false, false, true, false};  // true = same
  std::vector<bool> seq;
  const json* v = jx::get(rule, "seq");
  if (!v || !jx::truthy(*v)) {
    seq = default_seq;
  } else if (v->is_array()) {
    for (const auto& e : *v) {
      // Entries that are not strings, and words other than "same" and "diff", are dropped, which
      // shortens the cycle instead of leaving a gap in it.
      if (!e.is_string()) continue;
      const auto& s = e.get_ref<const std::string&>();
      if (s == "same") seq.push_back(true);
      if (s == "diff") seq.push_back(false);
    }
  }
  // Reached with an empty list when seq is no array or holds no known word. Waiting here also
  // keeps pos_mod below from dividing by zero.
  if (seq.empty()) return Verdict::wait();
  auto rest = kind_whole(rule, "rest_row", 1, false);
  if (!rest) return Verdict::wait();
  // rest_row counts from 1, r from 0, to compare with i % 6, the row of the next hand's cell.
  const std::int64_t r = *rest - 1;
  const std::int64_t i = static_cast<std::int64_t>(cells.size());
  // The rest row takes no bet, and the first cell of a shoe has no earlier result to refer to.
  if (i % 6 == r || i == 0) return Verdict::wait();
  const char ref = cells.back();
  if (ref == 'T') return Verdict::leave(std::string(REASON_REF_TIE_CODE));
  // Bettable cells of the shoe before this one: no state needed.
  const std::int64_t rests = i > r ? (i - r - 1) / 6 + 1 : 0;
  // Rest cells do not use up a step of the cycle. With i = 8 and r = 0, cells 0 and 6 were rests,
  // so rests is (8 - 0 - 1) / 6 + 1 = 2 and the step is 6; in the default sequence 6 % 4 = 2 is
  // "same", so the bet repeats the last result.
  const bool same = seq[static_cast<std::size_t>(pos_mod(i - rests, static_cast<std::int64_t>(seq.size())))];
  return Verdict::bet(same ? ref : opposite(ref));
}

// ---- flip ----

char flip_side_of(const json& rule, const json* f) {
  // The recorded side counts only when it is exactly "P" or "B"; otherwise the rule's start side
  // is used.
  const json* side = f ? jx::get(*f, "side") : nullptr;
  if (side && side->is_string()) {
    const auto& s = side->get_ref<const std::string&>();
    if (s == "P" || s == "B") return s[0];
  }
  return flip_start_side(rule);
}

// Reads the record without changing it; losses are counted and the side is turned in flip_settle.
Verdict judge_flip(const json& rule, std::string_view, std::int64_t, json* state) {
  return Verdict::bet(flip_side_of(rule, state ? jx::get(*state, "flip") : nullptr));
}

// ---- chop ----

Verdict judge_chop(const json& rule, std::string_view cells, std::int64_t, json*) {
  auto nums = chop_nums(rule);
  if (!nums) return Verdict::wait();
  const ChopState st = chop_state(*nums, cells);
  // A road that is still too short leads to leaving as well, not to waiting.
  if (st.kind != ChopState::Kind::eligible) return Verdict::leave(std::string(REASON_ROOM_UNFIT));
  // Must come before the waiting test below, which would also catch these longer runs and keep the
  // player at the table. With a quit of zero or less this exit is off.
  if (nums->quit > 0 && st.run >= nums->quit) return Verdict::leave(std::string(REASON_ROOM_UNFIT));
  // With the default numbers a run of 1 or 2 is bet on, a run of 3 waits, and a run of 4 has
  // already left above.
  if (st.run > nums->bet_upto || (nums->watch > 0 && st.run >= nums->watch)) return Verdict::wait();
  return Verdict::bet(opposite(st.last));
}

// Applies the same eligibility and quit tests as judge_chop, so a table the judge would leave at
// once is refused. A run that merely makes the judge wait does not refuse the table.
bool chop_room_ok(const json& rule, std::string_view cells, const json*) {
  auto nums = chop_nums(rule);
  if (!nums) return false;
  const ChopState st = chop_state(*nums, cells);
  return st.kind == ChopState::Kind::eligible && (nums->quit <= 0 || st.run < nums->quit);
}

// ---- grid ----

Verdict judge_grid(const json& rule, std::string_view cells, std::int64_t, json* state) {
  const std::int64_t n = static_cast<std::int64_t>(cells.size());
  // Without a state map the starting column could not be remembered between hands, so the kind
  // waits.
  if (n < 6 || !state || !state->is_object()) return Verdict::wait();
  // Column and row of the next hand's cell, not of the last result.
  const std::int64_t col = n / 6, p = n % 6;

  auto col0 = whole(jx::get(*state, "grid_col0"));
  if (!col0) {
    // The grid starts only at the top of a column.
    if (jx::flag(rule, "wait_col") && p != 0) return Verdict::wait();
    // Fixed before the tests below, so the masks count from this column even when the present hand
    // ends in a wait.
    col0 = col;
    (*state)["grid_col0"] = col;
  }

  // An unreadable block, or one below 1, becomes 3, so the modulus below has a positive divisor.
  std::int64_t block = kind_whole(rule, "block", 3, false).value_or(3);
  if (block < 1) block = 3;
  // First cell of the block the next hand falls in; the reference lies one block length before it.
  // With n = 16 and block 3, p is 4, start is 16 - 1 = 15 and ref_at is 12, the top of that
  // column.
  const std::int64_t start = n - (p % block);
  const std::int64_t ref_at = start - block;
  // Possible when block is longer than the road so far: n = 6 with block 10 gives 0 - 4 = -4 after
  // start = 6, which lies outside the road.
  if (ref_at < 0) return Verdict::wait();
  const char ref = cells[static_cast<std::size_t>(ref_at)];
  if (ref == 'T') return Verdict::wait();  // the whole block is skipped

  static const json default_masks = json::array({"SSOOSS", "OOSSOO"});
  const json* mv = jx::get(rule, "masks");
  json one;
  const json* masks = &default_masks;
  if (mv && jx::truthy(*mv)) {
    if (mv->is_string()) {
      // The wrapped copy lives in the function's scope, because masks keeps pointing at it until
      // the bet is made.
      one = json::array({*mv});
      masks = &one;
    } else if (mv->is_array()) {
      masks = mv;
    } else {
      return Verdict::wait();
    }
  }
  // Masks take turns by column, counted from grid_col0: with two masks, a start in column 2 gives
  // column 5 the index 3 % 2 = 1. pos_mod keeps the index valid even when the column is below the
  // remembered one.
  const json& mask = (*masks)[static_cast<std::size_t>(pos_mod(col - *col0, static_cast<std::int64_t>(masks->size())))];
  if (!mask.is_string()) return Verdict::wait();
  const auto& m = mask.get_ref<const std::string&>();
  // A mask shorter than the column repeats downwards, and an empty one follows the reference in
  // every row. Any letter but 'S' bets against the reference.
  const char letter = m.empty() ? 'S' : m[static_cast<std::size_t>(p) % m.size()];
  return Verdict::bet(letter == 'S' ? ref : opposite(ref));
}

// ---- streak ----

struct Shape {
  std::string shape;
  // Run length from which the shape may be taken up.
  std::int64_t entry = 0;
};

// Reads pats as pairs of shape and entry length. A bad pair is skipped on its own, and the order
// is kept because find_streak takes the first shape that fits.
std::vector<Shape> usable_shapes(const json& rule) {
  std::vector<Shape> out;
  const json* pats = jx::get(rule, "pats");
  if (!pats || !pats->is_array()) return out;
  for (const auto& e : *pats) {
    if (!e.is_array() || e.size() < 2 || !e[0].is_string()) continue;
    std::string s = upper(e[0].get_ref<const std::string&>());
    if (s.empty() || s.find_first_not_of("PB") != std::string::npos) continue;
    auto t = whole(&e[1]);
    // A zero entry would let a run of 0 match, and such a run has no predicted letter to bet
    // against.
    if (!t || *t <= 0) continue;
    out.push_back({std::move(s), *t});
  }
  return out;
}

// `unreadable` is set when a whole-number key cannot be read.
std::optional<StreakFind> find_streak(const json& rule, std::string_view cells, const json* state, bool& unreadable) {
  unreadable = false;
  auto nt = counted_after_head(rule, cells);
  auto slack = kind_whole(rule, "slack", 1, true);
  auto late = kind_whole(rule, "late_from", 55, false);
  // Kept apart from "no shape fits": judge_streak waits on unreadable keys but leaves the table
  // when nothing is found.
  if (!nt || !slack || !late) {
    unreadable = true;
    return std::nullopt;
  }
  const json* locked = state ? jx::get(*state, "streak") : nullptr;
  // A shape already locked needs only a run of at least 1; its entry length, slack and late_from
  // no longer apply.
  if (locked && locked->is_string() && !locked->get_ref<const std::string&>().empty()) {
    const std::string& shape = locked->get_ref<const std::string&>();
    StreakRun sr = streak_run(*nt, shape);
    if (sr.run > 0) return StreakFind{shape, sr.run, sr.next};
    return std::nullopt;
  }
  // Compares all cells, ties included, and concerns only the choice of a new shape.
  if (static_cast<std::int64_t>(cells.size()) >= *late) return std::nullopt;
  for (const auto& s : usable_shapes(rule)) {
    StreakRun sr = streak_run(*nt, s.shape);
    // The run must lie in a window: entry 4 with slack 1 accepts 4 or 5, while 6 passes on to the
    // next shape.
    if (sr.run >= s.entry && sr.run <= s.entry + *slack) return StreakFind{s.shape, sr.run, sr.next};
  }
  return std::nullopt;
}

Verdict judge_streak(const json& rule, std::string_view cells, std::int64_t, json* state) {
  bool unreadable = false;
  auto found = find_streak(rule, cells, state, unreadable);
  if (unreadable) return Verdict::wait();
  if (!found) return Verdict::leave(std::string(REASON_ROOM_UNFIT));
  // Locks the shape, so later judgements with this state follow it instead of choosing again.
  if (state && state->is_object()) (*state)["streak"] = found->shape;
  // Bets that the shape breaks, against the letter it predicts.
  return Verdict::bet(opposite(found->next));
}

bool streak_room_ok(const json& rule, std::string_view cells, const json* state) {
  return streak_find(rule, cells, state).has_value();
}

// ---- phoenix ----

// Open steps above 1 by rule line index.
std::map<std::int64_t, std::int64_t> open_steps(const json* open) {
  // Keys that are not whole numbers and steps of 1 or less are left out, so an empty result means
  // no line has priority.
  std::map<std::int64_t, std::int64_t> out;
  if (!open || !open->is_object()) return out;
  for (auto it = open->begin(); it != open->end(); ++it) {
    auto idx = core::parse_integer(it.key());
    auto step = whole(&it.value());
    if (idx && step && *step > 1) out[*idx] = *step;
  }
  return out;
}

Verdict judge_phoenix(const json& rule, std::string_view cells, std::int64_t, json* state) {
  const bool keep = state && state->is_object();
  // phx_rid is rewritten at every judgement: absent unless a line hits.
  if (keep) state->erase("phx_rid");
  auto nt = counted_after_head(rule, cells);
  if (!nt || nt->empty()) return Verdict::wait();
  const Runs runs = road_cols(*nt);
  const json* lines = jx::get(rule, "rules");
  if (!lines || !lines->is_array()) return Verdict::wait();

  // Stays empty unless prefer_open is set and there is a state map; the loop below then stops at
  // the first line that fires.
  const auto open = keep && jx::flag(rule, "prefer_open") ? open_steps(jx::get(*state, "phx_open"))
                                                           : std::map<std::int64_t, std::int64_t>{};
  std::int64_t first = -1, best = -1, best_step = 1;
  char first_side = 0, best_side = 0;
  for (std::size_t i = 0; i < lines->size(); ++i) {
    const char side = phx_fire((*lines)[i], *nt, runs);
    if (!side) continue;
    if (first < 0) first = static_cast<std::int64_t>(i), first_side = side;
    if (open.empty()) break;
    auto it = open.find(static_cast<std::int64_t>(i));
    if (it != open.end() && it->second > best_step) {
      best = static_cast<std::int64_t>(i);
      best_step = it->second;
      best_side = side;
    }
  }
  // None of the firing lines has an open step, so the first one that fired decides.
  if (best < 0) best = first, best_side = first_side;
  if (best < 0) return Verdict::wait();
  if (keep) (*state)["phx_rid"] = best;
  return Verdict::bet(best_side);
}

}  // namespace

// ---- public ----

char flip_start_side(const json& rule) {
  return core::lower_ascii(jx::text(rule, "start")) == "player" ? 'P' : 'B';
}

// Zero counts as unset and gives 3, while a negative number gives 1.
std::int64_t flip_after(const json& rule) {
  auto w = whole(jx::get(rule, "flip_after"));
  if (!w || *w == 0) return 3;
  return std::max<std::int64_t>(1, *w);
}

void flip_settle(const json& rule, json& f, bool won) {
  if (!f.is_object()) f = json::object();
  const json* side = jx::get(f, "side");
  // Repairs the side before the losses are handled, because the flip below reads the first letter
  // of this string.
  if (!side || !side->is_string() || (*side != "P" && *side != "B")) f["side"] = std::string(1, flip_start_side(rule));
  // A win clears the count but leaves the side as it is.
  if (won) {
    f["losses"] = 0;
    return;
  }
  // A missing, unreadable or negative count starts from zero. With flip_after 3, two losses are
  // stored as 1 and 2, and the third turns the side and stores 0.
  const std::int64_t losses = std::max<std::int64_t>(0, whole(jx::get(f, "losses")).value_or(0)) + 1;
  if (losses >= flip_after(rule)) {
    f["side"] = std::string(1, opposite(f["side"].get<std::string>()[0]));
    f["losses"] = 0;
  } else {
    f["losses"] = losses;
  }
}

// Ties are skipped without ending a run, so "PTPB" gives (P, 2), (B, 1).
Runs road_cols(std::string_view cells) {
  Runs runs;
  for (char ch : cells) {
    if (ch != 'P' && ch != 'B') continue;
    if (!runs.empty() && runs.back().first == ch)
      ++runs.back().second;
    else
      runs.emplace_back(ch, 1);
  }
  return runs;
}

// Lengths above 4 share one key. "PPBBBBBP" has runs of 2, 5 and 1 and gives "2,4|1|P".
std::optional<std::string> road2_key(std::string_view cells) {
  const Runs runs = road_cols(cells);
  if (runs.size() < 3) return std::nullopt;
  auto cap = [](std::int64_t v) { return std::to_string(std::min<std::int64_t>(v, 4)); };
  const auto& cur = runs.back();
  return cap(runs[runs.size() - 3].second) + "," + cap(runs[runs.size() - 2].second) + "|" + cap(cur.second) + "|" +
         std::string(1, cur.first);
}

// Tries the shape at every phase, comparing from the newest result backwards. For "BBPPBP" and
// shape "PPB", phase 1 matches five results before the oldest 'B' breaks it, and the prediction is
// p[(6 + 1) % 3] = 'P'.
StreakRun streak_run(std::string_view nt, std::string_view p) {
  if (p.empty()) return {};
  const std::size_t len = p.size();
  std::int64_t best = 0;
  std::size_t best_a = 0;
  for (std::size_t a = 0; a < len; ++a) {
    std::int64_t count = 0;
    for (std::size_t i = nt.size(); i-- > 0;) {
      if (nt[i] != p[(i + a) % len]) break;
      ++count;
    }
    // Strictly greater, so the lowest phase wins between equally long matches and fixes the
    // prediction.
    if (count > best) best = count, best_a = a;
  }
  if (best == 0) return {};
  return {best, p[(nt.size() + best_a) % len]};
}

std::optional<StreakFind> streak_find(const json& rule, std::string_view cells, const json* state) {
  bool unreadable = false;
  return find_streak(rule, cells, state, unreadable);
}

std::optional<ChopNums> chop_nums(const json& rule) {
  ChopNums c;
  auto head = kind_whole(rule, "head", 12, false);
  auto max_rep = kind_whole(rule, "max_rep", 4, false);
  auto bet_upto = kind_whole(rule, "bet_upto", 2, false);
  auto watch = kind_whole(rule, "watch", 3, false);
  auto quit = kind_whole(rule, "quit", 4, false);
  auto any_run = kind_whole(rule, "any_run", 0, false);
  if (!head || !max_rep || !bet_upto || !watch || !quit || !any_run) return std::nullopt;
  // At least two results are needed to compare neighbours; this also ensures chop_state has a last
  // run to read.
  c.head = std::max<std::int64_t>(2, *head);
  c.max_rep = *max_rep;
  c.bet_upto = std::max<std::int64_t>(1, *bet_upto);
  c.watch = *watch;
  c.quit = *quit;
  c.any_run = *any_run;
  return c;
}

ChopState chop_state(const ChopNums& nums, std::string_view cells) {
  ChopState st;
  const std::string nt = counted_of(cells);
  if (static_cast<std::int64_t>(nt.size()) < nums.head) return st;
  std::int64_t reps = 0;
  // Counts equal neighbours within the first head results only, so later hands do not change it.
  // "PBBP" with a head of 4 has one.
  for (std::int64_t i = 1; i < nums.head; ++i) reps += nt[static_cast<std::size_t>(i)] == nt[static_cast<std::size_t>(i - 1)];
  st.kind = ChopState::Kind::not_eligible;
  if (reps > nums.max_rep) return st;
  const Runs runs = road_cols(nt);
  std::int64_t longest = 0;
  for (const auto& r : runs) longest = std::max(longest, r.second);
  // Unlike the repeat count, this looks at the runs of the whole road.
  if (nums.any_run > 0 && longest >= nums.any_run) return st;
  st.kind = ChopState::Kind::eligible;
  st.run = runs.back().second;
  st.last = nt.back();
  return st;
}

char phx_fire(const json& line, std::string_view counted, const Runs& runs) {
  if (!line.is_array() || line.size() < 3 || !line[0].is_string() || runs.empty() || counted.empty()) return 0;
  const auto& form = line[0].get_ref<const std::string&>();
  const char last = counted.back();
  if (form == "s") {
    if (!line[1].is_string()) return 0;
    const std::string seq = upper(line[1].get_ref<const std::string&>());
    // The length test comes first, since the subtraction would wrap around for a sequence longer
    // than the road.
    if (seq.empty() || seq.size() > counted.size() || counted.substr(counted.size() - seq.size()) != seq) return 0;
    return upper(jx::text(&line[2])) == "P" ? 'P' : 'B';
  }
  if (form == "l") {
    auto n = whole(&line[1]);
    // The current run must have exactly this length: a line for 3 fires at 3 and not at 4. "f"
    // bets on the run going on, any other text on its end.
    if (!n || runs.back().second != *n) return 0;
    return jx::text(&line[2]) == "f" ? runs.back().first : opposite(runs.back().first);
  }
  if (form == "c") {
    auto n = whole(&line[1]);
    if (!n || runs.back().second != 1) return 0;
    std::int64_t singles = 0;
    for (auto it = runs.rbegin(); it != runs.rend() && it->second == 1; ++it) ++singles;
    // Counts the single-letter runs at the end and wants exactly n. "PPBPB" ends in three, so n =
    // 3 fires; "c" then bets 'P', any other text bets 'B'.
    if (singles != *n) return 0;
    return jx::text(&line[2]) == "c" ? opposite(last) : last;
  }
  return 0;
}

namespace detail {

// The fields follow the order of KindEntry: judge, table test, wait_short, state use. The judges
// marked none ignore their state argument, while grid asks for a fresh map because it waits
// without one.
std::map<std::string, KindEntry> builtin_kinds() {
  using S = KindEntry::StateUse;
  std::map<std::string, KindEntry> m;
  m["random"] = random_kind();
  m["streak"] = {judge_streak, streak_room_ok, false, S::given};
  m["phoenix"] = {judge_phoenix, nullptr, false, S::given};
  m["road2"] = {judge_road2, road2_room_ok, true, S::none};
  m["grid"] = {judge_grid, nullptr, true, S::given_or_fresh};
  m["cycle"] = {judge_cycle, nullptr, false, S::none};
  m["chop"] = {judge_chop, chop_room_ok, false, S::none};
  m["flip"] = {judge_flip, nullptr, true, S::given_or_fresh};
  return m;
}

}  // namespace detail

}  // namespace brisquel::rules
