// The blackjack run loop on the fake provider: rounds, settlement, seats and
// moves, decisions, insurance, missing screens, and a long session whose
// books must match the table's own ledger hand by hand.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>

#include "blackjack/bj_engine.h"
#include "bj_fixture.h"
#include "core/text.h"

namespace brisquel::testing {

using nlohmann::json;
namespace bj = brisquel::blackjack;


namespace {

FakeBjOptions quick(std::string kind = "inf") {
  FakeBjOptions o;
  o.kind = kind;
  o.bet_window = 4;
  o.result = 2;
  return o;
}

}  // namespace

}  // namespace brisquel::testing

namespace brisquel::testing {

namespace {

// The phase the table shows now.
std::string phase_of(FakeBjCasino& c) { return c.phase_now(); }

// Each journal row, and each record when given, books its hand's result (a
// blackjack as a win) and the table's net; answers how many were wins.
int expect_booked_as_played(const std::vector<std::vector<std::string>>& rows, const std::vector<FakeBjHand>& hands,
                            const std::vector<json>* recs = nullptr) {
  EXPECT_GE(hands.size(), rows.size());
  int wins = 0;
  for (std::size_t i = 0; i < rows.size() && i < hands.size(); ++i) {
    SCOPED_TRACE(hands[i].round);
    const std::string want = hands[i].res == "bj" ? "win" : hands[i].res;
    EXPECT_EQ(rows[i][5], want);
    EXPECT_DOUBLE_EQ(std::stod(rows[i][6]), hands[i].net);
    if (recs && i < recs->size()) {
      EXPECT_EQ((*recs)[i]["res"], want);
      EXPECT_DOUBLE_EQ((*recs)[i]["pnl"].get<double>(), hands[i].net);
    }
    wins += want == "win";
  }
  return wins;
}

}  // namespace

TEST(BjEngine, RoundsWithoutADriverIdAreNamedByWindow) {
  struct Case {
    const char* name;
    bool ids;
    std::optional<std::string> fixed;
  } cases[] = {{"no id", false, std::nullopt}, {"a blank clock id", true, "--:--:--"}, {"dashes", true, " - "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = quick();
    o.round_ids = c.ids;
    BjRig rig(o, {{"max_hands", 2}});
    rig.casino->set_fixed_round_id(c.fixed);
    rig.run();
    auto rows = bj_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][3], "r1");
    EXPECT_EQ(rows[1][3], "r2");
  }
}

// A hand booked, the engine is back for the very next window: every round
// the table dealt while the engine ran holds one of its bets, none sat out.
TEST(BjEngine, EveryWindowTheTableOpensHoldsABet) {
  struct Case {
    const char* name;
    const char* kind;
    bool pp;
  } cases[] = {{"infinite", "inf", false}, {"seven seats", "seat", false}, {"pragmatic", "seat", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = quick(c.kind);
    o.pp = c.pp;
    BjRig rig(o, {{"max_hands", 6}});
    rig.run();
    std::vector<std::string> bet, dealt;
    for (const auto& h : rig.casino->hands()) bet.push_back(h.round);
    for (long long r = 1; r <= rig.casino->rounds(); ++r) dealt.push_back(o.round_prefix + std::to_string(r));
    EXPECT_EQ(bet, dealt);
    EXPECT_EQ(bet.size(), 6u);
    EXPECT_EQ(rig.count("bet_skip"), 0);
  }
}

TEST(BjEngine, AnIdThatDriftsInsideTheBetWindowKeepsTheBet) {
  BjRig rig(quick(), {{"max_hands", 1}});
  bool drifted = false;
  rig.clock->every([&] {
    const std::string ph = phase_of(*rig.casino);
    if (!drifted && ph == "BetsClosed") {
      drifted = true;
      rig.casino->set_fixed_round_id("G1b");
    } else if (drifted && ph == "BetsOpen") {
      rig.casino->set_fixed_round_id(std::nullopt);
    }
  });
  rig.run(200);
  auto rows = bj_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][3], "G1b");
  EXPECT_EQ(rig.count("hand_done"), 1);
  auto lines = rig.casino->log_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "판 번호 바뀜 G1 → G1b (같은 창) — 건 판으로 이어 본다"), lines.end());
}

