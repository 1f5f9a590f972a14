// Rules come from the service: whatever they hold, a judgement must end with
// a well-formed verdict and never read outside the road. Random rules built
// from the keys the interpreter reads, with hostile values, over random
// roads; run under AddressSanitizer and UndefinedBehaviorSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "core/random.h"
#include "engine/rules.h"

namespace brisquel::rules {
namespace {

// Builds random rules, roads and states as JSON. Everything is drawn from the one seeded source,
// so within one build a seed gives the same cases again, and adding or removing a draw changes
// every case after it. The small makers number, scalar and word feed list_of and maybe, which
// rule, kind_keys and state use to put damage at several depths.
class Gen {
 public:
  explicit Gen(std::uint64_t seed) : r_(seed) {}

  // Both ends are included. The switches and table lookups below rely on this: a bound of 9 fits a
  // table of ten entries, so the bound must change with the table.
  std::int64_t pick(std::int64_t lo, std::int64_t hi) { return r_.randint(lo, hi); }

  // Mixes small values, which let a rule work, with ones that are hard to convert. Converting
  // 1e300 to an integer type or negating the smallest int64 is undefined in C++, and the largest
  // uint64 does not fit an int64, so a reader has to check the range before it casts. Case 6 gives
  // a number as text, such as "-3".
  json number() {
    switch (pick(0, 7)) {
      case 0: return pick(-8, 8);
      case 1: return pick(-100, 100);
      case 2: return r_.uniform(-10, 10);
      case 3: return 1e300 * (pick(0, 1) ? 1 : -1);
      case 4: return std::numeric_limits<std::int64_t>::min();
      case 5: return std::numeric_limits<std::uint64_t>::max();
      case 6: return std::to_string(pick(-10, 10));
      default: return pick(1, 6);
    }
  }

  // Despite the name it can also return an empty array or an empty object, so a key may hold a
  // value of the wrong JSON type altogether.
  json scalar() {
    switch (pick(0, 5)) {
      case 0: return nullptr;
      case 1: return pick(0, 1) == 1;
      case 2: return word();
      case 3: return json::array();
      case 4: return json::object();
      default: return number();
    }
  }

  json word() {
    static const char* words[] = {"follow", "opposite", "player", "banker", "wait", "all", "down", "leave", "x", ""};
    return words[pick(0, 9)];
  }

  // With numbers set, four elements in five come from number and the rest from scalar. Without it
  // all of them come from scalar. The length runs from 0 to max, so empty lists occur.
  json list_of(int max, bool numbers) {
    json a = json::array();
    for (int i = pick(0, max); i > 0; --i) a.push_back(numbers && pick(0, 4) ? number() : scalar());
    return a;
  }

  // One value in six is replaced by a scalar of any type. Since nested parts are wrapped too, a
  // rule can be sound outside and damaged inside, or lose a whole branch.
  json maybe(json v) { return pick(0, 5) == 0 ? scalar() : std::move(v); }

