#pragma once
// What the window may ask of the program: sign-in and account, the site and
// game choice, and the baccarat run. The window sees nothing else of the
// service, the casino side or the engines; its tests use a stub of this.
// Every answer is a plain record; none of them is read by key.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/config.h"
#include "core/site_adapter.h"
#include "service/run_status.h"

namespace brisquel::service {

struct LoginResult {
  bool ok = false;
  std::string user_id;          // success
  nlohmann::json server;        // success: the service's user record
  std::string reason;           // failure: "empty", "offline", "blocked", "update_required", "bad_login", ...
  std::string latest_version;   // "" when the reply had none
};

struct SignupResult {
  bool ok = false;
  std::string user_id;                    // success
  std::optional<nlohmann::json> no;       // success: member number when the reply had one
  std::optional<std::string> ref_used;    // success: the referral code sent, when not empty
  std::string reason;                     // failure
};

struct ReferralInfo {
  std::string code;
  nlohmann::json no;  // member number (null when the service gave none)
  std::int64_t count = 0;
  double earned = 0;
  double rate = 0;
  std::string wallet;
};

// A message from the service to every user (on its WebSocket); an empty
// text withdraws it.
struct ServiceNotice {
  std::string id, text;
};

// The last heartbeat's outcome. `state`: "ok", "update", "kicked" or
// "offline"; `user` only with "ok".
struct HeartbeatResult {
  std::string state;
  std::optional<nlohmann::json> user;
  bool seen = false;
};

// Settled bets the service has not accepted yet: how many, and whether the
// last upload attempt failed (while it goes well, records wait only seconds).
struct BetsWaiting {
  std::size_t count = 0;
  bool failing = false;
};

// What blocks Start: reason ("no_amounts", "db_min_bet", "pp_min_bet",
// "no_table_sel", "need_paroli", "need_fixed", "no_shape", "no_rule") and
// the value it names.
struct PlanProblem {
  std::string reason;
  std::optional<double> value;
  bool operator==(const PlanProblem&) const = default;
};
// ("below_min", chip unit, how many planned amounts lie below it).
struct PlanWarning {
  std::string reason;
  double unit = 0;
  int count = 0;
  bool operator==(const PlanWarning&) const = default;
};

// The service's team record, kept whole as received; replaced, never edited.
// The shell reads `leader`; `invited` true when the user is only invited.
using TeamState = std::shared_ptr<const nlohmann::json>;

// What team_pending hands the window; each item only when pending.
struct TeamPending {
  std::optional<nlohmann::json> start;                              // cmd_at of a team start
  bool start_one = false;                                           // that start was for this member alone
  // A team start that reached this program only after it was away (signed
  // out, or no word from the service for the team's dead time): already
  // acknowledged as too old, never carried out; the window says so.
  bool start_stale = false;
  std::optional<std::pair<nlohmann::json, nlohmann::json>> assign;  // (assignment, assign_at)
  // "member", the stop_why, "stop", or this program's own stop: "left" (out
  // of the team) or "unreachable" (no word from the service for the dead time)
  std::optional<std::string> stopped;
  bool empty() const { return !start && !assign && !stopped && !start_stale; }
};

//! What the window may ask of the program. Built by make_backend().
class BackendApi {
 public:
  virtual ~BackendApi() = default;

  // --- site and account (each asks the service on the caller's thread unless said) ---
  //! Chooses the provider for a (site, game) pair, answers its code, forgets what was read on another pair; no request.
  virtual std::string set_site(const std::string& site, const std::string& game) = 0;
  //! Signs in; on success keeps the session, the server picks and the site addresses.
  virtual LoginResult login(const std::string& user_id, const std::string& pw) = 0;
  //! Makes an account; does not sign in.
  virtual SignupResult signup(const std::string& user_id, const std::string& pw, const std::string& email,
                              const std::string& ref_code) = 0;
  //! The user's referral code and earnings; made locally when the service does not answer.
  virtual ReferralInfo get_referral(const std::string& user_id) = 0;
  //! Keeps the payout address and sends it; true when the service took it.
  virtual bool set_payout_wallet(const std::string& addr) = 0;
  //! The server picks of the last sign-in (each a map with `no`, names, hints and `rule`); never blocks.
  virtual std::vector<nlohmann::json> get_picks() const = 0;
  //! The session token; "" while signed out.
  virtual std::string token() const = 0;
  //! Replaces the session token; "" signs out.
  virtual void set_token(const std::string& t) = 0;
  //! The signed-in user's record; null while signed out.
  virtual nlohmann::json user() const = 0;
  //! The newest version the service announced; "" before any.
  virtual std::string latest_version() const = 0;
  //! When the service last accepted a heartbeat, on the steady clock (now()
  //! of the process clock, which a wall-clock step never moves); 0 before any.
  virtual double last_ok() const = 0;