// Runs `rig` with the screen gone from the dealer's draw to the next
// window: no hand's result is seen before the next window opens.
namespace {
void run_unseen_results(BjRig& rig) {
  rig.clock->every([&] {
    const std::string ph = phase_of(*rig.casino);
    if (ph == "DealerDealing") rig.casino->set_screen(false);
    if (ph == "BetsOpen") rig.casino->set_screen(true);
  });
  rig.run();
}
}  // namespace

TEST(BjEngine, AHandWhoseResultWasNotSeenIsSettledLateFromTheBalance) {
  auto o = quick();
  o.result_text = false;
  BjRig rig(o, {{"max_hands", 6}});
  run_unseen_results(rig);
  auto hands = rig.casino->hands();
  auto rows = bj_rows();
  ASSERT_EQ(rows.size(), 6u);
  // The sixth hand is settled in the next window and stops the run there:
  // no stake goes down in that window.
  const auto presses = rig.casino->presses();
  EXPECT_EQ(std::count_if(presses.begin(), presses.end(), [](const auto& p) { return p.op == "bet" && p.ok; }), 6);
  EXPECT_EQ(rig.count("bet"), 6);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i][3], hands[i].round);
    EXPECT_EQ(rows[i][5], hands[i].res == "bj" ? "win" : hands[i].res);
    EXPECT_DOUBLE_EQ(std::stod(rows[i][6]), hands[i].net);
  }
}

