// The blackjack books: stakes by sizing, the progression, recovery, limits
// and restarts, side results, the journal and the bet records. The engine is
// driven by hand on its test's thread.

#include <gtest/gtest.h>

#include <functional>

#include "bj_fixture.h"
#include "blackjack/bj_engine.h"
#include "core/text.h"

namespace brisquel::testing {

using nlohmann::json;

namespace {

// Stakes the next bet, settles it with `res` and answers the stake.
double play(blackjack::BJEngine& e, const std::string& res, const std::string& gid = "g") {
  // The stake is read before the result is booked, so the answer is what the engine chose from the
  // hands settled earlier. The bet is then made standing under its round, and only after that
  // settled.
  const double stake = e.next_bet();
  e._bet_stands(gid, stake);
  // The net follows from the stake: with 10 staked, a win books 10, a loss -10 and "bj" 15. Any
  // other result, such as "push", books 0.
  const double net = res == "win" ? stake : res == "lose" ? -stake : res == "bj" ? 1.5 * stake : 0;
  e._after_result(res, net);
  return stake;
}

// Results go in one after another on the same engine, so each stake in the answer already reflects
// the results before it, while the last result shows only in the engine's state.
std::vector<double> stakes_of(blackjack::BJEngine& e, const std::vector<std::string>& results) {
  std::vector<double> out;
  for (const auto& r : results) out.push_back(play(e, r));
  return out;
}

}  // namespace

// Four losses walk through 1, 2, 4 and 8. The fourth busts the ladder, which puts the step back to
// 1 and lets play go on unless bust_stop is set.
TEST(BjBooks, LadderBustsAfterItsLastStep) {
  BjRig rig({}, {{"sizing", "ladder"}, {"ladder", {1, 2, 4, 8}}});
  rig.eng->_take_balance(1000);
  EXPECT_EQ(stakes_of(*rig.eng, {"lose", "lose", "lose", "lose"}), (std::vector<double>{1, 2, 4, 8}));
  EXPECT_EQ(rig.eng->step(), 1);
  EXPECT_FALSE(rig.eng->stop_requested());
  EXPECT_EQ(rig.count("recovery_start"), 0);  // recovery is off

  BjRig stop({}, {{"sizing", "ladder"}, {"ladder", {1, 2, 4, 8}}, {"bust_stop", true}});
  stop.eng->_take_balance(1000);
  stakes_of(*stop.eng, {"lose", "lose", "lose", "lose"});
  EXPECT_TRUE(stop.eng->stop_requested());
  ASSERT_EQ(stop.count("bust_stop"), 1);
  // The lost cycle is 1 + 2 + 4 + 8 = 15.
  EXPECT_EQ(stop.events_of("bust_stop")[0].vals["pnl"], -15.0);
}

TEST(BjBooks, RecoveryDoublesTheLadderUntilTheLostCycleIsWonBack) {
  // With recovery_mult 2 the ladder 1, 2, 4, 8 is staked as 2, 4, 8, 16 once the first bust has
  // started a recovery.
  BjRig rig({}, {{"sizing", "ladder"}, {"ladder", {1, 2, 4, 8}}, {"recovery_on", true}, {"recovery_mult", 2}});
  rig.eng->_take_balance(1000);
  stakes_of(*rig.eng, {"lose", "lose", "lose", "lose"});
  auto start = rig.events_of("recovery_start");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0].vals["amount"], 15.0);
  // A second bust during the recovery adds its losses.
  EXPECT_EQ(stakes_of(*rig.eng, {"lose", "lose", "lose", "lose"}), (std::vector<double>{2, 4, 8, 16}));
  ASSERT_EQ(rig.count("recovery_more"), 1);
  // The second bust loses 2 + 4 + 8 + 16 = 30, which joins the 15 still owed.
  EXPECT_EQ(rig.events_of("recovery_more")[0].vals["amount"], 45.0);
  // Wins at step 1 (2 each) do not end it before the P&L is back at 0.
  for (int i = 0; i < 22; ++i) play(*rig.eng, "win");
  // 22 wins of 2 bring back 44 of the 45, so the P&L stands at -1 and the recovery must still be
  // running.
  EXPECT_EQ(rig.count("recovery_done"), 0);
  EXPECT_DOUBLE_EQ(rig.eng->pnl(), -1);
  play(*rig.eng, "win");
  EXPECT_EQ(rig.count("recovery_done"), 1);
  // The 23rd win lifts the P&L from -1 to 1, which ends the recovery, and the stake falls back
  // from 2 to the plain first step.
  EXPECT_DOUBLE_EQ(rig.eng->next_bet(), 1);
}

