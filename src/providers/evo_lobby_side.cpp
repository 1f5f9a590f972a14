/*
 * Adapts the lobby interface to the free functions of the browser and Evolution modules, so a
 * caller holding an EvoLobby reaches them through virtual calls. Nearly every method passes its
 * arguments on and hands the answer back. The few that do more turn an optional into a plain
 * value, rebuild a result in the shared brisquel types, or catch an exception. Nothing is stored
 * here, so state such as the exclusion list or the lobby's zoom belongs to the functions behind
 * it.
 */
#include "providers/evo_lobby_side.h"
#include "providers/evo_board.h"
#include "providers/evo_table_choice.h"

#include "browser/chrome.h"
#include "providers/evo_lobby.h"
#include "providers/evo_lobby_feed.h"
#include "providers/evo_lobby_view.h"
#include "browser/tabs.h"
#include "browser/wallet.h"

namespace brisquel::chrome {

// The chrome:: qualifier is needed here and below: inside the class an unqualified launch would
// find this member first, not the free function.
bool EvoLobby::launch(const std::optional<std::string>& url, bool fresh) { return chrome::launch(url, fresh); }
bool EvoLobby::is_logged_in(double wait) { return chrome::is_logged_in(wait); }
bool EvoLobby::enter_evolution(double timeout, ProgressFn progress) {
  return chrome::enter_evolution(timeout, progress);
}
bool EvoLobby::evo_failed() { return chrome::evo_failed(); }
bool EvoLobby::recover_session(double timeout) { return chrome::recover_session(timeout); }
// Callers learn only whether the game tab was found; the target itself stays on the browser side.
bool EvoLobby::evo_tab() { return chrome::evo_tab().has_value(); }
bool EvoLobby::lobby_ready(double max_age) { return chrome::lobby_ready(max_age); }
std::string EvoLobby::ensure_lobby() { return chrome::ensure_lobby(); }
std::string EvoLobby::goto_lobby(double timeout) { return chrome::goto_lobby(timeout); }
bool EvoLobby::feed_alive() { return chrome::feed_alive(); }
std::vector<LobbyRow> EvoLobby::feed_tables(std::optional<bool> all_tables) {
  // An absent choice counts as false, so the full list has to be asked for explicitly.
  return chrome::feed_tables(all_tables.value_or(false));
}
bool EvoLobby::feed_restart() { return chrome::feed_restart(); }
std::vector<LobbyRow> EvoLobby::collect_roads(int tries, bool keep_style, bool roll, std::optional<bool> fav) {
  return chrome::collect_roads(tries, keep_style, roll, fav);
}
std::vector<std::string> EvoLobby::lobby_tables(int tries, bool dom_only) {
  return chrome::lobby_tables(tries, dom_only);
}

std::optional<brisquel::GameBalance> EvoLobby::read_game_balance() {
  // No balance stays nothing, so a caller can tell it from a balance of zero.
  auto b = chrome::read_game_balance();
  if (!b) return std::nullopt;
  brisquel::GameBalance g;
  g.amount = b->amount;
  g.symbol = b->symbol;
  g.currency = b->currency;
  // Empty raw text becomes an absent value, so a reader of GameBalance has one test for "no text"
  // instead of two.
  g.raw = b->raw.empty() ? std::nullopt : std::optional<std::string>(b->raw);
  return g;
}
brisquel::WalletReading EvoLobby::read_wallet() {
  auto w = chrome::read_wallet();
  return brisquel::WalletReading{w.amount, w.currency};
}
std::optional<std::string> EvoLobby::game_currency() { return chrome::game_currency(); }
bool EvoLobby::sync_game_currency(SayFn say) { return chrome::sync_game_currency(say); }
std::optional<std::pair<int, int>> EvoLobby::screen_too_short() { return chrome::screen_too_short(); }
bool EvoLobby::lobby_reload_due() { return chrome::lobby_reload_due(); }
bool EvoLobby::in_multiplay() { return chrome::in_multiplay(); }
bool EvoLobby::exit_multiplay(double timeout) { return chrome::exit_multiplay(timeout); }
bool EvoLobby::close_pip(int tries) { return chrome::close_pip(tries); }
bool EvoLobby::ensure_fullscreen() { return chrome::ensure_fullscreen(); }
std::optional<bool> EvoLobby::show_overlay(const std::optional<std::vector<LobbyRow>>& tables) {
  try {
    // The free function reads overlay.js and, when no tables are given, scans the roads before its
    // own try block starts. A missing resource therefore leaves it as an exception, and the catch
    // here turns that into a plain false for the caller.
    return chrome::show_overlay(tables);
  } catch (const std::exception&) {
    return false;
  }
}
std::optional<bool> EvoLobby::hide_overlay() { return chrome::hide_overlay(); }
bool EvoLobby::is_running() { return chrome::is_running(); }
void EvoLobby::set_wanted_game_currency(const std::optional<std::string>& code) {
  chrome::set_wanted_game_currency(code);
}
std::vector<std::string> EvoLobby::game_cur_codes() {
  // A fresh copy each time: the caller may sort or trim it without touching the shared constant.
  return std::vector<std::string>(GAME_CUR_CODES.begin(), GAME_CUR_CODES.end());
}
bool EvoLobby::profile_chrome_alive() { return chrome::profile_chrome_alive(); }
// One exclusion list for the whole Evolution side: table choice reads it.
void EvoLobby::set_exclude_rooms(const std::vector<std::string>& names) { chrome::set_exclude_rooms(names); }
std::vector<std::string> EvoLobby::exclude_rooms() { return chrome::exclude_rooms(); }

std::vector<LobbyRow> EvoLobby::pick_tables(const std::vector<LobbyRow>& tables, bool favorites_only,
                                            bool baccarat_only) {
  return chrome::pick_tables(tables, favorites_only, baccarat_only);
}
bool EvoLobby::is_baccarat(const std::string& name) { return chrome::is_baccarat(name); }
bool EvoLobby::open_table(const std::string& name, int tries) { return chrome::open_table(name, tries); }
std::optional<bool> EvoLobby::lobby_is_non_english(const nlohmann::json* cfg) {
  return chrome::lobby_is_non_english(cfg);
}
std::optional<int> EvoLobby::force_evo_english() { return chrome::force_evo_english(); }
std::optional<BoardReply> EvoLobby::board_show(const std::vector<LobbyRow>& rows, const std::optional<std::string>& room,
                                               const std::optional<std::vector<std::string>>& usable,
                                               const std::optional<nlohmann::json>& words,
                                               const std::optional<std::string>& sym,
                                               const std::optional<std::string>& flt) {
  // An absent symbol is shown as a dollar sign. The sixth argument has no counterpart in this
  // interface and is passed as absent; the filter has to stay behind it, in seventh place.
  return chrome::board_show(rows, room, usable, words, sym.value_or("$"), std::nullopt, flt);
}
bool EvoLobby::board_hide() { return chrome::board_hide(); }
bool EvoLobby::board_open() { return chrome::board_open(); }
bool EvoLobby::board_set_filter(const std::string& flt) { return chrome::board_set_filter(flt); }

}  // namespace brisquel::chrome
