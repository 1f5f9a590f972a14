#pragma once
// The DB provider adapter: answers the provider contract for DB live tables
// inside the AYX and Kaiyun sites, so that the one engine and the one backend
// drive DB tables as they drive Evolution tables.
//
// The lobby side takes the user from a started dedicated Chrome to a running
// DB lobby feed: it opens the platform site (the user's own address, the
// service's list, the default address), notices the sign-in, walks the menu
// to the DB hall with real mouse clicks, keeps mirrors working and reports a
// new mirror host to the service. The room side reads the open table in the
// engine's shape and places stakes through the DB table control, never while
// the armed switch is off; refusals return only once the betting window
// closed, so the engine does not ask again within one hand.
//
// Never: a click on anything that deposits, withdraws, transfers or bets on
// the platform's own pages; reading a platform token (only its length);
// writing a token or an address's parameters; moving, resizing or killing
// Chrome. Every address that is opened, compared or reported first goes
// through sites::norm_addr.
//
// Namespace db_adapter, not providers: callers know it by the module's name.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/devtools.h"
#include "core/clock.h"
#include "core/site_adapter.h"
#include "providers/db_feed.h"
#include "providers/db_room.h"

namespace brisquel::db_adapter {

using json = nlohmann::json;
using chrome::DevToolsTarget;
using db_feed::DbFrameTarget;

// Texts of the system's own.
inline constexpr const char* NOT_ARMED = "DB 배팅이 꺼져 있습니다 (정지 상태)";
inline constexpr const char* NOT_AT_TABLE = "테이블 안이 아닙니다";
inline constexpr const char* NC_MODE = "免佣 모드입니다 — 사이트에서 일반(커미션) 모드로 바꿔 주세요";
inline constexpr const char* STD_MODE = "일반 모드입니다 — 사이트에서 免佣 모드로 바꿔 주세요";
inline constexpr const char* NO_SPOT = "배팅 칸을 못 찾음";
inline constexpr const char* BELOW_MIN = "최소 배팅보다 작습니다";
inline constexpr const char* NO_STATE = "DB 상태를 못 읽음";
inline constexpr const char* NO_BEAD = "DB 6매를 못 읽음";

inline constexpr double CACHE_AGE = 3.0;       // s the tab and frame caches hold
inline constexpr double OPEN_GRACE = 60.0;     // s a tab we opened counts as the platform tab unseen
inline constexpr double REOPEN_GAP = 45.0;     // s between two tabs opened by launch
inline constexpr double MIRROR_EVERY = 30.0;   // s between two unforced mirror checks
inline constexpr double REPORT_RETRY = 120.0;  // s before a refused or failed report is offered again
inline constexpr double WATCH_FOR = 1800.0;    // s a login watcher lives
inline constexpr double WATCH_STEP = 3.0;      // s between two watcher turns
inline constexpr double REFUSE_WAIT = 20.0;    // s a refusal waits for the betting window to close
inline constexpr double MIN_OPEN_LEFT = db_room::MIN_LEFT + 0.5;  // s left for "open"
inline constexpr const char* BOARD_ID = "velmora-board";

// ---- records ----

// What the platform probe reads of one tab.
struct PlatformSignals {
  bool sig = false;        // local storage holds a platform key
  bool tok = false;        // the token is longer than 8 characters (length only)
  bool login_btn = false;  // a visible "登录" control
  bool pw = false;         // a visible password input
  bool dep = false;        // a visible deposit control
  std::string ready;       // document.readyState
  bool egret = false;      // an iframe on a DB game path
  std::string href;        // address without query and fragment
  bool error_page() const { return href.rfind("chrome-error:", 0) == 0; }
  static std::optional<PlatformSignals> from_json(const json& j);
};

// What the text check reads of the platform tab and the DB game frames.
struct EntryTexts {
  bool expired = false;
  bool login = false;
  std::string path;
  bool err = false;
};

// A place to click found by its text.
struct TextHit {
  int x = 0, y = 0, w = 0, h = 0;
  int main = 0;
  double area = 0;
  std::string tx;
  int n = 0;  // hits found in all
  static std::optional<TextHit> from_json(const json& j);
};

// What the text finder is asked.
struct FindArgs {
  std::vector<std::string> texts;
  bool exact = false;
  std::optional<std::string> uniq;
  std::optional<int> max_y, min_y;
  json to_json() const;
};

// The service's answer to a mirror report comes back as a map; what the
// adapter sends with it.
struct MirrorFingerprint {
  std::string path, ver;
  int tables = 0;
  bool parent = false;
  json to_json() const;  // egret, decoder and platform are always true
};

// ---- pure parts ----

// Seconds per hall card: max(30, timeout / cards, cards taken 1 ... 2).
double per(double timeout, std::size_t cards);
// "scheme://host[:port]" of an address, "" without one.
std::string origin_of(std::string_view address);
// Lower-case host with its port, "" without one.
std::string host_of(std::string_view address);
// Not a platform tab: no http(s), the casino's or the game frames' host, a DB game path.
bool is_bad_page(std::string_view address);
// The mirror list to try from a tab at `current`: the list normalised, repeats
// dropped, rotated so that `current` comes last (appended when missing).
std::vector<std::string> mirror_order(const std::vector<std::string>& list, const std::string& current);
// Hall card texts: the chosen game's first, then the site's other DB games', each list once.
std::vector<std::vector<std::string>> cards_for(const std::string& site, const std::string& game);
// The naming over one list: unique `no`, else `no#id` or `T#id`; the
// provider's name moves to `name_raw`.
void apply_names(std::vector<LobbyRow>& rows);
// What the naming and the lobby read of one row's fields.
struct RowKeys {
  core::SharedJson extra;  // the fields read; held, so no other fields can take their address
  std::optional<std::int64_t> id;
  std::string no;
  const std::string* name_raw = nullptr;  // into `extra`; null when absent or not text
};
RowKeys row_keys(const LobbyRow& row);
// The same naming with each row's keys read before (one per row, in order).
void apply_names(std::vector<LobbyRow>& rows, const std::vector<RowKeys>& keys);
// "lightning", "standard" or "" (other) of a lobby row.
std::string rule_code(const LobbyRow& row);
bool eligible(const LobbyRow& row, const std::vector<std::string>& rules);
// "open", "closed", "wait" or "unknown" of a phase word and the seconds left.
std::string phase_of(const std::string& word, std::optional<double> left);
// The largest whole amount not above `amount` the chips make (0: none).
double _composable(double amount, const std::vector<double>& chips);
// The chip label's digits and dots as a number; 0 or unreadable: nothing.
std::optional<double> chip_amount_of(const std::string& label);
// The bet point of a side letter on a snapshot's spots, or nothing.
std::optional<int> bet_point(const std::string& letter, const json& snapshot);

// ---- seams: what the adapter reads of the browser, the feed and the table
// control. Defaults reach the real ones; tests replace some. ----

// One connection to the DB game frame for one read or bet.
class RoomConn {
 public:
  virtual ~RoomConn() = default;
  // A DBTableSnapshot, or null.
  virtual json snap() = 0;
  // The app table's road record {paper, layout, glyph, boot}, or null.
  virtual json road(std::int64_t table_id) = 0;
  virtual db_room::Placement place(int point, const std::string& letter, std::int64_t amount) = 0;
};

struct Seams {
  std::function<std::vector<DevToolsTarget>()> pages;
  std::function<std::vector<DevToolsTarget>()> all_targets;
  std::function<bool()> json_ok;
  std::function<std::optional<DbFrameTarget>()> find_frame;
  std::function<bool()> feed_alive;
  std::function<bool(double timeout)> feed_start;
  std::function<bool()> feed_stop;
  std::function<std::vector<LobbyRow>(bool all_tables)> feed_rows;
  std::function<std::optional<PlatformSignals>(const DevToolsTarget&)> probe;
  std::function<std::optional<EntryTexts>(const DevToolsTarget&)> texts;
  std::function<std::optional<TextHit>(const DevToolsTarget&, const FindArgs&)> find_text;
  // mouse move, 0.15 s, press, 0.07 s, release; false on a DevTools failure
  std::function<bool(const DevToolsTarget&, int x, int y)> press;
  std::function<bool(const DevToolsTarget&, const std::string& address)> navigate;
  // {translated, ready}, or null when the tab cannot be read.
  std::function<json(const DevToolsTarget&)> translated;
  // Registers the no-translate script for new documents and reloads.
  std::function<bool(const DevToolsTarget&)> reload_untranslated;
  std::function<void(const DevToolsTarget&)> board_off;
  std::function<bool()> is_running;
  std::function<bool()> profile_chrome_alive;
  std::function<bool(const std::string& address)> chrome_launch;
  std::function<std::optional<std::string>(const std::string& address)> open_url;
  std::function<std::optional<BoardReply>(const std::vector<LobbyRow>&, const std::optional<std::string>& room,
                                          const std::optional<std::vector<std::string>>& usable,
                                          const std::optional<json>& words, const std::string& sym,
                                          const DevToolsTarget& tab, const std::optional<std::string>& flt)>
      board_show;
  std::function<bool(const DevToolsTarget&)> board_hide, board_open;
  std::function<bool(const std::string& flt, const DevToolsTarget&)> board_set_filter;
  // Throws CDPError when there is no single DB game frame.
  std::function<std::unique_ptr<RoomConn>()> open_room;
  std::function<json()> room_state;  // the table control's state(): null when unreadable
  std::function<bool(const json& table_id, double timeout, std::optional<int> type_id)> enter_table;
  std::function<bool(double timeout)> leave;
  std::function<bool()> cancel_last;
  std::function<void(std::string_view)> log;  // chips.log under "[DB]"
};
Seams default_seams();

class DbAdapter;

// The adapter state of the process (`_S`): one lock over every field.
struct DbState {
  std::string site = "ayx", game = "db_baccarat";
  std::pair<double, std::optional<DevToolsTarget>> tab{-1e18, std::nullopt};
  std::pair<double, std::optional<DbFrameTarget>> frame{-1e18, std::nullopt};
  std::set<std::string> reported;
  std::map<std::string, double> report_try;
  double mirror_at = -1e18;
  bool board_fresh = false;
  double opened_at = -1e18;  // _OPENED.at
  std::optional<std::string> opened_id;  // _OPENED.id
  // table keys
  // Hashed: every row of every lobby read looks its table up here.
  std::unordered_map<std::int64_t, std::string> names;
  std::unordered_map<std::string, std::int64_t> ids;
  std::unordered_map<std::int64_t, json> cfg_by_id;
  std::unordered_map<std::int64_t, int> type_by_id;
  std::optional<std::int64_t> bet_tid;
};

class DbLobby final : public ProviderLobbyBase {
 public:
  DbLobby(DbAdapter& a, std::shared_ptr<MissingLog> log) : ProviderLobbyBase(std::move(log)), a_(a) {}

