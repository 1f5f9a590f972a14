#pragma once
// The Pragmatic provider adapter: answers the provider contract for
// Pragmatic live baccarat on Stake, so that the one engine and the one
// backend drive Pragmatic tables as they drive Evolution tables. The lobby
// side enters the provider's lobby from the signed-in Stake page (in the
// Stake tab, or in a dedicated tab while the Stake tab plays Evolution),
// recovers a session the provider dropped, keeps the lobby feed alive in the
// game's currency and hands out its rows; the room side reads the open table
// in the engine's shape and places stakes through the table control, never
// while the armed switch is off. Refusals return only once the betting window
// closed, so the engine does not ask again within one hand.
//
// The Stake session token never leaves the page; the launch address holds
// the provider session (ssid) and never reaches a log line or an error text.
//
// Namespace pp_adapter, not providers: callers know it by the module's name.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/devtools.h"
#include "core/site_adapter.h"
#include "providers/pp_feed.h"
#include "providers/table_kit.h"

namespace brisquel::pp_adapter {

using json = nlohmann::json;
using chrome::DevToolsTarget;

inline constexpr const char* LOBBY_SLUG = "pragmatic-play-live-lobby-baccarat";
inline const std::string LOBBY_PATH = std::string("/casino/games/") + LOBBY_SLUG;
inline constexpr const char* DEDICATED_FLAG = "pp_dedicated.on";
inline constexpr double DEDICATED_GRACE = 60.0;  // s a new dedicated tab may still show a blank address
inline constexpr double WIDEN_EVERY = 30.0;      // s between two attempts to widen the window
inline constexpr int MIN_WIDTH = 1180;           // px below which the game hides its chip row
inline constexpr double MIN_OPEN_LEFT = 2.5;     // s of betting time for "open" (the table control's 2 + 0.5)
inline constexpr int MAX_CHIPS = 20;
inline constexpr double REFUSE_WAIT = 20.0;  // s a refusal waits for the betting window to close

// Texts of the system's own (the window maps some of them).
inline constexpr const char* NOT_ARMED = "프라그마틱 배팅이 꺼져 있습니다 (시험 전)";
inline constexpr const char* BELOW_CHIP = "최소 칩보다 작습니다";
inline constexpr const char* NOT_IN_ROOM = "방 안이 아닙니다";
inline constexpr const char* NO_STATE = "프라그마틱 방 상태를 못 읽음";
inline constexpr const char* BROWSER_BUSY = "브라우저가 응답하지 않습니다 — 잠시 뒤 다시 시도";
inline constexpr const char* NO_GAME = "게임 화면을 찾지 못했습니다. 스테이크 로그인 상태를 확인해 주세요.";
// The lobby opened but its table feed could not be had, even from the lobby
// frame's own socket: without it the engine sees no table.
inline constexpr const char* NO_FEED = "로비 테이블 정보를 받지 못했습니다. 잠시 후 다시 시도해 주세요.";

// The entry's waits, in seconds of the process clock (tests shorten them).
struct EntryWaits {
  double session_min = 10;    // the least wait for the game page to load
  double session_poll = 0.8;  // between two looks for it
  double feed_start = 15;     // one start of the lobby feed
  double feed_alive = 15;     // after the start, for the feed to come alive
  double discover = 20;       // reading the lobby frame's new socket
};

// ---- pure parts ----

// The currency of a balance text: "$" USD, "₩" KRW, "€" EUR, "£" GBP (in
// that order), else the first three-capital code standing as a word of its
// own, else "".
std::string _cur_of(std::string_view text);
// The session language of a game address: `lang`, else `language`; "ko".
std::string _lang_from_url(std::string_view address);
// The currency in a game address (currency=XXX, plain or URL-encoded).
std::optional<std::string> currency_in_url(std::string_view address);
// The largest amount not above `amount` the chips make, in whole cents.
double _composable(double amount, const std::vector<double>& chips);
// "open", "closed" or "unknown" from a phase word and the seconds left.
std::string phase_of(const std::string& word, std::optional<double> left);
// The window size that makes room for the chip row on a screen of (w, h).
std::pair<int, int> wide_size(int screen_w, int screen_h);
// Whether an address found on the wire may become the feed's socket, and
// the Origin of the frame that opened it: ws/wss (http/https) with a host.
bool usable_ws_url(std::string_view address);
std::optional<std::string> origin_of(std::string_view address);
// The payout map's "B" as a number when present and not zero.
using table_kit::banker_payout;

// ---- the seams: what the adapter reads of the browser, the table control
// and the feed. Defaults reach the real ones; tests replace some. ----
struct Seams {
  std::function<std::vector<DevToolsTarget>()> all_targets;
  std::function<std::optional<DevToolsTarget>()> stake_tab;
  std::function<std::optional<DevToolsTarget>()> host_tab;  // the tab holding the game
  std::function<std::optional<int>(const DevToolsTarget&)> inner_width;
  std::function<bool(int, int)> set_window_size;
  std::function<std::optional<std::pair<int, int>>()> screen_size;
  std::function<bool(const std::string& id, double timeout)> enter_table;
  std::function<json()> room_state;  // the table control's state(): null when no room reads
  std::function<bool()> feed_alive;
  std::function<std::vector<LobbyRow>(bool all_tables)> feed_rows;  // the feed's lobby rows, `since` their own
  std::function<std::optional<pp_feed::PpRow>(const std::string& code)> table_by_code;
  std::function<bool(const std::string& name)> flag;  // a file in the data folder
  std::function<void(std::string_view)> log;          // chips.log under "[PP]"
};
Seams default_seams();

class PpAdapter;

// The adapter state of the process (`_S`): one lock over every field.
struct PpState {
  // entry
  std::optional<std::string> mode;  // "stake" or "dedicated"
  std::string dedicated_id;
  double opened_at = -1e18;
  std::optional<std::pair<double, bool>> ready;
  bool board_fresh = false;
  double widen_at = -1e18;
  // adapter
  std::string site = "stake", game = "pp_baccarat";
  // Hashed: every row of every lobby read looks its table up here.
  std::unordered_map<std::string, std::string> names;  // table id -> name
  std::unordered_map<std::string, std::string> ids;    // name -> table id
  std::unordered_map<std::string, json> cfg_by_id;     // id -> {payout, rules, profile}
  std::optional<std::string> bet_tid;
  json bet_payout;  // null: none
  std::optional<std::string> last_cur;
};

// The lobby side (browser, entry, lobby rows, board, balances).
class PpLobby final : public ProviderLobbyBase {
 public:
  PpLobby(PpAdapter& a, std::shared_ptr<MissingLog> log) : ProviderLobbyBase(std::move(log)), a_(a) {}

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
  std::vector<LobbyRow> feed_tables(std::optional<bool> all_tables = std::nullopt) override;
  bool feed_restart() override;
  std::vector<LobbyRow> collect_roads(int tries = 4, bool keep_style = true, bool roll = true,
                                      std::optional<bool> fav = std::nullopt) override;
  std::vector<LobbyRow> pick_tables(const std::vector<LobbyRow>& tables, bool favorites_only = false,
                                    bool baccarat_only = true) override;
  std::vector<std::string> lobby_tables(int tries = 3, bool dom_only = false) override;
  bool open_table(const std::string& name, int tries = 3) override;
  bool open_table_direct(const std::string& name, double timeout = 12) { (void)timeout; return open_table(name); }
  bool lobby_reload_due() override { return false; }