  // Each key is left out at least half the time, so defaults are exercised together with damaged
  // values. The general keys slots, ref, when, cycle and rooms come first and the keys of a kind
  // are laid on top.
  json rule() {
    json r = json::object();
    if (pick(0, 1)) r["slots"] = maybe(pick(0, 5) ? list_of(4, true) : json("all"));
    if (pick(0, 1)) {
      json ref = json::object();
      if (pick(0, 2) == 0) ref["lock_col"] = pick(0, 3) != 0;
      if (pick(0, 1)) {
        json pairs = json::array();
        for (int i = pick(0, 3); i > 0; --i) pairs.push_back(maybe(list_of(3, true)));
        ref["pairs"] = maybe(pairs);
      }
      if (pick(0, 3) == 0) ref["last"] = maybe(number());
      if (pick(0, 1)) ref["col"] = maybe(number());
      if (pick(0, 2) == 0) ref["same_row"] = maybe(json(true));
      if (pick(0, 2) == 0) ref["skip_tie"] = maybe(json("down"));
      if (pick(0, 2) == 0) ref["rel_rows"] = maybe(list_of(3, true));
      if (pick(0, 1)) ref["rows"] = maybe(list_of(3, true));
      r["ref"] = maybe(ref);
    }
    if (pick(0, 1)) {
      json when = json::object();
      for (const char* k : {"same", "diff", "any"})
        if (pick(0, 2) == 0) when[k] = maybe(word());
      if (pick(0, 2) == 0) {
        json m = json::object();
        for (const char* k : {"P", "B", "PP", "PB", "BP", "BB"})
          if (pick(0, 1)) m[k] = maybe(word());
        when["match"] = maybe(m);
      }
      r["when"] = maybe(when);
    }
    if (pick(0, 3) == 0) {
      json c = json::array();
      for (int i = pick(0, 4); i > 0; --i) c.push_back(maybe(word()));
      r["cycle"] = maybe(c);
    }
    if (pick(0, 1)) {
      json rooms = json::object();
      if (pick(0, 1)) rooms["min_cols"] = maybe(number());
      if (pick(0, 1)) rooms["no_tie_in_ref"] = pick(0, 1) == 1;
      if (pick(0, 2) == 0) rooms["if_short"] = pick(0, 1) ? "leave" : "wait";
      r["rooms"] = maybe(rooms);
    }
    static const char* kinds[] = {"random", "streak", "phoenix", "road2", "grid", "cycle", "chop", "flip", "shape"};
    // One rule in three gets no kind at all. For "shape" kind_keys has no branch, so such a rule
    // carries the general keys only.
    if (pick(0, 2)) {
      const char* k = kinds[pick(0, 8)];
      // The stored kind may be replaced by maybe while the keys still follow k, so the keys need
      // not match the kind a reader sees.
      r["kind"] = maybe(json(k));
      kind_keys(r, k);
      // Keys of another kind now and then.
      if (pick(0, 4) == 0) kind_keys(r, kinds[pick(0, 8)]);
    }
    // About one rule in 31 is no rule but a scalar, so callers must cope with null, text or a list
    // in its place.
    return pick(0, 30) == 0 ? scalar() : r;
  }

  // Letters are drawn evenly by position, so repeating one raises its share: in "PBPBpx" P and B
  // each have two chances in six. The text may be empty.
  json text_of(const char* letters, int max) {
    std::string s;
    const int n = static_cast<int>(std::strlen(letters));
    for (int i = pick(0, max); i > 0; --i) s.push_back(letters[pick(0, n - 1)]);
    return s;
  }

