/*
 * Holds the event codes in one static list, each paired with the names of the values it carries,
 * and answers whether a given code is in that list. The check walks the same list that callers can
 * read, so a code added to the table is recognised at once and there is no second list to keep in
 * step.
 */
#include "blackjack/bj_events.h"

namespace brisquel::blackjack {

const std::vector<BJEventCode>& bj_event_codes() {
  // Built on the first call and kept until the program ends. C++ makes that first initialisation
  // thread-safe, and callers may hold on to the returned reference. The views point at string
  // literals, so no entry owns its text. An empty inner list, as for engine_stop, marks an event
  // without values.
  static const std::vector<BJEventCode> codes = {
      {"engine_start", {"kind", "table", "id"}},
      {"engine_stop", {}},
      {"limits", {"tp", "sl", "arm", "back"}},
      {"count_round", {"cards", "n", "delta", "run", "true", "seen"}},
      {"hand_done", {"res", "net", "pnl", "n", "step"}},
      {"bet", {"amount", "step", "tc", "seat"}},
      {"bet_behind", {"amount", "step", "tc", "seat"}},
      {"bet_carry", {"amount"}},
      {"bet_fail", {"why"}},
      {"bet_skip", {"why", "left"}},
      {"decide", {"act", "hand", "up", "i"}},
      {"decide_fail", {"act", "why"}},
      {"insurance", {"take"}},
      {"seated", {"seat"}},
      {"sit_fail", {"why"}},
      {"auto_decision", {"text", "hand"}},
      {"shuffle", {}},
      {"shuffle_guess", {}},
      {"resume", {}},
      {"recover", {}},
      {"no_screen", {}},
      {"room_reenter", {"table"}},
      {"app_mismatch", {"want", "got", "table"}},
      {"room_move", {"frm", "to", "free"}},
      {"room_move_fail", {"to"}},
      {"room_full_wait", {"table"}},
      {"room_rescan", {"table"}},
      {"room_min_over", {"table", "min", "amount"}},
      {"room_min_high", {"table", "bal"}},
      {"no_room_fit", {"step1"}},
      {"table_stall", {"table", "sec"}},
      {"tick_error", {"err"}},
      {"settle_fix", {"old", "new", "pnl"}},
      {"tr_armed", {"peak", "back"}},
      {"recovery_start", {"amount", "mult"}},
      {"recovery_more", {"amount", "mult"}},
      {"recovery_done", {}},
      {"restart_wait", {"kind", "amount", "m", "n", "mx"}},
      {"restart_cancel", {"kind"}},
      {"tp_restart", {"amount", "n", "mx"}},
      {"sl_restart", {"amount", "n", "mx"}},
      {"tr_restart", {"amount", "n", "mx"}},
      {"limit_stop", {"kind", "amount", "peak", "now"}},
      {"bust_stop", {"amount", "pnl"}},
      {"stop_max_hands", {"n"}},
      {"stop_lost", {}},
      {"stop_not_armed", {}},
      {"stop_min_over", {"min", "amount"}},
      {"stop_no_balance", {"need", "bal"}},
      {"stop_journal", {"file"}},
      {"watch_start", {"n"}},
      {"watch_enter", {"table", "tc"}},
      {"watch_leave", {"table", "tc"}},
      {"side_done", {"table", "net", "pnl"}},
      {"finish_hand", {"table", "amount"}},
      {"hand_unsettled", {"table", "amount"}},
      {"browser_silent", {}},
      {"browser_back", {}},
      {"bets_failing", {"n"}},
      {"bets_back", {}},
      {"bet_part", {"amount", "need", "why"}},
  };
  return codes;
}

bool is_bj_event_code(std::string_view code) {
  // A linear scan with an exact, case-sensitive comparison: "bet" matches its own entry and not
  // "bet_fail". An empty code matches nothing.
  for (const auto& c : bj_event_codes())
    if (c.code == code) return true;
  return false;
}

}  // namespace brisquel::blackjack