  // --- the baccarat run (UI thread) ---
  //! Starts a run from the Start settings; false while the previous engine still ends.
  virtual bool start_bot(const config::Settings& s) = 0;
  //! Stops both engines and disarms betting; with `to_lobby` the browser returns to the lobby afterwards.
  virtual bool stop_bot(bool to_lobby = true) = 0;
  //! Flips the pause; answers the new paused state, false without an engine.
  virtual bool pause_bot() = 0;
  //! Stop, leave the table, start again with the running configuration; blocks at least 2 s.
  virtual bool restart_bot() = 0;
  //! Moves the running progression to step n (clamped to its steps); false without an engine.
  virtual bool set_step(std::int64_t n) = 0;
  //! One real bet in the current room beside the engine; blocks for the placement.
  virtual PlaceBetResult manual_bet(const std::string& side, double amount) = 0;
  //! Typed status for the run screen; never waits for the browser.
  virtual RunStatus status() const = 0;
  //! The running engine's start balance; nothing without an engine or before it read one.
  virtual std::optional<double> engine_start_balance() const = 0;
  //! (ok, action): the window restarts the run on (false, "restart").
  virtual std::pair<bool, std::optional<std::string>> check_health() const = 0;
  //! The record-reset button's call; changes nothing the status shows.
  virtual bool reset_profit() = 0;
  //! Hands the limit, restart, schedule and capital entries of `s` to the engine; false without one.
  virtual bool apply_limits(const config::Settings& s) { return false; }
  //! The watcher's last game balance; never reads the page. Nothing before any.
  virtual std::optional<double> live_balance() const { return std::nullopt; }
  //! The game balance, else the wallet, else the last one; 0 when none. May block on the browser.
  virtual double get_balance() { return 0; }

  // --- casino entry, live values, bet plan and service loop (the run tab) ---
  // Each default is the answer of a program without a casino side or service loop.
  //! Starts the casino entry on a worker unless one runs; true at once.
  virtual bool open_stake() { return false; }
  //! Looks at the casino sign-in again and goes on with the entry; true at once.
  virtual bool recheck() { return false; }
  //! Clears the entry step and error (DB: ends a waiting entry).
  virtual bool reset_enter() { return true; }
  //! The current entry step ("" idle) and the last entry failure's text.
  virtual std::string enter_step() const { return ""; }
  virtual std::string stake_error() const { return ""; }
  //! Whether a casino-entry worker runs.
  virtual bool entering() const { return false; }
  //! A stored live value (lobby_ready, chrome_alive, ready, rooms, room_now, bj, bj_ready, balance, ...);
  //! `def` while none.
  virtual nlohmann::json live(const std::string& key, nlohmann::json def = nullptr) const { return def; }
  //! (ok, reason) asked of the browser now; blocks for that.
  virtual std::pair<bool, std::string> ready_to_run() { return {false, "chrome_closed"}; }
  //! Start the live and chip watchers and the service loop once; later calls do nothing.
  virtual void start_watch(double every = 3.0) {}
  virtual void start_chip_watch(double every = 8.0) {}
  virtual void start_heartbeat(int every = 60) {}
  //! The latest heartbeat's result, handed out once.
  virtual std::optional<HeartbeatResult> heartbeat_result() { return std::nullopt; }
  //! The bet records waiting for the service; never blocks beyond the queue's lock.
  virtual BetsWaiting bets_waiting() const { return {}; }
  //! Puts a settled hand's bet record in the upload queue's file; false when it is not on disk.
  virtual bool keep_record(const nlohmann::json& record) { return false; }
  //! The stakes per step (and tie stakes) a run with these settings would bet; empty on any failure.
  virtual std::vector<double> plan_amounts(const config::Settings& s) const { return {}; }
  virtual std::vector<double> plan_ties(const config::Settings& s) const { return {}; }
  //! What blocks Start with these settings; nothing when they can bet.
  virtual std::optional<PlanProblem> bet_plan_problem(const config::Settings& s) { return std::nullopt; }
  //! Planned amounts below the chip unit; nothing when none.
  virtual std::optional<PlanWarning> bet_plan_warning(const config::Settings& s) const { return std::nullopt; }
  //! Hands the rule keys and the stakes to a running engine (stakes between cycles).
  virtual std::optional<std::string> apply_rules(const config::Settings& s) { return std::nullopt; }
  //! The game currency the engine read at its start; "" when none.
  virtual std::string game_currency_seen() const { return ""; }
  //! Favourites-only as the board and the engine use it now; nothing before any.
  virtual std::optional<bool> board_fav_only() const { return std::nullopt; }

