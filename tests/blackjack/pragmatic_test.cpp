// The Pragmatic path on the fake provider: the idle rule and moves, seats
// taken with the bet, the table's symbol and shoe id, recoveries off-screen
// and on a dead page, and the dry mode that presses nothing.

#include <gtest/gtest.h>

#include "bj_fixture.h"
#include "blackjack/bj_engine.h"

namespace brisquel::testing {

using nlohmann::json;

namespace {

FakeBjOptions pp(std::string kind) {
  FakeBjOptions o;
  o.pp = true;
  o.kind = kind;
  o.bet_window = 10;
  o.result = 2;
  o.round_prefix = "P";
  o.tables = {{"2001", "Speed 1", 0, 7, {}, true}, {"2002", "Speed 2", 0, 7, {}, true}, {"2003", "Speed 3", 0, 7, {}, true}};
  return o;
}

}  // namespace

TEST(BjPragmatic, WindowsWithoutABetMoveTheEngineOn) {
  struct Case {
    const char* kind;
    std::optional<int> idle_limit;
    const char* moved_in;  // the round open when the move comes
  } cases[] = {{"seat", 2, "P2"}, {"inf", std::nullopt, "P9"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    auto o = pp(c.kind);
    o.idle_limit = c.idle_limit;
    BjRig rig(o, {}, /*armed=*/false);
    rig.run(200);
    auto moves = presses_of(*rig.casino, "move");
    ASSERT_FALSE(moves.empty());
    EXPECT_EQ(moves[0].round, c.moved_in);
    EXPECT_EQ(moves[0].arg, "2002");
    EXPECT_GE(rig.count("room_move"), 1);
    auto lines = rig.casino->log_lines();
    EXPECT_NE(std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("방 옮김 (idle)", 0) == 0; }),
              lines.end());
  }
}

TEST(BjPragmatic, ABetInTheWindowKeepsTheIdleCountAtZero) {
  auto o = pp("seat");
  o.idle_limit = 2;
  BjRig rig(o, {{"max_hands", 5}});
  rig.run(300);
  EXPECT_EQ(rig.casino->count("move"), 0);
  EXPECT_EQ(rig.eng->status()["played"], 5);
  EXPECT_EQ(rig.count("seated"), 1);  // the seat came with the first bet
  EXPECT_EQ(rig.casino->count("sit"), 0);
}

TEST(BjPragmatic, AFullTableIsWaitedOnWhileTimeIsLeftThenLeftAndMovesAreFiveSecondsApart) {
  auto o = pp("seat");
  for (auto& t : o.tables) t.occupied = {1, 2, 3, 4, 5, 6, 7};
  BjRig rig(o, {});
  rig.run(40);
  auto moves = presses_of(*rig.casino, "move");
  ASSERT_GE(moves.size(), 2u);
  // The first window opened at 0 s and lasts 10 s: no move while more than
  // 3 s are left.
  EXPECT_GE(moves[0].t - 1000, 7.0);
  EXPECT_LT(moves[0].t - 1000, 8.0);
  for (std::size_t i = 1; i < moves.size(); ++i) EXPECT_GE(moves[i].t - moves[i - 1].t, 5.0);
  EXPECT_GE(rig.count("room_full_wait"), 2);
}

TEST(BjPragmatic, TheTableIdFollowsTheSymbolTheTableShows) {
  auto o = pp("inf");
  o.tables.push_back({"2999", "Dear", 5, 7, {}, true});
  BjRig rig(o, {{"max_hands", 3}});
  rig.clock->at(15, [&] { rig.casino->set_symbol("2999"); });
  rig.run(300);
  ASSERT_EQ(rig.count("room_min_over"), 1);  // the minimum of the adopted table
  EXPECT_EQ(rig.count("stop_min_over"), 0);   // on Pragmatic: a move, never a halt
  EXPECT_GE(rig.casino->count("move"), 1);
}

TEST(BjPragmatic, ANewShoeIdResetsTheCount) {
  BjRig rig(pp("inf"), {{"max_hands", 4}});
  rig.clock->at(25, [&] { rig.casino->set_shoe_id("shoe2"); });
  rig.run(300);
  EXPECT_EQ(rig.count("shuffle"), 1);
}