// A hand settled late, when the next window opens before the payout reaches
// the balance: that balance shows the stake taken and nothing back, which a
// win still on its way looks like too. The journal and the records follow
// the money that arrives, not the first read.
TEST(BjEngine, ALateSettlementWaitsForAPayoutStillOnItsWay) {
  struct Case {
    const char* name;
    double pay_delay;  // after the result; the next window opens 3 s after it
  } cases[] = {{"paid before the window", 2.5}, {"paid a second into the window", 4.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = quick();
    o.result_text = false;
    o.pay_delay = c.pay_delay;
    BjRig rig(o, {{"max_hands", 6}});
    run_unseen_results(rig);
    auto hands = rig.casino->hands();
    auto rows = bj_rows();
    auto recs = rig.recs();
    ASSERT_EQ(rows.size(), 6u);
    ASSERT_EQ(recs.size(), 6u);
    EXPECT_GT(expect_booked_as_played(rows, hands, &recs), 0);
    EXPECT_EQ(rig.count("settle_fix"), 0);
  }
}

// The page takes each stake a second after the placement gave up on it
// ("no chip seen"). Nothing more is pressed in that window, even when the
// round's id changes right after the press; once the window shuts the
// stake the table holds is booked and the hand settled like any other.
TEST(BjEngine, AStakeTheTableShowsOnlyAfterThePlacementGaveUpIsBookedOnce) {
  struct Case {
    const char* name;
    bool pp;
    bool drift;  // the id changes inside the window, after the press
  } cases[] = {{"evolution", false, false}, {"pragmatic", true, false}, {"id drifts after the press", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = quick();
    o.pp = c.pp;
    o.late_chip = 1.0;
    BjRig rig(o, {{"max_hands", 4}});
    int presses_seen = 0;
    long long drifted = -1;
    if (c.drift)
      rig.clock->every([&] {
        const int n = rig.casino->count("bet");
        const long long round = rig.casino->rounds();
        if (n > presses_seen && phase_of(*rig.casino) == "BetsOpen") {
          presses_seen = n;
          drifted = round;
          rig.casino->set_fixed_round_id("G" + std::to_string(round) + "b");
        } else if (drifted >= 0 && round != drifted) {
          drifted = -1;
          rig.casino->set_fixed_round_id(std::nullopt);
        }
      });
    rig.run(400);
    auto hands = rig.casino->hands();
    auto rows = bj_rows();
    auto recs = rig.recs();
    ASSERT_EQ(hands.size(), 4u);
    ASSERT_EQ(rows.size(), 4u);
    ASSERT_EQ(recs.size(), 4u);
    double pnl = 0;
    for (std::size_t i = 0; i < hands.size(); ++i) {
      SCOPED_TRACE(hands[i].round);
      EXPECT_EQ(rows[i][3], c.drift ? hands[i].round + "b" : hands[i].round);
      EXPECT_DOUBLE_EQ(std::stod(rows[i][6]), hands[i].net);
      EXPECT_DOUBLE_EQ(recs[i]["amt"].get<double>(), hands[i].stake);
      EXPECT_DOUBLE_EQ(recs[i]["pnl"].get<double>(), hands[i].net);
      pnl += hands[i].net;
    }
    EXPECT_NEAR(rig.eng->pnl(), pnl, 1e-9);
    std::map<std::string, int> per_round;
    for (const auto& p : presses_of(*rig.casino, "bet")) ++per_round[p.round];
    for (const auto& [round, n] : per_round) EXPECT_EQ(n, 1) << round;
    EXPECT_EQ(rig.count("bet_carry"), 4);
  }
}

// A stake the table took only in part (its window shut under the rest):
// the hand plays and is booked at what the table took, and the run log says
// the stake went in only in part, on both providers.
TEST(BjEngine, AStakeTakenOnlyInPartIsBookedAsTakenAndSaid) {
  for (bool pp : {false, true}) {
    SCOPED_TRACE(pp ? "pragmatic" : "evolution");
    auto o = quick();
    o.pp = pp;
    o.takes_only = 1;
    BjRig rig(o, {{"max_hands", 2}, {"base", 3}});
    rig.run(120);
    auto hands = rig.casino->hands();
    auto rows = bj_rows();
    auto recs = rig.recs();
    ASSERT_EQ(hands.size(), 2u);
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_EQ(recs.size(), 2u);
    for (std::size_t i = 0; i < hands.size(); ++i) {
      SCOPED_TRACE(hands[i].round);
      EXPECT_TRUE(hands[i].stake == 1 || hands[i].stake == 2) << hands[i].stake;  // 2 once doubled or split
      EXPECT_DOUBLE_EQ(recs[i]["amt"].get<double>(), hands[i].stake);
      EXPECT_DOUBLE_EQ(std::stod(rows[i][6]), hands[i].net);
    }
    const auto said = rig.events_of("bet_part");
    ASSERT_EQ(said.size(), 2u);
    EXPECT_DOUBLE_EQ(said[0].vals.value("amount", 0.0), 1);
    EXPECT_DOUBLE_EQ(said[0].vals.value("need", 0.0), 3);
    EXPECT_EQ(core::reason_at(said[0].vals, "why").code, "time_over") << said[0].vals.dump();
  }
}

// A stake the page never takes: one press a window, and no hand booked.
TEST(BjEngine, AStakeTheTableNeverShowsIsNeitherBookedNorPressedAgain) {
  auto o = quick();
  o.late_chip = 1000;
  BjRig rig(o, {{"max_hands", 2}});
  rig.run(60);
  EXPECT_TRUE(bj_rows().empty());
  EXPECT_TRUE(rig.recs().empty());
  EXPECT_TRUE(rig.casino->hands().empty());
  std::map<std::string, int> per_round;
  for (const auto& p : presses_of(*rig.casino, "bet")) ++per_round[p.round];
  EXPECT_GE(per_round.size(), 3u);
  for (const auto& [round, n] : per_round) EXPECT_EQ(n, 1) << round;
  EXPECT_EQ(rig.count("bet_carry"), 0);
}

// A press whose chip the table had not shown when its screen went away
// (the user took the tab elsewhere) and which landed after: the stake
// pressed is written down as unsettled at the amount meant, never dropped.
TEST(BjEngine, APressInDoubtWhenTheScreenGoesIsWrittenDownUnsettled) {
  auto o = quick();
  o.late_chip = 1;
  BjRig rig(o, {{"max_hands", 2}, {"base", 3}});
  bool gone = false;
  rig.clock->every([&] {
    if (!gone && rig.casino->count("bet") >= 1) {
      gone = true;
      rig.casino->set_screen(false);
    }
  });
  rig.run(120);
  const auto rows = bj_rows();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0][5], "unsettled");
  EXPECT_DOUBLE_EQ(std::stod(rows[0][4]), 3);
  EXPECT_NE(rows[0].back().find("amount as meant"), std::string::npos) << rows[0].back();
}