  // --- the window's settings and what its shell reads ---
  //! Uploads the settings (less the keys that never leave this computer) in the background; nothing while signed out.
  virtual void push_settings(const config::Settings& doc);
  //! The language the tables board writes in. Empty until the board reads it.
  virtual void set_lang(const std::string& code) {}
  //! The game currency the casino side should switch to. Empty until the casino side reads it.
  virtual void set_game_currency_pref(const config::Settings& s) {}
  //! The service's current notice; nothing until the service loop reads the WebSocket.
  virtual std::optional<ServiceNotice> notice() const { return std::nullopt; }
  // --- chips and currency the casino side read last (stored values; never block) ---
  //! Chip values of the last table read: ascending, no repeats, never 0; empty before any.
  virtual std::vector<double> get_chip_denoms() const { return {}; }
  //! The currency symbol of the table whose chips were read; "" when none.
  virtual std::string chips_currency() const { return ""; }
  //! The game screen's currency symbol and code of the last balance read; "" before any.
  virtual std::string get_symbol() const { return ""; }
  virtual std::string get_currency() const { return ""; }
  bool chips_known() const { return !get_chip_denoms().empty(); }
  //! The smallest chip; 1 while none is known.
  double get_chip_unit() const;

  //! The team the service last reported; null when not in a team.
  virtual TeamState team_state() const { return nullptr; }
  //! True once the team state was read after sign-in.
  virtual bool team_loaded() const { return false; }
  //! Keeps the own summary sent as `info` in every team report; a non-map is not kept.
  virtual void set_team_info(const nlohmann::json& d) {}
  //! The pending stop, assignment and start, cleared in the same call.
  virtual TeamPending team_pending() { return {}; }
  //! Records acknowledgements the next team report carries.
  virtual void team_ack(const std::optional<nlohmann::json>& cmd_at,
                        const std::optional<nlohmann::json>& assign_at = std::nullopt) {}
  //! The acknowledged command `cmd_at` was not carried out: the reports that
  //! acknowledge it carry `why` as `cmd_why` in their summary (`info`).
  virtual void team_ack_why(const nlohmann::json& cmd_at, const std::string& why) {}
  //! The assignment `assign` stamped `assign_at` was refused: it is
  //! acknowledged, and the reports that acknowledge it carry `why` as
  //! `assign_why` in their summary, with the refused ladder's first steps as
  //! `assign_lad` (so the leader's card knows which of its ladders it was).
  virtual void team_refuse_assign(const nlohmann::json& assign_at, const std::string& why,
                                  const nlohmann::json& assign) {}
  //! What this member's reports count for the team now (every hand since the
  //! team's start or reset, across runs and restarts), with the key of that
  //! count: a new team, start or reset gives a new key. None outside a team.
  virtual std::optional<std::pair<std::string, double>> team_count() const { return std::nullopt; }
  //! One team verb on a worker; `done(reply)` runs on that worker. Default: an offline reply at once.
  virtual void team_call(const std::string& what, const nlohmann::json& data = nlohmann::json::object(),
                         std::function<void(const nlohmann::json& reply)> done = {}) {
    if (done) done({{"ok", false}, {"reason", "offline"}});
  }
  //! The sign-in picks as (number, name).
  virtual std::vector<std::pair<std::int64_t, std::string>> team_picks() const { return {}; }
  //! True while the service socket is authenticated.
  virtual bool ws_connected() const { return false; }
  //! The lobby room names cached while in a team.
  virtual std::vector<std::string> rooms_cached() const { return {}; }

