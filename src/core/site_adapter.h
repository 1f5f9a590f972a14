#pragma once
// Provider dispatch. One engine and one backend drive three providers:
// Evolution tables on Stake, DB live tables (AYX, Kaiyun) and Pragmatic
// tables on Stake. They reach the casino only through two typed interfaces,
// the lobby side (`LobbySide`: browser, entry, lobby, tables board) and the
// room side (`RoomSide`: the open table and its bets), and through the
// dispatchers `CH()` and `RC()`, which send every call to the provider chosen
// at the moment of the call.
//
// Wiring at start-up (composition root): `set_evolution(lobby, room)` with
// the Chrome/DevTools implementation, `set_db_adapter` / `set_pp_adapter`
// with the DB and Pragmatic adapters (until then the base `ProviderAdapter`
// stands in: its operations do nothing and log once), `set_bj_modules` with
// the blackjack entry modules.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/config.h"

namespace brisquel {

// ---- records that travel between the providers and the engine/backend ----

// One table of a lobby scan. `seq` is the bead road, one letter per cell.
// Provider rows (DB, Pragmatic) carry their own fields in `extra`.
struct LobbyRow {
  std::string name;
  std::string seq;
  bool fav = false;
  double min_bet = 0;
  std::optional<double> max_bet;  // absent for rows read from lobby tiles
  bool vis = true;
  std::optional<double> age;
  std::optional<double> since;
  nlohmann::json extra = nlohmann::json::object();
};
void to_json(nlohmann::json& j, const LobbyRow& r);
void from_json(const nlohmann::json& j, LobbyRow& r);

struct ScreenPoint {
  int x = 0;
  int y = 0;
};

struct RoomChip {
  std::string label;
  int x = 0;
  int y = 0;
  // A stack lying in a bet spot: money on the table, never a chip to pick.
  bool in_spot = false;
};

// One read of the open table. Provider fields (db_phase, name, nc_mode, ...)
// go in `extra`.
struct RoomState {
  std::optional<std::string> view;
  std::optional<std::string> status;
  std::optional<std::string> balance_text;
  std::optional<double> balance;
  std::optional<double> total_bet;
  std::string bead;  // one letter per cell: 'P', 'B', 'T'
  std::vector<RoomChip> chips;
  std::map<std::string, ScreenPoint> spots;  // "Player", "Banker", "Tie"
  bool bet_open = false;
  std::vector<int> banker_six;  // DB and Pragmatic: positions in `bead`
  nlohmann::json extra = nlohmann::json::object();
};
void to_json(nlohmann::json& j, const RoomState& r);
void from_json(const nlohmann::json& j, RoomState& r);

// `ok` is false only when the bet was refused before any chip was clicked.
struct PlaceBetResult {
  bool ok = false;
  double placed = 0;
  std::string message;
};
void to_json(nlohmann::json& j, const PlaceBetResult& r);
void from_json(const nlohmann::json& j, PlaceBetResult& r);
// The refusal of a stake that is no finite number: no chip plan can be made
// for it, and none must be tried.
inline constexpr const char* BAD_STAKE = "배팅 금액이 올바르지 않습니다.";

// What the tables board answers: the page's view ("all" or "fav") and the
// table clicked since the last draw ("" none, "__none__" cleared).
// `drawn` false: no board in this tab now (the "" answer).
struct BoardReply {
  bool drawn = true;
  std::string view = "all";
  std::string pick;
  // From the page's text "view\tpick"; "" gives drawn false.
  static BoardReply parse(const std::string& text);
  std::string text() const;
};
void to_json(nlohmann::json& j, const BoardReply& r);
void from_json(const nlohmann::json& j, BoardReply& r);

struct GameBalance {
  std::optional<double> amount;
  std::string symbol;
  std::optional<std::string> currency;
  std::optional<std::string> raw;  // Evolution only
};
void to_json(nlohmann::json& j, const GameBalance& r);
void from_json(const nlohmann::json& j, GameBalance& r);

struct WalletReading {
  std::optional<double> amount;
  std::optional<std::string> currency;
};
void to_json(nlohmann::json& j, const WalletReading& r);
void from_json(const nlohmann::json& j, WalletReading& r);

using ProgressFn = std::function<void(const std::string& code)>;
using SayFn = std::function<void(const std::string& text)>;

// ---- the lobby side: every lobby operation the engine and backend call ----
// Defaults are the callers' defaults; where providers differ the argument
// is optional and the implementation chooses. Entry operations throw
// std::runtime_error (the DevTools error type derives from it) carrying the
// entry code in the text; small reads answer false/empty/nothing.
class LobbySide {
 public:
  virtual ~LobbySide() = default;