TEST(BjEngine, AWonHandWithoutResultTextIsBookedAsAWin) {
  auto o = quick();
  o.result_text = false;
  o.pay_delay = 2;  // the payout comes while the settlement watches the balance
  BjRig rig(o, {{"max_hands", 30}});
  rig.run();
  auto hands = rig.casino->hands();
  auto rows = bj_rows();
  ASSERT_EQ(rows.size(), 30u);
  EXPECT_GT(expect_booked_as_played(rows, hands), 5);
}

// Half the stake of a surrender comes back 9 s after the result, later than
// the 8 s the settlement watches the balance. With the result text on the
// table the hand is booked from it; without, from the balance read, and the
// next window's balance corrects the P&L to what the table paid, while the
// journal row and the record stay as booked.
TEST(BjEngine, APayoutLaterThanTheBalanceWatchIsBookedFromTheTextOrCorrectedAtTheNextWindow) {
  struct Case {
    const char* name;
    bool texts;
    double deposit;  // money arriving outside the game before the next window
    double booked;   // the hand's net in the journal, the record and the event
    bool fixed;      // settle_fix at the next window
    double off;      // the P&L against the table's own change at the end
  } cases[] = {{"the text tells half the stake back", true, 0, -5, false, 0},
               {"no text: the balance read is booked, then corrected", false, 0, -10, true, 0},
               {"no text, a deposit is no correction", false, 100, -10, false, -5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = quick();
    o.offer_surrender = true;
    o.result = 10;
    o.pay_delay = 9;  // after the 8 s of balance watching, before the next window
    o.result_text = c.texts;
    // Player T 6 against a dealer ten (hole 7): hard 16 surrenders.
    o.shoe = {"TS", "TD", "6H", "7C"};
    BjRig rig(o, {{"base", 10}, {"surrender", true}, {"max_hands", 2}});
    bool deposited = false;
    std::optional<double> pnl_after_fix;
    rig.clock->every([&] {
      if (rig.eng->status()["played"] == 1) rig.casino->set_pay_delay(0);  // the second hand pays at once
      if (c.deposit > 0 && !deposited && rig.eng->status()["played"] == 1) {
        deposited = true;
        rig.casino->set_balance(rig.casino->balance() + c.deposit);
      }
      if (!pnl_after_fix && rig.count("settle_fix") > 0) pnl_after_fix = rig.eng->status()["pnl"].get<double>();
    });
    rig.run();
    EXPECT_EQ(rig.casino->count("decide", "surrender"), 1);
    auto first = rig.events_of("hand_done").at(0).vals;
    EXPECT_EQ(first["net"], c.booked);
    const auto rows = bj_rows();
    const auto recs = rig.recs();
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_DOUBLE_EQ(std::stod(rows[0][6]), c.booked);
    EXPECT_DOUBLE_EQ(recs[0]["pnl"].get<double>(), c.booked);
    EXPECT_EQ(rows[0][11].find("(by result text)") != std::string::npos, c.texts) << rows[0][11];
    auto fixes = rig.events_of("settle_fix");
    if (c.fixed) {
      ASSERT_EQ(fixes.size(), 1u);
      EXPECT_EQ(fixes[0].vals["old"], -10.0);
      EXPECT_EQ(fixes[0].vals["new"], -5.0);
      EXPECT_EQ(fixes[0].vals["pnl"], -5.0);
      // Shown at once, before the next hand is settled.
      EXPECT_EQ(pnl_after_fix, std::optional<double>(-5.0));
      bool logged = false;
      for (const auto& l : rig.casino->log_lines()) logged |= l.find("정산 보정 -10.0 → -5.0") != std::string::npos;
      EXPECT_TRUE(logged);
    } else {
      EXPECT_TRUE(fixes.empty());
    }
    // The P&L is what the table paid (its balance less the start and any
    // deposit), but for a difference too large to be the hand's.
    EXPECT_DOUBLE_EQ(rig.eng->status()["pnl"].get<double>(), rig.casino->balance() - 1000 - c.deposit + c.off);
  }
}

// A settlement read too early (a loss of 10 where the table paid half back)
// is corrected at the next window; the next hand is settled as the table
// pays it, and the limits test the corrected P&L: a take-profit that the
// booked nets alone would miss stops the run, a stop-loss they alone would
// reach does not.
TEST(BjEngine, TheLimitsTestTheCorrectedPnl) {
  struct Case {
    const char* name;
    std::vector<std::string> second;  // the second hand's cards
    const char* limit;
    double amount;
    double pnl;      // after the second hand, as the table paid
    bool stopped;    // by the limit after the second hand
  } cases[] = {{"a win reaches the take-profit", {"TH", "9S", "TC", "8D"}, "tp_amt", 3, 5, true},
               {"a loss stays short of the stop-loss", {"TH", "9S", "7C", "TD"}, "sl_amt", 18, -15, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = quick();
    o.offer_surrender = true;
    o.result = 10;
    o.pay_delay = 9;
    o.result_text = false;
    o.shoe = {"TS", "TD", "6H", "7C"};
    o.shoe.insert(o.shoe.end(), c.second.begin(), c.second.end());
    BjRig rig(o, {{"base", 10}, {"surrender", true}, {"max_hands", 2}, {c.limit, c.amount}});
    rig.clock->every([&] {
      if (rig.eng->status()["played"] == 1) rig.casino->set_pay_delay(0);
    });
    rig.run();
    ASSERT_EQ(rig.count("settle_fix"), 1);
    const auto hands = rig.events_of("hand_done");
    ASSERT_EQ(hands.size(), 2u);
    EXPECT_EQ(hands[1].vals["pnl"], c.pnl);
    const auto stops = rig.events_of("limit_stop");
    EXPECT_EQ(!stops.empty(), c.stopped);
    if (c.stopped) {
      EXPECT_EQ(stops[0].vals["now"], c.pnl);
    }
    EXPECT_EQ(rig.count("stop_max_hands"), c.stopped ? 0 : 1);
    // The first hand's row and record stay as booked.
    const auto rows = bj_rows();
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0][6], "-10.0");
    EXPECT_DOUBLE_EQ(rig.recs().at(0)["pnl"].get<double>(), -10.0);
    EXPECT_DOUBLE_EQ(rig.eng->status()["pnl"].get<double>(), rig.casino->balance() - 1000);
  }
}