  // --- what the sign-in screen and the banners read ---
  //! The paid share of a referred user's payments, in per cent.
  static constexpr double REFERRAL_RATE = 20;
  //! The saved password back from its protected form; "" for "", a foreign or damaged value. Never logged.
  virtual std::string decrypt(const std::string& protected_text) const;
  //! The password in its protected form for `saved_pw`; "" for "" or on failure. Never logged.
  virtual std::string encrypt(const std::string& text) const;
  //! The settings document stored at the service for this session; nothing without a token,
  //! on a refusal, or when what is stored is no JSON object. Blocks: call it on a worker.
  virtual std::optional<config::Settings> pull_settings() const;
  //! Where the browser the program drives is installed; nothing when it is not. Throws without a lookup (set_chrome_lookup).
  virtual std::optional<std::string> find_chrome() const;
  //! The service's web address, no trailing "/".
  virtual std::string server_url() const;
  //! DB lobby tables and how many of them a run may use, from the live snapshot's "db_counts";
  //! nothing while it holds none (another site, or before the first lobby pass).
  virtual std::optional<std::pair<int, int>> db_counts() const;
  //! Whether a blackjack engine runs; false until the blackjack screens land.
  virtual bool bj_running() const { return false; }
  //! Whether the engine, asked to stop, is still playing out a hand that stands (it then ends by itself).
  virtual bool bj_finishing() const { return false; }
  // --- blackjack (chosen game blackjack; none throws, none blocks but bj_start) ---
  //! Opens a blackjack table in the background (kind "inf" or "seat", a table id, the first stake); always true.
  virtual bool bj_open(const std::string& kind = "inf", const std::optional<std::string>& table_id = std::nullopt,
                       const nlohmann::json& step1 = nullptr) { return true; }
  //! The entry step code ("" idle; "start", "launch", "need_login", "open_lobby", "wait_iframe", "wait_lobby", "lobby_ready", "error").
  virtual std::string bj_step() const { return ""; }
  //! The last entry failure ("" none), at most 120 characters.
  virtual std::string bj_error() const { return ""; }
  virtual void bj_reset() {}
  //! Whether a blackjack table screen is readable now, read from the browser (not the watcher's
  //! last pass); the live values follow the answer. Blocks: call it on a worker. Without a browser
  //! to ask: true (the engine's start then finds out).
  virtual bool bj_screen_now() { return true; }
  //! Arms real betting and starts a new blackjack engine on a configuration; blocks up to 3 s for the old one.
  virtual bool bj_start(const nlohmann::json& cfg) { return false; }
  //! Asks the engine to stop: no bet after it; a hand that stands is played out and booked first,
  //! then real betting is disarmed.
  virtual bool bj_stop() { return true; }
  //! The engine's status map; null before the first start.
  virtual nlohmann::json bj_status() const { return nullptr; }
  //! Hands the ten live keys of the blackjack block to the running engine; false without one.
  virtual bool bj_apply(const nlohmann::json& block) { return false; }
  //! The currency mark the table showed last; "" when none.
  virtual std::string bj_currency() { return ""; }
  //! The multi-room count board; empty without a watcher.
  virtual std::vector<nlohmann::json> bj_watch_rows() const { return {}; }
  //! (armed, arming flag file present).
  virtual std::pair<bool, bool> bj_armed() const { return {false, false}; }

  //! Whether this copy runs as an installed folder build that can replace itself.
  virtual bool can_self_update() const;
  //! Downloads and starts the new version on the updater's worker; `progress` and `done` run there.
  virtual void start_update(const std::string& url, std::function<void(int)> progress,
                            std::function<void(bool, const std::string&)> done, std::vector<std::string> alternatives);
};

//! A blackjack engine still running, or a baccarat engine waiting for the
//! result of a stake that stands: what Log out and close wait for. A failure
//! reads as nothing to wait for.
bool hand_in_play(BackendApi& b);
//! Seconds left before the hand in play is written down as unsettled; nothing
//! when no engine counts down (none finishing, or it could not be read).
std::optional<double> hand_finish_left(BackendApi& b);

//! The browser lookup find_chrome() asks; the composition root sets the browser layer's.
void set_chrome_lookup(std::function<std::optional<std::string>()> lookup);

//! The one backend of the process, wired to the real service, provider dispatch and engines.
std::unique_ptr<BackendApi> make_backend();

}  // namespace brisquel::service
