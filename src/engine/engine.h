#pragma once
// The baccarat engine: one object per run, one thread of its own. Other
// threads see it only through status(), the event list and the guarded
// setters below; every field they read while the engine thread writes it is
// an atomic or sits behind a small lock.

#include <atomic>
#include <limits>
#include <condition_variable>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/browser_watch.h"
#include "core/failed_windows.h"
#include "core/clock.h"
#include "core/guarded.h"
#include "core/journal_file.h"
#include "core/site_adapter.h"
#include "core/stake_marks.h"
#include "engine/deciders.h"
#include "engine/events.h"
#include "engine/rule_seam.h"

namespace brisquel::engine {

using json = nlohmann::json;
using EngineConfig = json;
using EngineStatus = json;
using BetRecord = core::BetRecord;
using BetSink = core::BetSink;
using core::Guarded;

namespace phases {
inline constexpr const char* IDLE = "IDLE";
inline constexpr const char* SCAN = "SCAN";
inline constexpr const char* ENTER = "ENTER";
inline constexpr const char* WATCH = "WATCH";
inline constexpr const char* RESULT = "RESULT";
inline constexpr const char* PAUSED = "PAUSED";
inline constexpr const char* WAIT = "WAIT";
inline constexpr const char* STOPPED = "STOPPED";
}  // namespace phases

// The 16 configuration keys that describe the bet table in a bet record.
extern const std::vector<std::string> TBL_KEYS;

// What the room choice answers: the room (none: wait), the reason the run
// loop puts in its events (a code such as "user", or a Korean sentence) and,
// for a sentence, the same as a code with values.
struct RoomPick {
  RoomPick() = default;
  RoomPick(std::optional<std::string> room, std::string why, core::Reason rc = {})
      : room(std::move(room)), why(std::move(why)), rc(std::move(rc)) {}
  std::optional<std::string> room;
  std::string why;
  core::Reason rc;
};

namespace testing {
class EngineProbe;
}  // namespace testing

class Engine {
 public:
  // What the picks remember between hands: what belongs to the table the
  // engine sits at (forgotten at a new table) and the rule memories that
  // outlive a table.
  struct PickState {
    // ---- this table ----
    int turn = 0;                      // the pick's bets at this table (a new shoe starts again)
    json vesk_state = json::object();  // the vesk pick's per-room map
    std::size_t vesk_len = 0;          // road length at its last judgement
    int idle = 0;                      // hands judged without a bet
    std::optional<std::size_t> idle_len;
    int room_wins = 0;
    int bail = 0;  // leave verdicts in a row
    // ---- rule memories ----
    json flip = {{"side", nullptr}, {"losses", 0}};
    std::map<std::string, std::pair<std::string, int>> sflip;  // seq -> (side, losses)
    std::optional<json> sflip_pat;
    std::map<std::string, std::pair<long long, int>> phase;  // key -> (idx, losses)
    std::optional<json> phase_pat;
    std::map<std::string, std::pair<long long, double>> phx;  // rid -> (step, lost)
    std::optional<std::string> phx_cur;
    double phx_base = 0.0;

    // A new table: forgets what belongs to the old one.
    void new_table();
  };

  static constexpr double SESSION_CHECK = 25.0;
  static constexpr int MAX_IDLE = 8;
  static constexpr double EVO_LANG_GAP = 600.0;
  static constexpr int EVO_LANG_MAX = 3;
  static constexpr double REJECT_HOLD = 90.0;
  static constexpr double MAX_AGE = 45.0;

  explicit Engine(EngineConfig cfg = json::object(), BetSink sink = {}, std::shared_ptr<core::Clock> clock = nullptr);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // ---- lifecycle (any thread) ----
  bool start();
  // Asks the engine to end: nothing is placed after it, and a stake that
  // stands is waited for and booked first.
  void stop();
  // Stop was asked while a stake stands: the engine waits for its result.
  bool finishing() const { return _asked.load() && _holding.load() && !_stop.is_set(); }
  // After Stop, the longest a standing stake's result is waited for before
  // it is written down as unsettled: the result's own wait.
  static constexpr double FINISH_SEC = 90.0;
  // Seconds left of that bound on the engine's clock; nothing before Stop.
  std::optional<double> finish_left() const;
  bool toggle_pause();
  void pause();
  void resume();
  bool paused() const { return _pause.load(); }
  bool running() const { return alive_.load(); }
  // Waits for the thread to end (after stop()); true when it ended in time.
  bool join(double timeout_seconds);
  EngineStatus status() const;