TEST(BjEngine, DecisionsThatAreNotConfirmedArePressedAgainAfterTheHold) {
  struct Case {
    const char* kind;
    double hold;
  } cases[] = {{"inf", 30}, {"seat", 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    auto o = quick(c.kind);
    o.decision_limit = 100;
    o.confirm = false;
    o.shoe = {"TS", "2D", "2H", "9C"};  // hard 12 against a 2: hit
    BjRig rig(o, {{"max_hands", 1}});
    rig.run(400);
    auto hits = presses_of(*rig.casino, "decide");
    ASSERT_EQ(hits.size(), 3u);
    for (const auto& p : hits) EXPECT_EQ(p.arg, "hit");
    EXPECT_GE(hits[1].t - hits[0].t, c.hold);
    EXPECT_LT(hits[1].t - hits[0].t, c.hold + 1);
    EXPECT_EQ(rig.count("decide_fail"), 3);
  }
}

TEST(BjEngine, AFailedDoubleIsDecidedAgainWithoutTheOffer) {
  auto o = quick();
  o.refuse = {"double"};
  o.shoe = {"5S", "6D", "6H", "TC"};  // hard 11 against a 6
  BjRig rig(o, {{"max_hands", 1}});
  rig.run(400);
  auto d = presses_of(*rig.casino, "decide");
  ASSERT_GE(d.size(), 2u);
  EXPECT_EQ(d[0].arg, "double");
  EXPECT_FALSE(d[0].ok);
  EXPECT_EQ(d[1].arg, "hit");
  EXPECT_LT(d[1].t - d[0].t, 2);
}

TEST(BjEngine, ASplitOrDoubleAboveTheBalanceIsNotPressed) {
  auto o = quick();
  o.balance = 15;
  o.shoe = {"8S", "TD", "8H", "9C", "2S"};  // eights against a ten
  BjRig rig(o, {{"base", 10}, {"max_hands", 1}});
  rig.run(400);
  auto d = presses_of(*rig.casino, "decide");
  ASSERT_FALSE(d.empty());
  EXPECT_EQ(d[0].arg, "hit");
  EXPECT_EQ(rig.casino->count("decide", "split"), 0);
}

TEST(BjEngine, InsuranceIsAnsweredOncePerGame) {
  auto o = quick();
  o.decision_limit = 20;
  o.shoe = {"TS", "AD", "7H", "9C"};  // hard 17 against an ace: stand
  BjRig rig(o, {{"max_hands", 1}});
  rig.run(400);
  EXPECT_EQ(rig.casino->count("insurance", "no"), 1);
  EXPECT_EQ(rig.casino->count("insurance"), 1);
  ASSERT_EQ(rig.count("insurance"), 1);
  EXPECT_EQ(rig.events_of("insurance")[0].vals["take"], 0);
}

TEST(BjEngine, TheInactivityPauseIsResumed) {
  BjRig rig(quick(), {{"max_hands", 2}});
  rig.clock->at(5, [&] { rig.casino->set_paused_inactive(true); });
  rig.run(300);
  EXPECT_EQ(rig.casino->count("resume"), 1);
  EXPECT_EQ(rig.count("resume"), 1);
}

TEST(BjEngine, AnInfiniteTableWhoseMinimumIsAboveTheStakeStops) {
  auto o = quick();
  o.tables = {{"t1", "High", 5, 7, {}, true}};
  BjRig rig(o, {{"base", 1}});
  rig.run(300);
  EXPECT_EQ(rig.count("room_min_over"), 1);
  ASSERT_EQ(rig.count("stop_min_over"), 1);
  EXPECT_EQ(rig.events_of("stop_min_over")[0].vals["min"], 5.0);
  EXPECT_EQ(rig.casino->count("bet"), 0);
  EXPECT_FALSE(rig.eng->running());
}

TEST(BjEngine, AScreenLostForAMinuteIsRecoveredOrTheRunStops) {
  BjRig rig(quick(), {});
  rig.casino->set_screen(false);
  rig.casino->set_recover_ok(false);
  rig.run(600);
  EXPECT_EQ(rig.count("no_screen"), 2);
  EXPECT_EQ(rig.count("recover"), 1);
  EXPECT_EQ(rig.count("stop_lost"), 1);
  EXPECT_EQ(rig.casino->count("recover"), 1);
  EXPECT_NEAR(rig.clock->elapsed(), 91 * 0.6, 1.0);
  EXPECT_EQ(rig.codes().back(), "engine_stop");
}

TEST(BjEngine, AScreenOnTheLobbyIsEnteredAgainAtTheEighthMiss) {
  BjRig rig(quick(), {{"max_hands", 1}});
  rig.casino->set_screen(false);
  rig.casino->set_tab_url("https://fake/casino#category=blackjack");
  rig.run(300);
  EXPECT_EQ(rig.count("room_reenter"), 1);
  EXPECT_EQ(rig.casino->count("enter"), 1);
  EXPECT_EQ(rig.count("no_screen"), 0);
  EXPECT_EQ(rig.eng->status()["played"], 1);
}

TEST(BjEngine, AFullSevenSeatTableIsLeftAfterItsGraceAndTheWait) {
  auto full = [] {
    FakeBjTable t{"t1", "Full", 0, 7, {1, 2, 3, 4, 5, 6, 7}, true};
    return t;
  };
  {
    auto o = quick("seat");
    o.tables = {full(), {"t2", "Roomy", 0, 7, {1, 2}, true}};
    BjRig rig(o, {{"max_hands", 1}});
    rig.run(300);
    auto moves = presses_of(*rig.casino, "goto");
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].arg, "t2");
    EXPECT_GE(moves[0].t - 1000, 18.0);
    EXPECT_LT(moves[0].t - 1000, 19.0);
    EXPECT_EQ(rig.count("room_move"), 1);
    EXPECT_EQ(rig.count("seated"), 1);
    EXPECT_EQ(rig.eng->status()["played"], 1);
  }
  {
    auto o = quick("seat");
    o.tables = {full(), {"t2", "Also full", 0, 7, {1, 2, 3, 4, 5, 6, 7}, true}};
    BjRig rig(o, {});
    rig.run(80);
    auto waits = rig.events_of("room_full_wait");
    ASSERT_EQ(waits.size(), 3u);  // at 18 s, 48 s and 78 s
    EXPECT_EQ(rig.count("room_rescan"), 3);
    EXPECT_EQ(rig.casino->count("goto"), 0);
  }
}