  bool launch(const std::optional<std::string>& url = std::nullopt, bool fresh = false) override;
  bool is_logged_in(double wait = 0) override;
  bool enter_evolution(double timeout = 90, ProgressFn progress = {}) override;
  bool evo_failed() override { return false; }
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
  bool open_table_direct(const std::string& name, double timeout = 12) {
    (void)timeout;
    return open_table(name);
  }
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
  std::optional<std::string> game_currency() override { return "CNY"; }
  bool sync_game_currency(SayFn = {}) override { return false; }

 private:
  DbAdapter& a_;
};

class DbRoom final : public ProviderRoomBase {
 public:
  DbRoom(DbAdapter& a, std::shared_ptr<MissingLog> log, std::shared_ptr<std::atomic<bool>> armed)
      : ProviderRoomBase(std::move(log), std::move(armed)), a_(a) {}

  RoomState state() override;
  std::string phase(const std::optional<std::string>& status = std::nullopt, const RoomState* st = nullptr) override;
  bool in_room() override;
  std::string table_name() override;
  std::optional<std::string> view_mode() override { return "db"; }
  bool set_classic_view(int = 3) override { return true; }
  std::optional<double> chip_amount(const std::string& label) override { return chip_amount_of(label); }
  bool leave() override;
  PlaceBetResult place_bet(const std::string& side, double amount, const RoomState* st = nullptr,
                           bool use_min = false, std::optional<bool> carry = std::nullopt) override;
  bool undo() override;

