// One hand, room selection, limits, restarts, schedule and hunt mode, each
// driven on the test thread against the fake casino under the fake clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <set>
#include <functional>
#include <utility>

#include "core/config.h"
#include "core/failed_windows.h"
#include "core/fileio.h"
#include "core/text.h"
#include "engine_fixture.h"
#include "support/env.h"
#include "support/journal_rows.h"

using namespace brisquel;
using namespace brisquel::engine;
using namespace brisquel::engine::testing;
using brisquel::testing::FakeCasino;
using brisquel::testing::journal_rows;

namespace {

// Always bets Banker, 100 a hand.
json banker_cfg(const json& over = json::object()) {
  json c = {{"bet_mode", "always"},
            {"patterns", json::array({{{"kind", "seat"}, {"seat", {"Banker"}}}})},
            {"bet_base", 100.0},
            {"martin_steps", 4}};
  for (auto it = over.begin(); it != over.end(); ++it) c[it.key()] = it.value();
  return c;
}

// The room and the reason text of a room choice.
std::pair<std::optional<std::string>, std::string> said(const RoomPick& p) { return {p.room, p.why}; }

bool has(const std::vector<std::string>& v, const std::string& x) { return std::find(v.begin(), v.end(), x) != v.end(); }

std::tm at(int h, int m) {
  std::tm tm{};
  tm.tm_year = 126;
  tm.tm_mon = 11;
  tm.tm_mday = 14;
  tm.tm_hour = h;
  tm.tm_min = m;
  return tm;
}

}  // namespace

class Round : public EngineTest {
 protected:
  std::unique_ptr<EngineProbe> seated(const json& over = json::object(), const std::string& road = "PBPBPB") {
    auto e = make(banker_cfg(over));
    seat("T1", road);
    e->room.set("T1");
    e->_we_left = false;
    return e;
  }
  void set(std::function<void(FakeCasino&)> f) {
    casino->with([&](FakeCasino& c) {
      f(c);
      return 0;
    });
  }
  // A new journal and casino, seated at T1 with 1000 and a Player hand to
  // come; `more` sets the case's own casino fields.
  std::unique_ptr<EngineProbe> fresh_player_hand(const std::function<void(FakeCasino&)>& more) {
    std::filesystem::remove(config::data_path("bets.csv"));
    std::filesystem::remove(config::data_path("chips.log"));
    casino = std::make_shared<FakeCasino>(clk);
    casino->install();
    auto e = seated();
    set([&](FakeCasino& fc) {
      fc.balance = 1000;
      fc.tables["T1"].script = "P";
      more(fc);
    });
    return e;
  }
};

TEST_F(Round, TheRoadDecidesAndTheHandIsJournaledOnce) {
  auto e = seated();
  set([](FakeCasino& c) {
    c.balance = 1000;
    c.tables["T1"].script = "P";
  });
  EXPECT_TRUE(e->_one_round());
  auto cs = codes(*e);
  EXPECT_TRUE(has(cs, "start_cap"));
  EXPECT_TRUE(has(cs, "bet"));
  EXPECT_TRUE(has(cs, "lose"));
  EXPECT_EQ(last_vals(*e, "bet")["why"], "#seat|1|1");
  EXPECT_EQ(e->step, 2);
  EXPECT_DOUBLE_EQ(e->pnl, -100);
  auto rows = journal_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].find(",T1,1,Banker,100.0,0,P,-100.0,-100.0,"), std::string::npos) << rows[0];
  ASSERT_EQ(casino->ledger.size(), 1u);
  EXPECT_EQ(casino->ledger[0].change, -100);
}

// Stop asked while the stake stands: the result is waited for and the hand
// booked; the run then ends. Stop asked before the placement: nothing is placed.
TEST_F(Round, AStopWhileTheStakeStandsWaitsForItsResult) {
  for (const bool before : {false, true}) {
    SCOPED_TRACE(before ? "Stop before the placement" : "Stop once the stake stands");
    std::unique_ptr<EngineProbe> e;
    e = fresh_player_hand([&](FakeCasino& fc) {
      if (!before) fc.on_placed = [&] { e->stop(); };
    });
    if (before) e->stop();
    e->_one_round();
    EXPECT_FALSE(e->finishing());
    const int placed = casino->calls["place_bet"];
    e->_one_round();  // the run has ended: a further round places nothing
    EXPECT_EQ(casino->calls["place_bet"], placed);
    if (before) {
      EXPECT_EQ(casino->calls["place_bet"], 0);
      EXPECT_TRUE(journal_rows().empty());
      continue;
    }
    EXPECT_EQ(casino->calls["place_bet"], 1);
    ASSERT_EQ(casino->ledger.size(), 1u);
    auto rows = journal_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows[0].find(",T1,1,Banker,100.0,0,P,-100.0,-100.0,"), std::string::npos) << rows[0];
    EXPECT_DOUBLE_EQ(e->pnl, casino->ledger[0].change);
  }
}

