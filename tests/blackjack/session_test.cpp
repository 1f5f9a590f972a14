// Long sessions on the fake table: 10,000 hands whose journal rows and bet
// records match the table's own ledger hand by hand while another thread
// reads the status, and runs that end exactly where their limits say.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "bj_fixture.h"
#include "blackjack/bj_engine.h"

namespace brisquel::testing {

using nlohmann::json;

namespace {

// Every phase as short as the engine allows: a betting window that still
// leaves the engine its minimum time at its first look (it reads the table
// every 0.35 s), every other phase just over one look. Each look costs the
// same whatever the phase, so ten thousand hands cost looks, not seconds.
FakeBjOptions fast() {
  FakeBjOptions o;
  o.balance = 1e7;
  o.bet_window = blackjack::MIN_LEFT + 0.5 + blackjack::BJEngine::TICK + 0.05;
  o.closed = o.dealing = o.dealer = o.result = o.between = blackjack::BJEngine::TICK + 0.05;
  o.seed = 11;
  return o;
}

// Every settled hand: one journal row and one record, equal to the ledger.
void expect_books_match(BjRig& rig, std::size_t n) {
  auto hands = rig.casino->hands();
  auto rows = bj_rows();
  auto recs = rig.recs();
  ASSERT_EQ(hands.size(), n);
  ASSERT_EQ(rows.size(), n);
  ASSERT_EQ(recs.size(), n);
  double pnl = 0;
  for (std::size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(hands[i].round);
    ASSERT_EQ(rows[i][3], hands[i].round);
    // A split round too: its word, its net and its whole stake.
    ASSERT_EQ(rows[i][5], hands[i].res);
    ASSERT_DOUBLE_EQ(std::stod(rows[i][4]), hands[i].stake);
    ASSERT_DOUBLE_EQ(recs[i]["amt"].get<double>(), hands[i].stake);
    ASSERT_DOUBLE_EQ(std::stod(rows[i][6]), hands[i].net);
    ASSERT_EQ(recs[i]["res"], rows[i][5]);
    ASSERT_DOUBLE_EQ(recs[i]["pnl"].get<double>(), hands[i].net);
    ASSERT_EQ(recs[i]["seq"], i + 1);
    pnl += hands[i].net;
    ASSERT_NEAR(std::stod(rows[i][7]), pnl, 1e-6);
  }
  EXPECT_NEAR(rig.eng->status()["pnl"].get<double>(), pnl, 1e-6);
  EXPECT_NEAR(rig.casino->balance() - 1e7, pnl, 1e-6);
}

}  // namespace

TEST(BjEngine, TenThousandHandsBookedAsTheTableSettledThem) {
  constexpr int HANDS = 10000;
  NoDiskSync fast_disk;
  BjRig rig(fast(), {{"max_hands", HANDS}, {"sizing", "ladder"}, {"ladder", {1, 2, 4, 8, 16}}, {"cnt_on", true},
                     {"ramp", {{1, 1.5}, {2, 2}}}, {"double_soft", true}});
  std::atomic<bool> done{false};
  std::atomic<long long> reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      auto s = rig.eng->status();
      if (s["played"].get<long long>() > HANDS) ADD_FAILURE() << "more hands than the limit";
      ++reads;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  });
  rig.run(1e9, 540);  // 10,000 hands take a while in a checking build
  done.store(true);
  reader.join();
  EXPECT_GT(reads.load(), 10);
  EXPECT_EQ(rig.eng->status()["played"], HANDS);
  ASSERT_EQ(rig.count("stop_max_hands"), 1);
  EXPECT_EQ(rig.events_of("stop_max_hands")[0].vals["n"], HANDS);
  EXPECT_EQ(rig.codes().back(), "engine_stop");
  expect_books_match(rig, HANDS);
}

TEST(BjEngine, ARunStopsOnTheHandThatReachesItsLimit) {
  struct Case {
    const char* name;
    json cfg;
    const char* kind;
  } cases[] = {
      {"stop-loss", {{"sl_amt", 25}, {"base", 5}}, "sl"},
      {"take-profit", {{"tp_amt", 25}, {"base", 5}}, "tp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = fast();
    o.seed = 3;
    BjRig rig(o, c.cfg);
    rig.run(1e6);
    ASSERT_EQ(rig.count("limit_stop"), 1);
    EXPECT_EQ(rig.events_of("limit_stop")[0].vals["kind"], c.kind);
    auto hands = rig.casino->hands();
    // The limit is reached by the last hand and by no hand before it.
    double pnl = 0;
    for (std::size_t i = 0; i < hands.size(); ++i) {
      pnl += hands[i].net;
      const bool hit = std::string(c.kind) == "sl" ? -pnl >= 25 : pnl >= 25;
      EXPECT_EQ(hit, i + 1 == hands.size()) << "hand " << i + 1 << " pnl " << pnl;
    }
    expect_books_match(rig, hands.size());
  }
}

}  // namespace brisquel::testing
