// Stop while a stake stands on the fake table: the hand is played out with
// the engine's own decisions and booked once (the table's ledger, the
// journal, the bet records and the P&L agree), no bet follows the Stop, and
// a hand that cannot be finished is written down as unsettled.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "bj_fixture.h"
#include "blackjack/bj_engine.h"

namespace brisquel::testing {

using nlohmann::json;
namespace bj = brisquel::blackjack;

namespace {

// 12 against a ten: the engine hits, draws a nine and wins one stake.
const std::vector<std::string> HIT_TO_21 = {"TS", "TD", "2H", "7C", "9S"};

FakeBjOptions table_of(bool pp) {
  auto o = short_rounds("inf");
  o.shoe = HIT_TO_21;
  if (pp) {
    o.pp = true;
    o.round_prefix = "P";
    o.tables = {{"2001", "Speed 1", 0, 7, {}, true}};
  }
  return o;
}

// The moment of a hand at which Stop is asked.
enum class At { before_bet, bet_placed, decision, result };

bool reached(BjRig& rig, At at) {
  FakeBjCasino& c = *rig.casino;
  const std::string phase = c.phase_now();
  const int bets = c.count("bet");
  switch (at) {
    case At::before_bet:  // the next window is open, the engine has not read it yet
      return phase == "BetsOpen" && c.rounds() == 2 && bets == 1;
    case At::bet_placed:
      return bets == 1 && (phase == "BetsOpen" || phase == "BetsClosed");
    case At::decision:
      return bets == 1 && phase == "InitialDecision" && c.count("decide") == 0;
    case At::result:
      return c.hands().size() == 1 && rig.eng->status()["played"] == 1;
  }
  return false;
}

// Stops the engine the first time `at` holds; answers the clock's time of
// the Stop, as the table's presses are stamped (negative until then).
std::shared_ptr<std::atomic<double>> stop_when(BjRig& rig, At at) {
  auto when = std::make_shared<std::atomic<double>>(-1);
  rig.clock->every([&rig, at, when] {
    if (*when < 0 && reached(rig, at)) {
      *when = rig.clock->now();
      rig.eng->stop();
    }
  });
  return when;
}

// The table's ledger, the journal, the bet records and the engine's P&L
// tell the same hands.
void books_agree(BjRig& rig) {
  const auto ledger = rig.casino->hands();
  const auto rows = bj_rows();
  const auto recs = rig.recs();
  ASSERT_EQ(rows.size(), ledger.size());
  ASSERT_EQ(recs.size(), ledger.size());
  double sum = 0;
  for (std::size_t i = 0; i < ledger.size(); ++i) {
    SCOPED_TRACE("hand " + std::to_string(i + 1));
    EXPECT_EQ(rows[i][3], ledger[i].round);
    EXPECT_DOUBLE_EQ(std::stod(rows[i][4]), ledger[i].stake);
    EXPECT_EQ(rows[i][5], ledger[i].res);
    EXPECT_DOUBLE_EQ(std::stod(rows[i][6]), ledger[i].net);
    EXPECT_EQ(recs[i]["res"], ledger[i].res);
    EXPECT_DOUBLE_EQ(recs[i]["pnl"].get<double>(), ledger[i].net);
    sum += ledger[i].net;
  }
  const auto s = rig.eng->status();
  EXPECT_EQ(s["played"], static_cast<long long>(ledger.size()));
  EXPECT_NEAR(s["pnl"].get<double>(), sum, 1e-9);
  EXPECT_NEAR(rig.casino->balance() - 1000, sum, 1e-9);
}

}  // namespace

TEST(BjLastHand, StopAtEachMomentOfAHandBooksWhatStandsAndBetsNoMore) {
  struct Case {
    At at;
    const char* name;
    bool plays_out;      // the engine said it finishes the hand
    bool decides_after;  // the hit is pressed after the Stop
  } cases[] = {
      {At::before_bet, "before the bet of the next window", false, false},
      {At::bet_placed, "bet placed", true, true},
      {At::decision, "decision pending", true, true},
      {At::result, "after the result", false, false},
  };
  for (bool pp : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(pp ? "pragmatic, " : "evolution, ") + c.name);
      BjRig rig(table_of(pp), {});
      auto when = stop_when(rig, c.at);
      rig.run(400);
      ASSERT_GE(when->load(), 0) << "the moment never came";
      // The scripted first hand is the only one: played, won and booked.
      EXPECT_EQ(rig.casino->count("bet"), 1);
      for (const auto& p : presses_of(*rig.casino, "bet")) EXPECT_LT(p.t, when->load() + 1e-9) << "a bet after Stop";
      ASSERT_EQ(rig.casino->hands().size(), 1u);
      books_agree(rig);
      EXPECT_EQ(rig.casino->hands()[0].res, "win");
      EXPECT_DOUBLE_EQ(rig.casino->hands()[0].net, 1);
      EXPECT_EQ(rig.count("finish_hand"), c.plays_out ? 1 : 0);
      if (c.decides_after) {
        auto hits = presses_of(*rig.casino, "decide");
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_EQ(hits[0].arg, "hit");
        EXPECT_TRUE(hits[0].ok);
        EXPECT_GE(hits[0].t, when->load());
      }
      EXPECT_EQ(rig.count("hand_unsettled"), 0);
      EXPECT_EQ(rig.codes().back(), "engine_stop");
      EXPECT_FALSE(rig.eng->finishing());
    }
  }
}