  // ---- guarded setters and reads (any thread) ----
  json cfg_get(const std::string& key) const;
  void cfg_set(const std::string& key, json value);
  // Replaces each key of `entries`, one lock for all of them.
  void cfg_update(const json& entries);
  // A new plan's money keys (ladder, base, method, table). They reach the
  // engine only between progression cycles: at step 1, with no press run
  // open and no stake being reckoned, placed or standing, so every cycle is
  // bet on one ladder. At such a moment they are taken at once; otherwise
  // they wait and the engine takes them itself when the cycle has ended.
  // Either way the run log says so. `same`: they are the plan in force (a
  // plan that waited is dropped).
  enum class PlanTake { same, taken, held };
  PlanTake offer_plan(const json& money);
  EngineConfig cfg_snapshot() const;
  // The user or a team command moves the step; survives a pending bet's
  // settlement.
  void set_step(long long value);
  void set_user_room(std::optional<std::string> room) { _user_room.set(std::move(room)); }
  std::optional<std::string> user_room() const { return _user_room.get(); }
  void set_game_currency(std::string cur) { game_currency.set(std::move(cur)); }
  void set_bet_sink(BetSink sink);
  void set_record_sess(std::string sess);
  void set_rule_seam(RuleSeam seam);
  // Replaces the body of each run-loop pass (after pause and schedule);
  // false ends the loop. Tests drive the engine thread through it.
  void set_pass(std::function<bool(Engine&)> pass);
  // Whether the browser answers one short request now, asked about once a
  // second while the engine runs (see core::BrowserWatch); its notices go
  // to the run log.
  void set_browser_probe(std::function<bool()> probe);

  // ---- events ----
  void _say(const std::string& msg, const std::string& code = {}, json vals = json::object());
  void say(const std::string& code, json vals = json::object()) { _say({}, code, std::move(vals)); }
  std::vector<EngineEvent> events(std::size_t n = EventLog::MAX) const { return events_.last(n); }
  std::int64_t event_total() const { return events_.total(); }

  // ---- fields read by other threads (atomic or guarded) ----
  core::Watched<std::string> phase{phases::IDLE};  // watch(): every change, in order
  Guarded<std::optional<std::string>> room;
  std::atomic<long long> step{1};
  std::atomic<long long> count{0}, wins{0}, losses{0}, shoes{0};
  std::atomic<double> pnl{0.0}, pnl_life{0.0}, peak_pnl{0.0}, limit_scale{1.0};
  Guarded<std::optional<double>> balance, start_balance;
  Guarded<std::string> game_currency;
  std::atomic<bool> _tr_armed{false}, _halted{false};
  std::atomic<double> _rec_need{0.0};
  Guarded<std::optional<double>> resume_at;  // steady seconds (clock().now())
  Guarded<std::optional<std::string>> resume_kind;
  std::atomic<double> _wait_since{0.0};  // monotonic seconds; 0 = not waiting
  Guarded<std::optional<std::string>> last_error;
  Guarded<std::optional<std::string>> _user_room;

  std::atomic<int> tp_restarts{0}, sl_restarts{0}, tr_restarts{0};
  // Paroli state: written by the engine thread, read by status().
  std::atomic<int> _press{0};
  std::atomic<double> _press_amt{0.0};

  // Random sequence of the current room entry, read by status().
  struct Rnd {
    std::optional<std::string> seq;
    int entry = 0;
    std::string last;
  };
  Guarded<Rnd> _rnd;

  core::Clock& clock() const;

 private:
  // Moves the step under the configuration's lock.
  void _set_step(long long v);
  // The tests reach the members below through this one probe.
  friend class testing::EngineProbe;

  // ---- engine thread: waits ----
  bool _sleep(double sec);
  bool _watch_session();
  bool _recover();
  void _leave_room(bool park = false);

  // ---- engine thread: run loop, entry and recovery ----
  void _run();
  bool _loop();
  // One pass of the loop after pause and schedule; false ends the loop.
  bool _pass();
  std::string _evo_lang_check(bool empty);
  bool _evo_lang_allow(double now) const;
  bool _on_shoe_end();
  std::size_t _wait_bead(double timeout = 20);
  bool _balance_flip(std::optional<double> b);
  bool _balance_flip(const RoomState& st) { return _balance_flip(st.balance); }
  void _on_balance_flip();
  // Forgets everything that belongs to one table: a new or lost table never
  // inherits the road length, the pick state or a stale total-bet reading.
  void _reset_table_state();
  // The table is gone without a proper leave.
  void _drop_room();