// A new plan handed to a running engine while a stake stands: the cycle
// under way is bet on the ladder it began with, the new one from the first
// stake of the next cycle, and the run log says from which bet. A plan put
// back before the cycle ends changes nothing.
class RecordsLastCorners : public Round {};

TEST_F(RecordsLastCorners, ALadderSavedMidCycleHoldsFromTheNextCycle) {
  const json old_plan = {{"bet_method", "fixed"}, {"fixed_amounts", {1000, 2000, 4000}}, {"martin_steps", 3}};
  const json new_plan = {{"bet_method", "fixed"}, {"fixed_amounts", {5000, 10000, 20000}}, {"martin_steps", 3}};
  struct Case {
    const char* name;
    std::vector<json> offers;     // handed over while the first stake stands, in order
    std::vector<double> stakes;   // the four bets the table took
    std::optional<long long> from;  // the bet the log names for the new plan
  } cases[] = {
      {"saved while the step-1 stake stands", {new_plan}, {1000, 2000, 4000, 5000}, 4},
      {"saved, then put back", {new_plan, old_plan}, {1000, 2000, 4000, 1000}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(config::data_path("bets.csv"));
    casino = std::make_shared<FakeCasino>(clk);
    casino->install();
    auto e = seated(old_plan);
    bool offered = false;
    set([&](FakeCasino& fc) {
      fc.balance = 100000;
      fc.tables["T1"].script = "PPPP";  // Banker loses the cycle's three steps, then once more
      fc.on_placed = [&] {
        if (std::exchange(offered, true)) return;
        for (const auto& plan : c.offers) e->offer_plan(plan);
      };
    });
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(e->_one_round());
    std::vector<double> stakes;
    for (const auto& bet : casino->ledger) stakes.push_back(bet.amount);
    EXPECT_EQ(stakes, c.stakes);
    const auto cs = codes(*e);
    EXPECT_EQ(std::count(cs.begin(), cs.end(), "plan_held"), 1);
    const json said = last_vals(*e, "plan_new");
    if (!c.from) {
      EXPECT_TRUE(said.is_null()) << said;
      continue;
    }
    ASSERT_TRUE(said.is_object());
    EXPECT_EQ(said["hand"], *c.from);
    EXPECT_EQ(said["amount"], 5000.0);
    EXPECT_EQ(e->cfg_get("fixed_amounts"), new_plan["fixed_amounts"]);
  }
}

// A placement that reports no money while its stake stands on the spot: once
// the window has closed the room shows it, and the hand is booked on it.
// Only a spot that holds nothing makes the hand no bet.
TEST_F(Round, MoneyStandingOnTheSpotIsABetWhateverThePlacementSaid) {
  struct Case {
    const char* name;
    bool stands;        // the stake reached the table
    const char* code;   // the event that tells the hand
    std::size_t rows;   // journal rows
  } cases[] = {
      {"reported 0, 100 stands", true, "lose", 1},
      {"reported 0, nothing stands", false, "bet_zero", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = fresh_player_hand([&](FakeCasino& fc) {
      fc.misreport = 0.0;
      fc.misreport_stands = c.stands;
    });
    EXPECT_TRUE(e->_one_round());
    EXPECT_TRUE(has(codes(*e), c.code));
    auto rows = journal_rows();
    ASSERT_EQ(rows.size(), c.rows);
    const std::string log = core::read_file(config::data_path("chips.log")).value_or("");
    // One placement per window: nothing is pressed again while chips may stand.
    EXPECT_EQ(casino->calls["place_bet"], 1);
    if (c.stands) {
      EXPECT_EQ(last_vals(*e, "bet")["amount"], 100.0);
      EXPECT_NE(rows[0].find(",T1,1,Banker,100.0,0,P,-100.0,"), std::string::npos) << rows[0];
      ASSERT_EQ(casino->ledger.size(), 1u);
      EXPECT_EQ(casino->ledger[0].amount, 100);
      EXPECT_EQ(e->step, 2);
      EXPECT_NE(log.find("── 배팅 결과 0 이지만 마감 후 Banker 자리에 100 → 그 금액으로 기록"), std::string::npos) << log;
    } else {
      EXPECT_EQ(e->count, 0);
      EXPECT_EQ(e->step, 1);
      EXPECT_TRUE(casino->ledger.empty());
      EXPECT_EQ(log.find("자리에"), std::string::npos) << log;
    }
  }
}

// A stake the placement had to cut (its chips ran out) is booked as what was
// placed and said as cut in the run log, right after the bet it cut.
TEST_F(Round, AStakeCutByThePlacementIsSaidAsCut) {
  auto e = fresh_player_hand([](FakeCasino& fc) { fc.cut_to = 40.0; });
  EXPECT_TRUE(e->_one_round());
  EXPECT_EQ(last_vals(*e, "bet")["amount"], 40.0);
  const json cut = last_vals(*e, "bet_cut");
  EXPECT_EQ(cut["placed"], 40.0);
  EXPECT_EQ(cut["meant"], 100.0);
  const auto seen = codes(*e);
  const auto bet = std::find(seen.begin(), seen.end(), "bet");
  ASSERT_NE(bet, seen.end());
  ASSERT_NE(bet + 1, seen.end());
  EXPECT_EQ(*(bet + 1), "bet_cut");
  ASSERT_EQ(casino->ledger.size(), 1u);
  EXPECT_EQ(casino->ledger[0].amount, 40);
}

// A placement that gave up on a chip it pressed: the chip may land later.
// Nothing is pressed again in that window, and what lands is the bet.
TEST_F(Round, UnseenChipIsNeverPressedTwiceAndWhatLandsIsBooked) {
  struct Case {
    const char* name;
    bool lands;
  } cases[] = {{"lands 3 s after the answer", true}, {"never lands", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = fresh_player_hand([&](FakeCasino& fc) {
      fc.unseen = 3.0;
      fc.misreport_stands = c.lands;
    });
    EXPECT_TRUE(e->_one_round());
    EXPECT_EQ(casino->calls["place_bet"], 1);
    auto rows = journal_rows();
    if (c.lands) {
      EXPECT_EQ(last_vals(*e, "bet")["amount"], 100.0);
      EXPECT_TRUE(has(codes(*e), "lose"));
      EXPECT_FALSE(has(codes(*e), "bet_fail"));
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_NE(rows[0].find(",T1,1,Banker,100.0,0,P,-100.0,"), std::string::npos) << rows[0];
      ASSERT_EQ(casino->ledger.size(), 1u);
      EXPECT_EQ(casino->ledger[0].amount, 100);
      EXPECT_EQ(e->count, 1);
      EXPECT_EQ(e->step, 2);
    } else {
      // The engine came back only once the window had shut: no second press in it.
      EXPECT_FALSE(casino->with([](FakeCasino& fc) { return fc.window_open(fc.tables.at("T1")); }));
      EXPECT_TRUE(has(codes(*e), "bet_fail"));
      EXPECT_EQ(e->count, 0);
      EXPECT_TRUE(rows.empty());
      EXPECT_TRUE(casino->ledger.empty());
    }
  }
}

// Windows one after another that take no bet (a page that does not answer
// refuses or loses every stake) are told once and shown as such in place of
// "running", until a bet goes in again.
TEST_F(Round, WindowAfterWindowWithoutABetIsToldUntilABetGoesIn) {
  auto e = fresh_player_hand([&](FakeCasino& fc) {
    for (int i = 0; i < core::FailedWindows::TELL_AT; ++i) fc.refusals.push_back("칸에 칩이 안 보입니다 (확인 필요)");
  });
  auto told = [&](const char* code) {
    const auto cs = codes(*e);
    return std::count(cs.begin(), cs.end(), std::string(code));
  };
  for (int i = 1; i <= core::FailedWindows::TELL_AT; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(e->_one_round());
    EXPECT_EQ(e->status()["bets_failing"], i == core::FailedWindows::TELL_AT);
    EXPECT_EQ(told("bets_failing"), i == core::FailedWindows::TELL_AT ? 1 : 0);
  }
  EXPECT_EQ(last_vals(*e, "bets_failing")["n"], core::FailedWindows::TELL_AT);
  EXPECT_TRUE(e->_one_round());  // the stake goes in
  EXPECT_TRUE(has(codes(*e), "bet"));
  EXPECT_EQ(e->status()["bets_failing"], false);
  EXPECT_EQ(told("bets_back"), 1);
  EXPECT_EQ(told("bets_failing"), 1);
}

// Balance 1000 before a Banker bet of 100, and the road never shows the hand.
TEST_F(Round, WithoutARoadResultTheBalanceDecidesOnlyClearCases) {
  struct Case {
    double after;
    const char* res;  // "" = no result
    long long step;
  } cases[] = {{905, "P", 2}, {1095, "B", 1}, {1050, "", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after);
    std::filesystem::remove(config::data_path("bets.csv"));
    auto e = seated();
    set([&](FakeCasino& fc) {
      fc.balance = 1000;
      fc.tables["T1"].freeze_road = true;
      fc.tables["T1"].frozen = fc.tables["T1"].road;
      fc.next_settle_balance = c.after;
    });
    e->_res_six = true;  // an earlier hand's Banker six
    EXPECT_TRUE(e->_one_round());
    EXPECT_FALSE(e->_res_six);
    auto rows = journal_rows();
    EXPECT_EQ(e->step, c.step);
    EXPECT_EQ(e->count, 1);
    if (*c.res) {
      EXPECT_TRUE(has(codes(*e), "res_by_bal"));
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_NE(rows[0].find(std::string(",") + c.res + ","), std::string::npos) << rows[0];
    } else {
      // The stake stood: it is written down as unsettled, with no money change.
      EXPECT_TRUE(has(codes(*e), "unsettled"));
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_NE(rows[0].find(",unsettled,,"), std::string::npos) << rows[0];
      EXPECT_FALSE(e->_bal_before);
      EXPECT_FALSE(e->_last_total_bet);
    }
  }
}

// Where a hand leaves the table, whether it rejects it and whether it parks.
TEST_F(Round, WhereAHandLeavesTheTable) {
  struct Case {
    const char* name;
    std::function<void(FakeCasino&, Engine&)> setup;
    const char* code;
    bool go_on;
    bool rejected;
    bool parked;     // a full return to the lobby through the room side
    bool remembered; // counted among the recent rooms
  } cases[] = {
      {"reads fail", [](FakeCasino& c, Engine&) { c.state_errors = 4; }, "room_lost", true, true, false, false},
      {"no window", [](FakeCasino& c, Engine&) { c.tables["T1"].dealing = false; }, "no_window", true, false, true, true},
      {"currency", [](FakeCasino& c, Engine& e) { c.balance = 6000; e.balance.set(1000.0); }, "cur_flip", true, false, true, true},
      {"minimum bet", [](FakeCasino& c, Engine&) { c.tables["T1"].min_bet = 200; }, "change_room", true, false, true, false},
      {"page left", [](FakeCasino& c, Engine&) { c.seated.reset(); }, "left_room", false, false, false, false},
      {"lobby after the bet",
       [](FakeCasino& c, Engine&) {
         c.tables["T1"].freeze_road = true;
         c.tables["T1"].frozen = c.tables["T1"].road;
         c.kick_after_bet = true;
         c.balance = 1000;
         c.next_settle_balance = 1050;
       },
       "left_room_rescan", true, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    casino = std::make_shared<FakeCasino>(clk);
    casino->install();
    auto e = seated();
    set([&](FakeCasino& fc) {
      fc.calls.clear();
      c.setup(fc, *e);
    });
    EXPECT_EQ(e->_one_round(), c.go_on);
    EXPECT_TRUE(has(codes(*e), c.code));
    EXPECT_FALSE(e->room.get());
    EXPECT_EQ(e->_room_rejected.count("T1") == 1, c.rejected);
    EXPECT_EQ(casino->calls["leave"] > 0, c.parked);
    EXPECT_EQ(has(e->_recent_rooms, "T1"), c.remembered);
    EXPECT_FALSE(e->_bead_len);
  }
}

TEST_F(Round, ARoadShorterByFourIsANewShoe) {
  for (int len : {57, 56}) {
    std::string road;
    for (int i = 0; i < len; ++i) road += i % 2 ? "P" : "B";
    auto e = make({{"shoe_end", "continue"}});  // no method: the hand ends after the shoe test
    seat("T" + std::to_string(len), road);
    e->room.set("T" + std::to_string(len));
    e->_bead_len = 60;
    EXPECT_TRUE(e->_one_round());
    EXPECT_EQ(has(codes(*e), "shoe_end"), len == 56) << len;
    EXPECT_EQ(e->shoes, len == 56 ? 1 : 0);
    EXPECT_EQ(e->_bead_len, static_cast<std::size_t>(len));
  }
}

TEST_F(Round, ShoeEndSettings) {
  std::string road(40, 'B');
  {
    auto e = make({{"shoe_end", "stop"}});
    seat("S", road);
    e->room.set("S");
    e->_bead_len = 70;
    EXPECT_FALSE(e->_one_round());
    EXPECT_TRUE(has(codes(*e), "shoe_stop"));
  }
  auto e = make({{"shoe_end", "move"}});
  seat("M", road);
  e->room.set("M");
  e->_bead_len = 70;
  e->step = 3;
  EXPECT_TRUE(e->_one_round());
  EXPECT_TRUE(has(codes(*e), "shoe_move"));
  EXPECT_FALSE(e->room.get());
  EXPECT_EQ(e->step, 1);
  EXPECT_FALSE(casino->seated);
}

// ---------------------------------------------------------------- rooms

class Rooms : public Round {};

TEST_F(Rooms, BoardPickFixedRoomAndRejection) {
  auto e = make({{"bet_mode", "always"}, {"room_mode", "fixed"}, {"sel_room", "Fixed"}});
  casino->add_table("A", "PBPBPBPB");
  e->set_user_room("Board");
  EXPECT_EQ(said(e->_pick_room()), std::make_pair(std::optional<std::string>("Board"), std::string("user")));
  e->_room_rejected["Board"] = clk->now() - 30;
  EXPECT_EQ(said(e->_pick_room()), std::make_pair(std::optional<std::string>("Fixed"), std::string("fixed")));
  EXPECT_FALSE(e->user_room());
  e->set_user_room("Board");
  e->_room_rejected["Board"] = clk->now() - 100;
  EXPECT_EQ(e->_pick_room().why, "user");
  // "fixed" without a room scans as the automatic mode does.
  e->set_user_room(std::nullopt);
  e->cfg_set("sel_room", nullptr);
  const auto auto_pick = e->_pick_room();
  EXPECT_EQ(said(auto_pick), std::make_pair(std::optional<std::string>("A"), std::string("6매 8개")));
  EXPECT_EQ(auto_pick.rc.code, "road_len");
  EXPECT_EQ(auto_pick.rc.vals["n"], 8);
}

TEST_F(Rooms, MinimumBetRoadLengthAndRecentRooms) {
  auto e = make({{"bet_mode", "always"}, {"bet_method", "fixed"}, {"fixed_amounts", {5, 10, 20}}, {"min_box", 20}});
  casino->add_table("One", std::string(30, 'P')).min_bet = 1;
  casino->add_table("Five", std::string(30, 'B')).min_bet = 5;
  casino->add_table("Ten", std::string(30, 'P')).min_bet = 10;
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) seen.insert(e->_pick_room().room.value_or(""));
  EXPECT_EQ(seen, (std::set<std::string>{"One", "Five"}));
  auto mb = last_vals(*e, "minbet_few");
  EXPECT_EQ(mb["n"], 2);
  EXPECT_EQ(mb["all"], 3);
  EXPECT_EQ(mb["amt"], "5");
  // The room just left is skipped while others remain.
  e->_recent_rooms = {"One"};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(e->_pick_room().room, "Five");
  // Every road shorter than min_box.
  e->cfg_set("min_box", 40);
  const auto none = e->_pick_room();
  EXPECT_EQ(said(none), std::make_pair(std::optional<std::string>(), std::string("6매가 40개 이상인 방이 없습니다")));
  EXPECT_EQ(none.rc.code, "no_road_room");
  EXPECT_EQ(none.rc.vals["n"], 40);
}

TEST_F(Rooms, OnlyFreshRowsWhenEnoughAreFresh) {
  auto e = make({{"bet_mode", "always"}});
  for (int i = 0; i < 12; ++i) casino->add_table("R" + std::to_string(i), "PBPBPBPB").age = i < 6 ? 10.0 : 100.0;
  for (int i = 0; i < 30; ++i) {
    auto name = e->_pick_room().room.value_or("");
    EXPECT_LT(std::stoi(name.substr(1)), 6) << name;
  }
}

TEST_F(Rooms, HuntBranchAndTheRandomPickOrder) {
  auto e = make({{"bet_mode", "hunt"}, {"patterns", json::array({{{"kind", "shape"}, {"seq", "PPB"}}})}});
  casino->add_table("A", "PBPBPB");
  casino->add_table("B", "BBPPB");
  const auto hunt = e->_pick_room();
  EXPECT_EQ(said(hunt), std::make_pair(std::optional<std::string>("B"), std::string("패턴 PPB 발견")));
  EXPECT_EQ(hunt.rc.code, "pattern_found");
  EXPECT_EQ(hunt.rc.vals["pat"], "PPB");

  json pick = {{"kind", "vesk"}, {"pick", 7}, {"rule", {{"kind", "random"}, {"rooms", {" a ", "B"}}}}};
  auto r = make({{"bet_mode", "always"}, {"patterns", json::array({pick})}});
  r->_last_room = "b";
  EXPECT_EQ(said(r->_pick_room()), std::make_pair(std::optional<std::string>("A"), std::string("fit")));
  r->_last_room = "a";
  EXPECT_EQ(r->_pick_room().room, "B");
}

// ---------------------------------------------------------------- limits

class Limits : public EngineTest {};

TEST_F(Limits, TrailingStopFiresAtTheFall) {
  auto e = make({{"tr_arm_amt", 30.0}, {"tr_back_amt", 20.0}});
  e->start_balance.set(1000.0);
  std::vector<std::optional<std::string>> got;
  for (double p : {10.0, 35.0, 50.0, 29.0}) {
    e->pnl = p;
    got.push_back(e->_limits_hit());
  }
  EXPECT_EQ(got, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt, std::nullopt, "tr"}));
  EXPECT_TRUE(has(codes(*e), "tr_armed"));
  EXPECT_DOUBLE_EQ(e->peak_pnl, 50);
}

TEST_F(Limits, TakeProfitWinsOverTrailingAndStopLossAtItsAmount) {
  auto e = make({{"tp_amt", 40.0}, {"sl_amt", 100.0}, {"tr_arm_amt", 10.0}, {"tr_back_amt", 5.0}});
  EXPECT_FALSE(e->_limits_hit());  // no start capital yet
  e->start_balance.set(1000.0);
  e->pnl = 60;
  EXPECT_FALSE(e->_limits_hit() == std::optional<std::string>("tr"));  // 60 hits take-profit first
  e->_tr_armed = true;
  e->peak_pnl = 60;
  e->pnl = 45;
  EXPECT_EQ(e->_limits_hit(), "tp");
  e->pnl = -99.99;
  e->peak_pnl = 0;
  e->_tr_armed = false;
  EXPECT_EQ(e->_limits_hit(), std::nullopt);
  e->pnl = -100;
  EXPECT_EQ(e->_limits_hit(), "sl");
  e->_bust_hit = true;
  EXPECT_EQ(e->_limits_hit(), "bust");
}

TEST_F(Limits, GoalsFollowTheCapital) {
  auto e = make({{"tp_amt", 50.0}, {"limit_cap", 1000.0}, {"limit_cap_auto", false}});
  e->start_balance.set(1000.0);
  EXPECT_DOUBLE_EQ(e->_limit_goal("tp"), 50);
  e->limit_scale = 1.05;
  EXPECT_DOUBLE_EQ(e->_limit_goal("tp"), 52.5);
  auto a = make({{"tp_amt", 0.1215}, {"tp_pct", 0.0}, {"limit_cap", 2.43}, {"limit_cap_auto", true}});
  a->start_balance.set(2.88);
  EXPECT_NEAR(a->_limit_goal("tp"), 0.144, 1e-9);
  auto p = make({{"tp_pct", 5.0}});
  EXPECT_EQ(p->_limit_goal("tp"), 0.0);
}

TEST_F(Limits, RestartsUpToTheMaximumAfterTheirRest) {
  auto e = make({{"tp_amt", 50.0}, {"tp_restart", true}, {"tp_restart_max", 2}, {"tp_restart_wait", 10},
                 {"limit_cap_auto", false}});
  e->start_balance.set(1000.0);
  casino->balance = 0;  // unreadable: the new capital is the old one plus the P&L
  for (int i = 1; i <= 2; ++i) {
    double t0 = clk->now();
    e->pnl = 50.0 * e->limit_scale;
    e->step = 3;
    EXPECT_EQ(e->_limits_hit(), std::nullopt);
    EXPECT_GE(clk->now() - t0, 600.0);
    EXPECT_EQ(e->tp_restarts, i);
    EXPECT_EQ(e->pnl, 0.0);
    EXPECT_EQ(e->step, 1);
    EXPECT_EQ(last_vals(*e, "tp_restart")["n"], i);
    EXPECT_FALSE(e->resume_at.get());
  }
  EXPECT_DOUBLE_EQ(*e->start_balance.get(), 1102.5);
  e->pnl = 60;
  EXPECT_EQ(e->_limits_hit(), "tp");
  EXPECT_FALSE(e->_on_limit("tp"));  // no daily start: the engine stops
  EXPECT_EQ(last_vals(*e, "limit_stop")["kind"], "tp");
}

TEST_F(Limits, ARestEndsWhenTheLimitIsSwitchedOffOrTheEngineStops) {
  auto e = make({{"sl_amt", 100.0}, {"sl_restart", true}, {"sl_restart_wait", 10}});
  e->start_balance.set(1000.0);
  double t0 = clk->now();
  casino->on_session_test = [&] {
    if (clk->now() - t0 > 100) e->cfg_set("sl_amt", 0.0);
  };
  e->pnl = -100;
  e->step = 3;
  EXPECT_EQ(e->_limits_hit(), std::nullopt);
  EXPECT_TRUE(has(codes(*e), "restart_cancel"));
  EXPECT_EQ(e->sl_restarts, 0);
  EXPECT_EQ(e->pnl, -100);  // nothing reset
  EXPECT_EQ(e->step, 3);
  EXPECT_LT(clk->now() - t0, 200);

  e->cfg_set("sl_amt", 100.0);
  casino->on_session_test = [&] { e->stop(); };
  EXPECT_EQ(e->_limits_hit(), "sl");
  EXPECT_FALSE(e->_on_limit("sl"));
}

TEST_F(Limits, BustAlwaysStopsAndADailyStartHalts) {
  auto e = make({{"tp_amt", 50.0}, {"sched_start_on", true}, {"sched_start", "12:00"}});
  e->_bust_hit = true;
  EXPECT_FALSE(e->_on_limit("bust"));
  EXPECT_FALSE(has(codes(*e), "day_done"));
  EXPECT_TRUE(e->_on_limit("tp"));
  EXPECT_EQ(last_vals(*e, "day_done")["t"], "12:00");
  EXPECT_TRUE(e->_halted);
  auto n = e->event_total();
  EXPECT_TRUE(e->_on_limit("tp"));  // already halted: no events
  EXPECT_EQ(e->event_total(), n);
  EXPECT_TRUE(e->_sched_tick());
  EXPECT_EQ(e->phase.get(), "WAIT");
  EXPECT_FALSE(has(codes(*e), "sched_off"));
}

// ---------------------------------------------------------------- schedule

class Schedule : public EngineTest {};

TEST_F(Schedule, TimesOfDay) {
  EXPECT_EQ(EngineProbe::_sched_parse("7:05"), 425);
  EXPECT_EQ(EngineProbe::_sched_parse(" 07:05 "), 425);
  EXPECT_EQ(EngineProbe::_sched_parse("07:05:30"), 425);
  for (const char* bad : {"24:00", "7", "", "12:60", "a:b"}) EXPECT_EQ(EngineProbe::_sched_parse(bad), std::nullopt) << bad;
}

TEST_F(Schedule, OffWindowAcrossMidnight) {
  auto e = make({{"sched_off_on", true}, {"sched_off_from", "22:00"}, {"sched_off_to", "06:00"}});
  EXPECT_EQ(e->_sched_off_now(at(23, 30)), "06:00");
  EXPECT_EQ(e->_sched_off_now(at(5, 59)), "06:00");
  EXPECT_EQ(e->_sched_off_now(at(6, 0)), std::nullopt);
  EXPECT_EQ(e->_sched_off_now(at(21, 59)), std::nullopt);
  e->cfg_set("sched_off_to", "22:00");
  EXPECT_EQ(e->_sched_off_now(at(22, 0)), std::nullopt);
}

TEST_F(Schedule, OffWindowWaitsForStepOneThenLeavesAndResumes) {
  auto e = make({{"sched_off_on", true}, {"sched_off_from", "22:00"}, {"sched_off_to", "06:00"}});
  std::tm t = at(23, 30);
  clk->set_wall(static_cast<double>(brisquel::testing::utc_seconds(t)));
  seat("T1");
  e->room.set("T1");
  e->step = 3;
  EXPECT_FALSE(e->_sched_tick());  // a progression is never cut
  e->step = 1;
  EXPECT_TRUE(e->_sched_tick());
  EXPECT_EQ(last_vals(*e, "sched_off")["t"], "06:00");
  EXPECT_FALSE(e->room.get());
  EXPECT_FALSE(casino->seated);
  t = at(6, 0);
  clk->set_wall(static_cast<double>(brisquel::testing::utc_seconds(t)));
  EXPECT_FALSE(e->_sched_tick());
  EXPECT_TRUE(has(codes(*e), "sched_resume"));
}

TEST_F(Schedule, NewDayAtTheStartTime) {
  auto e = make({{"sched_start_on", true}, {"sched_start", "12:00"}});
  EXPECT_FALSE(e->_sched_start_due(at(10, 0)));  // started before: due the same day
  EXPECT_FALSE(e->_sched_start_due(at(11, 59)));
  EXPECT_TRUE(e->_sched_start_due(at(12, 0)));
  e->start_balance.set(1000.0);
  e->pnl = 80;
  e->tp_restarts = 2;
  e->_halted = true;
  e->_day_start(at(12, 0));
  EXPECT_EQ(last_vals(*e, "day_start")["amount"], casino->balance);
  EXPECT_EQ(e->pnl, 0.0);
  EXPECT_EQ(e->tp_restarts, 0);
  EXPECT_FALSE(e->_halted);
  EXPECT_FALSE(e->_sched_start_due(at(13, 0)));
  auto late = make({{"sched_start_on", true}, {"sched_start", "12:00"}});
  EXPECT_FALSE(late->_sched_start_due(at(13, 0)));  // started after: the next day
  std::tm next = at(12, 0);
  next.tm_mday += 1;
  EXPECT_TRUE(late->_sched_start_due(next));
}

// ---------------------------------------------------------------- hunt

class Hunt : public Round {};

TEST_F(Hunt, EntersTheTableOneCellShortBetsOnceAndLeaves) {
  auto e = make({{"bet_mode", "hunt"},
                 {"bet_base", 10.0},
                 {"patterns", json::array({{{"kind", "shape"}, {"seq", "PPB"}, {"bet", "Banker"}}})}});
  casino->add_table("A", "PBBPB");
  casino->add_table("C", "BBPP", "BP");  // completes the shape, then the bet's hand
  casino->add_table("D", "PBPBB");
  ASSERT_EQ(e->_hunt_patterns().size(), 1u);
  EXPECT_TRUE(e->_hunt_once());
  EXPECT_EQ(casino->opened, (std::vector<std::string>{"C"}));
  auto pw = last_vals(*e, "prewait");
  EXPECT_EQ(pw["room"], "C");
  EXPECT_EQ(pw["want"], "B");
  EXPECT_TRUE(has(codes(*e), "pat_done"));
  ASSERT_EQ(casino->ledger.size(), 1u);
  EXPECT_EQ(casino->ledger[0].side, "Banker");
  EXPECT_EQ(casino->ledger[0].result, "P");
  EXPECT_EQ(last_vals(*e, "bet")["why"], "PPB");
  EXPECT_EQ(journal_rows().size(), 1u);
  EXPECT_FALSE(casino->seated);
  EXPECT_FALSE(e->room.get());
  EXPECT_TRUE(has(e->_recent_rooms, "C"));
}

// The hunt's one bet reported as nothing, or as a chip unseen that lands
// late, while its stake stands on the spot: the hand is booked on the money
// standing there, not on 0, and the stake is pressed once.
TEST_F(Hunt, MoneyStandingOnTheSpotIsTheBet) {
  struct Case {
    const char* name;
    std::function<void(FakeCasino&)> answer;
  } cases[] = {
      {"reported 0", [](FakeCasino& c) { c.misreport = 0.0; }},
      {"unseen, lands 2 s later", [](FakeCasino& c) { c.unseen = 2.0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(config::data_path("bets.csv"));
    casino = std::make_shared<FakeCasino>(clk);
    casino->install();
    auto e = make({{"bet_mode", "hunt"},
                   {"bet_base", 10.0},
                   {"patterns", json::array({{{"kind", "shape"}, {"seq", "PPB"}, {"bet", "Banker"}}})}});
    casino->add_table("C", "BBPP", "BP");
    casino->with([&](FakeCasino& fc) { return c.answer(fc), 0; });
    EXPECT_TRUE(e->_hunt_once());
    EXPECT_EQ(casino->calls["place_bet"], 1);
    ASSERT_EQ(casino->ledger.size(), 1u);
    EXPECT_EQ(casino->ledger[0].amount, 10);
    EXPECT_EQ(last_vals(*e, "bet")["amount"], 10.0);
    auto rows = journal_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows[0].find(",C,1,Banker,10.0,0,P,-10.0,"), std::string::npos) << rows[0];
  }
}

TEST_F(Hunt, NoTableOneCellShortKeepsWatching) {
  auto e = make({{"bet_mode", "hunt"}, {"patterns", json::array({{{"kind", "shape"}, {"seq", "PPB"}}})}});
  casino->add_table("A", "PBBPB");
  EXPECT_TRUE(e->_hunt_once());
  EXPECT_EQ(last_vals(*e, "hunting")["pats"], "PPB");
  EXPECT_TRUE(casino->opened.empty());
}

// The bet table goes with the first record of each fingerprint; a value
// that changes only its number type is another fingerprint.
TEST_F(Limits, BetTableFingerprintFollowsTheCanonicalForm) {
  std::vector<json> recs;
  auto e = make({}, [&](const json& r) {
    recs.push_back(r);
    return true;
  });
  e->set_record_sess("0123456789ab");
  e->_settle("P", "Player", 10);
  e->_settle("P", "Player", 10);
  e->cfg_set("bet_base", 2000);  // was 2000.0
  e->_settle("P", "Player", 10);
  e->cfg_set("bet_base", 2000.0);
  e->_settle("P", "Player", 10);
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_TRUE(recs[0].contains("th"));
  EXPECT_FALSE(recs[1].contains("th"));
  EXPECT_TRUE(recs[2].contains("th"));
  EXPECT_NE(recs[2]["th"], recs[0]["th"]);
  EXPECT_FALSE(recs[3].contains("th"));  // already sent in this session
}

// A sits-in for the DB or Pragmatic adapter: the fake casino's own sides, so
// the hand runs the same way under each provider's traits.
class CasinoAdapter : public ProviderAdapter {
 public:
  CasinoAdapter(const std::string& provider, FakeCasino& casino) : ProviderAdapter(provider) {
    lobby_ = casino.lobby_side();
    room_ = casino.room_side();
  }
};

TEST_F(Round, EachProvidersTraitsReachTheHand) {
  struct Case {
    const char* site;
    const char* game;
    int read_fails;     // room reads failing in a row that lose the room
    bool flip_checked;  // a five-fold balance jump reads as a currency change
  } cases[] = {
      {"stake", "evo_baccarat", 4, true},
      {"ayx", "db_baccarat", 4, false},
      {"stake", "pp_baccarat", 20, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.game);
    site_adapter::set_db_adapter(std::make_shared<CasinoAdapter>("db", *casino));
    site_adapter::set_pp_adapter(std::make_shared<CasinoAdapter>("pragmatic", *casino));
    site_adapter::set_site(c.site, c.game);
    for (int fails : {c.read_fails - 1, c.read_fails}) {
      auto e = seated();
      set([&](FakeCasino& fc) { fc.state_errors = fails; });
      e->_one_round();
      EXPECT_EQ(has(codes(*e), "room_lost"), fails == c.read_fails) << fails;
      set([&](FakeCasino& fc) { fc.state_errors = 0; });
    }
    auto e = seated();
    set([&](FakeCasino& fc) { fc.balance = 6000; });
    e->balance.set(1000.0);
    e->_one_round();
    EXPECT_EQ(has(codes(*e), "cur_flip"), c.flip_checked);
  }
}

TEST_F(Round, AProviderRegistersItsOwnTraits) {
  site_adapter::set_db_adapter(std::make_shared<CasinoAdapter>("db", *casino));
  site_adapter::set_site("ayx", "db_baccarat");
  ProviderTraits t = site_adapter::entry(Provider::db).traits;
  t.read_fails = 2;
  site_adapter::set_traits(Provider::db, t);
  auto e = seated();
  set([&](FakeCasino& fc) { fc.state_errors = 2; });
  e->_one_round();
  EXPECT_TRUE(has(codes(*e), "room_lost"));
  EXPECT_EQ(site_adapter::max_idle(5), 3);
}
