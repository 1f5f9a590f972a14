#pragma once
// The facade through which the window reaches the service session, the
// casino side and the engines (the window sees it as BackendApi). One per
// process, kept for its whole life. Fields that several threads touch are
// Guarded and replaced whole, so a reader gets the old value or the new one.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "blackjack/bj_contract.h"
#include "core/clock.h"
#include "core/settings_store.h"
#include "core/worker.h"
#include "core/config.h"
#include "core/site_adapter.h"
#include "engine/engine.h"
#include "engine/rule_seam.h"
#include "service/backend_api.h"
#include "service/outbox.h"

namespace brisquel::blackjack {
class BJEngine;
}

namespace brisquel::service {

// Links to modules the backend calls but does not own. The composition root
// fills them once at start-up; an empty member falls back as noted.
struct BackendWiring {
  // cfgmap: replaces the whole pick-rule registry from a sign-in's picks
  // list. Empty: the registry is not touched.
  std::function<void(const nlohmann::json& picks)> set_pick_rules;
  // site_adapter: chooses the provider for a (site, game) pair and answers
  // its code. Empty: the catalogue's provider of the normalised pair.
  std::function<std::string(const std::string& site, const std::string& game)> set_site;
  // site_adapter: the (site, game) pair it holds now. Empty: the pair last
  // set through this backend.
  std::function<std::pair<std::string, std::string>()> current_site;
  // site_adapter: whether the chosen provider is DB. Empty: from the pair.
  std::function<bool()> is_db;
  // site_adapter: whether the chosen game is blackjack. Empty: from the pair.
  std::function<bool()> is_bj;

  // site_adapter: arms real betting for a run from the Start settings, and
  // clears every armed switch. Empty: nothing is armed or disarmed.
  std::function<void(const config::Settings& s)> configure_run;
  std::function<void()> disarm;
  // site_adapter: the lobby and room sides of the provider chosen now.
  // Empty (or a null answer): no browser; room reads answer "not in a room".
  std::function<std::shared_ptr<LobbySide>()> lobby;
  std::function<std::shared_ptr<RoomSide>()> room;

  // Makes the engine of a new run from its configuration map. Empty: a
  // plain Engine on the process clock.
  std::function<std::shared_ptr<engine::Engine>(engine::EngineConfig cfg)> make_engine;
  // Given to every new engine; empty members leave the engine's fallbacks.
  engine::RuleSeam rule_seam;
  // Whether the browser answers one short request now, asked by a running
  // engine of either game about once a second. Empty: nobody asks.
  std::function<bool()> browser_probe;
  // The blackjack facade's stop; `stop_bot` stops both engines. Empty: this
  // backend's bj_stop.
  std::function<void()> bj_stop;

  // Casino-side calls of the service loop and operator control.
  // tables board: favourites-only for the engine, board and page filter.
  // Empty: this backend's set_fav_only.
  std::function<void(bool on)> set_fav_only;
  // lobby side: the table names of the lobby. Empty: this backend's get_rooms.
  std::function<std::vector<std::string>()> get_rooms;
  // The game currency the engine read. Empty: this backend's game_currency_seen.
  std::function<std::string()> game_currency_seen;
  // The lobby dispatcher's table exclusions, set whole. Empty: nothing.
  std::function<void(const std::vector<std::string>& fragments)> set_exclude_rooms;

  // Casino entry, live snapshot and tables board.
  // site_adapter: whether the chosen provider is Pragmatic. Empty: from the pair.
  std::function<bool()> is_pp;
  // db_adapter: the backend's own DB entry flow on or off (the DB module
  // then neither enters by itself nor draws its board). Empty: nothing.
  std::function<void(bool on)> db_flow;
  // The blackjack facade: hands the limit keys to its engine; false when no
  // blackjack engine runs. Empty: this backend's bj_take_limits.
  std::function<bool(const nlohmann::json& limits)> bj_take_limits;
  // The blackjack facade's pass of the live watcher (every 1.5 s while the
  // game is blackjack). Empty: this backend's bj_watch_pass.
  std::function<void()> bj_watch_pass;

