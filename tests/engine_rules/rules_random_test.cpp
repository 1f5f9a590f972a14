// The random kind and its sequence generator.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "core/random.h"
#include "engine/rules.h"

namespace brisquel::rules {
namespace {

class RandomRules : public ::testing::Test {
 protected:
  // The recent-sequence list and the injected random source are process-wide, so they are reset
  // around each test; otherwise sequences drawn in one test could steer the next.
  void SetUp() override { random_recent_clear(); }
  void TearDown() override {
    core::set_random(nullptr);
    random_recent_clear();
  }
  // Draws from the fixture's own generator, so these draws do not depend on the process-wide
  // source. Calls within one test advance the same generator, and the default null rule sets no
  // conditions.
  std::string seq(std::int64_t n, std::int64_t max_run = 0, const json& rule = json()) {
    return random_seq(n, max_run, rule, &rng);
  }
  core::SeededRandom rng{2026};
};

// An empty string gives 0. Otherwise a run starts at 1 and restarts whenever the letter changes,
// so PPB counts 1, 2, 1 and gives 2.
std::int64_t longest_run(const std::string& s) {
  std::int64_t best = 0, cur = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    cur = i > 0 && s[i] == s[i - 1] ? cur + 1 : 1;
    best = std::max(best, cur);
  }
  return best;
}

// Twice the P count minus the length equals P minus all other letters: PPB gives 4 - 3 = 1. The
// size is made signed first, since an unsigned subtraction would wrap when B leads.
std::int64_t imbalance(const std::string& s) {
  const auto p = std::count(s.begin(), s.end(), 'P');
  return std::llabs(static_cast<std::int64_t>(2 * p) - static_cast<std::int64_t>(s.size()));
}

// A length counts only under the random kind: 80 is cut to 50, -3 and unreadable text become 0,
// and the numeric string "12" is read as 12.
TEST_F(RandomRules, SequenceLengthAndRunLimit) {
  struct {
    json rule;
    std::int64_t len;
  } lens[] = {
      {{{"kind", "random"}, {"seq_len", 9}}, 9},     {{{"kind", "random"}, {"seq_len", 80}}, 50},
      {{{"kind", "random"}, {"seq_len", -3}}, 0},    {{{"kind", "random"}, {"seq_len", "x"}}, 0},
      {{{"kind", "random"}, {"seq_len", "12"}}, 12}, {{{"kind", "streak"}, {"seq_len", 9}}, 0},
      {{{"seq_len", 9}}, 0},                         {json::array({1}), 0},
      {{{"kind", "random"}}, 0},
  };
  for (const auto& k : lens) EXPECT_EQ(random_seq_len(k.rule), k.len) << k.rule.dump();
  EXPECT_EQ(random_max_run({{"max_run", 3}}), 3);
  EXPECT_EQ(random_max_run({{"max_run", -3}}), 0);
  EXPECT_EQ(random_max_run({{"max_run", "x"}}), 0);
  EXPECT_EQ(random_max_run(json()), 0);
}

TEST_F(RandomRules, KindBetsAlongTheSequence) {
  json r = {{"kind", "random"}, {"seq_len", 9}};
  // The position is taken modulo the length, so 10 in 9 letters reads index 1, and -1 reads index
  // 8, the final B.
  struct {
    const char* what;
    json state;
    const char* side;
  } cases[] = {
      {"position 10 of 9 letters is 1", {{"rnd_seq", "PBBPPBPBB"}, {"rnd_pos", 10}}, "Banker"},
      {"no position: the first letter", {{"rnd_seq", "PBBPPBPBB"}}, "Player"},
      {"unreadable position: the first letter", {{"rnd_seq", "PBBPPBPBB"}, {"rnd_pos", "x"}}, "Player"},
      {"negative position wraps", {{"rnd_seq", "PBBPPBPBB"}, {"rnd_pos", -1}}, "Banker"},
      {"a letter other than P bets Banker", {{"rnd_seq", "xP"}, {"rnd_pos", 0}}, "Banker"},
  };
  for (auto& k : cases) {
    Verdict v = rule_pick(r, "", 0, &k.state);
    EXPECT_EQ(v.side, k.side) << k.what;
  }
}

TEST_F(RandomRules, KindWithoutASequenceTossesTheInjectedCoin) {
  // Installs a new source with the same seed before each batch of 200, so equal strings mean that
  // the picks tossed the same coins.
  auto sides = [](const json& rule, json* state) {
    core::set_random(std::make_shared<core::SeededRandom>(5));
    std::string out;
    for (int i = 0; i < 200; ++i) out.push_back(rule_pick(rule, "PBT", i, state).side[0]);
    return out;
  };
  json plain = {{"kind", "random"}};
  json no_seq = {{"rnd_seq", ""}, {"rnd_pos", 0}};
  const std::string a = sides(plain, nullptr);
  EXPECT_EQ(a, sides(plain, nullptr)) << "same seed, same coins";
  EXPECT_EQ(a, sides({{"kind", "random"}, {"seq_len", 9}}, &no_seq)) << "an empty sequence tosses too";
  json held = {{"rnd_seq", "PBB"}};
  EXPECT_EQ(a, sides(plain, &held)) << "without seq_len the held sequence is not used";
  const auto p = std::count(a.begin(), a.end(), 'P');
  EXPECT_GT(p, 60);
  EXPECT_LT(p, 140);
}

TEST_F(RandomRules, SameSeedSameSequence) {
  json rule = {{"balance", 2}, {"no_pure", true}, {"no_double", 3}};
  // Neither generator is reseeded between rounds, so a draw that consumed more numbers from one
  // than from the other would tend to show up as a mismatch in a later round.
  core::SeededRandom a(99), b(99);
  for (int i = 0; i < 20; ++i) {
    random_recent_clear();
    const std::string x = random_seq(20, 3, rule, &a);
    random_recent_clear();
    EXPECT_EQ(x, random_seq(20, 3, rule, &b));
  }
  core::set_random(std::make_shared<core::SeededRandom>(4));
  const std::string x = random_seq(30);
  core::set_random(std::make_shared<core::SeededRandom>(4));
  EXPECT_EQ(x, random_seq(30)) << "the process-wide source when none is given";
}

TEST_F(RandomRules, BalanceRulesHoldOverTenThousandDraws) {
  json rule = {{"balance", 2}, {"no_pure", true}};
  for (int i = 0; i < 10000; ++i) {
    const std::string s = seq(12, 3, rule);
    ASSERT_EQ(s.size(), 12u);
    ASSERT_EQ(s.find_first_not_of("PB"), std::string::npos) << s;
    ASSERT_LE(longest_run(s), 3) << s;
    // With 12 letters, a difference of at most 2 allows 5 to 7 P.
    ASSERT_LE(imbalance(s), 2) << s;
    ASSERT_FALSE(detail::seq_is_pure(s)) << s;
  }
}

TEST_F(RandomRules, RunLimitAndSwitch) {
  for (int i = 0; i < 200; ++i) {
    const std::string one = seq(20, 1);
    for (std::size_t j = 1; j < one.size(); ++j) ASSERT_NE(one[j], one[j - 1]) << one;
    ASSERT_LE(longest_run(seq(30, 2)), 2);
  }
  // A switch of 1 changes the letter at every step and 0 never does, so with 0 only a run limit
  // can end a run: ten letters under limit 4 fall into runs of 4, 4 and 2.
  const std::string alt = seq(10, 0, {{"switch", 1.0}});
  for (std::size_t j = 1; j < alt.size(); ++j) EXPECT_NE(alt[j], alt[j - 1]) << alt;
  const std::string same = seq(10, 0, {{"switch", 0}});
  EXPECT_EQ(longest_run(same), 10) << same;
  EXPECT_EQ(longest_run(seq(10, 4, {{"switch", 0}})), 4) << "the run limit breaks it";
  EXPECT_EQ(seq(10, 0, {{"switch", "x"}}).size(), 10u) << "an unreadable switch is ignored";
}

TEST_F(RandomRules, Balance) {
  for (int i = 0; i < 100; ++i) EXPECT_EQ(imbalance(seq(6, 0, {{"balance", 0}})), 0);
  // Cannot be met: still returns after all attempts.
  EXPECT_EQ(seq(5, 0, {{"balance", 0}}).size(), 5u);
  // A run limit of 1 leaves only PBPBPB and BPBPBP, both pure, so this rule has no solution
  // either.
  EXPECT_EQ(seq(6, 1, {{"no_pure", true}}).size(), 6u);
}

TEST_F(RandomRules, SequenceTests) {
  // The true rows can all be cut from an alternation of equal runs, with the end runs possibly
  // shortened: PPBBBP comes out of PPPBBBPPP. In PPBPBB the end runs are longer than the inner
  // ones, so no such cut exists.
  struct {
    const char* s;
    bool pure;
  } pure[] = {{"PBPBPB", true}, {"PPBBPP", true}, {"PBBPP", true}, {"PPBBBP", true},
              {"PPBPBB", false}, {"PPBBPBB", false}};
  for (const auto& k : pure) EXPECT_EQ(detail::seq_is_pure(k.s), k.pure) << k.s;

  // A double is a block that is repeated at once. PPBPPB is PPB twice, which needs a block of 3
  // and is therefore not found with 2.
  EXPECT_TRUE(detail::seq_has_double("PBPB", 2));
  EXPECT_FALSE(detail::seq_has_double("PPBPPB", 2));
  EXPECT_TRUE(detail::seq_has_double("PPBPPB", 3));
  EXPECT_FALSE(detail::seq_has_double("PPBB", 9)) << "doubled single letters never count";
  EXPECT_FALSE(detail::seq_has_double("PBPB", 1));

  // The number is the length of the stretch to look for: BBPBPBB holds the four-letter single
  // alternation BPBP. In PPPBBB every five-letter window has a run of three, which fits neither
  // alternation.
  EXPECT_TRUE(detail::seq_has_pattern("BBPBPBB", 4));
  EXPECT_TRUE(detail::seq_has_pattern("PBPPBBPP", 5)) << "a rotation of the pair alternation";
  EXPECT_FALSE(detail::seq_has_pattern("PPPBBB", 5));
  EXPECT_TRUE(detail::seq_has_pattern("BPPB", 2)) << "the pair alternation cut to two letters";
  EXPECT_FALSE(detail::seq_has_pattern("PB", 0));
  EXPECT_FALSE(detail::seq_has_pattern(std::string(50, 'P'), 1000));

  for (int i = 0; i < 200; ++i) {
    const std::string s = seq(12, 0, {{"no_double", 3}, {"no_pattern_len", 4}});
    ASSERT_FALSE(detail::seq_has_double(s, 3)) << s;
    ASSERT_FALSE(detail::seq_has_pattern(s, 4)) << s;
  }
}

TEST_F(RandomRules, RecentSequences) {
  for (int i = 0; i < 100; ++i) {
    const std::string s = seq(4, 0, {{"no_repeat", 5}});
    auto recent = random_recent();
    ASSERT_EQ(recent.back(), s);
    // The newest entry is the draw itself, so the loop stops before it and covers the five earlier
    // ones. The size test keeps the unsigned subtraction from wrapping while the list is short.
    for (std::size_t j = recent.size() >= 6 ? recent.size() - 6 : 0; j + 1 < recent.size(); ++j)
      ASSERT_NE(recent[j], s) << "equal to one of the last five";
  }
  EXPECT_EQ(random_recent().size(), RECENT_KEEP);

  // Needed before the ten-letter draws: the list still holds four-letter strings, and the loop
  // below indexes each recent entry by the positions of the new one.
  random_recent_clear();
  for (int i = 0; i < 50; ++i) {
    const std::string s = seq(10, 0, {{"min_diff", 3}, {"recent", 2}});
    auto recent = random_recent();
    for (std::size_t j = recent.size() >= 3 ? recent.size() - 3 : 0; j + 1 < recent.size(); ++j) {
      int diff = 0;
      for (std::size_t c = 0; c < s.size(); ++c) diff += recent[j][c] != s[c];
      ASSERT_GE(diff, 3) << recent[j] << " " << s;
    }
  }
}

TEST_F(RandomRules, Pool) {
  // Pool entries replace generation, so neither the length 9 nor the run limit shapes the result.
  // The lower-case pb comes back as PB, and the number and the empty entry are never drawn.
  json pool = {{"pool", {"pbx", "pb", 7, ""}}};
  for (int i = 0; i < 20; ++i) EXPECT_EQ(seq(9, 1, pool), "PB");
  // Three entries cannot avoid the last five draws, so a repeat has to be accepted and an entry
  // must still come back.
  json three = {{"pool", {"PPB", "PBB", "BBP"}}, {"no_repeat", 5}};
  for (int i = 0; i < 30; ++i) {
    const std::string s = seq(9, 0, three);
    EXPECT_TRUE(s == "PPB" || s == "PBB" || s == "BBP") << s;
    EXPECT_EQ(random_recent().back(), s);
  }
  json four = {{"pool", {"PPBB", "PBPB", "BBBB", "PPPP"}}, {"no_repeat", 3}};
  // Ring of the last three draws, filled only once i reaches 3. With four entries and three
  // excluded, exactly one choice remains from then on.
  std::string prev[3];
  for (int i = 0; i < 40; ++i) {
    const std::string s = seq(0, 0, four);
    if (i >= 3) {
      for (const auto& p : prev) EXPECT_NE(s, p) << "a pool larger than no_repeat avoids the last draws";
    }
    prev[i % 3] = s;
  }
}

TEST_F(RandomRules, OutOfRangeAndUnreadableSettings) {
  EXPECT_EQ(seq(-4), "");
  EXPECT_EQ(seq(1000).size(), static_cast<std::size_t>(MAX_SEQ_LEN));
  EXPECT_EQ(seq(8, -2).size(), 8u);
  EXPECT_EQ(seq(8, 0, json::array({"pool"})).size(), 8u);
  // None of these values may stop a sequence of the requested length from coming back, not even a
  // min_diff far larger than eight letters could ever meet.
  json odd = {{"no_pattern_len", "x"}, {"no_double", json::object()}, {"no_repeat", -1},
              {"min_diff", 1e300}, {"recent", 0}, {"balance", "x"}};
  EXPECT_EQ(seq(8, 0, odd).size(), 8u);
}

}  // namespace
}  // namespace brisquel::rules
