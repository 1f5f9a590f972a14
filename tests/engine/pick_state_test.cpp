/*
 * Checks the memory that picks carry from hand to hand, held in _pick and _rnd: shape phases,
 * flipped sides, the per-sub-rule ledger of the phoenix rule and the random sequence. A bet leaves
 * a note of what it was made on, and the settlement step then uses that note with the win or loss.
 * The tests write the note themselves and call these steps directly, so their order matters:
 * ledger or sequence first, then stake, settlement and the after-step.
 */
#include <gtest/gtest.h>

#include "core/random.h"
#include "engine_fixture.h"

using namespace brisquel::engine;
using namespace brisquel::engine::testing;

class PickState : public EngineTest {};

TEST_F(PickState, PhasesMoveOnLossesAndGoHomeOnAWin) {
  json shape = {{"kind", "shape"}, {"seq", "PP"}, {"phase_key", "p5"}, {"phase_n", 2},
                {"phase_total", 3}, {"phase_home", 0}};
  auto e = make();
  auto note = [&](bool won) {
    // _phase_note uses the pattern up, so it has to be set again before each note.
    e->_pick.phase_pat = shape;
    e->_phase_note(won);
    return e->_pick.phase["p5"].first;
  };
  // With phase_n 2, every second loss moves one phase on and the sixth wraps round from phase 2 to
  // 0, as phase_total is 3. A win goes straight to phase_home.
  EXPECT_EQ(note(false), 0);
  EXPECT_EQ(note(false), 1);
  EXPECT_EQ(note(false), 1);
  EXPECT_EQ(note(false), 2);
  EXPECT_EQ(note(false), 2);
  EXPECT_EQ(note(false), 0);
  note(false);
  note(false);  // phase 1
  note(false);
  note(false);  // phase 2
  EXPECT_EQ(note(true), 0);
  EXPECT_FALSE(e->_pick.phase_pat);
}

TEST_F(PickState, ATieBetweenLossesKeepsThePhaseCount) {
  json shape = {{"kind", "shape"}, {"seq", "PP"}, {"phase_key", "p5"}, {"phase_n", 2}, {"phase_total", 2}};
  auto e = make({{"bet_base", 10}});
  e->_pick.phase_pat = shape;
  e->_settle_inner("B", "Player", 10);
  e->_pick.phase_pat = shape;
  e->_settle_inner("T", "Player", 20);
  EXPECT_TRUE(e->_pick.phase_pat);  // no note for a tie
  // The pattern is not set again here: the one left by the tie carries over, and this second loss
  // reaches phase_n and moves to phase 1.
  e->_settle_inner("B", "Player", 20);
  EXPECT_EQ(e->_pick.phase["p5"].first, 1);
}

TEST_F(PickState, ShapeFlips) {
  json shape = {{"kind", "shape"}, {"seq", "PPB"}, {"bet", "Player"}, {"flip_after", 2}, {"revert_on_win", true}};
  auto e = make();
  auto note = [&](const json& p, bool won) {
    e->_pick.sflip_pat = p;
    e->_sflip_note(won);
    return e->_pick.sflip[p["seq"].get<std::string>()].first;
  };
  // The first loss keeps the configured Player, the second reaches flip_after and turns to Banker,
  // and the win goes back to Player because of revert_on_win.
  EXPECT_EQ(note(shape, false), "Player");
  EXPECT_EQ(note(shape, false), "Banker");
  EXPECT_EQ(note(shape, true), "Player");
  json plain = {{"kind", "shape"}, {"seq", "BBP"}, {"flip_after", 1}};
  EXPECT_EQ(note(plain, true), "Banker");  // the state starts from Banker
  EXPECT_EQ(note(plain, false), "Player");
}

TEST_F(PickState, FlipRuleGoesThroughTheInterpreter) {
  json p = {{"kind", "vesk"}, {"pick", 4}, {"rule", {{"kind", "flip"}, {"flip_after", 2}}}};
  auto e = make({{"bet_mode", "always"}, {"patterns", json::array({p})}});
  e->_flip_note(false);  // nothing wired: the record stays
  EXPECT_EQ(e->_pick.flip["losses"], 0);
  RuleSeam seam;
  seam.flip_settle = [](const json&, json& f, bool won) { f["losses"] = won ? 0 : f["losses"].get<int>() + 1; };
  e->set_rule_seam(seam);
  e->_flip_note(false);
  EXPECT_EQ(e->_pick.flip["losses"], 1);
  seam.flip_settle = [](const json&, json& f, bool) {
    // The rule changes the record before it throws. The count staying at 1 shows that a half-done
    // change is dropped and the exception does not leave _flip_note.
    f["losses"] = 99;
    throw std::runtime_error("bad rule");
  };
  e->set_rule_seam(seam);
  e->_flip_note(false);
  EXPECT_EQ(e->_pick.flip["losses"], 1);
}