  // Blackjack modules of the provider chosen now: the entry adapter and the
  // table driver. Empty (or a null answer): the dispatch's modules.
  std::function<std::shared_ptr<blackjack::BJEntryAdapter>()> bj_entry;
  std::function<std::shared_ptr<blackjack::BJRoomDriver>()> bj_driver;
  // Makes the blackjack engine of a new start from its configuration; null:
  // nothing can play. Empty: the dispatch's modules on this backend's clock.
  std::function<std::shared_ptr<blackjack::BJEngine>(nlohmann::json cfg)> make_bj_engine;
};

struct ServiceState;  // service/service_state.h
struct CasinoState;   // service/casino_state.h
struct BjState;       // service/bj_state.h



class Backend final : public BackendApi {
 public:
  struct Options {
    core::Clock* clock = nullptr;   // nullptr: the process clock
    BetOutbox::Options outbox;      // the bet queue's clock, poster and thread switch
    bool service_threads = true;    // false: no service loop, socket or team-call thread (tests step by hand)
    bool board_loop = true;         // false: the tables board loop is not started (tests call board_pass)
    core::SettingsStore* settings = nullptr;  // nullptr: the process settings store
    // Where this member's team P&L is kept across restarts; empty:
    // team_tally.json in the data folder.
    std::filesystem::path team_tally_file;
    // Every entry step code as it is set, in order, on the thread that sets
    // it (tests keep the whole walk, short steps included). Empty: nothing.
    std::function<void(const std::string&)> on_step;
    // The same for the blackjack entry's step codes. Empty: nothing.
    std::function<void(const std::string&)> on_bj_step;
  };

  explicit Backend(BackendWiring wiring = {});
  Backend(BackendWiring wiring, Options opt);
  ~Backend() override;
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  // --- site and sign-in ---
  std::string set_site(const std::string& site, const std::string& game) override;
  bool is_db();
  LoginResult login(const std::string& user_id, const std::string& pw) override;
  SignupResult signup(const std::string& user_id, const std::string& pw, const std::string& email,
                      const std::string& ref_code = "") override;
  static std::string make_ref_code(std::int64_t user_no);
  // Text form ("42"); "" when it is no whole number.
  static std::string make_ref_code(std::string_view user_no);
  static bool check_ref_code(std::string_view code);
  ReferralInfo get_referral(const std::string& user_id) override;
  // True when the service took the address (it is kept locally either way).
  bool set_payout_wallet(const std::string& addr) override;
  std::vector<nlohmann::json> get_picks() const override;
  static std::int64_t user_no(std::string_view user_id);

  // --- shared fields (any thread) ---
  std::string token() const override;
  void set_token(const std::string& t) override;  // the window signs out with ""
  nlohmann::json user() const override;
  void set_user(nlohmann::json u);
  std::string latest_version() const override;
  void set_latest_version(const std::string& v);
  double last_ok() const override;
  void set_last_ok(double t);
  std::string wallet() const;
  // A site address map from the service goes to the catalogue; anything
  // else, and any failure there, leaves the catalogue as it was.
  static void take_sites(const nlohmann::json& data);

  // Chip values, game currency, board rows and live snapshot: filled by the
  // casino side, emptied here when the site or game changes.
  struct CasinoView {
    std::vector<double> chips_seen;
    std::string chips_cur, currency, symbol;
    std::vector<nlohmann::json> board_rows;
    // The LiveSnapshot: a map of the values the window reads without
    // waiting (see live()); nothing before the first write.
    std::optional<nlohmann::json> live;
  };
  CasinoView casino_view() const;
  void set_casino_view(CasinoView v);