  // The room state of a snapshot read on `conn` (bead read on the same connection).
  RoomState _state_of(RoomConn& conn);
  // (road, Banker-six cells), road nothing when it cannot be read.
  std::pair<std::optional<std::string>, std::vector<int>> _bead_of(RoomConn& conn, std::int64_t table_id);
  PlaceBetResult _refuse(const std::string& message, const core::Reason& rc, double limit = REFUSE_WAIT);

 private:
  DbAdapter& a_;
};

class DbAdapter final : public ProviderAdapter {
 public:
  explicit DbAdapter(Seams seams = default_seams());
  ~DbAdapter() override;

  void configure(const std::string& site, const std::string& game) override;
  void set_flow(bool on) override;
  bool eligible(const LobbyRow& row) const { return db_adapter::eligible(row, rules()); }

  DbLobby& chrome_side() { return *db_lobby_; }
  DbRoom& room_side() { return *db_room_; }
  DbState snapshot() const;

  // ---- entry (module operations, public for the tests) ----
  std::optional<DevToolsTarget> site_tab(double max_age = CACHE_AGE);
  std::pair<std::optional<DevToolsTarget>, std::optional<PlatformSignals>> site_state();
  std::optional<DbFrameTarget> db_frame(double max_age = CACHE_AGE);
  bool _ensure_feed(bool block = false);
  void _check_mirror(const std::optional<DbFrameTarget>& frame, bool force = false);
  std::optional<std::string> _click_text(const DevToolsTarget& tab, const FindArgs& args);
  EntryTexts _texts(const DevToolsTarget& tab);
  bool _untranslate(const DevToolsTarget& tab);
  // A DbFrameTarget's id in `frame`, or an outcome code in `outcome`.
  struct MenuResult {
    std::optional<DbFrameTarget> frame;
    std::string outcome;
  };
  MenuResult _menu_enter(const DevToolsTarget& tab, const std::vector<std::string>& card, double per_card);
  std::string _goto(const DevToolsTarget& tab, const std::string& base, double wait = 20);
  bool _try_mirrors(const DevToolsTarget& tab, const ProgressFn& progress);
  void _watch_login();
  void _log(std::string_view text) const;
  void _board_off(const DevToolsTarget& tab);
  // The user's own address, normalised (nothing when unset or malformed).
  std::optional<std::string> own_address();
  // Hosts of urls(site) plus the default address; for reports only the
  // service's list plus the default address.
  std::set<std::string> known_hosts(bool for_report);
  // An address through the normaliser; a malformed one logs once and is nothing.
  std::optional<std::string> norm(const std::string& address);
  bool entering() const { return entering_.load(); }
  // Folds the tables board before a click that it would catch.
  void fold_board();
  // Ends the workers (tests and shut-down).
  void join_workers();