  virtual bool launch(const std::optional<std::string>& url = std::nullopt, bool fresh = false) = 0;
  virtual bool is_logged_in(double wait = 0) = 0;
  virtual bool enter_evolution(double timeout = 90, ProgressFn progress = {}) = 0;
  virtual bool evo_failed() = 0;
  virtual bool recover_session(double timeout = 60) = 0;
  // Whether there is a game-frame target (callers test only that).
  virtual bool evo_tab() = 0;
  virtual bool lobby_ready(double max_age = 3.0) = 0;
  // "ok", "recovered", "reopened" or "failed".
  virtual std::string ensure_lobby() = 0;
  // "ok", "recovered", "left", "reopened" or "failed".
  virtual std::string goto_lobby(double timeout = 45) = 0;
  virtual bool feed_alive() = 0;
  // nothing: the provider's default (Evolution false, DB/Pragmatic true).
  virtual std::vector<LobbyRow> feed_tables(std::optional<bool> all_tables = std::nullopt) = 0;
  virtual bool feed_restart() = 0;
  virtual std::vector<LobbyRow> collect_roads(int tries = 4, bool keep_style = true, bool roll = true,
                                              std::optional<bool> fav = std::nullopt) = 0;
  virtual std::vector<LobbyRow> pick_tables(const std::vector<LobbyRow>& tables, bool favorites_only = false,
                                            bool baccarat_only = true) = 0;
  virtual bool is_baccarat(const std::string& name) = 0;
  virtual std::vector<std::string> lobby_tables(int tries = 3, bool dom_only = false) = 0;
  virtual bool open_table(const std::string& name, int tries = 3) = 0;
  virtual std::optional<GameBalance> read_game_balance() = 0;
  virtual WalletReading read_wallet() = 0;
  virtual std::optional<std::string> game_currency() = 0;
  virtual bool sync_game_currency(SayFn say = {}) = 0;
  // nothing (0), or (window height, 900).
  virtual std::optional<std::pair<int, int>> screen_too_short() = 0;
  virtual bool lobby_reload_due() = 0;
  virtual std::optional<bool> lobby_is_non_english(const nlohmann::json* cfg = nullptr) = 0;
  // An HTTP status, or nothing.
  virtual std::optional<int> force_evo_english() = 0;
  virtual bool in_multiplay() = 0;
  virtual bool exit_multiplay(double timeout = 70) = 0;
  virtual bool close_pip(int tries = 3) = 0;
  virtual bool ensure_fullscreen() = 0;
  virtual std::optional<bool> show_overlay(const std::optional<std::vector<LobbyRow>>& tables = std::nullopt) = 0;
  virtual std::optional<bool> hide_overlay() = 0;
  // nothing on failure; drawn false when there is no board here now.
  virtual std::optional<BoardReply> board_show(const std::vector<LobbyRow>& rows,
                                               const std::optional<std::string>& room = std::nullopt,
                                               const std::optional<std::vector<std::string>>& usable = std::nullopt,
                                               const std::optional<nlohmann::json>& words = std::nullopt,
                                               const std::optional<std::string>& sym = std::nullopt,
                                               const std::optional<std::string>& flt = std::nullopt) = 0;
  virtual bool board_hide() = 0;
  virtual bool board_open() = 0;
  virtual bool board_set_filter(const std::string& flt) = 0;

  // Browser helpers the DB and Pragmatic adapters hand to Chrome itself.
  virtual bool is_running() = 0;
  virtual void set_wanted_game_currency(const std::optional<std::string>& code) = 0;
  virtual std::vector<std::string> game_cur_codes() = 0;
  virtual bool profile_chrome_alive() = 0;

  // The lobby's exclusion list (EXCLUDE_ROOMS). Through CH() it is always
  // the Evolution lobby's list, whatever the provider.
  virtual void set_exclude_rooms(const std::vector<std::string>& names) = 0;
  virtual std::vector<std::string> exclude_rooms() = 0;
};

// ---- the room side ----
class RoomSide {
 public:
  virtual ~RoomSide() = default;

