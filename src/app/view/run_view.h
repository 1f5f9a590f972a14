#pragma once
// The run tab's decisions, without widgets: the five run states and the
// one-second tick that moves them on what the backend has stored, the
// heartbeat and forced sign-out, the stop reason, event lines and the
// Korean technical messages behind them, the run log's feed, the session
// P&L series and its graph arithmetic, the side-order row's layout and the
// entry and ready screens' choices. The window implements RunHost; tests
// implement it with a table of answers and a fake clock.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/event_log.h"
#include "i18n/i18n.h"

namespace brisquel::view {

using core::EngineEvent;

// What the tick reads of a run: the few fields the states depend on.
struct RunRead {
  bool running = false;
  std::vector<EngineEvent> events;  // oldest first
};

// What the tick asks of the window and, through it, of the backend. Calls
// the tick guards are marked; the rest must not throw, and when they do the
// tick still schedules its next run.
class RunHost {
 public:
  virtual ~RunHost() = default;
  // Backend (stored values; none waits for the browser or the service).
  virtual void start_watchers() = 0;  // guarded
  virtual bool lobby_ready() = 0;
  virtual bool entering() = 0;
  virtual std::string enter_step() = 0;
  virtual void reset_enter() = 0;  // guarded
  virtual RunRead status() = 0;
  virtual void apply_rules() = 0;  // guarded
  virtual bool needs_restart() = 0;  // check_health answered (false, "restart")
  virtual void restart_bot() = 0;
  virtual void stop_bot() = 0;  // guarded
  // Stops the engine, then runs `then` (on the window's thread). The window
  // hands the stop to a worker, since it may wait on the engine and the
  // browser; this default does both at once.
  virtual void stop_bot_then(std::function<void()> then) {
    stop_bot();
    then();
  }
  virtual std::optional<std::string> heartbeat_state() = 0;  // the next result's state, handed out once
  virtual double last_ok() = 0;  // steady seconds (Clock::now) of the last good heartbeat, 0 before any
  virtual void clear_token() = 0;  // the backend's and the stored one
  // Window.
  virtual std::string screen() = 0;  // state_name
  virtual bool run_tab_shown() = 0;
  virtual bool site_is_db() = 0;
  virtual void render() = 0;
  virtual void refresh_status() = 0;
  // The run's newest events into the P&L series, whatever screen shows. Guarded.
  virtual void feed_pnl() {}
  virtual std::string ev_line(const EngineEvent& e) = 0;  // guarded
  virtual void team_refresh() {}  // guarded; team mode lands later
  virtual void bj_tick() {}       // guarded; the blackjack screen lands later
  virtual void update_banner_check() {}
  // The sign-in screen after a forced sign-out: state_name LOGIN, user
  // cleared, the update banner flag when `update`; then render and the
  // message line (guarded).
  virtual void to_login(bool update) = 0;
  virtual void login_message(const std::string& key) = 0;  // guarded
  // Capital, room follow and the site strip: every screen, every second.
  virtual void per_second() {}
};

class RunMachine {
 public:
  static constexpr int HB_EVERY = 60;    // s between heartbeats while the socket is up
  static constexpr int HB_GRACE = 1200;  // s since the last good heartbeat before "offline" signs out
  static constexpr double DB_LOST_S = 6;  // s a DB lobby may vanish while READY

  // `run_state` and `hb_msg` are the window's own fields (the shell reads them).
  RunMachine(RunHost& host, core::Clock& clock, std::string& run_state, std::string& hb_msg)
      : run_state(run_state), hb_msg(hb_msg), host_(host), clock_(clock) {}

  // The run state: LOGGED_IN, WAIT_STAKE, READY, RUNNING or DONE.
  std::string& run_state;
  std::string& hb_msg;  // a heartbeat warning's message key, "" when none
  std::string _stop_reason;

  // _tick's steps 1 to 5 (the caller schedules the next run, whatever
  // happens here).
  void tick();
  void _heartbeat_tick();
  void _force_logout(std::string_view reason);
  void _sync_run_state();
  // A state set by a user action; forgets the DB lost moment.
  void set_state(std::string s);
  // The stop reason among `events` (oldest first); "" when none can be told.
  static std::string stop_reason(const std::vector<EngineEvent>& events,
                                 const std::function<std::string(const EngineEvent&)>& line);

  const std::optional<double>& db_lost_at() const { return db_lost_at_; }