 private:
  friend class DbLobby;
  friend class DbRoom;
  bool start_worker(std::atomic<bool>* mark, std::function<void()> job);
  void clear_tab_cache();
  void clear_frame_cache();
  bool sleep(double s);

  Seams io_;
  std::shared_ptr<DbLobby> db_lobby_;
  std::shared_ptr<DbRoom> db_room_;
  mutable std::mutex s_m_;  // guards S_, bad_logged_, cfg_from_ and row_keys_
  DbState S_;
  // The feed's row fields each S_.cfg_by_id entry was read from, held so
  // that a new row can never share the address of the one read.
  std::unordered_map<std::int64_t, std::optional<core::SharedJson>> cfg_from_;
  // The keys of the last rows, by place (guarded by s_m_): the feed hands
  // out the same fields until a table changes, and reading them again walks
  // a tree of some thirty keys per row, mostly out of the cache once the
  // lobby has thousands of tables.
  std::vector<RowKeys> row_keys_;
  std::set<std::string> bad_logged_;
  std::mutex enter_m_;  // _enter_lock: taken by try_lock with clock waits
  std::mutex open_m_;   // _open_lock
  std::atomic<bool> entering_{false};
  std::atomic<bool> watch_on_{false};
  std::atomic<bool> feed_starting_{false};
  core::StopEvent stop_;
  std::mutex workers_m_;
  std::vector<std::thread> workers_;
};

// Registers a DB adapter with the provider dispatch (start-up).
std::shared_ptr<DbAdapter> install();

}  // namespace brisquel::db_adapter
