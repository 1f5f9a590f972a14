// Stop while a stake stands on the fake table: the hand is played out with
// the engine's own decisions and booked once (the table's ledger, the
// journal, the bet records and the P&L agree), no bet follows the Stop, and
// a hand that cannot be finished is written down as unsettled.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>

#include "bj_fixture.h"
#include "blackjack/bj_engine.h"
#include "blackjack/bj_room.h"
#include "blackjack/bj_watch.h"
#include "core/journal_read.h"
#include "core/stake_marks.h"
#include "support/child.h"

namespace brisquel::testing {

using nlohmann::json;
namespace bj = brisquel::blackjack;
namespace fs = std::filesystem;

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

// ---------------------------------------------------------------- a kill with stakes standing

#ifndef _WIN32  // a kill needs a forked child
TEST(DataSurvives, ABlackjackStakeStandingAtAKillBecomesOneUnsettledRowAtTheNextStart) {
  // The first hand (a stake of 1, round G1 or P1), in a child that ends as a
  // kill would at the chosen moment; the watcher, where it plays, holds two
  // minimums in other rooms all along.
  enum class End { with_the_stake_standing, after_the_row_before_the_mark_went, normally };
  struct Case {
    const char* name;
    bool pp;
    bool minimums;
    End end;
    const char* result;  // the engine's row afterwards
    int written;         // unsettled rows the next start writes
  } cases[] = {
      {"evolution, killed during the hand", false, false, End::with_the_stake_standing, "unsettled", 1},
      {"pragmatic, killed during the hand", true, false, End::with_the_stake_standing, "unsettled", 1},
      {"evolution, killed between the row and the clearing", false, false, End::after_the_row_before_the_mark_went,
       "win", 0},
      {"evolution, stopped after the hand", false, false, End::normally, "win", 0},
      {"watched rooms, killed during the hand", false, true, End::with_the_stake_standing, "unsettled", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedBase next;  // the data folder the child plays in, which the next start reads
    const fs::path marks = config::data_path("stakes_standing.jsonl");
    auto rc = run_in_child(
        [&] {
          auto o = table_of(c.pp);
          if (c.minimums) {
            o.kind = "seat";
            o.tables = {{"t1", "One", 0, 7, {}, true}};
          }
          BjRig rig(o, c.minimums ? json{{"watch_on", true}} : json::object());
          const fs::path own = rig.base.base();
          config::set_base_dir(next.base(), config::res_dir());
          auto killed = [&] {
            std::error_code ec;
            fs::remove_all(own, ec);
            ::_exit(0);
          };
          if (c.minimums) {
            const json standing = json::array({{{"table", "Two"}, {"round", "W7"}, {"bet", 2}},
                                               {{"table", "Three"}, {"round", "X3"}, {"bet", 2}}});
            for (const auto& m : standing)
              if (!core::mark_stake(minimum_mark(m["table"], m["round"], m["bet"]))) return 2;
            auto seam = one_room_seam(*rig.eng, std::make_shared<bj::Counter>(8));
            seam.standing = [standing] { return standing; };
            rig.eng->set_watch(seam);
          }
          const fs::path kept = config::data_path("marks_at_the_decision");
          bool copied = false;
          rig.clock->every([&] {
            if (!copied && reached(rig, At::decision)) {
              copied = true;
              if (c.end == End::with_the_stake_standing) killed();
              std::error_code ec;
              fs::copy_file(marks, kept, ec);
            }
            if (reached(rig, At::result)) {
              // The disk as a kill just after the row leaves it: the mark
              // as it stood during the hand.
              if (c.end == End::after_the_row_before_the_mark_went) {
                fs::rename(kept, marks);
                killed();
              }
              rig.eng->stop();
            }
          });
          rig.run(1000);
          killed();
          return 1;
        },
        120);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(core::standing_stakes().empty(), c.end == End::normally);

    const auto left = core::settle_left_stakes();
    EXPECT_EQ(left.written, c.written);
    EXPECT_FALSE(fs::exists(marks));
    std::vector<std::vector<std::string>> own, mins;
    for (const auto& r : bj_rows()) (r[1] == "min" ? mins : own).push_back(r);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0][3], c.pp ? "P1" : "G1");
    EXPECT_DOUBLE_EQ(std::stod(own[0][4]), 1);
    EXPECT_EQ(own[0][5], c.result);
    ASSERT_EQ(mins.size(), c.minimums ? 2u : 0u);
    for (const auto& m : mins) {
      EXPECT_EQ(m[5], "unsettled");
      EXPECT_DOUBLE_EQ(std::stod(m[4]), 2);
    }
    EXPECT_EQ(core::untold_unsettled().size(), static_cast<std::size_t>(c.written));
    EXPECT_EQ(core::settle_left_stakes().written, 0);  // once only
  }
}
#endif