  // --- bet upload queue ---
  // The engines' bet sink: true once the record is in the outbox file.
  bool bet_push(nlohmann::json row);
  // The sink handed to an engine; after this backend has gone it keeps
  // nothing and says so.
  core::BetSink bet_sink() const;
  void bet_sender_start();
  bool bet_send_head(const std::string& tok, double timeout = BetOutbox::SEND_TIMEOUT);
  BetOutbox& outbox() { return *outbox_; }
  BetsWaiting bets_waiting() const override;
  bool keep_record(const nlohmann::json& record) override { return bet_push(record); }

  // --- bot control (UI thread; stop_bot and set_step also the service thread) ---
  // Starts a new baccarat engine from the Start settings (a copy of the
  // settings completed by the window). Waits up to 3 s for a previous engine
  // to end and starts nothing while it still runs. Failures of the provider
  // arming reach the caller.
  bool start_bot(int steps_total = 5, const std::optional<config::Settings>& cfg = std::nullopt);
  bool start_bot(const config::Settings& s) override { return start_bot(5, s); }
  // Stops both engines, disarms real betting and, with `to_lobby`, parks the
  // browser in the lobby once the engine has ended. Returns at once.
  bool stop_bot(bool to_lobby = true) override;
  // The new paused state; false without an engine.
  bool pause_bot() override;
  // Stop, leave the room, start again with the running configuration.
  bool restart_bot() override;
  std::optional<engine::EngineStatus> bot_status() const;
  std::optional<double> engine_start_balance() const override;
  RunStatus status() const override;
  // The status as the service and the team report take it.
  nlohmann::json get_status() const { return status().to_json(); }
  // Always (true, nothing): no health check is defined.
  std::pair<bool, std::optional<std::string>> check_health() const override { return {true, std::nullopt}; }
  // Moves the running engine's progression to step n (a whole number, or
  // text of one), clamped to 1..martin_steps. False without an engine or for
  // a value that is no number.
  bool set_step(const nlohmann::json& n);
  bool set_step(std::int64_t n) override { return set_step(nlohmann::json(n)); }
  // One real bet in the current room, beside the engine (not counted by it).
  PlaceBetResult manual_bet(const std::string& side, double amount) override;
  bool reset_profit() override { return true; }
  bool is_bj();

  bool bot_running() const { return bot_running_.load(); }
  std::shared_ptr<engine::Engine> engine() const;
  // The table last picked on the tables board (handed to the next engine).
  std::optional<std::string> board_pick() const;
  void set_board_pick(std::optional<std::string> name);
  // The configuration of the last start (the tables board's).
  engine::EngineConfig board_cfg() const;
  // The bet-session id of the last start ("" before any).
  std::string sess() const;
  // A fresh bet-session id: 12 lower-case hexadecimal digits.
  static std::string new_sess();

  // --- service loop and socket (service thread; readers any thread) ---
  static constexpr int TEAM_HB = 5;  // heartbeat period while the socket is not authenticated
  // Starts the service loop and the socket once; later calls do nothing.
  void start_heartbeat(int every = 60) override;
  // One heartbeat, its reply applied: (state, user record with "ok").
  std::pair<std::string, std::optional<nlohmann::json>> heartbeat();
  // The last result, handed out once; nothing before the first or when taken.
  std::optional<HeartbeatResult> heartbeat_result() override;
  // One heartbeat as the service loop sends it, its result stored for the
  // window (the loop's thread runs these; tests call them).
  void heartbeat_pass();
  int hb_every(int def = 60) const;
  bool ws_connected() const override;
  std::optional<ServiceNotice> notice() const override;
  std::vector<std::string> rooms_cached() const override;
  // Reports a casino address the service lists do not hold.
  nlohmann::json report_site_url(const std::string& site, const std::string& url, bool verified = false,
                                 const nlohmann::json& fingerprint = nullptr);

