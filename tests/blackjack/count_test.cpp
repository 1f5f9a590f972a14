// Hi-Lo count: each card counted once however often a snapshot repeats it,
// the true count, the ramp, and two threads on one counter.

#include <gtest/gtest.h>

#include <thread>

#include "blackjack/bj_count.h"
#include "support/latch.h"

namespace bj = brisquel::blackjack;
using json = nlohmann::json;

TEST(BjCount, EachCardOfASlotIsCountedOnce) {
  bj::Counter c;
  EXPECT_EQ(c.observe("g1", "dealer", {"5H"}), 1);
  EXPECT_EQ(c.observe("g1", "dealer", {"5H"}), 0);  // the same snapshot again
  EXPECT_EQ(c.observe("g1", "dealer", {"5H", "KD"}), 1);
  EXPECT_EQ(c.running(), 0);
  EXPECT_EQ(c.cards_seen(), 2);
  // A face-down card holds back the card behind it until it turns.
  EXPECT_EQ(c.observe("g1", "h1", {"2S", "back-of-card", "3S"}), 1);
  EXPECT_EQ(c.observe("g1", "h1", {"2S", "4S", "3S"}), 2);
  EXPECT_EQ(c.running(), 3);
  EXPECT_EQ(c.last_added(), (std::vector<std::string>{"4S", "3S"}));
  // A new round forgets the old slots: the same slot counts from its first card.
  c.new_round("g2");
  EXPECT_EQ(c.observe("g2", "dealer", {"5H", "KD"}), 2);
  EXPECT_EQ(c.observe("g1", "h1", {"2S", "4S", "3S"}), 3);  // g1 was forgotten too
  EXPECT_EQ(c.add({"AS", "hidden", "6D"}), 2);
  c.reset();
  EXPECT_EQ(c.running(), 0);
  EXPECT_EQ(c.observe("g2", "dealer", {"5H"}), 1);
}

TEST(BjCount, DecksLeftAndTrueCount) {
  bj::Counter c(8);
  std::vector<std::string> cards;
  for (int i = 0; i < 6; ++i) cards.push_back("2S");
  for (int i = 0; i < 98; ++i) cards.push_back("8S");
  c.add(cards);
  EXPECT_DOUBLE_EQ(c.decks_left(), 6.0);
  EXPECT_DOUBLE_EQ(c.true_(), 1.0);
  json s = c.snapshot();
  EXPECT_EQ(s["running"], 6);
  EXPECT_EQ(s["cards_seen"], 104);
  EXPECT_DOUBLE_EQ(s["true"].get<double>(), 1.0);
  EXPECT_DOUBLE_EQ(s["decks_left"].get<double>(), 6.0);

  bj::Counter held(8);
  std::vector<std::string> many(398, "8S");
  many.push_back("2S");
  many.push_back("2S");
  held.add(many);
  EXPECT_DOUBLE_EQ(held.decks_left(), 0.5);
  EXPECT_DOUBLE_EQ(held.true_(), 4.0);
  EXPECT_DOUBLE_EQ(bj::Counter(0).decks(), 8);
  EXPECT_EQ(bj::Counter::value_of("KD"), -1);
  EXPECT_EQ(bj::Counter::value_of("7D"), 0);
  EXPECT_EQ(bj::Counter::value_of("hidden"), std::nullopt);
}

TEST(BjCount, RampTextAndMultiplier) {
  EXPECT_EQ(bj::parse_ramp("1:1, 2:2, 3:4"), json::parse("[[1.0,1.0],[2.0,2.0],[3.0,4.0]]"));
  EXPECT_EQ(bj::parse_ramp("2=2;1=1"), json::parse("[[1.0,1.0],[2.0,2.0]]"));
  EXPECT_EQ(bj::parse_ramp("1:1\n, 5, two:3, -1 : 0.5,,"), json::parse("[[-1.0,0.5],[1.0,1.0]]"));
  const json ramp = json::parse("[[1,1],[2,2],[3,4],[4,6]]");
  struct Case {
    double tc;
    json ramp;
    double want;
  } cases[] = {
      {2.5, ramp, 2}, {0.9, ramp, 1}, {7, ramp, 6}, {-3, ramp, 1},
      {2.5, json::parse("[[2,2],[1,1]]"), 1},          // list order decides
      {2.5, json::parse("[[1,1.5],[2,0]]"), 1.5},      // a row of 0 is ignored
      {2.5, json::parse("[[1,\"x\"],[\"2\",3]]"), 3},  // unreadable rows are skipped
      {2.5, json(), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ramp.dump() + " at " + std::to_string(c.tc));
    EXPECT_DOUBLE_EQ(bj::ramp_multiplier(c.tc, c.ramp), c.want);
  }
  EXPECT_DOUBLE_EQ(bj::ramp_multiplier(json("abc"), ramp), 1);
}

TEST(BjCount, TwoThreadsObservingTheSameSlotsCountEachCardOnce) {
  // The engine and the watcher feed one room's counter with the same
  // snapshots; they move from game to game together.
  constexpr int GAMES = 300;
  bj::Counter c;
  brisquel::testing::Rendezvous sync(2);
  auto feed = [&] {
    for (int g = 0; g < GAMES; ++g) {
      const std::string game = "g" + std::to_string(g);
      c.new_round(game);  // both see the bare table before the deal
      sync.arrive_and_wait();
      std::vector<std::string> hand, dealer;
      for (int k = 0; k < 4; ++k) {
        hand.push_back("2S");
        dealer.push_back("KD");
        c.observe(game, "h1", hand);
        c.observe(game, "dealer", dealer);
        c.observe(game, "h1", hand);
      }
      sync.arrive_and_wait();
    }
  };
  std::thread a(feed), b(feed);
  a.join();
  b.join();
  EXPECT_EQ(c.cards_seen(), GAMES * 8);
  EXPECT_EQ(c.running(), 0);
}