TEST(BjPragmatic, OffScreenRecoveriesAndReentries) {
  {
    // Signed out and every recovery fails: recoveries at passes 1, 5 and 9.
    BjRig rig(pp("seat"), {});
    rig.casino->set_screen(false);
    rig.casino->set_signed_out(true);
    rig.casino->set_recover_ok(false);
    rig.run(300);
    auto recs = presses_of(*rig.casino, "recover");
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_NEAR(recs[1].t - recs[0].t, 4 * 0.6, 0.01);
    EXPECT_NEAR(recs[2].t - recs[1].t, 4 * 0.6, 0.01);
    EXPECT_EQ(rig.count("stop_lost"), 1);
  }
  {
    // Merely off the room: a fresh entry every 15th pass, "lost" at the 301st.
    BjRig rig(pp("seat"), {});
    rig.casino->set_screen(false);
    rig.casino->set_reenter_ok(false);
    rig.run(1000);
    EXPECT_EQ(rig.casino->count("enter"), 20);
    EXPECT_EQ(rig.count("room_reenter"), 20);
    EXPECT_EQ(rig.count("no_room_fit"), 1);
    EXPECT_EQ(rig.count("no_screen"), 2);
    EXPECT_EQ(rig.count("stop_lost"), 1);
    EXPECT_NEAR(rig.clock->elapsed(), 301 * 0.6, 1);
  }
  {
    BjRig rig(pp("seat"), {{"max_hands", 1}});
    rig.casino->set_screen(false);
    rig.run(300);
    EXPECT_EQ(rig.casino->count("enter"), 1);  // the 15th pass finds the table
    EXPECT_EQ(rig.eng->status()["played"], 1);
  }
}

TEST(BjPragmatic, ADeadPageThatCannotBeRecoveredStopsAfterThreeTries) {
  BjRig rig(pp("inf"), {});
  rig.casino->set_dead(true);
  rig.casino->set_recover_ok(false);
  rig.run(300);
  auto recs = presses_of(*rig.casino, "recover");
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_GE(recs[1].t - recs[0].t, 3.0);
  EXPECT_EQ(rig.count("stop_lost"), 1);
}

TEST(BjPragmatic, TheRunKindsOwnTableIdComesFirst) {
  struct Case {
    const char* kind;
    json cfg;
    const char* table;
  } cases[] = {
      {"inf", {{"table_id", "3001"}, {"pp_table_id", "2001"}}, "3001"},
      {"inf", {{"table_id", ""}, {"pp_table_id", "2001"}}, ""},  // never the seven-seat id on ONE
      {"seat", {{"table_id", ""}, {"pp_table_id", "2001"}}, "2001"},
      {"seat", {{"table_id", "abc"}, {"pp_table_id", "x"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cfg.dump());
    json cfg = c.cfg;
    cfg["max_hands"] = 1;
    BjRig rig(pp(c.kind), cfg);
    rig.run(60);
    EXPECT_EQ(rig.events_of("engine_start").at(0).vals["id"], c.table);
  }
}

TEST(BjPragmatic, AnInformationPopupIsDismissedOncePerGameBeforeTheBet) {
  auto o = pp("inf");
  o.popup = true;
  BjRig rig(o, {{"max_hands", 2}});
  rig.run(300);
  auto presses = rig.casino->presses();
  ASSERT_GE(presses.size(), 2u);
  EXPECT_EQ(presses[0].op, "popup");
  EXPECT_EQ(presses[1].op, "bet");
  EXPECT_EQ(rig.casino->count("popup"), 1);
}

TEST(BjPragmatic, DryModePlaysThroughWithoutPressingOrBooking) {
  auto o = pp("inf");
  o.dry = true;
  BjRig rig(o, {{"max_hands", 6}});
  rig.run(400);
  EXPECT_TRUE(rig.casino->presses().empty());
  EXPECT_EQ(rig.journal(), "");
  EXPECT_TRUE(rig.recs().empty());
  auto s = rig.eng->status();
  EXPECT_EQ(s["played"], 6);
  EXPECT_DOUBLE_EQ(rig.casino->balance(), 1000);
  // The P&L follows the result texts.
  double pnl = 0;
  for (const auto& e : rig.events_of("hand_done")) pnl += e.vals["net"].get<double>();
  EXPECT_DOUBLE_EQ(s["pnl"].get<double>(), pnl);
  auto lines = rig.casino->log_lines();
  EXPECT_EQ(lines.at(0), "DRY 엔진 시작 — 누르지 않고 남의 자리를 빌려 흐름만 본다");
}

}  // namespace brisquel::testing
