// The blackjack run loop on the fake provider: rounds, settlement, seats and
// moves, decisions, insurance, missing screens, and a long session whose
// books must match the table's own ledger hand by hand.

#include <gtest/gtest.h>

#include "blackjack/bj_engine.h"
#include "bj_fixture.h"
#include "core/text.h"

namespace brisquel::testing {

using nlohmann::json;
namespace bj = brisquel::blackjack;

std::vector<std::vector<std::string>> journal_rows(const std::string& text) {
  std::vector<std::vector<std::string>> out;
  auto lines = core::split(text, '\n');
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string l = lines[i];
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (l.empty()) continue;
    out.push_back(core::split(l, ','));
  }
  return out;
}

namespace {

FakeBjOptions quick(std::string kind = "inf") {
  FakeBjOptions o;
  o.kind = kind;
  o.bet_window = 4;
  o.result = 2;
  return o;
}

}  // namespace

TEST(BjEngine, EverySettledHandIsBookedOnceAndMatchesTheTable) {
  BjRig rig(quick(), {{"max_hands", 40}, {"sizing", "ladder"}, {"ladder", {1, 2, 4, 8}}});
  rig.run();
  auto hands = rig.casino->hands();
  auto rows = journal_rows(rig.journal());
  auto recs = rig.recs();
  ASSERT_EQ(rig.eng->status()["played"], 40);
  ASSERT_GE(hands.size(), 40u);
  ASSERT_EQ(rows.size(), 40u);
  ASSERT_EQ(recs.size(), 40u);
  double pnl = 0;
  for (std::size_t i = 0; i < 40; ++i) {
    SCOPED_TRACE(hands[i].round);
    EXPECT_EQ(rows[i][3], hands[i].round);
    EXPECT_EQ(rows[i][5], hands[i].res);
    EXPECT_DOUBLE_EQ(std::stod(rows[i][6]), hands[i].net);
    EXPECT_EQ(recs[i]["res"], hands[i].res);
    EXPECT_DOUBLE_EQ(recs[i]["pnl"].get<double>(), hands[i].net);
    EXPECT_EQ(recs[i]["seq"], i + 1);
    pnl += hands[i].net;
  }
  EXPECT_NEAR(rig.eng->status()["pnl"].get<double>(), pnl, 1e-6);
  EXPECT_NEAR(rig.casino->balance() - 1000, pnl, 1e-6);
  EXPECT_EQ(rig.count("stop_max_hands"), 1);
  EXPECT_EQ(rig.codes().back(), "engine_stop");
}

}  // namespace brisquel::testing