class Phoenix : public EngineTest {
 protected:
  std::unique_ptr<EngineProbe> phoenix(const char* balance) {
    json rule = {{"kind", "phoenix"}};
    if (balance) rule["balance"] = balance;
    json p = {{"kind", "vesk"}, {"pick", 8}, {"rule", rule}};
    return make({{"bet_mode", "always"}, {"patterns", json::array({p})}, {"bet_base", 10}, {"martin_steps", 5}});
  }
  // One hand of sub-rule `rid`: ledger, stake, settlement, ledger.
  void play(EngineProbe& e, const std::string& rid, bool win) {
    // _phx_before_bet loads the step of the sub-rule named here, so it must run before _bet_amount
    // reads the step. Win or loss is then taken from the engine's own counters, so the ledger gets
    // what settlement actually booked.
    e._pick.vesk_state["phx_rid"] = rid;
    e._phx_before_bet();
    double stake = e._bet_amount();
    long long w = e.wins, l = e.losses;
    e._settle_inner(win ? "P" : "B", "Player", stake);
    e._phx_after(e.wins > w, e.losses > l, stake);
  }
};

TEST_F(Phoenix, ModeBResetsWhenTheRunCoversTheSubRuleLosses) {
  auto e = phoenix("b");
  play(*e, "r1", false);
  play(*e, "r1", false);  // lost 10 and 20: step 3, 30 lost
  EXPECT_EQ(e->_pick.phx["r1"], (std::pair<long long, double>{3, 30}));
  play(*e, "r2", true);  // another sub-rule at step 1
  EXPECT_EQ(e->pnl, -20);
  // r1 has lost 10 + 20 = 30. A P&L of 29 does not cover that and its step 3 stays; at 30 the
  // sub-rule goes back to step 1.
  e->pnl = 29.0;
  e->_pick.vesk_state["phx_rid"] = "r1";
  e->_phx_before_bet();
  EXPECT_EQ(e->step, 3);
  e->pnl = 30.0;
  e->_phx_before_bet();
  EXPECT_EQ(e->step, 1);
  EXPECT_EQ(e->events().back().code, "phx_reset");
}

TEST_F(Phoenix, ModeAResetsInProfit) {
  auto e = phoenix("A");
  play(*e, "r1", false);
  // In this mode any profit is enough, even one far below the 10 that r1 lost.
  e->pnl = 0.5;
  e->_pick.vesk_state["phx_rid"] = "r1";
  e->_phx_before_bet();
  EXPECT_EQ(e->step, 1);
}

TEST_F(Phoenix, ModeCEmptiesTheLedgerOneUnitAboveTheLastReset) {
  auto e = phoenix("C");
  play(*e, "r1", false);
  play(*e, "r2", false);
  EXPECT_EQ(e->_pick.phx.size(), 2u);
  // One unit is the base stake of 10, counted from phx_base: 9 above it changes nothing, 10
  // resets.
  e->pnl = 9.0 + e->_pick.phx_base;
  e->_pick.vesk_state["phx_rid"] = "r1";
  e->_phx_before_bet();
  EXPECT_EQ(e->step, 2);
  e->pnl = 10.0;
  e->_phx_before_bet();
  EXPECT_EQ(e->step, 1);
  // Both entries are cleared and the sub-rule about to bet gets a new one, so one remains.
  // phx_base moves up to 10, and the next unit is counted from there.
  EXPECT_EQ(e->_pick.phx.size(), 1u);
  EXPECT_EQ(e->_pick.phx_base, 10.0);
}

TEST_F(Phoenix, EachSubRuleClimbsItsOwnLadder) {
  auto e = phoenix(nullptr);
  play(*e, "r1", false);
  play(*e, "r2", false);
  play(*e, "r1", false);
  // r1 lost twice and stands at step 3; the loss of r2 in between moved only its own entry, to
  // step 2, where the stake is 20.
  EXPECT_EQ(e->_pick.phx["r1"].first, 3);
  EXPECT_EQ(e->_pick.phx["r2"].first, 2);
  e->_pick.vesk_state["phx_rid"] = "r2";
  e->_phx_before_bet();
  EXPECT_EQ(e->_bet_amount(), 20);
  e->_pick.vesk_state.erase("phx_rid");
  e->_phx_before_bet();  // no sub-rule: the step stays
  EXPECT_EQ(e->step, 2);
}