  std::optional<BoardReply> board_show(const std::vector<LobbyRow>& rows,
                                       const std::optional<std::string>& room = std::nullopt,
                                       const std::optional<std::vector<std::string>>& usable = std::nullopt,
                                       const std::optional<nlohmann::json>& words = std::nullopt,
                                       const std::optional<std::string>& sym = std::nullopt,
                                       const std::optional<std::string>& flt = std::nullopt) override;
  bool board_hide() override;
  bool board_open() override;
  bool board_set_filter(const std::string& flt) override;

  std::optional<GameBalance> read_game_balance() override;
  WalletReading read_wallet() override;
  std::optional<std::string> game_currency() override;
  bool sync_game_currency(SayFn = {}) override { return false; }

 private:
  PpAdapter& a_;
};

// The room side (the open table and its bets).
class PpRoom final : public ProviderRoomBase {
 public:
  PpRoom(PpAdapter& a, std::shared_ptr<MissingLog> log, std::shared_ptr<std::atomic<bool>> armed)
      : ProviderRoomBase(std::move(log), std::move(armed)), a_(a) {}

  RoomState state() override;
  std::string phase(const std::optional<std::string>& status = std::nullopt, const RoomState* st = nullptr) override;
  bool in_room() override;
  std::string table_name() override;
  std::optional<std::string> view_mode() override { return "pp"; }
  bool set_classic_view(int = 3) override { return true; }
  std::optional<double> chip_amount(const std::string& label) override;
  bool leave() override;
  PlaceBetResult place_bet(const std::string& side, double amount, const RoomState* st = nullptr,
                           bool use_min = false, std::optional<bool> carry = std::nullopt) override;
  bool undo() override;

