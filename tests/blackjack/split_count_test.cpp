// A split moves a card from one hand to another: every card of the round is
// still counted once, whatever order the table lists its hands in and
// whichever snapshot shows the move.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bj_fixture.h"
#include "blackjack/bj_count.h"
#include "blackjack/bj_engine.h"

namespace brisquel::testing {

namespace bj = brisquel::blackjack;

namespace {

int hilo_sum(const std::vector<std::string>& cards) {
  int s = 0;
  for (const auto& c : cards) s += bj::Counter::value_of(c).value_or(0);
  return s;
}

using Snap = std::vector<bj::CardSlot>;

}  // namespace

TEST(BjSplitCount, EachCardOfASplitRoundIsCountedOnce) {
  struct Case {
    const char* name;
    std::vector<Snap> snaps;         // the table as read, one snapshot after another (game "g1")
    std::vector<std::string> dealt;  // every card the table dealt this round
  } cases[] = {
      {"the move, then the new card in the emptied place",
       {{{"dealer", {"6D"}}, {"h1", {"3H", "3S"}}},
        {{"dealer", {"6D"}}, {"h1", {"3H"}}, {"h2", {"3S"}}},
        {{"dealer", {"6D"}}, {"h1", {"3H", "TD"}}, {"h2", {"3S"}}},
        {{"dealer", {"6D"}}, {"h1", {"3H", "TD"}}, {"h2", {"3S", "5C"}}},
        {{"dealer", {"6D", "KH", "2C"}}, {"h1", {"3H", "TD"}}, {"h2", {"3S", "5C"}}}},
       {"3H", "6D", "3S", "TD", "5C", "KH", "2C"}},
      {"the move and the new card in one snapshot",
       {{{"dealer", {"6D"}}, {"h1", {"3H", "3S"}}},
        {{"dealer", {"6D"}}, {"h1", {"3H", "TD"}}, {"h2", {"3S"}}},
        {{"dealer", {"6D"}}, {"h1", {"3H", "TD"}}, {"h2", {"3S", "4C"}}}},
       {"3H", "6D", "3S", "TD", "4C"}},
      {"the new hand listed before the old one",
       {{{"h1", {"3H", "3S"}}, {"dealer", {"6D"}}},
        {{"h2", {"3S", "2D"}}, {"h1", {"3H", "TD"}}, {"dealer", {"6D"}}}},
       {"3H", "6D", "3S", "TD", "2D"}},
      {"a pair of one code (two decks' same card)",
       {{{"dealer", {"6D"}}, {"seat3.0", {"3S", "3S"}}},
        {{"dealer", {"6D"}}, {"seat3.0", {"3S", "AS"}}, {"seat3.1", {"3S"}}},
        {{"dealer", {"6D"}}, {"seat3.0", {"3S", "AS"}}, {"seat3.1", {"3S", "3S"}}}},
       {"3S", "6D", "3S", "AS", "3S"}},
      {"the moved card shows in the new hand a snapshot later",
       {{{"dealer", {"6D"}}, {"one.H0", {"4H", "4C"}}},
        {{"dealer", {"6D"}}, {"one.H0", {"4H", "9S"}}},
        {{"dealer", {"6D"}}, {"one.H0", {"4H", "9S"}}, {"one.H1", {"4C", "2H"}}}},
       {"4H", "6D", "4C", "9S", "2H"}},
      {"a split again: the third hand takes the second hand's card",
       {{{"dealer", {"5D"}}, {"seat1.0", {"8H", "8C"}}},
        {{"dealer", {"5D"}}, {"seat1.0", {"8H", "8S"}}, {"seat1.1", {"8C", "2D"}}},
        {{"dealer", {"5D"}}, {"seat1.0", {"8H", "6H"}}, {"seat1.1", {"8C", "2D"}}, {"seat1.2", {"8S", "TS"}}}},
       {"8H", "5D", "8C", "8S", "2D", "6H", "TS"}},
      {"a card that drops out of the reading for a snapshot",
       {{{"dealer", {"6D"}}, {"h1", {"3H", "5S"}}},
        {{"dealer", {"6D"}}, {"h1", {"3H"}}},
        {{"dealer", {"6D"}}, {"h1", {"3H", "5S", "2C"}}}},
       {"3H", "6D", "5S", "2C"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bj::Counter counter;
    counter.new_round("g1");
    for (const auto& s : c.snaps) {
      counter.observe_table("g1", s);
      counter.observe_table("g1", s);  // every snapshot is read again and again
    }
    EXPECT_EQ(counter.cards_seen(), int(c.dealt.size()));
    EXPECT_EQ(counter.running(), hilo_sum(c.dealt));
  }
}

TEST(BjSplitCount, ASplitRoundRenamedAfterTheMoveIsNotCountedAgain) {
  bj::Counter counter;
  counter.new_round("g1");
  counter.observe_table("g1", {{"dealer", {"6D"}}, {"h1", {"3H", "3S"}}});
  counter.observe_table("g1", {{"dealer", {"6D"}}, {"h1", {"3H", "TD"}}, {"h2", {"3S"}}});
  counter.observe_table("g1-b", {{"dealer", {"6D"}}, {"h1", {"3H", "TD"}}, {"h2", {"3S", "5C"}}});
  EXPECT_EQ(counter.cards_seen(), 5);
  EXPECT_EQ(counter.running(), hilo_sum({"3H", "6D", "3S", "TD", "5C"}));
  // The next round's cards are new cards, whatever was held aside before.
  counter.new_round("g2");
  counter.observe_table("g2", {{"dealer", {"3S"}}, {"h1", {"3H", "TD"}}});
  EXPECT_EQ(counter.cards_seen(), 8);
}

TEST(BjSplitCount, TheEngineCountsASplitHandAsTheTableDealtIt) {
  // The fake table moves the second card of the pair and deals both hands'
  // second cards in one step. Each shoe is every card of the round.
  struct Case {
    const char* name;
    std::vector<std::string> shoe;
  } cases[] = {
      // 3 T stands, 3 5 hits a 9; the dealer's 6 T draws a 2.
      {"threes", {"3S", "6D", "3H", "TC", "TS", "5D", "9H", "2C"}},
      // 8 2 doubles onto a ten, 8 T stands; the dealer's 6 T draws a 2.
      {"eights, a double after the split", {"8S", "6D", "8H", "TC", "2S", "TD", "TH", "2C"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = short_rounds();
    o.shoe = c.shoe;
    BjRig rig(o, {{"max_hands", 1}});
    rig.run(400);
    ASSERT_EQ(rig.casino->count("decide", "split"), 1);
    // The round went as scripted (the table may have dealt the next one on).
    const auto dealt = rig.casino->dealt();
    ASSERT_GE(dealt.size(), c.shoe.size());
    ASSERT_TRUE(std::equal(c.shoe.begin(), c.shoe.end(), dealt.begin()));
    EXPECT_EQ(rig.eng->counter().cards_seen(), int(c.shoe.size()));
    EXPECT_EQ(rig.eng->counter().running(), hilo_sum(c.shoe));
  }
}

}  // namespace brisquel::testing