  // The value passed as r must be an object or null, as setting a key on any other JSON type
  // throws. A kind without a branch adds nothing.
  void kind_keys(json& r, const std::string& k) {
    auto num_key = [&](const char* key) {
      if (pick(0, 1)) r[key] = maybe(number());
    };
    if (k == "road2") {
      json t = json::object();
      // Short runs are the likely ones on a random road.
      auto len = [&] { return std::to_string(pick(0, 2) ? pick(1, 2) : pick(1, 5)); };
      for (int i = pick(0, 12); i > 0; --i) {
        // Builds keys in the form road2_key returns, for example "2,1|1|P". A 5 in one of the
        // first two places cannot match, because road2_key caps those runs at 4. A repeated key
        // overwrites the earlier one, so the table may hold fewer entries than were drawn.
        const std::string key = len() + "," + len() + "|" + len() + "|" + (pick(0, 1) ? "P" : "B");
        t[key] = maybe(json(pick(0, 1) ? "P" : "B"));
      }
      r["table"] = maybe(t);
    } else if (k == "cycle") {
      num_key("rest_row");
      if (pick(0, 1)) {
        json seq = json::array();
        for (int i = pick(0, 5); i > 0; --i) seq.push_back(maybe(json(pick(0, 1) ? "same" : "diff")));
        r["seq"] = maybe(seq);
      }
    } else if (k == "flip") {
      if (pick(0, 1)) r["start"] = maybe(json(pick(0, 1) ? "player" : "banker"));
      num_key("flip_after");
    } else if (k == "chop") {
      for (const char* key : {"head", "max_rep", "bet_upto", "watch", "quit", "any_run"}) num_key(key);
    } else if (k == "grid") {
      num_key("block");
      if (pick(0, 1)) r["wait_col"] = maybe(json(true));
      if (pick(0, 1)) {
        json masks = json::array();
        for (int i = pick(0, 3); i > 0; --i) masks.push_back(maybe(text_of("SOSOx", 8)));
        // One time in four the masks are a single text instead of a list, a form the grid kind
        // also accepts.
        r["masks"] = maybe(pick(0, 3) ? masks : text_of("SO", 6));
      }
    } else if (k == "streak") {
      json pats = json::array();
      for (int i = pick(0, 4); i > 0; --i) pats.push_back(maybe(json::array({maybe(text_of("PBPBpx", 6)), maybe(number())})));
      r["pats"] = maybe(pats);
      for (const char* key : {"skip_head", "slack", "late_from"}) num_key(key);
    } else if (k == "phoenix") {
      json lines = json::array();
      static const char* forms[] = {"s", "l", "c", "q"};
      for (int i = pick(0, 5); i > 0; --i) {
        json line = json::array({forms[pick(0, 3)]});
        // Text or number is chosen without regard to the form letter, so a sequence line can hold
        // a number and a run line can hold text.
        line.push_back(pick(0, 1) ? maybe(text_of("PBpbx", 4)) : maybe(number()));
        line.push_back(maybe(word_or_letter()));
        // Leaves a line of two elements, so that reading the third has to be guarded.
        if (pick(0, 5) == 0) line.erase(line.size() - 1);
        lines.push_back(maybe(line));
      }
      r["rules"] = maybe(lines);
      num_key("skip_head");
      if (pick(0, 1)) r["prefer_open"] = maybe(json(true));
      if (pick(0, 1)) r["balance"] = maybe(json("C"));
    } else if (k == "random") {
      for (const char* key : {"seq_len", "max_run", "balance", "no_pattern_len", "no_double", "no_repeat",
                              "min_diff", "recent"})
        num_key(key);
      if (pick(0, 1)) r["switch"] = maybe(json(r_.uniform01()));
      if (pick(0, 1)) r["no_pure"] = maybe(json(true));
      if (pick(0, 2) == 0) {
        json pool = json::array();
        for (int i = pick(0, 4); i > 0; --i) pool.push_back(maybe(text_of("PBpbx", 8)));
        r["pool"] = maybe(pool);
      }
    }
  }

  json word_or_letter() {
    static const char* w[] = {"P", "B", "p", "f", "c", "o", "x"};
    return w[pick(0, 6)];
  }

  // P and B have three chances in nine each, a tie has two, and x, which is no result, has one.
  // The road may be empty and has at most 80 characters.
  std::string road() {
    static const char letters[] = "PPPBBBTTx";
    std::string s;
    for (int i = pick(0, 80); i > 0; --i) s.push_back(letters[pick(0, 8)]);
    return s;
  }

  // Two draws in six build a state with the records of several kinds side by side, whatever rule
  // it will meet. The others give null, a list, an empty object or a lone ref_col.
  json state() {
    switch (pick(0, 5)) {
      case 0: return nullptr;
      case 1: return json::array();
      case 2: return {{"ref_col", number()}};
      case 3: return json::object();
      default: {
        json s = json::object();
        if (pick(0, 1)) s["flip"] = maybe(json{{"side", maybe(word_or_letter())}, {"losses", maybe(number())}});
        if (pick(0, 1)) {
          json open = json::object();
          // The keys run from -2 to 6 while a rule has at most five lines, so some open steps
          // point at lines that do not exist.
          for (int i = pick(0, 3); i > 0; --i) open[std::to_string(pick(-2, 6))] = maybe(number());
          s["phx_open"] = maybe(open);
        }
        if (pick(0, 1)) s["rnd_seq"] = maybe(text_of("PBx", 12));
        if (pick(0, 1)) s["rnd_pos"] = maybe(number());
        if (pick(0, 2) == 0) s["streak"] = maybe(text_of("PBx", 5));
        if (pick(0, 2) == 0) s["grid_col0"] = maybe(number());
        if (pick(0, 2) == 0) s["phx_rid"] = maybe(number());
        return s;
      }
    }
  }