  // ---- engine thread: one hand, stage by stage ----
  bool _one_round();
  std::optional<std::string> _wait_result(std::size_t before_len, double timeout = 90);
  std::optional<double> _read_bal_after(const std::string& res, const std::optional<std::string>& side);

  // ---- engine thread: room selection ----
  RoomPick _pick_room();
  void _reject_room();
  std::vector<LobbyRow> _fresh(std::vector<LobbyRow> rows) const;
  double _min_bet_needed() const;
  int _streak_late() const;
  void _board_off();
  // Polls until the room shows `name` (the board is taken off then); false
  // after `tries` polls `every` seconds apart, or at once on stop.
  bool _wait_table_shown(const std::string& name, int tries, double every);
  static std::string _plabel(const json& p);

  // ---- engine thread: limits ----
  double _limit_goal(const std::string& kind);
  double _lim_scale() const;
  double _tr_amt(const std::string& which);
  void _say_limits();
  std::optional<std::string> _trailing_hit();
  std::optional<std::string> _limits_hit();

  // ---- engine thread: restarts and daily schedule ----
  bool _on_limit(const std::string& hit);
  bool _restart_after(const std::string& kind);
  std::optional<bool> _rest_sleep(const std::string& kind, double secs);
  bool _limit_armed(const std::string& kind);
  // Minutes after midnight, or nothing.
  static std::optional<int> _sched_parse(const std::string& text);
  std::optional<std::string> _sched_off_now(const std::tm& now);
  bool _sched_start_due(const std::tm& now);
  void _day_start(const std::tm& now);
  // Starts a new run P&L from `cap` (or old capital + P&L when unreadable),
  // scales the limits by the capital's change; answers the capital taken.
  std::optional<double> _room_balance();
  double _new_capital(double old, std::optional<double> cap);
  bool _sched_tick();

  // ---- engine thread: hunt mode ----
  bool _hunt_once();
  static double _slack(const LobbyRow& row);

  // ---- engine thread: pattern selection ----
  std::vector<json> _shape_patterns();
  static bool _is_follow_shape(const json& p);
  std::vector<json> _hunt_patterns();
  std::optional<json> _inroom_pattern();
  std::optional<std::string> _side_for(const json& p, const Bead& bead, std::optional<int> turn = std::nullopt);
  std::string _rule_code(const json& p, const Bead& bead, std::optional<int> turn = std::nullopt);
  std::string _pj_advance();
  // One in-room decision: the pattern's side or the vesk pick's verdict,
  // with its reason; sets the record's pick and pattern.
  Verdict _vesk_decide(const json& p, const Bead& bead);

  // ---- engine thread: a new plan between cycles ----
  // Before a main stake is reckoned: a waiting plan is taken when this hand
  // opens a cycle; from here to the hand's end the ladder is held.
  void _plan_hand_start();
  // The hand is over (from _release_hand): a cycle that ended takes a
  // waiting plan at once, so status and the log show it before the next hand.
  void _plan_hand_end();
  // plan_m_ held: the waiting plan into the configuration, and said.
  void _plan_take_locked();

  // ---- engine thread: stakes and progression ----
  double _bet_amount_plain() const;
  double _bet_amount() const;
  double _rec_mult() const;
  double _tie_amount();
  double _place_tie();
  int _paroli_n();
  void _press_off();
  std::optional<std::string> _carry_mode(const std::string&) const { return std::nullopt; }
  void _settle_inner(const std::optional<std::string>& res, const std::string& side, double placed,
                     double tie_placed = 0.0);

  // ---- engine thread: settlement, journal, records ----
  void _settle(const std::optional<std::string>& res, const std::string& side, double placed, double tie_placed = 0.0);
  void _apply_manual_step();
  // Decides a clear result from the balance change when the road gave none.
  std::optional<std::string> _res_from_balance(const std::string& side, double placed);
  // A stake that stood and could not be settled: an `unsettled` journal row
  // (no money change, no bet record), a run-log line and an error.log line.
  void _unsettled(const std::string& side, double placed, double tie_placed);
  // That row's text, as of `when`, under the standing mark's id; `note`
  // says what happened and whose amount it is.
  std::string _unsettled_text(const std::string& when, const std::string& side, double placed, double tie_placed,
                              const std::string& mark, const std::string& note);
  // Before the first chip: the stake written down (stakes_standing.jsonl) so
  // that a kill before its row leaves an unsettled row at the next start.
  // False (and the run told why) when it could not be: nothing is placed.
  bool _mark_stake(const std::string& side, double placed, double tie_placed);
  // After the chips: the mark follows what really stood.
  void _mark_landed(const std::string& side, double placed, double tie_placed);
  void _ledger(const std::optional<std::string>& res, const std::string& side, double placed, double tie_placed,
               long long step0, double pnl0);
  json _record_tbl_fields();
  json _record_pat_fields();