// Three cases need arithmetic. The capped raise stands on step 3 after two losses, so 4 times the
// ramp's 4 would be 16, and the cap holds it at 10. The low count stands on the same step but
// stakes the first one, 1. The bad ladder keeps just 3 and 5, so one loss leads to 5; had true
// passed as a 1, the stake there would be 1.
TEST(BjBooks, StakeBySizing) {
  struct Case {
    const char* name;
    json cfg;
    std::vector<std::string> cards;  // counted before the stake
    std::vector<std::string> results;  // settled before the stake
    double want;
  } cases[] = {
      {"paroli of 3: base, 2x, 4x, then base", {{"sizing", "paroli"}, {"paroli_n", 3}}, {}, {"win", "win", "win"}, 1},
      {"paroli after one win", {{"sizing", "paroli"}, {"paroli_n", 3}}, {}, {"win"}, 2},
      {"paroli push keeps the run", {{"sizing", "paroli"}, {"paroli_n", 3}}, {}, {"win", "push"}, 2},
      {"paroli loss ends the run", {{"sizing", "paroli"}, {"paroli_n", 3}}, {}, {"win", "lose"}, 1},
      // decks 5, 16 low cards: true 16 / (5 - 16/52) = 3.41
      {"count sizing at true 3.4", {{"sizing", "count"}, {"base", 2}, {"decks", 5}, {"ramp", {{1, 1}, {2, 2}, {3, 4}, {4, 6}}}},
       std::vector<std::string>(16, "2S"), {}, 8},
      {"count sizing below the ramp", {{"sizing", "count"}, {"base", 2}, {"ramp", {{1, 1}, {2, 2}, {3, 4}, {4, 6}}}},
       std::vector<std::string>(8, "KS"), {}, 2},
      {"count raise held at the cap", {{"sizing", "ladder"}, {"ladder", {1, 2, 4, 8}}, {"cnt_on", true}, {"cnt_cap", 10},
        {"decks", 5}, {"ramp", {{3, 4}}}}, std::vector<std::string>(16, "2S"), {"lose", "lose"}, 10},
      {"low count stakes the first step", {{"sizing", "ladder"}, {"ladder", {1, 2, 4, 8}}, {"cnt_on", true},
        {"cnt_low_mode", "step1"}, {"cnt_low_tc", 0}}, {"KS", "KD", "KH", "KC"}, {"lose", "lose"}, 1},
      {"a cap never cuts an unraised stake", {{"sizing", "ladder"}, {"ladder", {20, 40}}, {"cnt_on", true}, {"cnt_cap", 10}},
       {}, {}, 20},
      {"a base that is no number takes 1", {{"base", "abc"}}, {}, {}, 1},
      {"a base of 0 takes 1", {{"base", 0}}, {}, {}, 1},
      {"bad ladder entries are dropped", {{"sizing", "ladder"}, {"ladder", {"x", -2, 3, true, 5}}}, {}, {"lose"}, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BjRig rig({}, c.cfg);
    rig.eng->_take_balance(1000);
    // Results are settled before the cards are counted, so the count acts on the measured stake
    // alone and not on the hands that lead up to it.
    for (const auto& r : c.results) play(*rig.eng, r);
    rig.eng->counter().add(c.cards);
    EXPECT_DOUBLE_EQ(rig.eng->next_bet(), c.want);
  }
}

// Two losses lead to step 3, whose stake would be 4. The two kings push the count below zero, so 1
// is staked instead, yet the loss still moves the step from 3 to 4.
TEST(BjBooks, LowCountKeepsTheLadderStepMoving) {
  BjRig rig({}, {{"sizing", "ladder"}, {"ladder", {1, 2, 4, 8}}, {"cnt_on", true}, {"cnt_low_mode", "step1"}});
  rig.eng->_take_balance(1000);
  stakes_of(*rig.eng, {"lose", "lose"});
  rig.eng->counter().add({"KS", "KD"});
  EXPECT_DOUBLE_EQ(play(*rig.eng, "lose"), 1);
  EXPECT_EQ(rig.eng->step(), 4);
}

TEST(BjBooks, LimitGoalsAndStops) {
  {
    BjRig rig({}, {{"tp_amt", 10}, {"tp_pct", 10}, {"limit_cap_auto", true}, {"limit_cap", 100}});
    rig.eng->_take_balance(250);
    play(*rig.eng, "push");
    // 10 percent of the 250 balance is 25. Neither the fixed amount of 10 nor 10 percent of the
    // limit_cap of 100 would give this figure.
    EXPECT_EQ(rig.eng->status()["tp_amt"], 25.0);
  }
  {
    // No limit fires before a balance is read.
    BjRig rig({}, {{"sl_amt", 5}, {"base", 10}});
    // This loss of 10 is already past the stop-loss of 5, and it must not stop the engine because
    // no balance has been taken yet. The same loss after the balance does.
    play(*rig.eng, "lose");
    EXPECT_FALSE(rig.eng->stop_requested());
    rig.eng->_take_balance(990);
    play(*rig.eng, "lose");
    EXPECT_TRUE(rig.eng->stop_requested());
    EXPECT_EQ(rig.events_of("limit_stop").at(0).vals["kind"], "sl");
  }
  {
    // Trailing: arm 5, give back 3; P&L 2, 6 (arms), 4, 3 (stops).
    BjRig rig({}, {{"tr_arm_amt", 5}, {"tr_back_amt", 3}});
    rig.eng->_take_balance(1000);
    // The nets are handed in directly instead of through play(), which would tie them to the
    // stake. At a P&L of 4 only 2 of the peak of 6 has been given back, so the stop must hold off
    // until the next loss makes it 3.
    for (double net : {2.0, 4.0, -2.0}) {
      rig.eng->_bet_stands("g", 1);
      rig.eng->_after_result(net > 0 ? "win" : "lose", net);
      EXPECT_FALSE(rig.eng->stop_requested()) << rig.eng->pnl();
    }
    EXPECT_EQ(rig.count("tr_armed"), 1);
    rig.eng->_bet_stands("g", 1);
    rig.eng->_after_result("lose", -1);
    EXPECT_TRUE(rig.eng->stop_requested());
    auto stop = rig.events_of("limit_stop").at(0).vals;
    EXPECT_EQ(stop["kind"], "tr");
    EXPECT_EQ(stop["peak"], 6.0);
    EXPECT_EQ(stop["now"], 3.0);
  }
  {
    BjRig rig({}, {{"max_hands", 3}});
    rig.eng->_take_balance(1000);
    // A side result does not count towards max_hands. If it did, the engine would stop after the
    // second win below instead of the third.
    rig.eng->queue_side({{"table", "Side"}, {"net", 1}, {"bet", 1}});
    rig.eng->_drain_side();
    play(*rig.eng, "win");
    play(*rig.eng, "win");
    EXPECT_FALSE(rig.eng->stop_requested());
    play(*rig.eng, "win");
    EXPECT_TRUE(rig.eng->stop_requested());
    EXPECT_EQ(rig.events_of("stop_max_hands").at(0).vals["n"], 3);
  }
}

TEST(BjBooks, TakeProfitRestartsOnceThenStops) {
  // A base of 10.5 makes a single win pass the goal of 10. The first hit uses up the one restart
  // allowed and sets the P&L back to 0, so the second hit stops the engine.
  BjRig rig({}, {{"tp_amt", 10}, {"tp_restart", true}, {"tp_restart_max", 1}, {"base", 10.5}});
  rig.eng->_take_balance(1000);
  play(*rig.eng, "win");
  EXPECT_FALSE(rig.eng->stop_requested());
  EXPECT_EQ(rig.count("tp_restart"), 1);
  EXPECT_DOUBLE_EQ(rig.eng->pnl(), 0);
  // The order of the last two events matters here: the restart is told first, then the limits that
  // hold after it.
  auto c = rig.codes();
  EXPECT_EQ(c[c.size() - 1], "limits");
  EXPECT_EQ(c[c.size() - 2], "tp_restart");
  play(*rig.eng, "win");
  EXPECT_TRUE(rig.eng->stop_requested());
  EXPECT_EQ(rig.events_of("limit_stop").at(0).vals["kind"], "tp");
}

TEST(BjBooks, RestartWaitEndsByCancelOrStop) {
  {
    // Take-profit switched off during the 10-minute wait: play goes on as it was.
    BjRig rig({}, {{"tp_amt", 10}, {"tp_restart", true}, {"tp_restart_max", 1}, {"tp_restart_wait", 10}, {"base", 11}});
    rig.eng->_take_balance(1000);
    // The wait happens inside play(), on this thread, and the script clock runs this action from
    // within one of its sleeps. It must therefore be set before the hand is played.
    rig.clock->at(120, [&] { rig.eng->cfg_set("tp_amt", 0); });
    play(*rig.eng, "win");
    EXPECT_EQ(rig.count("restart_wait"), 1);
    EXPECT_EQ(rig.count("restart_cancel"), 1);
    EXPECT_EQ(rig.count("tp_restart"), 0);
    EXPECT_DOUBLE_EQ(rig.eng->pnl(), 11);
    EXPECT_FALSE(rig.eng->stop_requested());
    // The wait would last 600 s. Ending before 130 shows that the change made at 120 s is noticed
    // within a short step of the wait, not at its end.
    EXPECT_LT(rig.clock->elapsed(), 130);
    // The restart was given back: a new limit hit may restart again.
    rig.eng->cfg_set("tp_amt", 10);
    play(*rig.eng, "win");
    EXPECT_EQ(rig.count("restart_wait"), 2);
  }
  {
    BjRig rig({}, {{"sl_amt", 5}, {"sl_restart", true}, {"sl_restart_max", 2}, {"sl_restart_wait", 3}, {"base", 6}});
    rig.eng->_take_balance(1000);
    rig.clock->at(60, [&] {
      EXPECT_EQ(rig.eng->status()["resume_kind"], "sl");
      // At 60 s of a 3-minute wait about 120 s remain; the looser bound of 100 leaves room for the
      // length of the engine's sleep steps.
      EXPECT_GT(rig.eng->status()["resume_left"].get<long long>(), 100);
      rig.eng->stop();
    });
    play(*rig.eng, "lose");
    EXPECT_EQ(rig.events_of("limit_stop").at(0).vals["kind"], "sl");
    // The stop ends the wait without a restart, although two were allowed, and the time left goes
    // back to 0.
    EXPECT_EQ(rig.count("sl_restart"), 0);
    EXPECT_EQ(rig.eng->status()["resume_left"], 0);
  }
}

// A change of the settings while nothing else moved (a push keeps the step,
// the count and the money) still shows in the next status.
TEST(BjBooks, StatusFollowsSettingsChangedBetweenHands) {
  BjRig rig({}, {{"sizing", "ladder"}, {"ladder", {1, 2, 4}}, {"tp_amt", 10}});
  rig.eng->_take_balance(1000);
  struct Case {
    const char* name;
    std::function<void()> change;
    std::vector<double> ladder;
    double tp;
  } cases[] = {
      {"as started", [] {}, {1, 2, 4}, 10},
      {"both at once", [&] { rig.eng->cfg_update({{"ladder", {5, 10}}, {"tp_amt", 30}}); }, {5, 10}, 30},
      {"one key", [&] { rig.eng->cfg_set("tp_amt", 0); }, {5, 10}, 0},
  };
  // The cases share one engine and build on each other: the last one changes just the take-profit
  // and still expects the ladder 5, 10 set by the case before it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    play(*rig.eng, "push");
    const json s = rig.eng->status();
    const auto step = s["step"].get<std::size_t>();
    // The index below is the step minus 1 in an unsigned type, so a step of 0 would wrap round to
    // a huge number.
    ASSERT_GE(step, 1u);
    // The ladder may have become shorter than the step reached, so a step past its end is read as
    // the last entry.
    EXPECT_DOUBLE_EQ(s["next_bet"].get<double>(), c.ladder.at(std::min(step, c.ladder.size()) - 1));
    EXPECT_DOUBLE_EQ(s["tp_amt"].get<double>(), c.tp);
  }
}