  // --- team sync (UI thread; the service thread and workers feed it) ---
  TeamState team_state() const override;
  bool team_loaded() const override;
  void set_team_info(const nlohmann::json& d) override;
  TeamPending team_pending() override;
  void team_ack(const std::optional<nlohmann::json>& cmd_at, const std::optional<nlohmann::json>& assign_at = std::nullopt) override;
  void team_ack_why(const nlohmann::json& cmd_at, const std::string& why) override;
  void team_refuse_assign(const nlohmann::json& assign_at, const std::string& why,
                          const nlohmann::json& assign) override;
  std::optional<std::pair<std::string, double>> team_count() const override;
  // One team verb on a worker; `done(reply)` runs on that worker.
  void team_call(const std::string& what, const nlohmann::json& data = nlohmann::json::object(),
                 std::function<void(const nlohmann::json& reply)> done = {}) override;
  std::vector<std::pair<std::int64_t, std::string>> team_picks() const override;
  // The report this program gives the service while in a team.
  nlohmann::json team_report_fields() const;
  // One look at the link while a team run goes: a member that has not
  // reached the service for the team's dead time stops after the hand and
  // tells why. The service loop looks every second.
  void team_watch_link();

  static constexpr const char* NOT_IN_ROOM = "방에 들어가 있지 않습니다.";

  // --- casino entry (any thread; none blocks unless said, none throws but reopen_stake) ---
  // Starts the lobby entry on a worker (DB: the DB entry with a browser
  // launch); one entry at a time. Always true.
  bool open_stake() override;
  // Enters again after the user signed in to the casino, without a browser
  // restart (DB: the DB entry without launch). Always true.
  bool recheck() override;
  // Clears step and error; DB: ends a waiting DB entry and its entry flow.
  bool reset_enter() override;
  // The current EntryStep code ("" idle).
  std::string enter_step() const override;
  std::string stake_error() const override;
  bool entering() const override;
  // The lobby side's sign-in probe without waiting, cached for 2 s.
  bool is_stake_logged_in();
  // Blocking re-entry: (ok, reason). Entry failures after the sign-in check
  // reach the caller.
  std::pair<bool, std::string> reopen_stake();

  // Pass-throughs to the provider dispatch; a failure gives the fallback.
  bool chrome_alive();
  bool lobby_ready();
  std::string ensure_lobby();
  std::vector<LobbyRow> scan_roads(bool favorites_only = false, bool baccarat_only = true);
  bool in_room();
  // Opens a table and waits up to 20 s for its room: (ok, Korean text).
  std::pair<bool, std::string> enter_room(const std::string& name);
  struct RoomReading {
    RoomState state;
    std::string phase;
  };
  std::optional<RoomReading> room_state();
  bool fix_view();
  PlaceBetResult bet(const std::string& side, double amount);
  bool leave_room();
  struct TableCounts {
    int all = 0, bacc = 0, fav = 0, use = 0;
    bool operator==(const TableCounts&) const = default;
  };
  TableCounts scan_counts(bool favorites_only = false, bool baccarat_only = true);
  bool show_roads_overlay(bool on = true);