TEST(BjEngine, FreeSeatsAboveTheBalanceMoveAtOnce) {
  auto o = quick("seat");
  o.tables = {{"t1", "Dear", 0, 7, {1, 2}, false}, {"t2", "Cheap", 0, 7, {}, true}};
  BjRig rig(o, {{"max_hands", 1}});
  rig.run(300);
  EXPECT_EQ(rig.count("room_min_high"), 1);
  auto moves = presses_of(*rig.casino, "goto");
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].arg, "t2");
  EXPECT_LT(moves[0].t - 1000, 13.0);
}

TEST(BjEngine, AFullWatchedRoomIsGivenBackNeverLeftThroughTheLobby) {
  auto o = quick("seat");
  o.tables = {{"t1", "Full", 0, 7, {1, 2, 3, 4, 5, 6, 7}, true}, {"t2", "Roomy", 0, 7, {1, 2}, true}};
  BjRig rig(o, {{"watch_on", true}});
  std::atomic<int> picks{0}, given_back{0};
  bj::BJWatchSeam seam;
  seam.start = [] { return 1; };
  seam.pick_room = [&]() -> std::optional<std::string> {
    ++picks;
    return std::string("t1");
  };
  seam.release_room = [&] { ++given_back; };
  seam.stop = [] {};
  rig.eng->set_watch(seam);
  rig.run(60);
  EXPECT_EQ(rig.count("watch_start"), 1);
  EXPECT_GE(given_back.load(), 1);
  EXPECT_EQ(rig.count("room_move"), 0);
  EXPECT_EQ(rig.count("room_rescan"), 0);
  EXPECT_EQ(rig.casino->count("goto"), 0);
  EXPECT_EQ(rig.casino->count("leave"), 0);
}

}  // namespace brisquel::testing