// A brings the P&L to -3 and B to -6, past the stop-loss of 5. D was queued before the stop and is
// booked after it, giving -3 - 3 + 2 = -4 over three hands, with a single stop event.
TEST(BjBooks, SideResultsTakenBeforeALimitStopAreAllBooked) {
  BjRig rig({}, {{"sl_amt", 5}});
  rig.eng->_take_balance(1000);
  rig.eng->queue_side({{"table", "A"}, {"net", -3}, {"bet", 3}});
  rig.eng->queue_side({{"table", "B"}, {"net", -3}, {"bet", 3}});  // the stop-loss fires here
  rig.eng->queue_side({{"table", "C"}, {"net", "oops"}, {"bet", 3}});  // unreadable: dropped
  rig.eng->queue_side({{"table", "D"}, {"net", 2}, {"bet", 2}});
  rig.eng->_drain_side();
  EXPECT_TRUE(rig.eng->stop_requested());
  auto s = rig.eng->status();
  EXPECT_EQ(s["side_hands"], 3);
  EXPECT_EQ(s["side_pnl"], -4.0);
  EXPECT_EQ(s["played"], 0);
  EXPECT_EQ(rig.recs().size(), 3u);
  EXPECT_EQ(rig.recs()[0]["step"], 0);
  EXPECT_EQ(rig.count("limit_stop"), 1);
}