 private:
  core::SeededRandom r_;
};

TEST(RulesFuzz, HostileRulesNeverCrash) {
  Gen g(20261214);
  int bets = 0, leaves = 0;
  for (int i = 0; i < 12000; ++i) {
    const json rule = g.rule();
    const std::string road = g.road();
    json state = g.state();
    // Taken before the call, because rule_pick may write into the state. It may fill in an object,
    // but must not turn another type into one or the reverse.
    const bool was_object = state.is_object();
    const std::int64_t turn = g.pick(-3, 1000);
    // One call in four passes no state. Turns start at -3, so an index worked out from the turn
    // has to cope with negative values.
    Verdict v = rule_pick(rule, road, turn, g.pick(0, 3) ? &state : nullptr);
    switch (v.action) {
      case Action::bet:
        ASSERT_TRUE(v.side == "Player" || v.side == "Banker") << rule.dump();
        ++bets;
        break;
      case Action::leave:
        ASSERT_FALSE(v.reason.empty()) << rule.dump();
        ++leaves;
        break;
      case Action::wait:
        ASSERT_TRUE(v.side.empty());
        break;
    }
    ASSERT_EQ(state.is_object(), was_object);
    // The helpers the table check uses must hold up as well.
    const std::string cells = road_cells(road);
    Cell at = next_slot(cells, rule);
    (void)rule_ref_value(cells, rule, at);
    // Copied only now, since rule_pick may already have changed the state. The comparison is about
    // the table test alone.
    const json before = state;
    (void)rule_room_ok(rule, road, g.pick(0, 1) ? &state : nullptr);
    ASSERT_EQ(state, before) << "the table test never writes the state";
  }
  // The generator reaches every answer.
  EXPECT_GT(bets, 100);
  // Without these minimums the loop would still pass if a change to the generator made every
  // verdict a wait.
  EXPECT_GT(leaves, 10);
}

// Each kind's judge reached on its own, with the helpers it is built from.
TEST(RulesFuzz, EveryKindHoldsUp) {
  Gen g(7);
  // Replaces the shared random source with a seeded one, so that judgements drawing from it repeat
  // as well. The nullptr after the loop takes it out again for later tests.
  core::set_random(std::make_shared<core::SeededRandom>(8));
  static const char* kinds[] = {"random", "streak", "phoenix", "road2", "grid", "cycle", "chop", "flip"};
  std::map<std::string, std::map<std::string, int>> seen;
  for (int i = 0; i < 12000; ++i) {
    // Kinds take turns, so each gets 12000 / 8 = 1500 rounds and the counts at the end can be
    // compared.
    const char* kind = kinds[i % 8];
    json rule = json::object();
    g.kind_keys(rule, kind);
    if (g.pick(0, 3) == 0) rule["rooms"] = {{"min_cols", g.maybe(g.number())}, {"max_hands", g.maybe(g.number())}};
    // Set after the keys and not passed through maybe, so here, unlike in Gen::rule, the judge for
    // this kind is certain to be named.
    rule["kind"] = kind;
    const std::string road = g.road();
    json state = g.state();
    const bool was_object = state.is_object();
    Verdict v = rule_pick(rule, road, g.pick(-3, 50), g.pick(0, 4) ? &state : nullptr);
    // A wait carries neither side nor reason, a bet names one of two sides, and a leave must give
    // a reason.
    ASSERT_TRUE(v.is_wait() ? v.side.empty() && v.reason.empty()
                            : v.is_bet() ? (v.side == "Player" || v.side == "Banker") : !v.reason.empty())
        << kind << " " << rule.dump();
    ASSERT_EQ(state.is_object(), was_object);
    ++seen[kind][v.action_name()];

    const json before = state;
    (void)rule_room_ok(rule, road, g.pick(0, 1) ? &state : nullptr);
    ASSERT_EQ(state, before) << "the table test never writes the state";

    const std::string cells = road_cells(road);
    // Half the time the record is a whole state and half the time a scalar: settling has to turn
    // either into an object with a valid side.
    json f = g.pick(0, 1) ? g.state() : json(g.scalar());
    flip_settle(rule, f, g.pick(0, 1) == 1);
    ASSERT_TRUE(f.is_object());
    ASSERT_TRUE(f["side"] == "P" || f["side"] == "B") << f.dump();
    (void)road2_key(cells);
    const json shape = g.text_of("PBx", 6);
    (void)streak_run(cells, shape.get<std::string>());
    (void)streak_find(rule, cells, g.pick(0, 1) ? &state : nullptr);
    if (auto nums = chop_nums(rule)) (void)chop_state(*nums, cells);
    const json line = json::array({g.word_or_letter(), g.maybe(g.number()), g.word_or_letter()});
    // Ties are taken out first, so the text and the runs given to phx_fire describe the same
    // results.
    const std::string counted = [&] {
      std::string c;
      for (char ch : cells)
        if (ch != 'T') c.push_back(ch);
      return c;
    }();
    (void)phx_fire(line, counted, road_cols(counted));
    (void)random_seq_len(rule);
    (void)random_max_run(rule);
  }
  core::set_random(nullptr);
  // Every kind reaches a bet; the kinds that can wait or leave do so.
  for (const char* k : kinds) EXPECT_GT(seen[k]["bet"], 20) << k;
  for (const char* k : {"streak", "phoenix", "road2", "grid", "cycle", "chop"}) EXPECT_GT(seen[k]["wait"], 20) << k;
  for (const char* k : {"streak", "cycle", "chop"}) EXPECT_GT(seen[k]["leave"], 20) << k;
}

// The generator with hostile settings: always a sequence of P and B, never
// longer than the cap, whatever the constraints.
TEST(RulesFuzz, HostileSequenceSettings) {
  Gen g(11);
  // The settings and the sequence draw from separate sources, so the amount random_seq draws does
  // not change which settings come next.
  core::SeededRandom rng(12);
  for (int i = 0; i < 300; ++i) {
    json rule = json::object();
    g.kind_keys(rule, "random");
    if (g.pick(0, 9) == 0) rule = g.scalar();
    const std::int64_t n = g.pick(0, 5) ? g.pick(0, 20) : g.pick(-5, 200);
    const std::string s = random_seq(n, g.pick(-2, 5), rule, &rng);
    ASSERT_EQ(s.find_first_not_of("PB"), std::string::npos) << s;
    ASSERT_LE(s.size(), static_cast<std::size_t>(MAX_SEQ_LEN));
    // On an object without the key, this lookup inserts a null pool. That is harmless here because
    // the rule has already been used, and the null then counts as no pool.
    const json* pool = rule.is_object() ? &rule["pool"] : nullptr;
    if (!pool || !pool->is_array() || pool->empty()) {
      // Without a usable pool the length is exactly n held between 0 and the cap: -5 gives an
      // empty text. With a pool only the letters and the cap are checked.
      ASSERT_EQ(s.size(), static_cast<std::size_t>(std::clamp<std::int64_t>(n, 0, MAX_SEQ_LEN)));
    }
  }
  ASSERT_LE(random_recent().size(), RECENT_KEEP);
}

}  // namespace
}  // namespace brisquel::rules