  // Throws std::runtime_error (the DevTools error) when it cannot be read.
  virtual RoomState state() = 0;
  // "open", "closed", "wait" or "unknown".
  virtual std::string phase(const std::optional<std::string>& status = std::nullopt,
                            const RoomState* st = nullptr) = 0;
  virtual bool in_room() = 0;
  virtual std::string table_name() = 0;
  virtual std::optional<std::string> view_mode() = 0;
  virtual bool set_classic_view(int tries = 3) = 0;
  virtual std::optional<double> chip_amount(const std::string& label) = 0;
  virtual bool leave() = 0;
  // `side` "Player", "Banker" or "Tie".
  virtual PlaceBetResult place_bet(const std::string& side, double amount, const RoomState* st = nullptr,
                                   bool use_min = false, std::optional<bool> carry = std::nullopt) = 0;
  virtual bool undo() = 0;
};

// Every operation calls missing(side, name) and answers nothing. The base of
// the DB/Pragmatic sides (missing: one log line) and of the unwired
// Evolution stand-in (missing: throws).
class NullLobby : public LobbySide {
 public:
  bool launch(const std::optional<std::string>& url, bool fresh) override;
  bool is_logged_in(double wait) override;
  bool enter_evolution(double timeout, ProgressFn progress) override;
  bool evo_failed() override;
  bool recover_session(double timeout) override;
  bool evo_tab() override;
  bool lobby_ready(double max_age) override;
  std::string ensure_lobby() override;
  std::string goto_lobby(double timeout) override;
  bool feed_alive() override;
  std::vector<LobbyRow> feed_tables(std::optional<bool> all_tables) override;
  bool feed_restart() override;
  std::vector<LobbyRow> collect_roads(int tries, bool keep_style, bool roll, std::optional<bool> fav) override;
  std::vector<LobbyRow> pick_tables(const std::vector<LobbyRow>& tables, bool favorites_only,
                                    bool baccarat_only) override;
  bool is_baccarat(const std::string& name) override;
  std::vector<std::string> lobby_tables(int tries, bool dom_only) override;
  bool open_table(const std::string& name, int tries) override;
  std::optional<GameBalance> read_game_balance() override;
  WalletReading read_wallet() override;
  std::optional<std::string> game_currency() override;
  bool sync_game_currency(SayFn say) override;
  std::optional<std::pair<int, int>> screen_too_short() override;
  bool lobby_reload_due() override;
  std::optional<bool> lobby_is_non_english(const nlohmann::json* cfg) override;
  std::optional<int> force_evo_english() override;
  bool in_multiplay() override;
  bool exit_multiplay(double timeout) override;
  bool close_pip(int tries) override;
  bool ensure_fullscreen() override;
  std::optional<bool> show_overlay(const std::optional<std::vector<LobbyRow>>& tables) override;
  std::optional<bool> hide_overlay() override;
  std::optional<BoardReply> board_show(const std::vector<LobbyRow>& rows, const std::optional<std::string>& room,
                                       const std::optional<std::vector<std::string>>& usable,
                                       const std::optional<nlohmann::json>& words,
                                       const std::optional<std::string>& sym,
                                       const std::optional<std::string>& flt) override;
  bool board_hide() override;
  bool board_open() override;
  bool board_set_filter(const std::string& flt) override;
  bool is_running() override;
  void set_wanted_game_currency(const std::optional<std::string>& code) override;
  std::vector<std::string> game_cur_codes() override;
  bool profile_chrome_alive() override;
  void set_exclude_rooms(const std::vector<std::string>& names) override;
  std::vector<std::string> exclude_rooms() override;

 protected:
  virtual void missing(const char* name) = 0;
};

class NullRoom : public RoomSide {
 public:
  RoomState state() override;
  std::string phase(const std::optional<std::string>& status, const RoomState* st) override;
  bool in_room() override;
  std::string table_name() override;
  std::optional<std::string> view_mode() override;
  bool set_classic_view(int tries) override;
  std::optional<double> chip_amount(const std::string& label) override;
  bool leave() override;
  PlaceBetResult place_bet(const std::string& side, double amount, const RoomState* st, bool use_min,
                           std::optional<bool> carry) override;
  bool undo() override;

