/*
 * Holds the engine's event vocabulary and answers whether a given text belongs to it. Both
 * functions rest on one table of codes and value names, built on the first call and never changed
 * afterwards. The lookup set is derived from that table, so a code added to the table is
 * recognised without a second edit. Neither function takes a lock: C++ guarantees that a
 * function-local static is initialised once even when threads race to it, and later calls just
 * read.
 */
#include "engine/events.h"

#include <algorithm>
#include <unordered_set>

namespace brisquel::engine {

// Returns a reference to a static, so callers may keep it, and any view into it, until the program
// shuts down; no copy is made.
const std::vector<EventCode>& event_codes() {
  // The texts are views of string literals, which live as long as the program. An entry built from
  // a temporary string would leave its view dangling. A code with a _secret twin has the pattern's
  // label among its values and the twin does not: "pat_ready" carries "pat", "pat_ready_secret"
  // carries nothing.
  static const std::vector<EventCode> codes = {
      // run loop, entry and recovery
      {"start_cap", {"amount"}},
      {"scan_start", {}},
      {"leaving", {}},
      {"lobby_ready", {"state"}},
      {"lobby_stuck", {"why"}},
      {"chrome_retry", {"why"}},
      {"browser_silent", {}},
      {"browser_back", {}},
      {"bets_failing", {"n"}},
      {"bets_back", {}},
      {"chrome_reopen", {}},
      {"chrome_fail", {"why"}},
      {"lobby_fail", {}},
      {"scan_fail", {"why"}},
      {"waiting", {"why"}},
      {"enter", {"room", "why"}},
      {"no_table", {"room"}},
      {"give_up", {"room"}},
      {"lobby_open_fail", {}},
      {"enter_retry", {}},
      {"entered", {}},
      {"round_err", {"why"}},
      {"err_retry", {"why"}},
      {"engine_stop", {}},
      {"evo_lang_fixed", {}},
      {"evo_lang_manual", {}},
      {"session_lost", {}},
      {"recovered", {}},
      {"recover_fail", {}},
      {"shoe_end", {"n"}},
      {"shoe_stop", {}},
      {"shoe_move", {}},
      {"cur_flip", {}},
      // one hand in a table
      {"room_lost", {}},
      {"seat_lost", {}},
      {"left_room", {}},
      {"vesk_leave", {}},
      {"shuffling", {}},
      {"no_window", {}},
      {"multiplay", {}},
      {"bead_blank", {}},
      {"no_rule", {}},
      {"fixed_wait", {}},
      {"vesk_idle", {}},
      {"bet_fail", {"why"}},
      {"change_room", {}},
      {"bet_zero", {}},
      {"bet", {"step", "side", "amount", "why"}},
      {"bet_cut", {"placed", "meant"}},
      {"left_room_rescan", {}},
      {"no_result", {}},
      {"unsettled", {"side", "amount"}},
      {"journal_fail", {"file"}},
      {"res_by_bal", {}},
      {"vesk_won", {}},
      {"vesk_lost", {}},
      // hunt mode
      {"lobby_reload", {}},
      {"lobby_empty", {}},
      {"hunting", {"pats", "n"}},
      {"hunting_secret", {"n"}},
      {"prewait", {"pat", "room", "n", "want"}},
      {"prewait_secret", {"room"}},
      {"enter_fail2", {}},
      {"pat_swap", {"was", "pat"}},
      {"pat_ready", {"pat"}},
      {"pat_ready_secret", {}},
      {"shoe_reset", {"was", "now"}},
      {"tail_diff", {"tail", "lobby", "pat", "grew", "secs"}},
      {"tail_diff_secret", {"grew", "secs"}},
      {"pat_broke", {"want", "got"}},
      {"pat_broke_secret", {}},
      {"pat_done", {"pat"}},
      {"pat_done_secret", {}},
      {"round_passed", {}},
      {"tie_rebet", {}},
      // reconciliation of the placed amount
      {"bet_rejected", {}},
      {"bal_jump", {"placed", "real"}},
      {"bet_changed", {"real", "placed"}},
      {"bet_odd", {"real", "placed"}},
      {"bet_removed", {}},
      // decisions
      {"minbet_few", {"amt", "n", "all"}},
      {"tie_bet", {"amount"}},
      {"tie_fail", {"why"}},
      {"tie_win", {"amount", "pnl"}},
      {"tie", {}},
      {"win", {"amount", "pnl"}},
      {"press", {"amount", "k", "n", "pnl"}},
      {"press_done", {"amount", "n", "pnl"}},
      {"press_lose", {"amount", "step", "pnl"}},
      {"lose", {"amount", "step", "pnl"}},
      {"lose_reset", {"amount", "pnl"}},
      {"recovery_start", {"amount", "mult"}},
      {"recovery_more", {"amount", "mult"}},
      {"recovery_done", {}},
      {"bust_phx_skip", {}},
      {"limits", {"tp", "sl", "arm", "back"}},
      {"tr_armed", {"peak", "back"}},
      {"restart_wait", {"kind", "amount", "m", "n", "mx"}},
      {"restart_cancel", {"kind"}},
      {"tp_restart", {"amount", "n", "mx"}},
      {"sl_restart", {"amount", "n", "mx"}},
      {"tr_restart", {"amount", "n", "mx"}},
      {"bust_stop", {"amount", "pnl"}},
      {"limit_stop", {"kind", "amount", "peak", "now"}},
      {"day_done", {"t"}},
      {"day_start", {"amount"}},
      {"sched_off", {"t"}},
      {"sched_resume", {}},
      {"phx_reset", {}},
      {"rnd_seq_new", {"seq", "pos"}},
      {"plan_held", {}},
      {"plan_new", {"hand", "amount"}},
      // added by the backend
      {"set_step", {"step"}},
      {"manual", {"side", "amount"}},
  };
  return codes;
}

// Matches the bare code exactly, case included: "bet" is found, while "ev_bet", "Bet" and an empty
// text are not.
bool is_event_code(std::string_view code) {
  // Filled by a lambda that runs once, on the first call, and builds the table too if nothing has
  // asked for it yet. The set stores views, not copies, which holds because the literals behind
  // them outlive it.
  static const std::unordered_set<std::string_view> set = [] {
    std::unordered_set<std::string_view> s;
    for (const auto& c : event_codes()) s.insert(c.code);
    return s;
  }();
  return set.count(code) > 0;
}

}  // namespace brisquel::engine