TEST(BjLastHand, AHandThatCannotBeFinishedIsWrittenDownAsUnsettled) {
  struct Case {
    const char* name;
    bool pp;
    bool now;  // stop_now (the program ends) instead of the screen going away after Stop
  } cases[] = {
      {"evolution, the table goes away after Stop", false, false},
      {"pragmatic, the table goes away after Stop", true, false},
      {"evolution, ended at once while the stake stands", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BjRig rig(table_of(c.pp), {});
    double asked = -1;
    rig.clock->every([&] {
      if (asked < 0 && reached(rig, At::decision)) {
        asked = rig.clock->elapsed();
        if (c.now) {
          rig.eng->stop_now();
        } else {
          rig.casino->set_screen(false);
          rig.casino->set_recover_ok(false);
          rig.casino->set_reenter_ok(false);
          rig.eng->stop();
        }
      }
    });
    rig.run(1000);
    ASSERT_GE(asked, 0);
    if (!c.now) {
      // Ended within the engine's own bound, not by the test's.
      EXPECT_LT(rig.clock->elapsed() - asked, bj::BJEngine::FINISH_SEC + 5);
      EXPECT_EQ(rig.count("finish_hand"), 1);
    }
    EXPECT_EQ(rig.casino->count("bet"), 1);
    const auto rows = bj_rows();
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_GE(rows[0].size(), 9u);
    EXPECT_EQ(rows[0][3], c.pp ? "P1" : "G1");
    EXPECT_DOUBLE_EQ(std::stod(rows[0][4]), 1);
    EXPECT_EQ(rows[0][5], "unsettled");
    EXPECT_EQ(rows[0][6], "");     // no money change is known
    EXPECT_DOUBLE_EQ(std::stod(rows[0][7]), 0);    // the P&L as it stood
    EXPECT_DOUBLE_EQ(std::stod(rows[0][8]), 999);  // the last balance seen: the stake taken
    EXPECT_TRUE(rig.recs().empty());
    EXPECT_EQ(rig.eng->status()["played"], 0);
    auto told = rig.events_of("hand_unsettled");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_DOUBLE_EQ(told[0].vals["amount"].get<double>(), 1);
  }
}

TEST(BjLastHand, AStopDuringALimitRestartWaitEndsTheWait) {
  // A hand was won and booked before the wait began: nothing stands, so the
  // Stop ends the run within a half-second step, not after the wait.
  BjRig rig(table_of(false), {{"tp_amt", 1}, {"tp_restart", true}, {"tp_restart_max", 3}, {"tp_restart_wait", 30}});
  double waiting = -1, asked = -1;
  rig.clock->every([&] {
    if (waiting < 0 && rig.count("restart_wait") == 1) waiting = rig.clock->elapsed();
    if (waiting >= 0 && asked < 0 && rig.clock->elapsed() - waiting > 60) {
      asked = rig.clock->elapsed();
      rig.eng->stop();
    }
  });
  rig.run(4000);
  ASSERT_GE(asked, 0);
  EXPECT_LT(rig.clock->elapsed() - asked, 1.5);
  EXPECT_EQ(rig.casino->count("bet"), 1);
  EXPECT_EQ(rig.count("finish_hand"), 0);
}

TEST(BjLastHand, TheWatchersMinimumsPlayOutBeforeTheEngineEnds) {
  // The engine plays room t1; the watcher holds a minimum of 2 in another
  // room. After Stop no further minimum is placed, the one standing is
  // booked when it settles, or written down when it never does.
  struct Case {
    const char* name;
    double settles_after;  // fake seconds after Stop; < 0: never
  } cases[] = {{"settles 20 s after Stop", 20}, {"never settles", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = short_rounds("seat");
    o.tables = {{"t1", "One", 0, 7, {}, true}};
    BjRig rig(o, {{"watch_on", true}});
    auto room = std::make_shared<bj::Counter>(8);
    auto seam = one_room_seam(*rig.eng, room);
    std::atomic<bool> standing{true}, finished{false};
    seam.finish = [&] { finished = true; };
    seam.standing = [&]() -> json {
      return standing ? json::array({{{"table", "Two"}, {"round", "W7"}, {"bet", 2}}}) : json::array();
    };
    rig.eng->set_watch(seam);
    double asked = -1;
    rig.clock->every([&] {
      if (asked < 0 && rig.clock->elapsed() > 30) {
        asked = rig.clock->now();
        rig.eng->stop();
      }
      if (asked >= 0 && c.settles_after >= 0 && standing && rig.clock->now() - asked > c.settles_after) {
        rig.eng->queue_side({{"table", "Two"}, {"net", 2.0}, {"bet", 2.0}, {"tc", 1.0}});
        standing = false;
      }
    });
    rig.run(1000);
    ASSERT_GE(asked, 0);
    EXPECT_TRUE(finished);
    for (const auto& p : presses_of(*rig.casino, "bet")) EXPECT_LT(p.t, asked + 1e-9);
    std::vector<std::vector<std::string>> mins;
    for (const auto& r : bj_rows())
      if (r[1] == "min") mins.push_back(r);
    ASSERT_EQ(mins.size(), 1u);
    if (c.settles_after >= 0) {
      EXPECT_EQ(mins[0][5], "win");
      EXPECT_DOUBLE_EQ(std::stod(mins[0][6]), 2);
      EXPECT_EQ(rig.count("hand_unsettled"), 0);
      EXPECT_LT(rig.clock->now() - asked, c.settles_after + 5);
    } else {
      EXPECT_EQ(mins[0][3], "W7");
      EXPECT_DOUBLE_EQ(std::stod(mins[0][4]), 2);
      EXPECT_EQ(mins[0][5], "unsettled");
      EXPECT_EQ(mins[0][6], "");
      EXPECT_EQ(rig.count("hand_unsettled"), 1);
    }
  }
}

}  // namespace brisquel::testing