  // ---- engine thread: per-pick state ----
  std::optional<json> _vesk_pattern() const;
  std::optional<json> _random_rule() const;
  std::optional<json> _streak_rule() const;
  std::optional<json> _phoenix_rule() const;
  void _phase_note(bool won);
  void _sflip_note(bool won);
  void _flip_note(bool won);
  void _phx_before_bet();
  double _phx_unit();
  void _phx_after(bool won, bool lost, double placed);
  int _rnd_len() const;
  std::pair<std::optional<std::string>, int> _rnd_ensure();
  void _rnd_after(bool won, bool lost);
  std::pair<std::string, int> _rnd_view() const;

  // ---- engine-thread fields ----
  double _cycle_lost = 0.0;
  bool _bust_hit = false, _bust_phx_told = false;
  PickState _pick;
  std::optional<std::string> _last_room;
  std::vector<std::string> _recent_rooms;
  bool _we_left = false;
  std::optional<std::size_t> _bead_len;
  int _room_entry = 0;
  std::optional<double> _bal_before, _bal_after, _last_total_bet, _tie_gain;
  bool _res_six = false;
  double _evo_checked = 0.0;
  // Bookkeeping of the run loop, one hand, room choice and the schedule.
  int _miss = 0;
  std::size_t _expect = 0;
  bool _streak_waiting = false;
  std::vector<LobbyRow> _last_tables;
  std::map<std::string, double> _room_rejected;  // table -> time rejected
  bool _said_minbet = false;
  int _blank = 0;
  std::optional<std::pair<std::string, std::size_t>> _fixwait;
  bool _warned_no_rule = false;
  std::optional<std::string> _bet_side;
  struct EvoLang {
    bool seen = false;
    int tries = 0;
    double last = 0.0;
    bool pending = false;
    bool told = false;
  } _evo_lang;
  std::optional<std::string> _day_started_for;  // "YYYY-MM-DD"
  bool _off_announced = false;
  long long _record_seq = 0;
  // A settled hand's record the sink could not put on disk: no stake after it.
  bool _record_unkept = false;
  bool _unkept_told = false;  // the unkept record was said (window and error.log)
  long long _record_pick = 0;
  std::optional<json> _record_pat;
  std::set<std::string> _record_pat_sent, _record_tbl_sent;
  double _life0 = 0.0;

  // One hand at the seated table, handed from stage to stage.
  struct Hand {
    bool fixed = false;               // room_mode "fixed"
    double t0 = 0;                    // monotonic start of the hand
    std::optional<json> watch_pick;   // the vesk pattern watched for, read once per hand
    RoomState st;                     // the room when the window opened
    std::size_t n = 0;                // road length then
    Bead bead;
    std::string side, why = "#base";
    bool vesk_hand = false;
    std::optional<json> pat;
    double placed = 0, tie_placed = 0;
    bool won = false, lost = false;
  };
  // A stage answers nothing to go on to the next one, or how the hand ends
  // (the run loop's answer: false ends the loop).
  using StageEnd = std::optional<bool>;
  StageEnd _hand_watch(Hand& h);
  bool _hand_pick_fits(const json& pick, const RoomState& st);
  StageEnd _hand_window_checks(Hand& h);
  StageEnd _hand_side(Hand& h);
  StageEnd _hand_vesk_side(Hand& h);
  StageEnd _hand_bet(Hand& h);
  // A refused placement that may still have put chips down: waits out the
  // window (no second press in it) and turns `r` into the bet the table
  // holds, or says the failure. true: no bet stands, the hand ends.
  bool _bet_doubt(PlaceBetResult& r, const std::string& side, const RoomState& before);
  // For a placement that reported no money (`reported`): the money on
  // `side`'s spot beyond what stood there in `before` (the room when the
  // window opened; a room without spot figures: its total, else its
  // balance), read once the window has closed, and said in the chips log;
  // nothing when none stands or the room cannot tell.
  std::optional<double> _money_standing(const std::string& side, const RoomState& before, double reported);
  StageEnd _hand_result(Hand& h);
  void _hand_leave_rules(const Hand& h);
  bool _hand_limits();

