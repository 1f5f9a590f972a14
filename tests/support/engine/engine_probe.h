/*
 * Opens members of Engine to tests through a derived class, so that a test can run a single step
 * of the engine or look at and set its state directly. The class changes access only: a call
 * through it runs the engine's own function on the same object. Nothing here takes a lock or
 * changes threads, so the step runs on the thread of the caller. The cast in probe() is not
 * checked at run time, so the engine passed to it must have been constructed as an EngineProbe;
 * with a plain Engine the behaviour is undefined.
 */
#pragma once
// The tests' one reach into what only the engine thread uses: an Engine
// whose own-thread members are public. Tests make their engines as probes;
// probe() views an engine made as one (a pass body gets it as Engine&).

#include "engine/engine.h"

namespace brisquel::engine::testing {

// A using-declaration can only lift a name that is at least protected in Engine, so a member that
// is renamed, removed or made private there stops this class from compiling. The same form serves
// for types, functions and data, and one line covers all overloads of a function. The constructors
// are inherited, so a probe is built with the same arguments as an Engine. Keep the class free of
// fields and overrides of its own: the tests would otherwise run something other than the engine
// itself. A test that needs one more protected member gets it by a further line here.
class EngineProbe : public Engine {
 public:
  using Engine::Engine;
  using Engine::PickState;
  using Engine::_sleep;
  using Engine::_watch_session;
  using Engine::_recover;
  using Engine::_leave_room;
  using Engine::_run;
  using Engine::_loop;
  using Engine::_pass;
  using Engine::_evo_lang_check;
  using Engine::_evo_lang_allow;
  using Engine::_on_shoe_end;
  using Engine::_wait_bead;
  using Engine::_balance_flip;
  using Engine::_on_balance_flip;
  using Engine::_reset_table_state;
  using Engine::_drop_room;
  using Engine::_one_round;
  using Engine::_wait_result;
  using Engine::_hold_hand;
  using Engine::_release_hand;
  using Engine::_plan_hand_start;
  using Engine::_read_bal_after;
  using Engine::_pick_room;
  using Engine::_reject_room;
  using Engine::_fresh;
  using Engine::_min_bet_needed;
  using Engine::_streak_late;
  using Engine::_board_off;
  using Engine::_wait_table_shown;
  using Engine::_plabel;
  using Engine::_limit_goal;
  using Engine::_lim_scale;
  using Engine::_tr_amt;
  using Engine::_say_limits;
  using Engine::_trailing_hit;
  using Engine::_limits_hit;
  using Engine::_on_limit;
  using Engine::_restart_after;
  using Engine::_rest_sleep;
  using Engine::_limit_armed;
  using Engine::_sched_parse;
  using Engine::_sched_off_now;
  using Engine::_sched_start_due;
  using Engine::_day_start;
  using Engine::_room_balance;
  using Engine::_new_capital;
  using Engine::_sched_tick;
  using Engine::_hunt_once;
  using Engine::_slack;
  using Engine::_shape_patterns;
  using Engine::_is_follow_shape;
  using Engine::_hunt_patterns;
  using Engine::_inroom_pattern;
  using Engine::_side_for;
  using Engine::_rule_code;
  using Engine::_pj_advance;
  using Engine::_vesk_decide;
  using Engine::_bet_amount_plain;
  using Engine::_bet_amount;
  using Engine::_rec_mult;
  using Engine::_tie_amount;
  using Engine::_place_tie;
  using Engine::_paroli_n;
  using Engine::_press_off;
  using Engine::_carry_mode;
  using Engine::_settle_inner;
  using Engine::_settle;
  using Engine::_mark_stake;
  using Engine::_apply_manual_step;
  using Engine::_res_from_balance;
  using Engine::_ledger;
  using Engine::_unsettled;
  using Engine::_journal_ok;
  using Engine::Hand;
  using Engine::_hand_result;
  using Engine::_record_tbl_fields;
  using Engine::_record_pat_fields;
  using Engine::_vesk_pattern;
  using Engine::_random_rule;
  using Engine::_streak_rule;
  using Engine::_phoenix_rule;
  using Engine::_phase_note;
  using Engine::_sflip_note;
  using Engine::_flip_note;
  using Engine::_phx_before_bet;
  using Engine::_phx_unit;
  using Engine::_phx_after;
  using Engine::_rnd_len;
  using Engine::_rnd_ensure;
  using Engine::_rnd_after;
  using Engine::_rnd_view;
  using Engine::_cycle_lost;
  using Engine::_bust_hit;
  using Engine::_bust_phx_told;
  using Engine::_pick;
  using Engine::_last_room;
  using Engine::_recent_rooms;
  using Engine::_we_left;
  using Engine::_bead_len;
  using Engine::_room_entry;
  using Engine::_bal_before;
  using Engine::_bal_after;
  using Engine::_last_total_bet;
  using Engine::_tie_gain;
  using Engine::_res_six;
  using Engine::_evo_checked;
  using Engine::_miss;
  using Engine::_expect;
  using Engine::_streak_waiting;
  using Engine::_last_tables;
  using Engine::_room_rejected;
  using Engine::_said_minbet;
  using Engine::_blank;
  using Engine::_fixwait;
  using Engine::_warned_no_rule;
  using Engine::_bet_side;
  using Engine::_evo_lang;
  using Engine::_day_started_for;
  using Engine::_off_announced;
  using Engine::_record_seq;
  using Engine::_record_pick;
  using Engine::_record_pat;
  using Engine::_record_pat_sent;
  using Engine::_record_tbl_sent;
  using Engine::_life0;
};

// An engine made as an EngineProbe, seen as one.
inline EngineProbe& probe(Engine& e) { return static_cast<EngineProbe&>(e); }

}  // namespace brisquel::engine::testing
