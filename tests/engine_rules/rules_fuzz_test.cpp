// Rules come from the service: whatever they hold, a judgement must end with
// a well-formed verdict and never read outside the road. Random rules built
// from the keys the interpreter reads, with hostile values, over random
// roads; run under AddressSanitizer and UndefinedBehaviorSanitizer.
#include <gtest/gtest.h>

#include "core/random.h"
#include "engine/rules.h"

namespace brisquel::rules {
namespace {

class Gen {
 public:
  explicit Gen(std::uint64_t seed) : r_(seed) {}

  std::int64_t pick(std::int64_t lo, std::int64_t hi) { return r_.randint(lo, hi); }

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

  json list_of(int max, bool numbers) {
    json a = json::array();
    for (int i = pick(0, max); i > 0; --i) a.push_back(numbers && pick(0, 4) ? number() : scalar());
    return a;
  }

  json maybe(json v) { return pick(0, 5) == 0 ? scalar() : std::move(v); }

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
    if (pick(0, 9) == 0) r["kind"] = maybe(json("shape"));
    return pick(0, 30) == 0 ? scalar() : r;
  }

  std::string road() {
    static const char letters[] = "PPPBBBTTx";
    std::string s;
    for (int i = pick(0, 80); i > 0; --i) s.push_back(letters[pick(0, 8)]);
    return s;
  }

  json state() {
    switch (pick(0, 4)) {
      case 0: return nullptr;
      case 1: return json::array();
      case 2: return {{"ref_col", number()}};
      default: return json::object();
    }
  }

 private:
  core::SeededRandom r_;
};

TEST(RulesFuzz, HostileRulesNeverCrash) {
  Gen g(20261214);
  int bets = 0, leaves = 0;
  for (int i = 0; i < 60000; ++i) {
    const json rule = g.rule();
    const std::string road = g.road();
    json state = g.state();
    const bool was_object = state.is_object();
    const std::int64_t turn = g.pick(-3, 1000);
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
    const json before = state;
    (void)rule_room_ok(rule, road, g.pick(0, 1) ? &state : nullptr);
    ASSERT_EQ(state, before) << "the table test never writes the state";
  }
  // The generator reaches every answer.
  EXPECT_GT(bets, 100);
  EXPECT_GT(leaves, 10);
}

}  // namespace
}  // namespace brisquel::rules