TEST(BjBooks, JournalAndRecordsHaveTheirExactForm) {
  BjRig rig({}, {{"base", 10}});
  rig.eng->_take_balance(1000);
  // The table name holds a comma and quotes, so the row must wrap the field in quotes and double
  // the inner ones. The true count of 1.26 is written as 1.3.
  rig.eng->queue_side({{"table", "Side, \"A\""}, {"net", 2.5}, {"bet", 5}, {"tc", 1.26}});
  rig.eng->_drain_side();
  play(*rig.eng, "win", "G7");
  play(*rig.eng, "bj", "G8");
  auto text = rig.journal();
  // Rows end in CR LF, so splitting at the line feed leaves a "\r" on each row and an empty piece
  // after the last.
  auto lines = core::split(text, '\n');
  ASSERT_EQ(lines.size(), 5u);  // header, side, two hands, the empty rest
  EXPECT_EQ(lines[0], "time,kind,table,round,bet,result,net,pnl,balance,dealer,hand,decision,running,true,mark,note\r");
  auto after_time = [](const std::string& l) { return l.substr(l.find(',') + 1); };
  EXPECT_EQ(after_time(lines[1]), "min,\"Side, \"\"A\"\"\",,5.0,win,2.5,2.5,1000.0,,,,,1.3,,\r");
  // The page names no table here: the lobby's name stands in for it.
  EXPECT_EQ(after_time(lines[2]), "inf,Table One,G7,10.0,win,10.0,12.5,1000.0,,,,0,0.0,,\r");
  // The seventh field is the running P&L, side result included: 2.5, then 12.5, then 27.5. The
  // balance stays at 1000 because no new one is taken between the hands.
  EXPECT_EQ(after_time(lines[3]), "inf,Table One,G8,10.0,bj,15.0,27.5,1000.0,,,,0,0.0,,\r");
  EXPECT_EQ(lines[1].size() - after_time(lines[1]).size(), 20u);  // "YYYY-mm-dd HH:MM:SS,"
  auto recs = rig.recs();
  ASSERT_EQ(recs.size(), 3u);
  // The time stamp is copied from the record itself, since it cannot be known beforehand; the
  // other fields are compared with fixed values. The side result took number 1, so this hand is
  // number 2.
  json want = {{"sess", "abcdef012345"}, {"seq", 2}, {"ts", recs[1]["ts"]}, {"room", "Table One"},
               {"step", 1}, {"side", "BJ"}, {"amt", 10.0}, {"tie", 0.0}, {"res", "win"}, {"pnl", 10.0},
               {"cum", 12.5}, {"bal", 1000.0}, {"cur", "$"}, {"pick", 0}, {"game", "blackjack"}};
  EXPECT_EQ(recs[1], want);
  EXPECT_EQ(recs[0]["seq"], 1);
  EXPECT_EQ(recs[0]["step"], 0);
}