 private:
  void main_tick();
  RunHost& host_;
  core::Clock& clock_;
  bool started_ = false;
  std::optional<double> db_lost_at_;
  std::string last_step_;
};

// ---- data files a run could not write ----

// A journal or the stake marks that a run could not write: the run stopped
// betting there, and the user is told in a box. `key` names the event the
// same way on every tick, so each is told once.
struct WriteFailure {
  std::string file, key;
  bool operator==(const WriteFailure&) const = default;
};
// From one event of either game (baccarat "journal_fail", blackjack
// "stop_journal"); nothing for any other.
std::optional<WriteFailure> write_failure(std::string_view code, const std::string& t, const nlohmann::json& vals);

// ---- event lines ----

class EventText {
 public:
  using Money = std::function<std::string(double)>;
  using PickName = std::function<std::string(std::int64_t no)>;
  EventText(const i18n::I18n& tr, Money money, PickName pick_name)
      : tr_(tr), money_(std::move(money)), pick_name_(std::move(pick_name)) {}
  // `only_present`: a value the event lacks is left out with its words (a
  // peer's summary keeps only some values), never shown as "{name}".
  std::string _ev_line(const EngineEvent& ev, bool only_present = false) const;
  std::string _why_text(const std::string& code) const;
  // A Korean technical message as its message in a non-Korean interface;
  // a text no fragment matches as it is.
  nlohmann::json _tech_text(const nlohmann::json& v) const;
  std::string _tech_text(const std::string& s) const;

 private:
  const i18n::I18n& tr_;
  Money money_;
  PickName pick_name_;
};

// The lines of recent events, kept for the next events alike: most seconds
// of a run repeat their bet lines word for word. A kept line serves only the
// same code with the same values (numbers of the same kind: 1 and 1.0 are
// written apart) in the same `context`, which names everything else the
// words depend on (the language and the money form). A pick's reason is
// never kept: its name follows the saved methods and the service's picks.
// Nor is a line with the running P&L, which seldom comes again.
class EventLines {
 public:
  std::string line(const EventText& texts, const EngineEvent& ev, std::string_view context);