  // --- live snapshot, balance and bet plan ---
  // A LiveSnapshot value: chrome_alive, lobby_ready, rooms, ready, balance,
  // room_now, db_counts, bj, bj_ready; `def` while it has none.
  nlohmann::json live(const std::string& key, nlohmann::json def = nullptr) const override;
  // Start the live watcher (3 s; 1.5 s in blackjack) and the chip watcher
  // (8 s) once each; later calls do nothing.
  // The watchers' cadence (and the board loop's) holds while a browser of
  // ours runs or is expected; otherwise they sleep until an entry expects
  // one, or a minute.
  void start_watch(double every = 3.0) override;
  void start_chip_watch(double every = 8.0) override;
  // One pass of the live watcher (its thread runs these; tests call them).
  void watch_pass();
  // Reads the open room's chips; true when the values changed. Blocks on the browser.
  bool refresh_chips();
  std::vector<double> get_chip_denoms() const override;
  double get_chip_unit() const;
  bool chips_known() const;
  std::string chips_currency() const override;
  // The lobby's table names, else a fixed list. Blocks on the browser.
  std::vector<std::string> get_rooms();
  std::optional<double> live_balance() const override;
  // The game balance, else the wallet, else the last one. May block on the browser.
  double get_balance() override;
  std::string get_symbol() const override;
  std::string get_currency() const override;
  static std::optional<std::string> wanted_game_currency(const config::Settings& s);
  void set_game_currency_pref(const config::Settings& s) override;
  std::string game_currency_seen() const override;
  static std::vector<double> planned_amounts(const config::Settings& s);
  static std::vector<double> planned_ties(const config::Settings& s);
  std::vector<double> plan_amounts(const config::Settings& s) const override { return planned_amounts(s); }
  std::vector<double> plan_ties(const config::Settings& s) const override { return planned_ties(s); }
  // Hands the 22 limit and schedule keys to the engine; false without one.
  bool apply_limits(const config::Settings& s) override;
  // Hands the rule keys and the money keys to a running engine, which takes
  // the money keys between progression cycles: nothing (no running engine),
  // "rules" or "all" (the ladder changed now).
  std::optional<std::string> apply_rules(const config::Settings& s) override;
  // What blocks Start: reason ("no_amounts", "db_min_bet", "pp_min_bet",
  // "no_table_sel", "need_paroli", "need_fixed", "no_shape", "no_rule") and
  // the value it names.
  using PlanProblem = service::PlanProblem;
  std::optional<PlanProblem> bet_plan_problem(const config::Settings& s) override;
  // ("below_min", chip unit, how many planned amounts lie below it).
  using PlanWarning = service::PlanWarning;
  std::optional<PlanWarning> bet_plan_warning(const config::Settings& s) const override;
  // (ok, reason): "chrome_closed", "in_room", "expired", "no_lobby", "ok".
  // Blocks on the browser; failures of the probes reach the caller.
  std::pair<bool, std::string> ready_to_run() override;

  // --- blackjack (UI thread; the entry worker, the engine and the watcher
  // write; none blocks but bj_start, none throws) ---
  static constexpr const char* BJ_LIVE_KEYS[] = {"cnt_on", "cnt_cap", "cnt_low_mode", "cnt_low_tc", "ramp",
                                                 "ladder", "base",    "paroli_n",     "bet_behind", "seat"};
  // Opens a blackjack table on a worker; one entry at a time. The step is
  // "start" when it returns. Always true.
  bool bj_open(const std::string& kind = "inf", const std::optional<std::string>& table_id = std::nullopt,
               const nlohmann::json& step1 = nullptr) override;
  std::string bj_step() const override;
  std::string bj_error() const override;
  void bj_reset() override;
  // Stops a running engine (up to 3 s) and starts a new one on `cfg` with
  // real betting armed; false, with nothing started, while the old engine's
  // thread is still alive.
  bool bj_start(const nlohmann::json& cfg) override;
  bool bj_stop() override;
  // The watcher's read of the table, made now; true while an engine still
  // runs (a start then waits for it and answers for itself).
  bool bj_screen_now() override;
  // The last engine's status (also after it stopped); null before any.
  nlohmann::json bj_status() const override;
  // Copies the live keys `d` holds into the running engine; false without one.
  bool bj_apply(const nlohmann::json& d) override;
  std::string bj_currency() override;
  bool bj_running() const override;
  bool bj_finishing() const override;
  std::vector<nlohmann::json> bj_watch_rows() const override;
  // (the driver's armed switch, the arming flag file present).
  std::pair<bool, bool> bj_armed() const override;
  std::shared_ptr<blackjack::BJEngine> bj_engine() const;
  // One blackjack pass of the live watcher (its thread runs these; tests call them).
  void bj_watch_pass();
  // Stores a read of the table (nothing: none readable) as the live values; whether it is readable.
  bool bj_put_screen(const std::optional<nlohmann::json>& state);
  // Hands limit keys to a running blackjack engine; false when none runs.
  bool bj_take_limits(const nlohmann::json& limits);