TEST(BjBooks, DryModeAndFailingWritersNeverLoseTheHand) {
  {
    BjRig rig({}, {{"base", 10}});
    // A dry run writes neither journal nor records but still keeps the money: 10 from the hand and
    // 1 from the side result make 11.
    rig.eng->set_dry_for_test(true);
    rig.eng->_take_balance(1000);
    play(*rig.eng, "win");
    rig.eng->queue_side({{"table", "A"}, {"net", 1}, {"bet", 1}});
    rig.eng->_drain_side();
    EXPECT_EQ(rig.journal(), "");
    EXPECT_TRUE(rig.recs().empty());
    EXPECT_EQ(rig.eng->status()["pnl"], 11.0);
  }
  {
    BjRig rig({}, {{"base", 10}});
    // The data folder is a file: no journal can be written.
    rig.base.dir().write("data", "not a folder");
    // The sink throws on each record while the journal cannot be written either. Both hands must
    // still be settled and counted, and their 10 won and 10 lost cancel out.
    rig.eng->set_bet_sink([](const json&) -> bool { throw std::runtime_error("sink down"); });
    rig.eng->_take_balance(1000);
    play(*rig.eng, "win");
    play(*rig.eng, "lose");
    auto s = rig.eng->status();
    EXPECT_EQ(s["played"], 2);
    EXPECT_EQ(s["wins"], 1);
    EXPECT_EQ(s["pnl"], 0.0);
    EXPECT_EQ(rig.count("hand_done"), 2);
  }
}