 private:
  PlaceBetResult _refuse(const std::string& message, const core::Reason& rc, double limit = REFUSE_WAIT);
  PpAdapter& a_;
};

class PpAdapter final : public ProviderAdapter {
 public:
  explicit PpAdapter(Seams seams = default_seams());
  void set_waits(const EntryWaits& w);
  EntryWaits waits() const;

  void configure(const std::string& site, const std::string& game) override;
  // Pragmatic: the "B" payout of the table last bet on, else `def`.
  double banker_rate(bool six, double def) const override;
  static bool eligible(const LobbyRow& row);

  PpLobby& chrome_side() { return *pp_lobby_; }
  PpRoom& room_side() { return *pp_room_; }
  PpState snapshot() const;
  // `_SEEN_MIN`: table id -> (currency or "", smallest chip).
  std::map<std::string, std::pair<std::string, double>> seen_min() const;

  // ---- entry (module-internal operations, public for the tests) ----
  void _log(std::string_view text) const;
  bool _flag(const std::string& name) const;
  bool _use_dedicated();
  std::optional<DevToolsTarget> dedicated_tab();
  std::optional<DevToolsTarget> game_tab();
  // `stale`: a session id that no longer counts (the one a recovery replaces).
  bool _wait_session(double timeout, const std::string& stale = {});
  bool _ensure_feed(bool block = false);
  void _feed_cur_sync();
  // Reloads the provider's lobby frame (nested in frames or a tab of its
  // own) and learns the socket address and casino id from its new socket;
  // `timeout` < 0: the entry's `discover` wait.
  bool _discover_ws(double timeout = -1);
  void _ensure_wide(int min_w = MIN_WIDTH);
  // Learns the smallest chip of the snapshot's table (table control's snapshot).
  void _learn_min_chip(const json& snapshot);
  // Whether an entry holds the entry lock now.
  bool entering() const { return entering_.load(); }
  // Joins the background workers (tests and shut-down).
  void join_workers();
  ~PpAdapter() override;

 private:
  friend class PpLobby;
  friend class PpRoom;
  // Starts `job` on a worker unless `mark` is already set; clears it at the end.
  bool start_marked(std::atomic<bool>& mark, std::function<void()> job);
  bool start_then_discover(double start_timeout);

  Seams io_;
  std::shared_ptr<PpLobby> pp_lobby_;
  std::shared_ptr<PpRoom> pp_room_;
  mutable std::mutex s_m_;  // guards S_, waits_, seen_min_, cfg_from_ and row_ids_
  PpState S_;
  EntryWaits waits_;
  std::unordered_map<std::string, std::pair<std::string, double>> seen_min_;
  // The feed row fields each S_.cfg_by_id entry was read from (guarded by
  // s_m_), held so that a new row can never share the address of the one read.
  std::unordered_map<std::string, std::optional<core::SharedJson>> cfg_from_;
  // The table id of each of the last rows, by place, with the fields it was
  // read from (guarded by s_m_): the feed hands out the same fields until a
  // table changes, and reading the id again walks a tree of some thirty
  // keys per row, mostly out of the cache once the lobby has thousands.
  std::vector<std::pair<core::SharedJson, std::string>> row_ids_;
  std::timed_mutex enter_lock_;
  std::atomic<bool> entering_{false};
  std::atomic<bool> feed_starting_{false};
  std::atomic<bool> feed_recur_{false};
  // Background starts and restarts; finished ones are reaped at the next start.
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex workers_m_;
  std::vector<Worker> workers_;
};

// Registers a Pragmatic adapter with the provider dispatch (start-up).
std::shared_ptr<PpAdapter> install();

}  // namespace brisquel::pp_adapter