 protected:
  virtual void missing(const char* name) = 0;
};

// The names a DB or Pragmatic adapter lacks: one chips-log line per side and
// name, the first time it is asked for. Shared by all threads.
class MissingLog {
 public:
  // tag "[DB]", prefix "DB 에 없는 호출(무시): ".
  MissingLog(std::string tag, std::string prefix);
  void note(const std::string& side, const std::string& name);
  bool logged(const std::string& side, const std::string& name) const;

 private:
  std::string tag_, prefix_;
  mutable std::mutex m_;
  std::set<std::string> seen_;
};

// Lobby side of a DB/Pragmatic adapter: the pass-through names go to the
// Evolution lobby side (the browser itself), every other operation does
// nothing and logs once. Real adapters derive and override what they do.
class ProviderLobbyBase : public NullLobby {
 public:
  explicit ProviderLobbyBase(std::shared_ptr<MissingLog> log) : log_(std::move(log)) {}
  // The overlay is Evolution's; here it does nothing, silently.
  std::optional<bool> show_overlay(const std::optional<std::vector<LobbyRow>>&) override { return std::nullopt; }
  std::optional<bool> hide_overlay() override { return std::nullopt; }
  bool is_running() override;
  void set_wanted_game_currency(const std::optional<std::string>& code) override;
  std::vector<std::string> game_cur_codes() override;
  bool profile_chrome_alive() override;
  // Not operations of this side (CH() routes them to Evolution); answered
  // by Evolution here as well so a direct caller reaches the same list.
  void set_exclude_rooms(const std::vector<std::string>& names) override;
  std::vector<std::string> exclude_rooms() override;

 protected:
  void missing(const char* name) override;
  std::shared_ptr<MissingLog> log_;
};

// Room side of a DB/Pragmatic adapter. No pass-through; the room module's
// money switch (ARMED) lives here: while it is off no chip may be clicked.
class ProviderRoomBase : public NullRoom {
 public:
  ProviderRoomBase(std::shared_ptr<MissingLog> log, std::shared_ptr<std::atomic<bool>> armed)
      : log_(std::move(log)), armed_(std::move(armed)) {}
  bool armed() const { return armed_ && armed_->load(); }

 protected:
  void missing(const char* name) override;
  std::shared_ptr<MissingLog> log_;
  std::shared_ptr<std::atomic<bool>> armed_;
};

// The DB or Pragmatic adapter: configuration, table rules, the room module's
// armed switch, the banker payout of the last bet, and its two sides. This
// base answers every side operation with nothing (and one log line).
class ProviderAdapter {
 public:
  // provider "db" or "pragmatic".
  explicit ProviderAdapter(std::string provider);
  virtual ~ProviderAdapter() = default;

  const std::string& provider() const { return provider_; }
  virtual std::shared_ptr<LobbySide> lobby() { return lobby_; }
  virtual std::shared_ptr<RoomSide> room() { return room_; }

  virtual void configure(const std::string& site, const std::string& game);
  std::pair<std::string, std::string> configured() const;

  // DB: the table rules among "standard", "no_commission", "lightning";
  // not a list -> "standard" alone; an empty list admits none.
  virtual void set_rules(const nlohmann::json& db_rules);
  std::vector<std::string> rules() const;

  // Sets the room module's ARMED; answers the flag after the change.
  virtual bool set_armed(bool on);
  bool armed() const { return armed_->load(); }
  std::shared_ptr<std::atomic<bool>> armed_flag() const { return armed_; }

  // DB: on while the backend itself runs a DB entry (no entry of the
  // module's own, no board meanwhile).
  virtual void set_flow(bool on) { flow_.store(on); }
  bool flow() const { return flow_.load(); }

  // Recorded when a bet is placed: the table's Banker payout as the feed gave
  // it (any JSON; not a number counts as none) and, on DB, whether the table
  // was in no-commission mode.
  void note_bet_table(const nlohmann::json& banker_payout, bool no_commission);
  // DB: no-commission -> 0.5 for a Banker six, else 1.0; otherwise the
  // recorded payout, else `def`. Pragmatic: the recorded payout, else `def`.
  virtual double banker_rate(bool six, double def) const;

  const std::shared_ptr<MissingLog>& missing_log() const { return log_; }

