// A split hand's money on the fake table: whatever the two hands do, the
// engine's journal row, bet record, hand counts and ladder step follow the
// money the table itself took and paid for the round.

#include <gtest/gtest.h>

#include "bj_fixture.h"
#include "blackjack/bj_engine.h"

namespace brisquel::testing {

using nlohmann::json;

TEST(BjSplit, BothHandsAreBookedAsTheTableSettledThem) {
  // Eights against a 6 (hole ten: 16, the dealer draws one card): split,
  // then each hand as dealt. Stake 1 at ladder step 1 of [1, 2, 4].
  const std::vector<std::string> eights = {"8S", "6D", "8H", "TC"};
  auto shoe = [&](std::vector<std::string> rest) {
    std::vector<std::string> s = eights;
    s.insert(s.end(), rest.begin(), rest.end());
    return s;
  };
  struct Case {
    const char* name;
    std::vector<std::string> shoe;  // after the eights: hand 1's card, hand 2's card, then draws
    bool texts;
    double pay_delay;
    double stake, net;  // what the table took and the round's net
    const char* res;
  } cases[] = {
      {"both win", shoe({"TS", "TD", "TH"}), true, 0, 2, 2, "win"},
      {"both lose", shoe({"TS", "TD", "5H"}), true, 0, 2, -2, "lose"},
      {"one won, one lost", shoe({"TS", "7D", "AH"}), true, 0, 2, 0, "push"},
      {"both pushed", shoe({"TS", "TD", "2H"}), true, 0, 2, 0, "push"},
      {"one pushed, one lost", shoe({"TS", "9D", "2H"}), true, 0, 2, -1, "lose"},
      {"a double after the split", shoe({"3S", "TD", "TS", "TH"}), true, 0, 3, 3, "win"},
      {"no result texts, both win", shoe({"TS", "TD", "TH"}), false, 0, 2, 2, "win"},
      {"payout 2 s late, one won, one lost", shoe({"TS", "7D", "AH"}), true, 2, 2, 0, "push"},
      {"no result texts, payout 2 s late, both win", shoe({"TS", "TD", "TH"}), false, 2, 2, 2, "win"},
      {"no result texts, payout 2 s late, double", shoe({"3S", "TD", "TS", "TH"}), false, 2, 3, 3, "win"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBjOptions o;
    o.bet_window = 4;
    o.result = 2;
    o.shoe = c.shoe;
    o.result_text = c.texts;
    o.pay_delay = c.pay_delay;
    BjRig rig(o, {{"sizing", "ladder"}, {"ladder", {1, 2, 4}}, {"max_hands", 1}});
    rig.run(400);
    // The round went as scripted on the table.
    ASSERT_EQ(rig.casino->count("decide", "split"), 1);
    auto ledger = rig.casino->hands();
    ASSERT_EQ(ledger.size(), 1u);
    EXPECT_EQ(ledger[0].hands, 2);
    EXPECT_DOUBLE_EQ(ledger[0].stake, c.stake);
    EXPECT_DOUBLE_EQ(ledger[0].net, c.net);
    EXPECT_EQ(ledger[0].res, c.res);
    EXPECT_DOUBLE_EQ(rig.casino->balance(), 1000 + c.net);
    // The journal row.
    auto rows = bj_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_DOUBLE_EQ(std::stod(rows[0][4]), c.stake);
    EXPECT_EQ(rows[0][5], c.res);
    EXPECT_DOUBLE_EQ(std::stod(rows[0][6]), c.net);
    EXPECT_NE(rows[0][10].find(" | "), std::string::npos) << rows[0][10];
    // The bet record.
    auto recs = rig.recs();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_DOUBLE_EQ(recs[0]["amt"].get<double>(), c.stake);
    EXPECT_EQ(recs[0]["res"], c.res);
    EXPECT_DOUBLE_EQ(recs[0]["pnl"].get<double>(), c.net);
    EXPECT_EQ(recs[0]["step"], 1);
    // The counts, the P&L and the ladder step after the round.
    auto s = rig.eng->status();
    const std::string res = c.res;
    EXPECT_EQ(s["wins"], res == "win" ? 1 : 0);
    EXPECT_EQ(s["losses"], res == "lose" ? 1 : 0);
    EXPECT_EQ(s["pushes"], res == "push" ? 1 : 0);
    EXPECT_DOUBLE_EQ(s["pnl"].get<double>(), c.net);
    EXPECT_EQ(s["step"], res == "lose" ? 2 : 1);
    auto done = rig.events_of("hand_done");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].vals["res"], c.res);
    EXPECT_DOUBLE_EQ(done[0].vals["net"].get<double>(), c.net);
  }
}

}  // namespace brisquel::testing
