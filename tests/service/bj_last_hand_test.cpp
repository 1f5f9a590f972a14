// Stop through the backend while a blackjack hand stands on the fake table:
// the table's controls stay armed until the hand is played out and booked.

#include <gtest/gtest.h>

#include "bj_facade_rig.h"
#include "support/latch.h"

namespace brisquel::testing {

TEST(BjLastHand, BettingIsDisarmedOnlyOnceTheStandingHandIsBooked) {
  // 12 against a ten: the hit is pressed after the Stop, on an armed table.
  // Ten times real time: a betting window of 4 s, a decision the table
  // waits 6 s for, all inside the engine's own bound on a hand after Stop.
  auto o = quick_table();
  o.shoe = {"TS", "TD", "2H", "7C", "9S"};
  o.bet_window = 40;
  o.decision_limit = 60;
  FacadeRig rig(o, nullptr, 10);
  ASSERT_TRUE(rig.backend->bj_start(rig.cfg()));
  auto eng = rig.backend->bj_engine();
  ASSERT_TRUE(eventually([&] { return rig.casino->count("bet") == 1; }));
  rig.engine_clock->hold(true);  // the Stop lands before the engine's next look at the table
  ASSERT_TRUE(eventually([&] { return rig.engine_clock->holding(); }));
  ASSERT_EQ(rig.casino->count("decide"), 0);
  rig.backend->bj_stop();
  EXPECT_TRUE(rig.backend->bj_finishing());
  EXPECT_EQ(rig.disarmed.load(), 0);
  rig.engine_clock->hold(false);
  ASSERT_TRUE(eng->join(60));
  EXPECT_FALSE(rig.backend->bj_finishing());
  EXPECT_GE(rig.disarmed.load(), 1);
  std::vector<FakeBjPress> hits;
  for (const auto& p : rig.casino->presses())
    if (p.op == "decide") hits.push_back(p);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_TRUE(hits[0].ok) << "the hit was refused: " << hits[0].arg;
  auto hands = rig.casino->hands();
  ASSERT_EQ(hands.size(), 1u);
  EXPECT_EQ(hands[0].round, "G1");
  EXPECT_EQ(hands[0].res, "win");
  EXPECT_EQ(rig.casino->count("bet"), 1);
  auto queued = rig.backend->outbox().queued();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0]["res"], "win");
  EXPECT_DOUBLE_EQ(queued[0]["pnl"].get<double>(), hands[0].net);
  EXPECT_DOUBLE_EQ(rig.backend->bj_status()["pnl"].get<double>(), hands[0].net);
}

}  // namespace brisquel::testing