 private:
  struct Kept {
    std::string code;
    nlohmann::json vals;
    std::string line;
  };
  static constexpr std::size_t KEEP = 8;  // lines kept; a second's bet lines vary little
  std::string context_;
  std::vector<Kept> kept_;
  std::size_t next_ = 0;  // the slot the next new line takes once KEEP are kept
};

// _TECH_MAP: (fragment, message key), the first contained one wins.
const std::vector<std::pair<std::string_view, std::string_view>>& tech_map();
bool has_hangul(std::string_view s);
// A Korean technical message as its message in a non-Korean interface; a
// text no fragment matches as it is.
std::string tech_text(const i18n::I18n& tr, const std::string& s);
// Whether value `key` of an event `code` holds an error's text (a failure of
// the browser, the lobby or a placement); every other value is shown as it is.
bool is_error_value(std::string_view code, std::string_view key);

// ---- the run log's feed ----

// Tag of a line: win, lose or info.
std::string_view log_tag(std::string_view code);
struct LogFeed {
  bool reset = false;                // a new engine: empty the log first
  std::span<const EngineEvent> fresh;  // oldest first; a view into the status's events
  std::int64_t shown = 0;            // the new _log_shown
};
// Nothing when there are no events (the shown count stays).
std::optional<LogFeed> log_feed(const std::vector<EngineEvent>& events, std::optional<std::int64_t> total,
                                std::int64_t shown);
// The feed views the events it is given: they must outlive it.
std::optional<LogFeed> log_feed(std::vector<EngineEvent>&& events, std::optional<std::int64_t> total,
                                std::int64_t shown) = delete;
constexpr int LOG_CAP = 2000, LOG_KEEP = 1499;

// ---- the status screen ----

// The head of a run's status card: the title's message key and colour key,
// and the dot's colour key.
struct StatusHead {
  std::string key, colour, dot;
  bool operator==(const StatusHead&) const = default;
};
// While a run goes on and its browser does not answer, the card says so
// first: nothing else on it moves until the browser answers again.
StatusHead silent_head();
// Betting windows that took no bet one after another: said in place of
// "running", since a run that bets nothing is not running as meant.
StatusHead failing_head();
// Baccarat: done, else a silent browser, else bets failing, else
// finishing, paused, running.
StatusHead status_head(bool done, bool paused, bool finishing, bool browser_silent, bool bets_failing = false);

// Wait banner: (minutes, seconds) to show, nothing to hide it.
std::optional<std::pair<std::int64_t, std::int64_t>> wait_banner(bool running, bool paused, const nlohmann::json& secs);
// The net figure: sign and money, colour key green_lt or neg.
std::pair<std::string, std::string> net_text(double pnl, const std::function<std::string(double)>& money);
// The next stake: the status's next_bet when a number, else the planned
// amount of the step, 0 outside the ladder.
double next_bet(const nlohmann::json& status, const std::vector<double>& planned);
// The current step of a status, `def` when it has none.
std::int64_t status_step(const nlohmann::json& status, std::int64_t def);
// 1,234 groups.
std::string grouped(std::int64_t n);
// _mix_a: a·c1 + (1−a)·c2 per channel, halves to even; c1 when unreadable.
std::string _mix_a(const std::string& c1, const std::string& c2, double a);
// _mix: c1 + (c2 − c1)·k per channel, toward zero; c1 when unreadable.
std::string _mix(const std::string& c1, const std::string& c2, double k);
// _lighter: each channel raised by `by`, capped at 255.
std::string lighter(const std::string& c, int by);

// Side-order row layout in a canvas `width` × `height`.
struct RndGeom {
  int d = 0, gap = 0, y = 0;
  std::vector<int> x;  // left of each circle
};
std::optional<RndGeom> rnd_place(int n, int width, int height, const std::function<int(double)>& px);
// Cell looks: past (faded), current (lit) or later (plain).
enum class RndCell { faded, lit, plain };
RndCell rnd_cell(int i, std::int64_t pos);
std::int64_t rnd_pos_of(const nlohmann::json& v);

// ---- entry and ready screens ----

// The provider's progress list (step codes).
const std::vector<std::string>& entry_steps(bool db);
// Index of the lit step (-1: none lit).
int entry_lit(std::string step, bool db);
// READY's footer message key for a plan problem (its own table).
std::string ready_problem_key(std::string_view reason);
// The `min` of db_min_bet and pp_min_bet: the value, or 10 and 0.2 when absent or zero.
double plan_min(std::string_view reason, std::optional<double> value);

// ---- the session P&L ----

struct PnlFeed {
  bool changed = false;
  bool bet = false;
  double before = 0;
};
class PnlSeries {
 public:
  static constexpr int PNL_RECENT = 50;
  static bool is_pnl_code(std::string_view c);
  static bool is_reset_code(std::string_view c);
  // _feed_pnl's collection: events oldest first, total (nothing: their count).
  PnlFeed feed(const std::vector<EngineEvent>& events, std::optional<std::int64_t> total);
  const std::vector<double>& series() const { return series_; }
  std::int64_t hands() const { return hands_; }
  bool pending() const { return pending_; }
  bool last_won() const { return last_won_; }
  bool exists() const { return made_; }

 private:
  bool made_ = false;
  std::vector<double> series_{0.0};
  std::int64_t hands_ = 0, seen_ = 0;
  bool pending_ = false, last_won_ = true;
};
// "This session · n hands": the one-hand form for a single hand, in the
// languages whose noun changes with the count.
std::string session_caption(const i18n::I18n& tr, std::int64_t hands);
// `text` with the space between the count `n` and its noun made a no-break
// space, so a wrapped caption never leaves the number at a line's end.
std::string count_with_noun(std::string text, std::int64_t n);
// _nice_step: a round tick step for `span`.
double _nice_step(double span, int want = 4);
// The graph's value marks of lo..hi, at most `most` (0 added when within and missing).
std::vector<double> pnl_marks(double lo, double hi, std::size_t most = 12);
// The hand-tick step for n hands shown.
int hand_step(int n);
// Hand numbers under the axis for `n` shown points after `off` cut ones.
std::vector<int> hand_ticks(int off, int n);
// `pnl_window` read: 50 when absent or not a number, negatives 0, cut to whole.
int pnl_window_of(const nlohmann::json& v);
// Index of the high marker in `ser` (the last point holding the largest
// value above 0), nothing when `hands` < 2 or the series never went above 0.
std::optional<int> high_mark_index(const std::vector<double>& ser, std::int64_t hands);
// _pnl_num: "+" / "-" / "" and the money of the absolute value.
std::string _pnl_num(double v, const std::function<std::string(double)>& money);
// The slide's frame i (1..12) value.
double slide_value(double start, double end, int i);

}  // namespace brisquel::view