class RandomSeq : public EngineTest {
 protected:
  std::unique_ptr<EngineProbe> random_pick(const char* on_end = nullptr, const char* room_mode = "auto") {
    json rule = {{"kind", "random"}, {"seq_len", 9}};
    if (on_end) rule["on_seq_end"] = on_end;
    json p = {{"kind", "vesk"}, {"pick", 6}, {"rule", rule}};
    auto e = make({{"bet_mode", "always"}, {"patterns", json::array({p})}, {"martin_steps", 12},
                   {"room_mode", room_mode}});
    RuleSeam seam;
    // Each call fills the sequence with the other letter, P first and then B, so a new sequence
    // can be told from the old one, and `made` counts how often one was asked for.
    seam.random_seq = [this](int n, int, const json&) { return std::string(static_cast<std::size_t>(n), "PB"[made++ % 2]); };
    e->set_rule_seam(seam);
    return e;
  }
  int made = 0;
};

TEST_F(RandomSeq, NewRoomEntryMakesANewSequenceAtTheStep) {
  auto e = random_pick();
  e->_room_entry = 1;
  e->step = 4;
  auto [seq, pos] = e->_rnd_ensure();
  EXPECT_EQ(seq, "PPPPPPPPP");
  // The position is the step less one: step 4 continues at index 3 of the new sequence and not at
  // its start.
  EXPECT_EQ(pos, 3);
  EXPECT_EQ(last_vals(*e, "rnd_seq_new"), (json{{"seq", "PPPPPPPPP"}, {"pos", 3}}));
  e->_rnd_ensure();
  EXPECT_EQ(made, 1);  // same entry: same sequence
  e->_room_entry = 2;
  EXPECT_EQ(e->_rnd_ensure().first, "BBBBBBBBB");
  EXPECT_EQ(e->status()["rnd_seq"], "BBBBBBBBB");
  EXPECT_EQ(e->status()["rnd_pos"], 3);
}

TEST_F(RandomSeq, AWinDropsTheSequenceButTheViewKeepsIt) {
  auto e = random_pick();
  e->_rnd_ensure();
  e->step = 1;
  e->_rnd_after(true, false);
  EXPECT_FALSE(e->_rnd.get().seq);
  // The position -1 marks a sequence that is shown but no longer played; the next _rnd_ensure
  // makes a new one.
  EXPECT_EQ(e->_rnd_view(), (std::pair<std::string, int>{"PPPPPPPPP", -1}));
  e->_rnd_ensure();
  EXPECT_EQ(made, 2);
}

TEST_F(RandomSeq, LeavesWhenTheSequenceRanOut) {
  auto e = random_pick("leave");
  e->room.set("Table 9");
  e->_rnd_ensure();
  e->step = 5;
  e->_rnd_after(false, true);
  EXPECT_TRUE(e->room.get());  // mid-sequence: stays
  // The sequence has nine entries, so step 10 is the first without one, and there "leave" gives up
  // the room. In fixed room mode the same step keeps it.
  e->step = 10;
  e->_rnd_after(false, true);
  EXPECT_FALSE(e->room.get());
  EXPECT_EQ(e->events().back().code, "shoe_move");
  EXPECT_FALSE(e->_rnd.get().seq);

  auto fixed = random_pick("leave", "fixed");
  fixed->room.set("Table 9");
  fixed->_rnd_ensure();
  fixed->step = 10;
  fixed->_rnd_after(false, true);
  EXPECT_TRUE(fixed->room.get());
}

TEST_F(RandomSeq, NoRandomPickNoView) {
  auto e = make({{"bet_mode", "always"}});
  EXPECT_EQ(e->_rnd_len(), 0);
  EXPECT_EQ(e->_rnd_ensure().first, std::nullopt);
  EXPECT_EQ(e->_rnd_view(), (std::pair<std::string, int>{"", -1}));
}

TEST_F(PickState, WithoutTheInterpreterASeededSourceMakesTheSequence) {
  json p = {{"kind", "vesk"}, {"pick", 6}, {"rule", {{"kind", "random"}, {"seq_len", 75}}}};
  auto run = [&] {
    // Seeding anew before each run puts both engines at the same start; without it the second
    // would go on where the first stopped.
    brisquel::core::set_random(std::make_shared<brisquel::core::SeededRandom>(42));
    auto e = make({{"bet_mode", "always"}, {"patterns", json::array({p})}});
    return e->_rnd_ensure().first.value_or("");
  };
  std::string a = run(), b = run();
  // The source is shared by the whole process, so a seeded one left here would reach the tests
  // that follow.
  brisquel::core::set_random(nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.size(), 50u);  // lengths are capped at 50
  EXPECT_EQ(a.find_first_not_of("PB"), std::string::npos);
  EXPECT_NE(a.find('P'), std::string::npos);
  EXPECT_NE(a.find('B'), std::string::npos);
}
