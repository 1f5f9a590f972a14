/*
 * Declares the Evolution implementation of LobbySide, through which the provider dispatch drives
 * the lobby: starting the browser, entering and reading the lobby, balances, overlay, table choice
 * and board. The methods are thin calls into the functions of this namespace, which hold the
 * working state.
 */
#pragma once
// Evolution's answers to the lobby side of the provider dispatch.

#include <mutex>
#include <string>
#include <vector>

#include "core/site_adapter.h"

// Namespace chrome, not providers: callers know the Evolution modules by
// the name of the browser module they grew out of.
namespace brisquel::chrome {

// Has no fields, so two objects act on the same browser and lobby and can stand in for each other.
// The override on each method makes the build fail when a signature in LobbySide changes and this
// one does not. Default arguments follow the static type of the call: through a LobbySide
// reference its defaults apply, not the ones written here, so keep both in step.
class EvoLobby : public LobbySide {
 public:
  bool launch(const std::optional<std::string>& url = std::nullopt, bool fresh = false) override;
  bool is_logged_in(double wait = 0) override;
  bool enter_evolution(double timeout = 90, ProgressFn progress = {}) override;
  bool evo_failed() override;
  bool recover_session(double timeout = 60) override;
  bool evo_tab() override;
  bool lobby_ready(double max_age = 3.0) override;
  std::string ensure_lobby() override;
  std::string goto_lobby(double timeout = 45) override;
  bool feed_alive() override;
  // Leaving all_tables out means the same as false.
  std::vector<LobbyRow> feed_tables(std::optional<bool> all_tables = std::nullopt) override;
  bool feed_restart() override;
  std::vector<LobbyRow> collect_roads(int tries = 4, bool keep_style = true, bool roll = true,
                                      std::optional<bool> fav = std::nullopt) override;
  std::vector<std::string> lobby_tables(int tries = 3, bool dom_only = false) override;
  std::optional<brisquel::GameBalance> read_game_balance() override;
  brisquel::WalletReading read_wallet() override;
  std::optional<std::string> game_currency() override;
  bool sync_game_currency(SayFn say = {}) override;
  std::optional<std::pair<int, int>> screen_too_short() override;
  bool lobby_reload_due() override;
  bool in_multiplay() override;
  bool exit_multiplay(double timeout = 70) override;
  bool close_pip(int tries = 3) override;
  bool ensure_fullscreen() override;
  // Absent tables ask for a fresh scan of the roads, while an empty list is drawn as it is. The
  // return type allows for no answer, but this side gives true or false, and a failure is false.
  std::optional<bool> show_overlay(const std::optional<std::vector<LobbyRow>>& tables = std::nullopt) override;
  std::optional<bool> hide_overlay() override;
  bool is_running() override;
  void set_wanted_game_currency(const std::optional<std::string>& code) override;
  std::vector<std::string> game_cur_codes() override;
  bool profile_chrome_alive() override;
  void set_exclude_rooms(const std::vector<std::string>& names) override;
  std::vector<std::string> exclude_rooms() override;

  // Table choice, opening and the tables board belong to the room and board
  // modules; until they are wired here these answer the empty answer.
  std::vector<LobbyRow> pick_tables(const std::vector<LobbyRow>& tables, bool favorites_only = false,
                                    bool baccarat_only = true) override;
  bool is_baccarat(const std::string& name) override;
  bool open_table(const std::string& name, int tries = 3) override;
  // The pointer is handed on unchecked, null included.
  std::optional<bool> lobby_is_non_english(const nlohmann::json* cfg = nullptr) override;
  std::optional<int> force_evo_english() override;
  // Only rows is required. An absent sym is replaced by the dollar sign on the way to the board;
  // the other absent values are passed on as absent.
  std::optional<BoardReply> board_show(const std::vector<LobbyRow>& rows,
                                       const std::optional<std::string>& room = std::nullopt,
                                       const std::optional<std::vector<std::string>>& usable = std::nullopt,
                                       const std::optional<nlohmann::json>& words = std::nullopt,
                                       const std::optional<std::string>& sym = std::nullopt,
                                       const std::optional<std::string>& flt = std::nullopt) override;
  bool board_hide() override;
  bool board_open() override;
  bool board_set_filter(const std::string& flt) override;
};

}  // namespace brisquel::chrome