TEST(DataSurvives, TheWatchersMinimumsKeepTheirMarksUntilTheirRowsAreWritten) {
  // Two minimums stand in other rooms while the engine plays t1; after Stop
  // one settles and is booked, the other never does and is written down as
  // unsettled. Each mark goes with its own row, and none is left.
  auto o = short_rounds("seat");
  o.tables = {{"t1", "One", 0, 7, {}, true}};
  BjRig rig(o, {{"watch_on", true}});
  const core::StakeMark two = minimum_mark("Two", "W7", 2), three = minimum_mark("Three", "X3", 2);
  ASSERT_TRUE(core::mark_stake(two));
  ASSERT_TRUE(core::mark_stake(three));
  auto seam = one_room_seam(*rig.eng, std::make_shared<bj::Counter>(8));
  std::atomic<bool> two_stands{true};
  seam.standing = [&]() -> json {
    json out = json::array({{{"table", "Three"}, {"round", "X3"}, {"bet", 2}, {"mark", three.id}}});
    if (two_stands) out.push_back({{"table", "Two"}, {"round", "W7"}, {"bet", 2}, {"mark", two.id}});
    return out;
  };
  rig.eng->set_watch(seam);
  std::vector<std::string> marks_after_settling;  // the minimums' marks once Two's row is in
  double asked = -1;
  rig.clock->every([&] {
    if (asked < 0 && rig.clock->elapsed() > 30) {
      asked = rig.clock->now();
      rig.eng->stop();
    }
    if (asked >= 0 && two_stands && rig.clock->now() - asked > 5) {
      rig.eng->queue_side({{"table", "Two"}, {"net", -2.0}, {"bet", 2.0}, {"tc", 1.0}, {"mark", two.id}});
      two_stands = false;
    } else if (!two_stands && marks_after_settling.empty() && rig.count("side_done") == 1) {
      std::string tables;  // the engine's own hand at One may stand beside them
      for (const auto& m : core::standing_stakes())
        if (m.table != "One") tables += m.table + " ";
      marks_after_settling.push_back(tables);
    }
  });
  rig.run(1000);
  ASSERT_EQ(marks_after_settling.size(), 1u);
  EXPECT_EQ(marks_after_settling[0], "Three ");
  std::map<std::string, std::string> mins;
  for (const auto& r : bj_rows())
    if (r[1] == "min") mins[r[2]] = r[5];
  EXPECT_EQ(mins, (std::map<std::string, std::string>{{"Three", "unsettled"}, {"Two", "lose"}}));
  EXPECT_TRUE(core::standing_stakes().empty());
  // Each row carries the mark it settled.
  std::map<std::string, std::string> keys;
  for (const auto& r : bj_rows())
    if (r[1] == "min" && r.size() > 14) keys[r[2]] = r[14];
  EXPECT_EQ(keys, (std::map<std::string, std::string>{{"Three", three.id}, {"Two", two.id}}));
}


TEST(StakeKeys, AStakeTheTableShowedIsLeftWithItsAmountAsShown) {
  // Killed while the stake stands (a decision pending): the row the next
  // start writes says the table showed the amount, even when it is the
  // amount meant.
  for (bool pp : {false, true}) {
    SCOPED_TRACE(pp ? "pragmatic" : "evolution");
    BjRig rig(table_of(pp), {{"max_hands", 1}});
    std::mutex m;
    std::vector<core::StakeMark> seen;
    rig.clock->every([&] {
      std::lock_guard g(m);
      if (seen.empty() && rig.count("bet") > 0) seen = core::standing_stakes();
    });
    rig.run(120);
    std::lock_guard g(m);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].row.find("stood when the program ended; amount as the table showed it"), std::string::npos)
        << seen[0].row;
  }
}