  // --- tables board ---
  // Favourites-only for the board, the engine and the page's view; the
  // settings file is left to the caller.
  void set_fav_only(bool fav);
  // Favourites-only of the board's configuration; nothing while it has none.
  std::optional<bool> board_fav_only() const override;
  // The UI language of the board's words ("" : the settings', else "ko").
  void set_lang(const std::string& lang) override;
  // One pass of the board loop (its thread runs these; tests call them).
  void board_pass();
  // Whether an entry started from the board runs.
  bool board_going() const;

 private:
  friend struct CasinoState;
  friend struct ServiceState;
  void service_loop(const core::Worker::Run& run, int every);
  void service_pass(int every, std::optional<std::string>& last_token, long long& wait);
  void ws_frame(const nlohmann::json& frame);
  bool in_team() const;
  // `r` a heartbeat reply or a "team" frame, which carry the commands
  // waiting for this member; `commands` false for the record of a team
  // read, which carries none.
  void team_take(const nlohmann::json& r, bool commands = true);
  // The command and assignment of `r`, with the record held before and now;
  // `after_gap`: the first message to carry commands since this program was
  // away (a start in it waited for it there).
  void team_take_cmd(const nlohmann::json& r, const TeamState& prev, const TeamState& held, bool after_gap);
  // A word from the service now (steady time): after a silence of the
  // team's dead time or more, the commands the next message carries waited
  // while this program was away.
  void note_contact();
  // The team's dead time in seconds (60 when the record names none).
  double team_dead_sec() const;
  void team_refresh_now();
  // Holds `now` (no team, or one only invited to): a team run of a member
  // that was in the team stops after the hand.
  void team_gone(TeamState now);
  // Stops the running bot after its hand; the window is told `why` (TeamPending::stopped).
  void team_stop_run(std::string why);
  // The member's team tally brought up to the run status; answers (cap, pnl) to report.
  std::pair<double, double> team_tally_step(const RunStatus& st, bool counted) const;
  // The tally counts afresh from the command stamped `since`.
  void team_tally_reset(const nlohmann::json& since) const;
  std::filesystem::path team_tally_path() const;
  // The tally the data folder kept, read once; the tally's file lock held.
  void team_tally_load() const;
  void ctl_take(const nlohmann::json& ctl);
  std::pair<std::string, std::string> held_site();
  core::Clock& clk() const;
  std::shared_ptr<LobbySide> lobby_side() const;
  std::shared_ptr<RoomSide> room_side() const;
  // Start with a ready engine configuration; ctl_m_ held.
  bool start_locked(engine::EngineConfig cfg, const config::Settings& arm);
  bool stop_locked(bool to_lobby);
  // Looks at `eng` every tenth of a second, at most `seconds` long, until it
  // has ended (a quit ends the wait); true once it has.
  bool ended_within(const engine::Engine& eng, double seconds);
  void park(std::shared_ptr<engine::Engine> eng, const core::Worker::Run& run);

  BackendWiring wire_;
  Options opt_;

  // The signed-in session; a sign-in replaces all three at once.
  struct Session {
    std::string token;
    nlohmann::json user;
    std::shared_ptr<const std::vector<nlohmann::json>> picks = std::make_shared<const std::vector<nlohmann::json>>();
  };
  // What the last start set; restart arms with the same Start settings.
  struct LastStart {
    engine::EngineConfig board_cfg = nlohmann::json::object();
    std::string sess;
    config::Settings arm = config::Settings::object();
  };

