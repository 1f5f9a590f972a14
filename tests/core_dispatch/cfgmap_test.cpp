/*
 * Checks how a loosely typed settings document becomes the engine's configuration. build() fills
 * in defaults, derives money limits from the active bet table and normalizes the user's patterns;
 * norm_patterns() is also tested directly. Patterns of kind vesk look their rules up in a registry
 * that outlives a single call, so the registry must be filled before a build, and tests that use
 * it clear it on both sides. The last tests cover how that registry is loaded, searched and
 * refreshed while a built configuration still holds its rules.
 */
#include "core/cfgmap.h"

#include <gtest/gtest.h>

namespace brisquel::cfgmap {
namespace {

using json = nlohmann::json;
using S = config::Settings;

// Settings with one stored bet table.
S with_table(S table, S extra = S::object()) {
  // The table sits at index 0, which active_bet selects. Keys from extra are written last, so they
  // win over these two.
  S s = {{"active_bet", 0}, {"bet_tables", S::array({table})}};
  for (auto it = extra.begin(); it != extra.end(); ++it) s[it.key()] = it.value();
  return s;
}

TEST(CfgmapBuild, AlwaysAllKeysFromAnEmptyDocument) {
  EngineConfig c = build(S::object());
  EXPECT_EQ(c.map.size(), 48u);
  EXPECT_EQ(c["bet_method"], "martin");
  EXPECT_DOUBLE_EQ(c["bet_base"].get<double>(), 2000.0);
  EXPECT_EQ(c["martin_steps"], 8);
  EXPECT_TRUE(c["sel_room"].is_null());
  EXPECT_EQ(c["max_box"], 55);
  EXPECT_EQ(c["bet_mode"], "hunt");
  EXPECT_EQ(c["sched_off_from"], "08:00");
  EXPECT_TRUE(c["limit_cap_auto"].get<bool>());
  EXPECT_EQ(c["tp_restart_max"], 1);
}

TEST(CfgmapBuild, CommissionToPayout) {
  struct Case {
    S rate;
    double payout;
  } cases[] = {{5, 0.95}, {0.9, 0.9}, {1, 1.0}, {0, 0.95}, {-1, 0.95}, {"x", 0.95}, {"2.5", 0.975}, {nullptr, 0.95}};
  // A rate above 1 is a commission in percent: 5 gives 1 - 5/100 = 0.95, and the text 2.5 gives
  // 0.975. A rate above 0 and up to 1 is already the payout and passes through. Zero, negative,
  // null and non-numeric rates fall back to 0.95.
  for (const auto& k : cases) {
    EngineConfig c = build(with_table({{"banker_rate", k.rate}}));
    EXPECT_DOUBLE_EQ(c["banker_rate"].get<double>(), k.payout) << k.rate.dump();
  }
}

TEST(CfgmapBuild, StepsParoliAndLadder) {
  // The step count is the ladder's length unless the table has its own steps; with no amounts it
  // is 8.
  EXPECT_EQ(build(with_table({{"amounts", {10, 20, 40}}}))["martin_steps"], 3);
  EXPECT_EQ(build(with_table({{"amounts", S::array()}}))["martin_steps"], 8);
  EXPECT_EQ(build(with_table({{"amounts", {10, 20, 40}}, {"steps", 6}}))["martin_steps"], 6);
  // Empty `amounts` falls to `raw`; only numbers remain, in order.
  EngineConfig c = build(with_table({{"amounts", S::array()}, {"raw", {1, "x", 2.5, nullptr, true, 4}}}));
  // The boolean is dropped along with the text and the null, so it does not turn into a 1. The
  // three numbers left also set the step count below.
  EXPECT_EQ(c["fixed_amounts"], json({1, 2.5, 4}));
  EXPECT_EQ(c["martin_steps"], 3);
  // The fraction is cut off (3.9 gives 3) and the result is held to 1..20; text gives 1.
  for (auto [in, out] : {std::pair<S, int>{0, 1}, {25, 20}, {7, 7}, {"y", 1}, {3.9, 3}})
    EXPECT_EQ(build(with_table({{"paroli_n", in}}))["paroli_n"], out) << in.dump();
}

TEST(CfgmapBuild, TiesOnlyWithTieOn) {
  S table = {{"tie", {5, "no", -5, 2.5}}};
  EXPECT_EQ(build(with_table(table))["tie_amounts"], json::array());
  // Bad and negative ties become 0 in place and are not removed, so later amounts keep their
  // position: 2.5 stays fourth.
  EXPECT_EQ(build(with_table(table, {{"tie_on", true}}))["tie_amounts"], json({5.0, 0.0, 0.0, 2.5}));
}

TEST(CfgmapBuild, LimitAmounts) {
  S table = {{"amounts", {10, 20, 40}}, {"tie", {1, 2, 3}}};
  // Amounts derive from the ladder 10, 20, 40. A win counts as the first step, so 15 wins give
  // 150. A stop-loss cycle is the whole ladder, 70, so two cycles give 140; with ties on, each
  // cycle adds 1 + 2 + 3, giving 2 * 76 = 152. The trailing defaults of 100 and 50 equal ten and
  // five wins. A stored tp_amount of 250 beats the derived value, but a stored 0 does not.
  struct Case {
    const char* what;
    S extra;
    const char* key;
    double want;
  } cases[] = {
      {"tp from wins", {{"tp_on", true}, {"tp_wins", 15}}, "tp_amt", 150.0},
      {"tp without wins", {{"tp_on", true}}, "tp_amt", 0.0},
      {"tp off", {{"tp_wins", 15}, {"tp_amount", 99}}, "tp_amt", 0.0},
      {"stored tp wins", {{"tp_on", true}, {"tp_wins", 15}, {"tp_amount", 250}}, "tp_amt", 250.0},
      {"stored tp 0 derives", {{"tp_on", true}, {"tp_wins", 15}, {"tp_amount", 0}}, "tp_amt", 150.0},
      {"stored tp empty derives", {{"tp_on", true}, {"tp_wins", 15}, {"tp_amount", ""}}, "tp_amt", 150.0},
      {"sl with ties", {{"sl_on", true}, {"sl_cycles", 2}, {"tie_on", true}}, "sl_amt", 152.0},
      {"sl without ties", {{"sl_on", true}, {"sl_cycles", 2}}, "sl_amt", 140.0},
      {"sl no cycles", {{"sl_on", true}}, "sl_amt", 0.0},
      {"trailing arm default", {{"tr_on", true}}, "tr_arm_amt", 100.0},
      {"trailing arm zero", {{"tr_on", true}, {"tr_arm_wins", 0}}, "tr_arm_amt", 0.0},
      {"trailing back default", {{"tr_on", true}}, "tr_back_amt", 50.0},
      {"trailing back text", {{"tr_on", true}, {"tr_back_wins", "zz"}}, "tr_back_amt", 0.0},
      {"trailing off", {{"tr_arm_wins", 3}}, "tr_arm_amt", 0.0},
      {"pct", {{"sl_on", true}, {"sl_pct", "12.5"}}, "sl_pct", 12.5},
  };
  for (const auto& k : cases) {
    EngineConfig c = build(with_table(table, k.extra));
    EXPECT_DOUBLE_EQ(c[k.key].get<double>(), k.want) << k.what;
  }
  // No ladder, no derived amounts.
  EXPECT_DOUBLE_EQ(build(with_table(S::object(), {{"tr_on", true}}))["tr_arm_amt"].get<double>(), 0.0);
}

TEST(CfgmapActiveTable, StoredOrMadeFromSingleKeys) {
  S t0 = {{"base", 5}}, t1 = {{"base", 7}};
  // Index 2 is in range but not a map, so it counts as no table. The single bet_base of 0 is not
  // usable either, which is why the fallback cases expect the default 2000.
  S s = {{"bet_tables", {t0, t1, "bad"}}, {"bet_base", 0}, {"fixed_amounts", {3, 6}}};
  struct Case {
    S active;
    double base;
  } cases[] = {{1, 7}, {0, 5}, {2, 2000}, {3, 2000}, {-1, 2000}, {"1", 2000}, {1.5, 2000}, {nullptr, 2000}};
  // Only an integer index that reaches a map picks a stored table. The text 1, the fraction 1.5
  // and null do not get converted, and null does not mean table 0.
  for (const auto& k : cases) {
    s["active_bet"] = k.active;
    EXPECT_DOUBLE_EQ(build(s)["bet_base"].get<double>(), k.base) << k.active.dump();
  }
  // The made table takes the single keys: the ladder from `fixed_amounts`.
  s["active_bet"] = 9;
  EXPECT_EQ(build(s)["fixed_amounts"], json({3, 6}));
  // The ladder has two amounts, yet the count stays 8: a made table does not take its steps from
  // the length of fixed_amounts.
  EXPECT_EQ(build(s)["martin_steps"], 8);
}

// The rule registry is shared by the whole process. Clearing it before and after each test keeps
// rules from leaking in from, or out to, other tests.
class CfgmapPatterns : public ::testing::Test {
 protected:
  void SetUp() override { set_pick_rules(json::array()); }
  void TearDown() override { set_pick_rules(json::array()); }
};

TEST_F(CfgmapPatterns, UserKinds) {
  S pats = {
      {{"type", "shape"}, {"name", "a"}, {"seq", {2, 2, 9, 1}}, {"bet", 2}},
      {{"type", "shape"}, {"seq", {7}}},
      {{"type", "shape"}, {"on", false}, {"seq", {1, 1}}},
      {{"type", "seat"}, {"name", "s"}, {"seat", {1, 2, 3}}},
      {{"type", "ai"}, {"on", true}},
      {{"type", "pj"}, {"name", "j"}, {"pj", {"o", "x", "s"}}, {"advance", "lose"}},
      {{"type", "pj"}, {"pj", {"x"}}},
      {{"type", "other"}},
      "not a map",
  };
  // Four of the nine entries survive. In a sequence 1 means P and 2 means B, and other numbers are
  // dropped: 2, 2, 9, 1 gives BBP, while a lone 7 leaves nothing and loses the entry. The pj list
  // is filtered the same way, so x disappears. Items and rules stay parallel, one rule slot per
  // item.
  PatternList pl = norm_patterns(pats);
  ASSERT_EQ(pl.items.size(), 4u);
  ASSERT_EQ(pl.rules.size(), 4u);
  EXPECT_EQ(pl.items[0], json({{"kind", "shape"}, {"name", "a"}, {"seq", "BBP"}, {"mode", "wait"}, {"bet", "Banker"}}));
  EXPECT_EQ(pl.items[1]["seat"], json({"Player", "Banker"}));
  EXPECT_EQ(pl.items[2]["name"], "AI");
  EXPECT_EQ(pl.items[3]["pj"], json({"o", "s"}));
  EXPECT_EQ(pl.items[3]["advance"], "lose");
  EXPECT_EQ(pl.items[3]["mode"], "wait");
}

TEST_F(CfgmapPatterns, AiOnOnlyWhenSwitchedOn) {
  EXPECT_FALSE(build({{"patterns", {{{"type", "ai"}, {"on", false}}}}})["ai_on"].get<bool>());
  // A missing on counts as switched on; an explicit false is needed to turn the entry off.
  EXPECT_TRUE(build({{"patterns", {{{"type", "ai"}}}}})["ai_on"].get<bool>());
}

TEST_F(CfgmapPatterns, VeskTakesTheRegistryRule) {
  set_pick_rules({{{"no", 3}, {"rule", {{"slots", {2}}}}}});
  PatternList pl = norm_patterns({{{"type", "vesk"}, {"pick", 3}, {"name", "v"}, {"rule", {{"stale", 1}}}},
                                  {{"type", "vesk"}, {"pick", 4}}});
  ASSERT_EQ(pl.items.size(), 2u);
  EXPECT_EQ(pl.items[0], json({{"kind", "vesk"}, {"pick", 3}, {"name", "v"}}));
  // The rule is the registry's own object, compared by pointer; the stale rule stored in the
  // pattern is ignored. Pick 4 has no registered rule, but its item is kept with a null one.
  EXPECT_EQ(pl.rules[0], pick_rule(3));
  EXPECT_EQ(pl.items[1]["pick"], 4);
  EXPECT_EQ(pl.rules[1], nullptr);
}

TEST_F(CfgmapPatterns, ShapePickPhasesVersusShapesVersusRule) {
  json phases = {{{"seq", "ppb"}, {"bet", "b"}, {"n", 2}, {"home", 9}},
                 {{"seq", "P"}},  // too short: skipped but still counted
                 {{"seq", "bxb"}, {"n", "zz"}, {"mode", "now"}}};
  // Pick 5 has both phases and shapes, and the phases win, giving two items. Pick 6 gives one item
  // per shape, pick 7 uses its own seq, and pick 8 gives none because one letter is too short: 2 +
  // 2 + 1 + 0 = 5 items.
  set_pick_rules({{{"no", 5},
                   {"rule",
                    {{"kind", "shape"},
                     {"phases", phases},
                     {"shapes", {{{"seq", "BB"}}}},
                     {"flip_after", "bad"},
                     {"mode", "hunt"}}}},
                  {{"no", 6}, {"rule", {{"kind", "shape"}, {"shapes", {{{"seq", "PB"}}, {{"seq", "BBP"}}}}}}},
                  {{"no", 7}, {"rule", {{"kind", "shape"}, {"seq", "PPP"}, {"bet", "p"}, {"revert_on_win", true}}}},
                  {{"no", 8}, {"rule", {{"kind", "shape"}, {"shapes", {{{"seq", "P"}}}}}}}});
  PatternList pl = norm_patterns({{{"type", "vesk"}, {"pick", 5}, {"name", "five"}},
                                  {{"type", "vesk"}, {"pick", 6}},
                                  {{"type", "vesk"}, {"pick", 7}},
                                  {{"type", "vesk"}, {"pick", 8}}});
  ASSERT_EQ(pl.items.size(), 5u);
  // A shape rule is spelled out in the items themselves, so no rule pointer goes with them.
  for (const auto& r : pl.rules) EXPECT_EQ(r, nullptr);
  const json& a = pl.items[0];
  EXPECT_EQ(a["seq"], "PPB");
  EXPECT_EQ(a["bet"], "Banker");
  EXPECT_EQ(a["mode"], "hunt");
  EXPECT_EQ(a["phase_key"], "p5");
  EXPECT_EQ(a["phase_idx"], 0);
  EXPECT_EQ(a["phase_n"], 2);
  EXPECT_EQ(a["phase_total"], 3);
  // Home was stored as 9 but comes out as 2, the last index of three phases.
  EXPECT_EQ(a["phase_home"], 2);
  EXPECT_EQ(a["flip_after"], 0);  // malformed number: the default
  EXPECT_EQ(a["secret"], true);
  const json& b = pl.items[1];
  EXPECT_EQ(b["seq"], "BB");
  // The skipped phase keeps index 1, so this one is 2. Its x was dropped from bxb, and its
  // unreadable n became 3.
  EXPECT_EQ(b["phase_idx"], 2);
  EXPECT_EQ(b["phase_n"], 3);
  EXPECT_EQ(b["mode"], "now");
  EXPECT_FALSE(b.contains("bet"));
  EXPECT_EQ(pl.items[2]["seq"], "PB");
  EXPECT_EQ(pl.items[2]["phase_key"], "");
  EXPECT_EQ(pl.items[3]["seq"], "BBP");
  EXPECT_EQ(pl.items[4]["seq"], "PPP");
  EXPECT_EQ(pl.items[4]["bet"], "Player");
  EXPECT_EQ(pl.items[4]["revert_on_win"], true);
  EXPECT_EQ(pl.items[4]["mode"], "wait");
}

TEST_F(CfgmapPatterns, PhaseKeyFallsBackToName) {
  set_pick_rules({{{"no", 1}, {"rule", {{"kind", "shape"}, {"phases", {{{"seq", "PB"}}}}}}}});
  // With no pick, the lookup falls to rule 1, but the item records pick 0 and the phase key is
  // built from the name instead.
  PatternList pl = norm_patterns({{{"type", "vesk"}, {"name", "nm"}}});
  ASSERT_EQ(pl.items.size(), 1u);
  EXPECT_EQ(pl.items[0]["phase_key"], "pnm");
  EXPECT_EQ(pl.items[0]["pick"], 0);
}

TEST_F(CfgmapPatterns, BuildNeverFailsOnAMalformedRule) {
  set_pick_rules({{{"no", 2}, {"rule", {{"kind", "shape"}, {"phases", {{{"seq", "PB"}, {"n", {1, 2}}, {"home", "x"}}}}}}}});
  EngineConfig c;
  EXPECT_NO_THROW(c = build({{"patterns", {{{"type", "vesk"}, {"pick", 2}}, {{"type", "vesk"}, {"pick", "two"}}}}}));
  ASSERT_EQ(c["patterns"].size(), 2u);
  EXPECT_EQ(c["patterns"][0]["phase_n"], 3);
  EXPECT_EQ(c["patterns"][1]["kind"], "vesk");
  // The text two matches no rule number, so the item stays with a null rule and the build goes on.
  EXPECT_EQ(c.rule(1), nullptr);
}

class CfgmapRegistry : public CfgmapPatterns {};

TEST_F(CfgmapRegistry, SetPickRulesSkipsMalformed) {
  // The number may be text, as with 2, but must be positive and come with a map as its rule. When
  // a number repeats, the later entry replaces the earlier one.
  set_pick_rules({{{"no", 1}, {"rule", {{"a", 1}}}},
                  {{"no", "2"}, {"rule", {{"b", 1}}}},
                  {{"no", "x"}, {"rule", {{"c", 1}}}},
                  {{"no", 0}, {"rule", {{"d", 1}}}},
                  {{"rule", {{"e", 1}}}},
                  {{"no", 3}, {"rule", "text"}},
                  {{"no", 1}, {"rule", {{"a", 2}}}},
                  7});
  auto all = pick_rules();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(*all[1], json({{"a", 2}}));
  EXPECT_EQ(*all[2], json({{"b", 1}}));
  set_pick_rules(nullptr);
  EXPECT_TRUE(pick_rules().empty());
}

TEST_F(CfgmapRegistry, PickRuleLookup) {
  set_pick_rules({{{"no", 1}, {"rule", {{"one", 1}}}}, {{"no", 4}, {"rule", {{"four", 1}}}}});
  PickRulePtr one = pick_rule(1);
  ASSERT_NE(one, nullptr);
  // Null and 0 stand for rule 1. Numeric text and whole floats find the same rule as the integer,
  // while other text finds none.
  EXPECT_EQ(pick_rule(json()), one);
  EXPECT_EQ(pick_rule(json(0)), one);
  EXPECT_EQ(pick_rule(json("")), one);
  EXPECT_EQ(pick_rule(json("4")), pick_rule(4));
  EXPECT_EQ(pick_rule(json(4.0)), pick_rule(4));
  EXPECT_EQ(pick_rule(json("four")), nullptr);
  EXPECT_EQ(pick_rule(9), nullptr);
}

TEST_F(CfgmapRegistry, RefreshInPlaceKeepsIdentity) {
  set_pick_rules({{{"no", 1}, {"rule", {{"a", 1}, {"b", 2}}}}, {{"no", 2}, {"rule", {{"z", 1}}}}});
  EngineConfig c = build({{"patterns", {{{"type", "vesk"}, {"pick", 1}}}}});
  // The configuration holds the registry's rule by pointer, so a refresh must change that object
  // and not swap in another, or a running engine would keep the old rule.
  PickRulePtr held = c.rule(0);
  ASSERT_NE(held, nullptr);
  PickRulePtr other = pick_rule(2);

  refresh_pick_rules({{"1", {{"a", 1}, {"b", 2}}}});
  EXPECT_EQ(*held, json({{"a", 1}, {"b", 2}}));

  // The new content replaces the old whole, so b is gone. Number 3 is added; x, -1 and the non-map
  // rule for 2 are skipped, which leaves three rules.
  refresh_pick_rules({{"1", {{"a", 5}}}, {"3", {{"new", true}}}, {"x", {{"bad", 1}}}, {"-1", {{"bad", 1}}}, {"2", "no"}});
  EXPECT_EQ(pick_rule(1), held);
  EXPECT_EQ(*held, json({{"a", 5}}));
  ASSERT_NE(pick_rule(3), nullptr);
  EXPECT_EQ(*pick_rule(3), json({{"new", true}}));
  EXPECT_EQ(pick_rule(2), other);
  EXPECT_EQ(*other, json({{"z", 1}}));
  EXPECT_EQ(pick_rules().size(), 3u);
  // The rule is read through the pointer when the JSON is made, so it shows the refreshed content
  // although the build came earlier.
  EXPECT_EQ(c.to_json()["patterns"][0]["rule"], json({{"a", 5}}));
}

}  // namespace
}  // namespace brisquel::cfgmap