  // One pass of hunt mode, handed from stage to stage.
  struct Hunt {
    std::vector<json> pats;          // the hunt patterns of this pass
    std::vector<LobbyRow> tables;    // the lobby's fresh tables
    std::string lang;                // the lobby language check's answer
    long long n_tables = 0;          // tables in the running
    LobbyRow row;                    // the candidate as the lobby showed it
    json pat;                        // the shape hunted for
    char want = 0;                   // its last cell, the completing hand
    bool secret = false;
    std::string came_for;            // the label of the shape that brought us
    double t_entry = 0;              // monotonic
    std::string base, cur;           // the table's road at entry, and with the completing hand
    bool complete = false;           // the road already ends with the whole shape
  };
  StageEnd _hunt_scan(Hunt& h);
  StageEnd _hunt_choose(Hunt& h);
  StageEnd _hunt_enter(Hunt& h);
  StageEnd _hunt_road(Hunt& h);
  StageEnd _hunt_watch(Hunt& h);
  StageEnd _hunt_bets(Hunt& h);
  StageEnd _hunt_window(std::size_t done_len, RoomState& ws);

  double cfg_num(const std::string& key, double def) const;  // absent, zero or no number: def
  bool cfg_flag(const std::string& key) const;
  std::string cfg_text(const std::string& key, const std::string& def = {}) const;
  std::vector<json> cfg_patterns() const;
  std::string bet_mode() const;
  double banker_payout();
  double ladder_stake(long long st) const;  // stake of a step, no press or recovery
  std::string local_time(const char* fmt) const;
  // The hand's row under its stake's mark; `record`: its record when the
  // outbox could not take it (core::write_settled_row).
  void write_journal_row(const std::string& row, const std::string& record = {});
  void _say_record_unkept();
  // False (and the run told why) when the journal cannot take a row: no
  // money goes on the table that could not be written down.
  bool _journal_ok();

  Guarded<json> cfg_;
  std::mutex plan_m_;                // always taken before cfg_'s lock
  std::optional<json> plan_wait_;    // money keys waiting for the cycle's end
  bool plan_hand_ = false;           // a stake is reckoned, placed or stands
  EventLog events_;
  core::JournalFile journal_{"bets.csv", "\xEF\xBB\xBF" "time,table,step,side,bet,tie_bet,result,change,pnl,balance,mark,note\r\n"};
  core::StakeMarkSlot stake_mark_;  // the stake being placed or standing; cleared with its row
  json last_tbl_;                        // the bet table of the last record sent
  std::string last_tbl_sess_;
  json last_pat_;                        // the pattern of the last record sent, and its fingerprint
  std::string last_pat_sess_, last_ph_;
  std::shared_ptr<core::Clock> clock_;

  std::mutex manual_m_;  // the pair below and the step it sets
  std::optional<long long> _manual_step;
  long long _manual_at = -1;

  Guarded<BetSink> bet_sink_;
  Guarded<std::string> _record_sess;
  Guarded<RuleSeam> rules_;
  Guarded<std::function<bool(Engine&)>> pass_;

  core::StopEvent _stop;
  // _asked: stop() was called. _holding: a placement is under way or its
  // stake stands unsettled; stop() ends the run at once only without one.
  // Both seq_cst: either the engine sees the ask before it places, or
  // stop() sees the stake and lets it settle.
  std::atomic<bool> _asked{false}, _holding{false};
  // The moment of the first stop ask (NaN before): no browser call of the
  // engine's thread outlasts the bound counted from there.
  std::atomic<double> asked_at_{std::numeric_limits<double>::quiet_NaN()};
  std::atomic<bool> ask_noted_{false};
  // Before a placement: false (and the run ends) when Stop was asked.
  bool _hold_hand();
  // The hand is settled or nothing stands: an asked Stop ends the run now.
  void _release_hand();
  struct HandHold {
    Engine& e;
    ~HandHold() { e._release_hand(); }
  };
  std::atomic<bool> _pause{false};
  std::mutex thread_m_;
  std::thread thread_;
  core::BrowserWatch browser_watch_;  // started and joined with thread_
  core::FailedWindows failed_windows_;  // betting windows in a row that took no bet
  std::atomic<bool> alive_{false};
  std::mutex done_m_;
  std::condition_variable done_cv_;
};

}  // namespace brisquel::engine