TEST(BjBooks, EventListKeepsTheNewestAndLogsAllButThreeCodes) {
  BjRig rig({}, {});
  for (int i = 0; i < 601; ++i) rig.eng->_say("resume");
  EXPECT_EQ(rig.eng->events().size(), 401u);
  // The total goes on counting events that the list has already dropped.
  EXPECT_EQ(rig.eng->event_total(), 601);
  rig.eng->_say("hand_done", {{"res", "win"}});
  rig.eng->_say("bet_fail", {{"why", std::string(300, 'x')}});
  auto lines = rig.casino->log_lines();
  // The 601 "resume" lines and the "bet_fail" line make 602; "hand_done" is among the codes kept
  // out of the log.
  EXPECT_EQ(lines.size(), 602u);
  EXPECT_EQ(lines[0], "[ev] resume");
  // The detail is cut at 160 characters, the four of "why=" included, which leaves 156 of the 300.
  EXPECT_EQ(lines.back(), "[ev] bet_fail why=" + std::string(156, 'x'));
  EXPECT_EQ(rig.eng->status()["events"].size(), 60u);
}

// status() converts only the events added since the last read: whatever came
// between two reads, it shows the newest sixty, in order.
TEST(BjBooks, StatusShowsTheNewestSixtyEventsHoweverManyCameBetweenReads) {
  BjRig rig({}, {});
  int n = 0;
  // The batches cover no new events, a list still short of sixty (59 after the 55), exactly sixty,
  // one more than sixty, and far more. The running number makes each event distinct, so a skipped,
  // repeated or misplaced one shows up.
  for (int batch : {0, 3, 1, 0, 55, 60, 61, 250, 2}) {
    SCOPED_TRACE(batch);
    for (int i = 0; i < batch; ++i) rig.eng->_say("resume", {{"n", n++}});
    auto s = rig.eng->status();
    auto want = rig.eng->events(60);
    ASSERT_EQ(s["events"].size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(s["events"][i], want[i].to_json()) << i;
    EXPECT_EQ(s["event_total"], rig.eng->event_total());
  }
}

}  // namespace brisquel::testing