 protected:
  std::string provider_;
  std::shared_ptr<MissingLog> log_;
  std::shared_ptr<std::atomic<bool>> armed_;
  std::atomic<bool> flow_{false};
  std::shared_ptr<LobbySide> lobby_;
  std::shared_ptr<RoomSide> room_;
  mutable std::mutex m_;
  std::pair<std::string, std::string> configured_;
  std::vector<std::string> rules_{"standard"};
  nlohmann::json last_payout_;
  bool last_nc_ = false;
};

// A blackjack entry module with its room module's armed switch. This base
// stores configuration and the switch; the blackjack modules derive.
class BjModule {
 public:
  virtual ~BjModule() = default;
  virtual void configure(const std::string& site, const std::string& game);
  std::pair<std::string, std::string> configured() const;
  virtual bool set_armed(bool on);
  virtual bool armed() const { return armed_.load(); }

 protected:
  mutable std::mutex m_;
  std::pair<std::string, std::string> configured_;
  std::atomic<bool> armed_{false};
};

// A blackjack table driver as the dispatch sees it: its money switch
// (ARMED, false at load). The blackjack modules derive.
class BjRoomModule {
 public:
  virtual ~BjRoomModule() = default;
  virtual bool set_armed(bool on) {
    armed_.store(on);
    return on;
  }
  virtual bool armed() const { return armed_.load(); }

 protected:
  std::atomic<bool> armed_{false};
};

// DB table rules as configure_run hands them over.
std::vector<std::string> normalize_db_rules(const nlohmann::json& db_rules);

namespace site_adapter {

// ---- dispatch state ----

// Sets provider, site, game and kind from the catalogue entry of the
// normalised pair; configures and disarms modules; answers the provider.
std::string set_site(const std::string& site, const std::string& game);
std::string provider();
bool is_db();
bool is_pp();
bool is_bj();
std::string kind();
std::pair<std::string, std::string> site();

// The blackjack entry module of the provider (Pragmatic's when the provider
// is "pragmatic", else Evolution's).
std::shared_ptr<BjModule> bj_adapter_mod();
// The blackjack table driver of the provider, likewise.
std::shared_ptr<BjRoomModule> bj_room_mod();

// The mirror reporter: (site, address, verified, fingerprint) -> reply map.
using Reporter = std::function<nlohmann::json(const std::string& site, const std::string& url, bool verified,
                                              const nlohmann::json& fingerprint)>;
void set_reporter(Reporter r);
Reporter reporter();

// Per-provider answers for the engine.
double banker_rate(bool six = false, double def = 0.95);
int max_idle(int def);
bool kick_is_normal();

// Arms real betting for the coming run (at Start).
void configure_run(const config::Settings& s);
// Clears the armed flags of the DB, Pragmatic and both blackjack modules.
void disarm();

// ---- the dispatchers ----
// Every call goes to the provider chosen at that moment.
LobbySide& CH();
RoomSide& RC();
// The provider's sides at this moment; a caller that keeps one keeps the
// provider of that moment.
std::shared_ptr<LobbySide> lobby();
std::shared_ptr<RoomSide> room();

// ---- wiring ----
void set_evolution(std::shared_ptr<LobbySide> lobby, std::shared_ptr<RoomSide> room);
std::shared_ptr<LobbySide> evolution_lobby();
std::shared_ptr<RoomSide> evolution_room();
void set_db_adapter(std::shared_ptr<ProviderAdapter> a);
void set_pp_adapter(std::shared_ptr<ProviderAdapter> a);
std::shared_ptr<ProviderAdapter> db_adapter();
std::shared_ptr<ProviderAdapter> pp_adapter();
void set_bj_modules(std::shared_ptr<BjModule> evolution, std::shared_ptr<BjModule> pragmatic);
std::shared_ptr<BjModule> bj_module(const std::string& provider);
void set_bj_rooms(std::shared_ptr<BjRoomModule> evolution, std::shared_ptr<BjRoomModule> pragmatic);
std::shared_ptr<BjRoomModule> bj_room(const std::string& provider);

// Back to the state of a fresh process: Evolution on Stake, unwired
// Evolution (its calls throw), base DB/Pragmatic adapters, base blackjack
// modules, no reporter. For tests and start-up.
void reset();

}  // namespace site_adapter
}  // namespace brisquel