  // Each Guarded field has its own lock, taken alone and only for a copy or
  // an assignment: never two at once, never around a call out.
  engine::Guarded<Session> session_;
  engine::Guarded<std::string> latest_version_;
  engine::Guarded<double> last_ok_;
  engine::Guarded<std::string> wallet_;
  engine::Guarded<std::pair<std::string, std::string>> site_;  // the pair last set (when unwired)
  engine::Guarded<CasinoView> casino_;

  std::unique_ptr<BetOutbox> outbox_;

  // Bot control. Lock order: ctl_m_, then park_m_, then a Guarded field's.
  std::mutex ctl_m_;   // one start, stop or restart at a time
  std::uint64_t stops_ = 0;  // stops asked so far; under ctl_m_
  std::mutex park_m_;  // held by a parking worker around each lobby call
  std::atomic<bool> bot_running_{false};
  engine::Guarded<std::shared_ptr<engine::Engine>> engine_;
  engine::Guarded<std::optional<std::string>> board_pick_;
  engine::Guarded<LastStart> last_start_;

  // The engines' bet sink goes through this gate, which the destructor
  // closes: an engine still ending then pushes into nothing.
  struct SinkGate {
    std::mutex m;
    Backend* to = nullptr;
  };
  std::shared_ptr<SinkGate> sink_gate_ = std::make_shared<SinkGate>();
  // Likewise for the site reporter registered with the provider dispatch.
  std::shared_ptr<SinkGate> report_gate_ = std::make_shared<SinkGate>();

  core::StopEvent quit_;  // set by the destructor: a restart's wait ends
  // The parking worker: a stop that goes to the lobby starts a generation; a
  // start (under park_m_) or a later stop opens the next one, which ends it.
  core::Worker parker_{opt_.clock};

  // Heartbeat, socket and team state (service/service_state.h); its threads
  // end first in the destructor.
  std::unique_ptr<ServiceState> svc_;

  // Casino entry, watchers and the tables board (service/casino_state.h);
  // their threads end before the service's.
  std::unique_ptr<CasinoState> cas_;

  // The blackjack facade (service/bj_state.h); its engine ends first.
  std::unique_ptr<BjState> bj_;
  void bj_entry_run(std::string kind, std::optional<std::string> table_id, nlohmann::json step1);
  std::shared_ptr<blackjack::BJEntryAdapter> bj_entry_mod() const;
  std::shared_ptr<blackjack::BJRoomDriver> bj_driver_mod() const;
  std::shared_ptr<blackjack::BJEngine> bj_make(const nlohmann::json& cfg);
  void bj_shutdown();
  void start_casino();
  void stop_casino();
  core::SettingsStore& store() const;
  // The provider's side now; throws when none is wired (no browser).
  std::shared_ptr<LobbySide> lobby_or_throw() const;
  std::shared_ptr<RoomSide> room_or_throw() const;
  void set_step_code(const std::string& code);
  void set_bj_step(const std::string& code);  // the blackjack entry's step, and on_bj_step
  void evo_entry(const core::Worker::Run& run);
  void recheck_entry(const core::Worker::Run& run);
  bool db_open(bool launch);
  // An entry is about to start a browser of ours: the watchers look again now.
  void expect_browser();
  bool browser_expected() const;
  // The watchers' wait after a pass; true when their run ended.
  bool watch_sleep(const core::Worker::Run& run, double every, core::StopEvent& wake);
  void db_entry(const core::Worker::Run& run, bool launch);
  void live_put(const std::string& key, nlohmann::json value);
  void note_game_cur(const GameBalance& g);
  void chip_pass();
  void watch_loop(const core::Worker::Run& run, double every);
  nlohmann::json board_words() const;
  double board_min_bet() const;
  std::string board_flt_saved() const;
  void board_filter(const std::string& view);
  void board_enter(const std::string& name, const core::Worker::Run& run);
  bool fav_only_of_cfg() const;
};

}  // namespace brisquel::service
