/*
 * Settles hands one at a time on an engine probe and checks the stake, the step, the P&L and the
 * events that follow. A test builds an engine with make from a small JSON config, then either
 * plays hands through the hand helper or sets step, press and recovery fields itself and calls
 * _settle_inner. The next stake is read from _bet_amount, which depends on what earlier hands left
 * in the engine, so the order of hands inside a test matters. Amounts in the expectations are net
 * results, with the running P&L carried from hand to hand.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "engine_fixture.h"

using namespace brisquel::engine;
using namespace brisquel::engine::testing;

class Stakes : public EngineTest {
 protected:
  // Plays one Player hand at the current stake: 'W' win, 'L' loss, 'T' tie.
  void hand(EngineProbe& e, char outcome, double tie = 0) {
    // The stake must be read before settling, because settling moves the step and the press run
    // that _bet_amount is worked out from.
    double stake = e._bet_amount();
    // The pick is fixed on Player, so a win is result "P" and a loss is "B". Any letter other than
    // W or L settles as a tie.
    std::string res = outcome == 'W' ? "P" : outcome == 'L' ? "B" : "T";
    e._settle_inner(res, "Player", stake, tie);
  }
};

TEST_F(Stakes, MartingaleWithPresses) {
  // The loss of 10 moves to step 2 with stake 20. The win of 20 starts the run, and paroli_n 2
  // allows two presses, 40 and 80. The step stays at 2 until the second press wins, then goes back
  // to 1.
  auto e = make({{"bet_base", 10}, {"martin_mult", 2}, {"martin_steps", 4}, {"paroli_on", true}, {"paroli_n", 2}});
  struct Row {
    char outcome;
    double stake;      // stake of this hand
    long long after;   // step afterwards
    const char* code;  // event made
    double next;       // next stake
  } rows[] = {
      {'L', 10, 2, "lose", 20},
      {'W', 20, 2, "press", 40},
      {'W', 40, 2, "press", 80},
      {'W', 80, 1, "press_done", 10},
  };
  // Each row starts from the state the row before left behind, so rows cannot be reordered or run
  // alone.
  for (const auto& r : rows) {
    EXPECT_EQ(e->_bet_amount(), r.stake);
    hand(*e, r.outcome);
    EXPECT_EQ(e->step, r.after);
    EXPECT_EQ(e->events().back().code, r.code);
    EXPECT_EQ(e->_bet_amount(), r.next);
  }
  // The sum is 130: every press won is booked in full, on top of the win that started the run.
  EXPECT_EQ(e->pnl, -10 + 20 + 40 + 80);
}

TEST_F(Stakes, LostPressMovesOnFromTheStepOfTheWin) {
  auto e = make({{"bet_base", 10}, {"martin_steps", 4}, {"paroli_on", true}, {"paroli_n", 2}});
  hand(*e, 'L');
  hand(*e, 'W');
  hand(*e, 'W');
  hand(*e, 'L');  // the 80 press
  EXPECT_EQ(e->step, 3);
  // The event carries the step after the move, 3 and not 2, and the P&L after the loss, -30.
  EXPECT_EQ(last_vals(*e, "press_lose"), (json{{"amount", 80.0}, {"step", 3}, {"pnl", -10.0 + 20 + 40 - 80}}));
  EXPECT_EQ(e->_bet_amount(), 40);
}

TEST_F(Stakes, FixedLadderRepeatsItsLastStakeAndBustsAtTheLastStep) {
  // There are three amounts for five steps, so steps 4 and 5 reuse 40. The fifth loss is at the
  // last step and returns to step 1.
  auto e = make({{"bet_method", "fixed"}, {"fixed_amounts", {10, 20, 40}}, {"martin_steps", 5}});
  double want[] = {10, 20, 40, 40, 40};
  for (double w : want) {
    EXPECT_EQ(e->_bet_amount(), w);
    hand(*e, 'L');
  }
  EXPECT_EQ(e->step, 1);
  EXPECT_EQ(e->events().back().code, "lose_reset");
}

TEST_F(Stakes, FallbacksForMissingOrZeroValues) {
  // With no amounts to take, the fixed method uses bet_base unchanged: 25 at step 3, with no
  // doubling.
  auto e = make({{"bet_method", "fixed"}, {"fixed_amounts", json::array()}, {"bet_base", 25}});
  e->step = 3;
  EXPECT_EQ(e->_bet_amount(), 25);
  auto m = make({{"bet_base", 10}, {"martin_mult", 0}});
  m->step = 3;
  EXPECT_EQ(m->_bet_amount(), 40);  // multiplier 2
  auto junk = make({{"bet_base", 10}, {"martin_steps", "x"}});
  // Step 8 stakes 10 * 2^7 = 1280. A loss there goes back to step 1, which shows that unreadable
  // martin_steps text is read as 8.
  junk->step = 8;
  junk->_settle_inner("B", "Player", 1280);
  EXPECT_EQ(junk->step, 1);  // 8 steps
}

TEST_F(Stakes, TieStakesPerStep) {
  // The amount for step n is entry n - 1. Past the end of the list it is 0, unlike the fixed
  // ladder, which repeats its last stake.
  auto e = make({{"tie_amounts", {0, 0, 5}}});
  e->step = 3;
  EXPECT_EQ(e->_tie_amount(), 5);
  e->step = 4;
  EXPECT_EQ(e->_tie_amount(), 0);
  auto neg = make({{"tie_amounts", {-3, "x"}}});
  EXPECT_EQ(neg->_tie_amount(), 0);
  neg->step = 2;
  EXPECT_EQ(neg->_tie_amount(), 0);
}

TEST_F(Stakes, TieWithoutTieStakeChangesNothing) {
  auto e = make({{"bet_base", 10}, {"paroli_on", true}, {"paroli_n", 2}, {"recovery_on", true}});
  // The fields are set by hand to stand in the middle of a press run and a recovery, so that a
  // change to either of them would show.
  e->step = 3;
  e->_press = 1;
  e->_press_amt = 80;
  e->_rec_need = 30.0;
  e->_settle_inner("T", "Player", 80, 0);
  EXPECT_EQ(e->step, 3);
  EXPECT_EQ(e->_press, 1);
  EXPECT_EQ(e->_rec_need, 30.0);
  EXPECT_EQ(e->events().back().code, "tie");
}

TEST_F(Stakes, TieWithTieStakePaysTheOddsAndKeepsThePressRun) {
  auto e = make({{"bet_base", 10}, {"tie_odds", 8}, {"paroli_on", true}});
  e->step = 3;
  e->_press = 1;
  e->_press_amt = 80;
  e->_settle_inner("T", "Player", 80, 5);
  // The tie stake of 5 at odds of 8 gives 40. The main stake of 80 neither wins nor loses on a
  // tie.
  EXPECT_EQ(e->pnl, 40);
  EXPECT_EQ(e->pnl_life, 40);
  EXPECT_EQ(e->wins, 1);
  EXPECT_EQ(e->step, 1);
  EXPECT_EQ(e->_press, 1);
  EXPECT_EQ(last_vals(*e, "tie_win"), (json{{"amount", 40.0}, {"pnl", 40.0}}));
  // A gain already present replaces stake times odds: 40 + 75 = 115. It is cleared on use, so it
  // cannot count for a later tie.
  e->_tie_gain = 75.0;  // measured from the balance
  e->_settle_inner("T", "Player", 80, 5);
  EXPECT_EQ(e->pnl, 115);
  EXPECT_FALSE(e->_tie_gain);
}

TEST_F(Stakes, BankerWinPaysTheRateAndTheTieStakeIsLost) {
  auto e = make();
  e->_settle_inner("B", "Banker", 100, 10);
  // The main stake brings 95 and the tie stake of 10 is lost, leaving 85. The win event reports
  // the same net amount.
  EXPECT_DOUBLE_EQ(e->pnl, 85);
  EXPECT_DOUBLE_EQ(last_vals(*e, "win")["amount"].get<double>(), 85);
  // The provider pays a Banker six differently.
  // A DB table in no-commission mode pays half on a Banker six.
  auto db = std::make_shared<brisquel::ProviderAdapter>("db");
  brisquel::site_adapter::set_db_adapter(db);
  ASSERT_EQ(brisquel::site_adapter::set_site("ayx", "db_baccarat"), "db");
  db->note_bet_table(nullptr, true);
  // Half of 100 is paid here, so the P&L goes from 85 to 135.
  e->_res_six = true;
  e->_settle_inner("B", "Banker", 100, 0);
  EXPECT_DOUBLE_EQ(e->pnl, 135);
}

TEST_F(Stakes, ParoliOfOne) {
  auto e = make({{"bet_base", 10}, {"paroli_on", true}, {"paroli_n", 1}});
  hand(*e, 'W');
  EXPECT_EQ(e->events().back().code, "press");
  EXPECT_EQ(e->_bet_amount(), 20);
  hand(*e, 'W');
  EXPECT_EQ(e->events().back().code, "press_done");
  EXPECT_EQ(e->step, 1);
  EXPECT_EQ(e->_bet_amount(), 10);
}

TEST_F(Stakes, ParoliSwitchedOffDuringARun) {
  auto e = make({{"bet_base", 10}, {"paroli_on", true}, {"paroli_n", 3}});
  hand(*e, 'L');
  hand(*e, 'W');
  EXPECT_EQ(e->_bet_amount(), 40);
  // The switch is read at settlement, so the hand after it ends the run as a plain win and the
  // step returns to 1.
  e->cfg_set("paroli_on", false);
  hand(*e, 'W');
  EXPECT_EQ(e->events().back().code, "win");
  EXPECT_EQ(e->step, 1);
  EXPECT_EQ(e->_bet_amount(), 10);
}

TEST_F(Stakes, PresetParoliCountIsClamped) {
  auto e = make({{"paroli_on", true}, {"paroli_n", 25}});
  EXPECT_EQ(e->_paroli_n(), 20);
  e->cfg_set("paroli_n", "x");
  EXPECT_EQ(e->_paroli_n(), 0);
  // A valid count is stored after the switch goes off, so the 0 comes from the switch and not from
  // the unreadable text before it.
  e->cfg_set("paroli_on", false);
  e->cfg_set("paroli_n", 3);
  EXPECT_EQ(e->_paroli_n(), 0);
}

TEST_F(Stakes, RecoveryAfterABust) {
  auto e = make({{"bet_base", 10}, {"martin_steps", 3}, {"recovery_on", true}, {"recovery_mult", 2}});
  // Three losses cost 10 + 20 + 40 = 70, which becomes the amount to win back.
  hand(*e, 'L');
  hand(*e, 'L');
  hand(*e, 'L');
  auto c = codes(*e);
  // Guards the index below, since size() - 2 would wrap around on a shorter list.
  ASSERT_GE(c.size(), 2u);
  EXPECT_EQ(c[c.size() - 2], "lose_reset");
  EXPECT_EQ(last_vals(*e, "recovery_start"), (json{{"amount", 70.0}, {"mult", 2.0}}));
  EXPECT_EQ(e->_rec_mult(), 2);
  EXPECT_EQ(e->_bet_amount(), 20);
  hand(*e, 'L');  // 20 lost, step 2
  EXPECT_EQ(e->_bet_amount(), 40);
  hand(*e, 'W');  // +40 net: need 30, P&L -70-20+40 = -50
  // The need is 70 - 40: the 20 lost in between was not added to it.
  EXPECT_EQ(e->_rec_need, 30);
  EXPECT_EQ(e->_bet_amount(), 20);
  hand(*e, 'W');  // +20: need 10, P&L -30
  hand(*e, 'W');  // +20: need cleared
  // The last 20 exceeds the remaining 10 and the need stops at 0. The P&L is still -10, so it is
  // the cleared need that ends the recovery.
  EXPECT_EQ(e->_rec_need, 0);
  EXPECT_EQ(e->events().back().code, "recovery_done");
  EXPECT_EQ(e->_bet_amount(), 10);
}

TEST_F(Stakes, RecoveryEndsWhenTheRunIsBackInProfit) {
  auto e = make({{"bet_base", 10}, {"recovery_on", true}, {"recovery_mult", 2}});
  e->_rec_need = 500.0;
  // The win of 60 lifts the P&L to +10, which ends the recovery although 440 of the 500 would
  // still be open.
  e->pnl = -50.0;
  e->_settle_inner("P", "Player", 60);
  EXPECT_EQ(e->_rec_need, 0);
  EXPECT_EQ(e->events().back().code, "recovery_done");
  // Running, net 30 of 70, still behind: the multiplier stays.
  e->_rec_need = 70.0;
  e->pnl = -200.0;
  e->_settle_inner("P", "Player", 30);
  EXPECT_EQ(e->_rec_need, 40);
  EXPECT_EQ(e->_rec_mult(), 2);
  // With recovery also in profit it goes on past P&L 0.
  e->cfg_set("recovery_also_profit", true);
  // The P&L reaches +10, yet the need only falls from 40 to 20 and stays in force.
  e->pnl = -10.0;
  e->_settle_inner("P", "Player", 20);
  EXPECT_EQ(e->_rec_need, 20);
}

TEST_F(Stakes, BustWithoutRecovery) {
  // In profit without recovery_also_profit: no recovery.
  auto e = make({{"bet_base", 10}, {"martin_steps", 1}, {"recovery_on", true}});
  // With one step, a single loss is a bust. The P&L is still 90 afterwards, so neither a need nor
  // a cycle loss is kept.
  e->pnl = 100.0;
  hand(*e, 'L');
  EXPECT_EQ(e->_rec_need, 0);
  EXPECT_EQ(e->_cycle_lost, 0);
  // Bust stop wins over recovery.
  auto s = make({{"bet_base", 10}, {"martin_steps", 1}, {"recovery_on", true}, {"bust_stop", true}});
  hand(*s, 'L');
  EXPECT_TRUE(s->_bust_hit);
  EXPECT_EQ(s->_rec_need, 0);
  EXPECT_EQ(s->_cycle_lost, 0);
}

TEST_F(Stakes, PhoenixPickIgnoresBustStopAndPresses) {
  json phx = {{"kind", "vesk"}, {"pick", 9}, {"rule", {{"kind", "phoenix"}}}};
  auto e = make({{"bet_base", 10}, {"martin_steps", 1}, {"bust_stop", true}, {"recovery_on", true},
                 {"bet_mode", "always"}, {"patterns", json::array({phx})}, {"paroli_on", true}});
  hand(*e, 'L');
  hand(*e, 'L');
  EXPECT_FALSE(e->_bust_hit);
  EXPECT_EQ(e->_rec_need, 0);
  // Both losses bust the single step, but the notice must appear only once.
  int told = 0;
  for (const auto& c : codes(*e)) told += c == "bust_phx_skip";
  EXPECT_EQ(told, 1);
  EXPECT_EQ(e->_paroli_n(), 0);
}

TEST_F(Stakes, ListThatAdvancesOnLosses) {
  json pj = {{"kind", "pj"}, {"pj", {"o", "s"}}, {"advance", "lose"}};
  auto e = make({{"bet_mode", "always"}, {"patterns", json::array({pj})}});
  hand(*e, 'L');
  hand(*e, 'W');
  // The loss moves the turn from 0 to 1 and the win leaves it there.
  EXPECT_EQ(e->_pick.turn, 1);
}

TEST_F(Stakes, TieSideBet) {
  auto e = make({{"tie_amounts", {5}}});
  seat();
  EXPECT_EQ(e->_place_tie(), 5.0);
  ASSERT_EQ(casino->pending.size(), 1u);
  EXPECT_EQ(casino->pending.back().side, "Tie");
  EXPECT_EQ(last_vals(*e, "tie_bet")["amount"], 5.0);
  // The comma makes the lambda return an int, as push_back itself returns nothing.
  casino->with([](auto& c) { return c.refusals.push_back("closed"), 0; });
  EXPECT_EQ(e->_place_tie(), 0.0);
  EXPECT_EQ(last_vals(*e, "tie_fail")["why"], "closed");
  casino->with([](auto& c) { return c.place_error = "socket", 0; });
  EXPECT_EQ(e->_place_tie(), 0.0);
  EXPECT_EQ(last_vals(*e, "tie_fail")["why"], "socket");
  e->step = 2;
  EXPECT_EQ(e->_place_tie(), 0.0);  // no tie stake at this step: nothing asked
}

TEST_F(Stakes, NoResultChangesNothing) {
  auto e = make();
  e->step = 2;
  e->_settle_inner(std::nullopt, "Player", 100);
  EXPECT_EQ(e->step, 2);
  EXPECT_EQ(e->pnl, 0);
  EXPECT_EQ(e->events().back().code, "no_result");
}
