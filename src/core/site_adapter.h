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
// the blackjack entry modules. Each provider has one entry in the provider
// table (`ProviderEntry`): its sides, blackjack module and traits, the only
// per-provider answers the engine reads.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/config.h"
#include "core/page_read_error.h"
#include "core/reason.h"
#include "core/shared_json.h"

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
  core::SharedJson extra;  // an object; shared by copies of the row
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
  // The money the room shows on each spot; a side missing: not shown.
  std::map<std::string, double> spot_money;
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
  std::string message;  // the Korean text, as chips.log and the journal keep it
  core::Reason rc;      // the same as a code with values, for the window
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

// The hook every side shares: an operation the provider does not have calls
// missing(name) and answers nothing. By default that writes one chips-log
// line per side and name, the first time (the pass-through rule), so a
// stand-in overrides only what it has.
class SideBase {
 public:
  virtual ~SideBase() = default;

 protected:
  // "chrome" on the lobby side, "room" on the room side.
  virtual const char* side_name() const = 0;
  virtual void missing(const char* name);
};

// ---- the lobby side: every lobby operation the engine and backend call ----
// Defaults are the callers' defaults; where providers differ the argument
// is optional and the implementation chooses. Entry operations throw
// std::runtime_error (PageReadError derives from it) carrying the entry code
// in the text; small reads answer false/empty/nothing. Split by concern so
// that a provider can be read (and implemented) one concern at a time.

// Browser, entry, recovery and the lobby's view.
class LobbyEntry : public virtual SideBase {
 public:
  virtual bool launch(const std::optional<std::string>& url = std::nullopt, bool fresh = false);
  virtual bool is_logged_in(double wait = 0);
  virtual bool enter_evolution(double timeout = 90, ProgressFn progress = {});
  virtual bool evo_failed();
  virtual bool recover_session(double timeout = 60);
  // Whether there is a game-frame target (callers test only that).
  virtual bool evo_tab();
  virtual bool lobby_ready(double max_age = 3.0);
  // "ok", "recovered", "reopened" or "failed".
  virtual std::string ensure_lobby();
  // "ok", "recovered", "left", "reopened" or "failed".
  virtual std::string goto_lobby(double timeout = 45);
  // nothing (0), or (window height, 900).
  virtual std::optional<std::pair<int, int>> screen_too_short();
  virtual std::optional<bool> lobby_is_non_english(const nlohmann::json* cfg = nullptr);
  // An HTTP status, or nothing.
  virtual std::optional<int> force_evo_english();
  virtual bool in_multiplay();
  virtual bool exit_multiplay(double timeout = 70);
  virtual bool close_pip(int tries = 3);
  virtual bool ensure_fullscreen();
};

// The lobby's tables: feed, scan, choice and opening.
class LobbyFeed : public virtual SideBase {
 public:
  virtual bool feed_alive();
  // nothing: the provider's default (Evolution false, DB/Pragmatic true).
  virtual std::vector<LobbyRow> feed_tables(std::optional<bool> all_tables = std::nullopt);
  virtual bool feed_restart();
  virtual std::vector<LobbyRow> collect_roads(int tries = 4, bool keep_style = true, bool roll = true,
                                              std::optional<bool> fav = std::nullopt);
  virtual std::vector<LobbyRow> pick_tables(const std::vector<LobbyRow>& tables, bool favorites_only = false,
                                            bool baccarat_only = true);
  virtual bool is_baccarat(const std::string& name);
  virtual std::vector<std::string> lobby_tables(int tries = 3, bool dom_only = false);
  virtual bool open_table(const std::string& name, int tries = 3);
  virtual bool lobby_reload_due();
};

// The overlay and the tables board drawn over the page.
class LobbyBoard : public virtual SideBase {
 public:
  virtual std::optional<bool> show_overlay(const std::optional<std::vector<LobbyRow>>& tables = std::nullopt);
  virtual std::optional<bool> hide_overlay();
  // nothing on failure; drawn false when there is no board here now.
  virtual std::optional<BoardReply> board_show(const std::vector<LobbyRow>& rows,
                                               const std::optional<std::string>& room = std::nullopt,
                                               const std::optional<std::vector<std::string>>& usable = std::nullopt,
                                               const std::optional<nlohmann::json>& words = std::nullopt,
                                               const std::optional<std::string>& sym = std::nullopt,
                                               const std::optional<std::string>& flt = std::nullopt);
  virtual bool board_hide();
  virtual bool board_open();
  virtual bool board_set_filter(const std::string& flt);
};

// Balances and the game currency.
class LobbyWallet : public virtual SideBase {
 public:
  virtual std::optional<GameBalance> read_game_balance();
  virtual WalletReading read_wallet();
  virtual std::optional<std::string> game_currency();
  virtual bool sync_game_currency(SayFn say = {});
};

// What belongs to the browser itself rather than to a provider (the
// pass-through list): by default each reaches the Evolution lobby side, so
// the DB and Pragmatic sides never list them. On the Evolution side itself
// a missing one is a missing call.
class LobbyBrowser : public virtual SideBase {
 public:
  virtual bool is_running();
  virtual bool profile_chrome_alive();
  virtual void set_wanted_game_currency(const std::optional<std::string>& code);
  virtual std::vector<std::string> game_cur_codes();
  // The lobby's exclusion list (EXCLUDE_ROOMS). Through CH() it is always
  // the Evolution lobby's list, whatever the provider.
  virtual void set_exclude_rooms(const std::vector<std::string>& names);
  virtual std::vector<std::string> exclude_rooms();