TEST(StakeKeys, AMinimumTheWatcherGaveUpOnIsWrittenDownUnderItsOwnMark) {
  // The watcher hands over a minimum whose result never showed (or whose
  // placement broke off): its row carries its mark and says what happened,
  // the mark goes, and the next start finds nothing left to write.
  struct Case {
    const char* name;
    const char* note;
  } cases[] = {
      {"no result within 150 s", "no result within 150 s; amount as the table showed it"},
      {"the placement broke off", "its placement broke off; amount as meant (the table unread)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = short_rounds("seat");
    o.tables = {{"t1", "One", 0, 7, {}, true}};
    BjRig rig(o, {{"watch_on", true}});
    const core::StakeMark two = minimum_mark("Two", "W7", 2);
    ASSERT_TRUE(core::mark_stake(two));
    rig.eng->queue_side({{"unsettled", true}, {"table", "Two"}, {"round", "W7"}, {"bet", 2.0},
                         {"mark", two.id}, {"note", c.note}});
    rig.eng->_drain_side();
    std::vector<std::vector<std::string>> mins;
    for (const auto& r : bj_rows())
      if (r[1] == "min") mins.push_back(r);
    ASSERT_EQ(mins.size(), 1u);
    EXPECT_EQ(mins[0][5], "unsettled");
    ASSERT_GE(mins[0].size(), 16u);
    EXPECT_EQ(mins[0][14], two.id);
    EXPECT_EQ(mins[0][15], c.note);
    EXPECT_TRUE(core::standing_stakes().empty());
    EXPECT_EQ(core::settle_left_stakes().written, 0);
  }
}

TEST(StakeKeys, TheWatcherGivesUpOnAMinimumWithoutAResultPast150sAndItIsWrittenUnderItsMark) {
  // A minimum stands in a room whose table stopped before its result. The
  // watcher waits for it up to 150 s by its own clock, then gives it up;
  // through the engine's seam it becomes an unsettled row under its own
  // mark, saying why and which amount it holds, and the mark goes.
  struct Case {
    const char* name;
    std::set<int> doubled;  // hands doubled since the placement
    const char* bet;        // the row's amount
    const char* note;
  } cases[] = {
      {"as placed", {}, "2.0", "no result within 150 s; amount as the table showed it"},
      {"doubled since", {0}, "4.0", "no result within 150 s; amount as meant (the table unread)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = short_rounds("seat");
    o.tables = {{"t1", "One", 0, 7, {}, true}};
    BjRig rig(o, {{"watch_on", true}});
    bj::Watch::Options wo;
    wo.room = std::make_shared<bj::BjRoom>(bj::BjRoom::Options{rig.clock, nullptr});
    wo.room->set_armed(true);
    wo.clock = rig.clock;
    auto holder = std::make_shared<std::shared_ptr<bj::Watch>>(std::make_shared<bj::Watch>(wo));
    bj::Watch& w = **holder;
    bj::BJWatchSeam seam = bj::make_watch_seam(*rig.eng, holder, wo);

    // The minimum as the watcher's placement (and a double) left it: on the
    // disk before its chips, in play from now.
    auto room = std::make_shared<bj::Room>();
    room->id = "seatB";
    room->name = "Two";
    bj::Room::Pending p{"W7", 2, c.doubled, false, rig.clock->now(), true, std::nullopt, {}};
    p.mark = w._min_mark(*room, "W7", p.staked(), p.counted());
    ASSERT_TRUE(core::mark_stake(p.mark));
    room->pending = p;
    const json stuck = {
        {"kind", "seat"},
        {"phase", "DealerDealing"},
        {"gid", "W7"},
        {"seats", json::array({{{"id", "3"}, {"mine", true}, {"h", json::array({{{"c", {"TS", "7H"}}}})}}})}};
    auto minimum_rows = [] {
      std::vector<std::vector<std::string>> out;
      for (const auto& r : bj_rows())
        if (r[1] == "min") out.push_back(r);
      return out;
    };
    auto marked = [&] {
      for (const auto& m : core::standing_stakes())
        if (m.id == p.mark.id) return true;
      return false;
    };

    rig.clock->sleep_for(core::Seconds(149), nullptr);
    w._play(room, stuck);
    seam.pick_room();  // hands the engine whatever the watcher gave up
    rig.eng->_drain_side();
    EXPECT_TRUE(room->pending.has_value()) << "given up before its time";
    EXPECT_TRUE(minimum_rows().empty());
    EXPECT_TRUE(marked());

    rig.clock->sleep_for(core::Seconds(2), nullptr);
    w._play(room, stuck);
    EXPECT_FALSE(room->pending.has_value());
    seam.pick_room();
    rig.eng->_drain_side();
    const auto rows = minimum_rows();
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_GE(rows[0].size(), 16u);
    EXPECT_EQ(rows[0][2], "Two");
    EXPECT_EQ(rows[0][3], "W7");
    EXPECT_EQ(rows[0][4], c.bet);
    EXPECT_EQ(rows[0][5], "unsettled");
    EXPECT_EQ(rows[0][14], p.mark.id);
    EXPECT_EQ(rows[0][15], c.note);
    EXPECT_FALSE(marked());
    EXPECT_EQ(core::settle_left_stakes().written, 0);  // the next start finds nothing more to write
    EXPECT_DOUBLE_EQ(rig.eng->status()["pnl"].get<double>(), 0);
  }
}

}  // namespace brisquel::testing