 private:
  // `call` on the Evolution lobby side; on that side itself, missing(name)
  // and `none`.
  template <class R, class Call>
  R pass_through(const char* name, Call&& call, R none);
};

class LobbySide : public LobbyEntry, public LobbyFeed, public LobbyBoard, public LobbyWallet, public LobbyBrowser {
 protected:
  const char* side_name() const override { return "chrome"; }
};

// ---- the room side ----
class RoomSide : public virtual SideBase {
 public:
  // Throws PageReadError when it cannot be read.
  virtual RoomState state();
  // "open", "closed", "wait" or "unknown".
  virtual std::string phase(const std::optional<std::string>& status = std::nullopt,
                            const RoomState* st = nullptr);
  virtual bool in_room();
  virtual std::string table_name();
  virtual std::optional<std::string> view_mode();
  virtual bool set_classic_view(int tries = 3);
  virtual std::optional<double> chip_amount(const std::string& label);
  virtual bool leave();
  // `side` "Player", "Banker" or "Tie".
  virtual PlaceBetResult place_bet(const std::string& side, double amount, const RoomState* st = nullptr,
                                   bool use_min = false, std::optional<bool> carry = std::nullopt);
  virtual bool undo();

 protected:
  const char* side_name() const override { return "room"; }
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
// Evolution lobby side (the browser itself, LobbyBrowser's defaults), every
// other operation does nothing and logs once. Real adapters derive and override what they do.
class ProviderLobbyBase : public LobbySide {
 public:
  explicit ProviderLobbyBase(std::shared_ptr<MissingLog> log) : log_(std::move(log)) {}
  // The overlay is Evolution's; here it does nothing, silently.
  std::optional<bool> show_overlay(const std::optional<std::vector<LobbyRow>>&) override { return std::nullopt; }
  std::optional<bool> hide_overlay() override { return std::nullopt; }
  // Evolution's lobby window, language and view switches have no
  // counterpart here: fixed answers, no log line. Every table listed is baccarat.
  std::optional<std::pair<int, int>> screen_too_short() override { return std::nullopt; }
  std::optional<bool> lobby_is_non_english(const nlohmann::json* = nullptr) override { return false; }
  std::optional<int> force_evo_english() override { return 0; }
  bool in_multiplay() override { return false; }
  bool exit_multiplay(double = 70) override { return true; }
  bool close_pip(int = 3) override { return false; }
  bool ensure_fullscreen() override { return false; }
  bool is_baccarat(const std::string&) override { return true; }

 protected:
  void missing(const char* name) override;
  std::shared_ptr<MissingLog> log_;
};

// Room side of a DB/Pragmatic adapter. No pass-through; the room module's
// money switch (ARMED) lives here: while it is off no chip may be clicked.
class ProviderRoomBase : public RoomSide {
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

// ---- the provider table ----

enum class Provider { evolution, db, pragmatic };
// The provider's catalogue name: "evolution", "db" or "pragmatic".
const char* provider_name(Provider p);
// The provider of a catalogue name; nothing for any other text.
std::optional<Provider> provider_from_name(std::string_view name);

// What the engine asks of the provider it plays; it never asks which
// provider that is.
struct ProviderTraits {
  int read_fails = 4;           // room reads that may fail in a row before the room counts as lost
  double seat_grace = 0;        // s after a hand's watch starts in which an empty seat is not yet a loss
  std::optional<int> max_idle;  // hands at a table without a bet; nothing: the engine's own limit
  bool kick_is_normal = false;  // the table removes an idle player: move on instead of stopping
  bool one_currency = false;    // plays in one currency: a balance jump is never a currency change
};

// One registered provider. Evolution's sides are wired by its module; the
// DB and Pragmatic sides are their adapter's; `bj` empty: Evolution's
// blackjack modules serve.
struct ProviderEntry {
  Provider id = Provider::evolution;
  ProviderTraits traits;
  std::shared_ptr<LobbySide> lobby;
  std::shared_ptr<RoomSide> room;
  std::shared_ptr<BjModule> bj;
  std::shared_ptr<BjRoomModule> bj_room;  // empty: Evolution's table driver serves
  std::shared_ptr<ProviderAdapter> adapter;  // empty for Evolution
};

// DB table rules as configure_run hands them over.
std::vector<std::string> normalize_db_rules(const nlohmann::json& db_rules);

namespace site_adapter {

// ---- dispatch state ----

// Sets provider, site, game and kind from the catalogue entry of the
// normalised pair; configures and disarms modules; answers the provider.
std::string set_site(const std::string& site, const std::string& game);
std::string provider();
Provider provider_id();
bool is_db();
bool is_pp();
bool is_bj();
std::string kind();
// The kind of the pair last set; nothing before the first set_site.
std::optional<std::string> chosen_kind();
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

// The registered entry of a provider, and of the provider chosen now.
ProviderEntry entry(Provider p);
ProviderEntry entry();
// The traits of the provider chosen now.
ProviderTraits traits();
// A provider registers the traits it differs by (reset() restores the
// table's own).
void set_traits(Provider p, ProviderTraits t);

// Per-provider answers for the engine.
double banker_rate(bool six = false, double def = 0.95);
int max_idle(int def);
bool kick_is_normal();

// Arms real betting for the coming run (at Start).
void configure_run(const config::Settings& s);
// Clears the armed flags of the DB, Pragmatic and both blackjack modules.
void disarm();

// ---- the dispatchers ----
// CH: the lobby side of the provider chosen at the moment of each call.
std::shared_ptr<LobbySide> CH();
// RC: the room side, likewise.
std::shared_ptr<RoomSide> RC();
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
