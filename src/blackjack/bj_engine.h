#pragma once
// The blackjack engine: plays one table unattended on its own thread
// ("bj-engine"), through the provider's three modules (driver R, adapter A,
// lobby reader L). It keeps a seat or moves, bets once per betting window
// with the stake of its sizing, answers insurance, presses each basic
// strategy decision, counts every visible card, settles each hand from the
// balance or the result text, and books it: P&L, progression, limits,
// bj_bets.csv and one BetRecord per settled hand.
//
// Threads: the engine thread is the only writer of the play and money
// state. Other threads read status(), which is built from what the engine
// thread publishes after every pass (never a DevTools call), the event list
// and the configuration map; they write the configuration map (cfg_set /
// cfg_update), which every rule reads again when it applies. The browser
// watch's thread only adds events.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "blackjack/bj_contract.h"
#include "blackjack/bj_count.h"
#include "core/browser_watch.h"
#include "core/failed_windows.h"
#include "core/clock.h"
#include "core/journal_file.h"
#include "core/stake_marks.h"

namespace brisquel::blackjack {

using BJEngineConfig = json;
using BJStatus = json;

inline constexpr const char* BJ_JOURNAL = "bj_bets.csv";
inline constexpr const char* BJ_JOURNAL_HEADER =
    "time,kind,table,round,bet,result,net,pnl,balance,dealer,hand,decision,running,true,mark,note\r\n";

// A bj_bets.csv row of the watcher's minimum in a room (its own columns
// only; an empty text leaves its column empty), with its line end; `mark`
// the id of the minimum's mark.
std::string min_row(const std::string& when, const std::string& table, const std::string& round, double bet,
                    const std::string& result, const std::string& net, const std::string& pnl,
                    const std::string& balance, const std::string& tc, const std::string& mark,
                    const std::string& note = {});

// The local time as the journals write it, "%Y-%m-%d %H:%M:%S".
std::string journal_time(core::Clock& clock);

struct BJEvent {
  std::string t;  // local "HH:MM:SS"
  std::string code;
  json vals = json::object();
  json to_json() const { return {{"t", t}, {"code", code}, {"vals", vals}}; }
};

// The multi-room watcher's side of the run loop. Empty: no multi-room mode.
struct BJWatchSeam {
  // Starts the watcher; answers the number of rooms watched (0: none).
  std::function<int()> start;
  // The watched room to play now (its table id), or nothing.
  std::function<std::optional<std::string>()> pick_room;
  // The engine sat or bet behind in the room in play.
  std::function<void(bool behind)> mark_room;
  // Gives the room in play back to watching (`watch_leave`): a full room is
  // left this way, never through the lobby.
  std::function<void()> release_room;
  std::function<void()> stop;
  // Stop asked: the watcher places no further minimum; the ones standing play out.
  std::function<void()> finish;
  // The watcher's minimums that stand unsettled: [{table, bet}].
  std::function<json()> standing;
};

class BJEngine {
 public:
  static constexpr double TICK = 0.35;
  static constexpr double MISS_PAUSE = 0.6;
  // Reads, 0.5 s apart, while a late settlement waits for a payout to show.
  static constexpr int LATE_TRIES = 4;
  static constexpr double STALL_SEC = 150;
  static constexpr double FULL_WAIT_SEC = 6;
  static constexpr double NEW_TABLE_GRACE = 12;
  static constexpr double ROOM_FULL_RETRY = 30;
  static constexpr double LOBBY_MAX_AGE = 600;
  // After Stop, the longest a standing hand is played on before it is
  // written down as unsettled: a round with every decision held to the
  // table's own limit and a late payout fits well inside.
  static constexpr double FINISH_SEC = 120;
  static constexpr std::size_t EVENTS_MAX = 600;
  static constexpr std::size_t EVENTS_TRIM = 200;
  static constexpr const char* SEAT_TABLE_ID = "p6l46zxyplnwik25";
  static constexpr const char* INFINITE_TABLE_ID = "mrfykemt5slanyi5";
  // status()["error"] of an engine built without its provider's modules.
  static constexpr const char* NO_MODULES = "no blackjack table modules for this provider";
  // What became of a stake written down as unsettled while the engine ran on.
  static constexpr std::string_view NO_RESULT_AT_THE_END = "no result before the run ended";
  static constexpr std::string_view PAGE_CLOSED = "its table's page was closed";
  static constexpr std::string_view SESSION_ENDED = "the table's session ended";

  // `evolution` / `pragmatic`: the module sets of each provider; the engine
  // keeps the one its configuration (or the dispatch) names. clock nullptr:
  // the process clock.
  BJEngine(BJEngineConfig cfg, BJModules evolution, BJModules pragmatic = {},
           std::shared_ptr<core::Clock> clock = nullptr);
  ~BJEngine();
  BJEngine(const BJEngine&) = delete;
  BJEngine& operator=(const BJEngine&) = delete;

  // ---- lifecycle (any thread) ----
  // false without the provider's three modules (nothing starts).
  bool start();
  // Asks the engine to end. No bet is placed after it; a stake that stands
  // is played to its end and booked first (see finishing()).
  void stop();
  // Ends after the current pass whatever stands; a standing stake is
  // written down as unsettled.
  void stop_now();
  bool running() const { return alive_.load(); }
  // Stop was asked while a stake stood: the engine plays that hand out.
  bool finishing() const {
    return finishing_.load() || (asked_.load() && holding_.load() && !stop_.is_set());
  }
  // Seconds left, on the engine's clock, before a hand still standing after
  // Stop is written down as unsettled; nothing before Stop was asked.
  std::optional<double> finish_left() const;
  // Waits for the thread to end; true when it ended in time (real seconds).
  bool join(double timeout_seconds);

  // ---- set by the backend before start ----
  void set_bet_sink(core::BetSink sink);
  void set_bet_session(std::string sess);
  void set_watch(BJWatchSeam seam);
  // Runs on the engine thread as it ends, before running() turns false;
  // `asked`: the end was asked through stop() or stop_now().
  void set_on_end(std::function<void(bool asked)> fn);
  // Whether the browser answers one short request now, asked about once a
  // second while the engine runs (see core::BrowserWatch); its notices go
  // to the events. The multi-room watcher's tabs are in the same browser.
  void set_browser_probe(std::function<bool()> probe);

  // ---- configuration map (any thread) ----
  json cfg_get(const std::string& key) const;
  void cfg_set(const std::string& key, json value);
  void cfg_update(const json& entries);

  // ---- reads (any thread) ----
  BJStatus status() const;
  std::vector<BJEvent> events(std::size_t n = EVENTS_MAX) const;
  std::int64_t event_total() const;
  // The last snapshot read (an empty map before the first).
  json st() const;
  bool is_pp() const { return pp_; }
  const std::string& kind() const { return kind_; }
  // Queues one minimum-bet result of a watched room: {table, net, bet, tc}.
  void queue_side(json result);

  // ---- money side (engine thread; any thread while not running) ----
  // (tc to 2 decimals, multiplier, low)
  using CountPlan = std::tuple<double, double, bool>;
  // `plan`: the count plan of this moment when the caller already has it.
  double next_bet(const CountPlan* plan = nullptr);
  CountPlan count_plan();
  std::string count_cards_text() const;
  void _after_result(const std::string& res, double net);
  void _drain_side();
  void _say(const std::string& code, json vals = json::object());
  void _halt(const std::string& why, json vals = json::object());
  std::optional<std::string> _limits_hit();
  bool _restart_after(const std::string& kind);
  // A limit hit that does not restart: `limit_stop` and the stop request.
  bool _stop_at_limit();
  void _say_limits();
  // A bet of `placed` stands for game `gid` at the current step.
  void _bet_stands(const std::string& gid, double placed);
  // The loop's balance step: last balance, start balance once, `limits`.
  void _take_balance(double bal);
  Counter& counter() { return *counter_; }
  // Counts with `c` from now on (multi-room mode: the watched room's own
  // counter, so the watcher and the engine see one count). Engine thread.
  void use_counter(std::shared_ptr<Counter> c);
  long long step() const { return step_; }
  double pnl() const { return pnl_; }
  bool stop_requested() const { return stop_.is_set() || asked_.load(); }
  void set_dry_for_test(bool dry) { dry_ = dry; }
  // The first stake of the sizing (ladder's first amount, else base).
  double first_stake() const;
  // A bet of this run stands unsettled (engine thread).
  bool bet_standing() const { return stake_ > 0; }

 private:
  // ---- config reads ----
  double num_(const char* key, double def, bool zero_too = false) const;
  bool flag_(const char* key, bool def = false) const;
  std::string text_(const char* key, const std::string& def = {}) const;
  std::vector<double> _ladder() const;
  double _rec_mult() const;
  double _count_adjust(double amount, const CountPlan* plan = nullptr);
  double _limit_goal(const std::string& kind) const;
  double _lim_scale() const;
  double _tr_amt(const std::string& which) const;
  bool _limit_armed(const std::string& kind) const;
  bool _trailing_hit();
  // The strategy keys present in the configuration.
  json strategy_rules() const;
  // The hand's row; `record`: its record's text when the record is not on
  // disk (the row then waits for it, and the stake's mark carries both).
  void _book(const std::string& res, double net, const std::string& record = "");
  // One bj_bets.csv row; `net` nothing: an unsettled stake. False when
  // the journal did not take it.
  // `mark`: the id of the stake's mark; `note`: what became of an unsettled one.
  bool _journal_row(const std::string& kind, const std::string& table, const std::string& round, double stake,
                    const std::string& res, std::optional<double> net, const std::string& mark,
                    const std::string& note = {});
  // That row's text, as of `when`; without `play` the dealer's cards, the
  // hands and the decision stay empty (a stake's mark, written before its
  // cards are dealt).
  std::string _row_text(const std::string& when, const std::string& kind, const std::string& table,
                        const std::string& round, double stake, const std::string& res, std::optional<double> net,
                        bool play, const std::string& mark, const std::string& note = {});
  // Before the first chip of a stake for round `gid`: written down
  // (stakes_standing.jsonl), so that a kill before its row leaves an
  // unsettled row at the next start. False (the run halted) when it could
  // not be: nothing is placed.
  bool _mark_bet(const std::string& gid, double stake);
  // The mark follows the stake that stands (its round, doubles, splits).
  void _mark_follow();
  // The hand's record to the sink; answers its text when it is not on disk.
  std::string _bill_row(const std::string& res, double net, long long step);
  void _side_book(const json& side);
  // Answers the record's text when the sink did not put it on disk.
  std::string send_record(json rec);
  void publish();
  // The table's name: the snapshot's, else the lobby's for the table id;
  // "" when neither names it (the screens then say the kind).
  std::string table_name() const;
  // The table as every line, row and record names it: its name wherever
  // one is known (the snapshot's, else the lobby's), the id only when none is.
  std::string table_shown() const;

  // ---- run loop and play ----
  void run();
  bool _missing_screen();
  bool _recover();
  void _tick(const BJTableState& st);
  std::optional<std::string> _round_id(const BJTableState& st, const std::string& phase);
  bool _stall_check(const BJTableState& st, const std::string& phase);
  bool _try_sit(const BJTableState& st, const std::vector<std::string>& free);
  void _move_if_full(const BJTableState& st);
  std::optional<std::string> _behind_seat(const BJTableState& st);
  void _maybe_bet(const BJTableState& st, const std::optional<std::string>& gid);
  void _maybe_decide(const BJTableState& st, const std::string& gid);
  std::string _stake_round(const std::string& gid, double placed);
  // A placement whose stake the table had not shown when the driver gave up.
  void _doubt_bet(const PlaceBetResult& r, const std::string& gid, std::optional<double> bal);
  // Says a stake that went on the table only in part (what went, what was meant, why).
  void _say_part(double meant, const PlaceBetResult& r);
  // Books, once the window is shut, a stake the table holds beyond the one booked.
  void _doubt_check(const BJTableState& st, const std::string& phase, const std::optional<std::string>& gid);
  void _settle(const BJTableState& st, bool late);
  void _settle_text(const BJTableState& st, bool late);
  void _settle_fix(std::optional<double> balance);
  // Two hands shown while one stake is booked: the split's stake is added.
  void _note_split(const std::vector<PlayerHand>& hands);
  bool _result_shown(const std::vector<PlayerHand>& hands) const;
  void _settle_once(const BJTableState& st, const std::string& gid);
  // The count after entering a table: `same_shoe` keeps it on the same
  // table, `new_shoe` always resets it, `room_count` leaves a watched
  // room's own counter alone.
  enum class Shoe { same_shoe, new_shoe, room_count };
  void _entered_table(const std::string& id, Shoe shoe);
  void _reset_count();
  void _skip(const std::string& why, const std::optional<std::string>& gid, json extra = json::object());
  bool _sleep(double sec);
  // A stake of this run (or a watcher's minimum) stands unsettled.
  bool _stake_open();
  // Stop asked: true once the loop may end (nothing stands, or the hand
  // could not be finished in time).
  bool _finish_step(const BJWatchSeam& watch);
  // Writes down the stakes still standing as the engine ends.
  void _write_unsettled(const json& minimums);
  // The stake standing, whose result its page will never show (`what`
  // says why), written down as unsettled and let go; nothing without one.
  // Every step that sends the table's tab elsewhere comes after this.
  void _leave_stake(std::string_view what);
  // The tab the stake is being placed in, pinned and held until its hand is
  // booked or written down (see BJRoomDriver::pin_tab).
  void _pin_stake_page();
  void _unpin_stake_page();
  // The stake's page is no longer in the browser (known, not guessed).
  bool _stake_page_gone();
  // The unsettled row (under `mark`, `note` saying what happened), its
  // run-log event and its error.log entry; false when the journal did not
  // take the row.
  bool _unsettled_row(const std::string& kind, const std::string& table, const std::string& round, double stake,
                      const std::string& mark, const std::string& note);

  // ---- Pragmatic path ----
  void _pp_entered(const std::string& id);
  bool _pp_offscreen();
  bool _pp_pre(const BJTableState& st, const std::string& phase);
  bool _pp_seat(const BJTableState& st, const std::string& phase, const std::optional<std::string>& gid);
  bool _pp_move(const BJTableState& st, const std::string& reason);
  void _pp_bet(const BJTableState& st, const std::string& gid, double stake, std::optional<double> balance);

  // ---- fixed at construction ----
  std::shared_ptr<core::Clock> clock_;
  bool pp_ = false;
  std::string kind_;
  std::shared_ptr<BJRoomDriver> R_;
  std::shared_ptr<BJEntryAdapter> A_;
  std::shared_ptr<BJLobbyReader> L_;
  PPRoomDriver* pR_ = nullptr;
  PPEntryAdapter* pA_ = nullptr;
  // Without all three modules the engine only answers status and never starts.
  bool modules_ok_ = false;
  // Swapped by the engine thread (use_counter) under counter_m_; other
  // threads copy the pointer under it.
  mutable std::mutex counter_m_;
  std::shared_ptr<Counter> counter_;
  std::shared_ptr<Counter> counter_ref() const;

  // ---- shared with other threads ----
  mutable std::mutex cfg_m_;
  json cfg_;
  // Bumped by every change of cfg_ (under cfg_m_).
  std::atomic<std::uint64_t> cfg_rev_{0};
  mutable std::mutex ev_m_;
  std::deque<BJEvent> events_;
  std::int64_t event_total_ = 0;
  // status()'s last events as JSON, redrawn only when an event was added.
  mutable std::mutex ev_json_m_;
  mutable std::optional<std::pair<std::int64_t, json>> ev_json_;
  std::pair<json, std::int64_t> recent_events_json() const;
  mutable std::mutex side_m_;
  std::vector<json> side_q_;
  // What status() shows of the engine thread's state, copied after every pass.
  struct Published {
    std::string table, phase = "Unknown", result, decision, count_cards, resume_kind, cur;
    long long played = 0, wins = 0, losses = 0, pushes = 0, step = 1, side_hands = 0;
    std::optional<double> balance, start_balance, left, players, wait_end;
    double next_bet = 0, tc = 0, mult = 1, last_bet = 0, pnl = 0;
    bool low = false, tr_armed = false;
    std::optional<std::string> error, seat, behind, room;
    double tp = 0, sl = 0, tr_arm = 0, tr_back = 0, peak = 0, rec_need = 0, rec_mult = 1, side_pnl = 0;
    std::vector<std::vector<std::string>> hands;
    std::vector<std::string> scores;
  };
  mutable std::mutex pub_m_;
  Published pub_;
  std::shared_ptr<const json> pub_st_ = std::make_shared<const json>(json::object());
  mutable std::mutex wire_m_;
  core::BetSink sink_;
  // A settled hand's record the sink could not put on disk: no stake after it.
  std::atomic<bool> record_unkept_{false};
  std::string sess_;
  BJWatchSeam watch_;
  std::function<void(bool)> on_end_;
  core::StopEvent stop_;
  // stop(): set by any thread. holding_: the engine thread is placing a
  // stake or one stands; stop() ends the loop at once only without one.
  // Both seq_cst: either the engine sees the ask before it presses, or
  // stop() sees the stake and lets the hand play out.
  std::atomic<bool> asked_{false};
  std::atomic<bool> holding_{false};
  std::atomic<bool> finishing_{false};
  std::atomic<bool> alive_{false};
  core::StopEvent ended_;  // set as the thread ends, so join waits without polling
  std::thread thread_;
  core::BrowserWatch browser_watch_;  // started before thread_, ended by it as it ends
  core::FailedWindows failed_windows_;  // betting windows in a row that took no bet
  core::JournalFile journal_{BJ_JOURNAL, BJ_JOURNAL_HEADER};
  core::StakeMarkSlot stake_mark_;  // the engine's stake being placed or standing; cleared with its row

  // ---- engine thread: money ----
  bool dry_ = false;
  std::optional<double> start_balance_, balance_;
  bool limits_said_ = false;
  double pnl_ = 0, pnl_life_ = 0;
  long long hands_ = 0, wins_ = 0, losses_ = 0, pushes_ = 0;
  long long step_ = 1;
  long long paroli_wins_ = 0;
  double rec_need_ = 0, rec_end_ = 0, cycle_loss_ = 0;
  double peak_pnl_ = 0;
  bool tr_armed_ = false;
  double lim_scale_ = 1;
  std::map<std::string, long long> restarts_;
  std::optional<double> wait_end_;
  std::string wait_kind_;
  double side_pnl_ = 0;
  long long side_hands_ = 0;
  // stake_: the whole stake of the standing bet (every hand, doubles and
  // splits included); hand_stake_: one hand's stake as placed.
  double stake_ = 0, hand_stake_ = 0, last_bet_ = 0;
  bool split_ = false;
  std::string last_result_, last_decision_;
  long long seq_ = 0;
  long long bet_step_ = 1;
  std::string error_;

  // publish()'s figures drawn from the configuration, kept with what they
  // were drawn from: most passes change none of it and reuse them.
  struct MoneyKey {
    std::uint64_t cfg_rev = 0;
    const Counter* counter = nullptr;
    double true_count = 0;
    long long step = 0, paroli_wins = 0;
    double rec_need = 0, lim_scale = 0;
    std::optional<double> start_balance;
    bool operator==(const MoneyKey&) const = default;
  };
  struct MoneyFigures {
    double tc = 0, mult = 1, next_bet = 0, tp = 0, sl = 0, tr_arm = 0, tr_back = 0, rec_mult = 1;
    bool low = false;
  };
  std::optional<std::pair<MoneyKey, MoneyFigures>> money_memo_;
  MoneyFigures money_figures();

  // ---- engine thread: play ----
  // The last snapshot, shared whole with status() readers.
  std::shared_ptr<const json> st_p_ = std::make_shared<const json>(json::object());
  const json& st_ref() const { return *st_p_; }
  std::string phase_ = "Unknown";
  std::string table_id_;
  int miss_ = 0;
  std::optional<std::string> cur_game_;
  std::vector<std::pair<std::string, int>> game_cards_;
  long long windows_ = 0;
  std::string last_phase_;
  std::optional<std::string> window_id_;
  std::optional<double> window_bal_;
  long long bet_window_ = -1;
  std::optional<std::string> bet_gid_, settled_gid_;
  std::string stake_page_;  // the tab of the stake standing; "" without one
  std::string stake_page_host_;  // its host then; another host: the page was taken elsewhere
  std::set<int> doubled_;
  std::optional<double> bal_before_;
  bool late_reread_ = false;  // the late settlement read the table again
  bool by_text_ = false;      // the hand being booked took its money from the result texts
  std::vector<PlayerHand> last_res_hands_;
  struct LastSettle {
    std::string gid;
    double bal_before = 0, net = 0, stake = 0;
    bool fixed = false;
  };
  std::optional<LastSettle> last_settle_;
  // A press of this window whose money the table had not shown: no press
  // follows in the window, and what the table holds once it shuts is booked.
  struct Doubt {
    std::string gid;
    long long window = 0;
    std::optional<double> bal_before;
    double booked = 0;
  };
  std::optional<Doubt> doubt_;
  std::set<int> finished_;
  struct Press {
    int n = 0;
    double at = 0;
  };
  std::map<std::string, Press> pressed_;
  std::map<std::string, std::set<std::string>> failed_;
  std::optional<bool> insured_;
  std::optional<std::string> seat_, behind_;
  double entered_at_ = 0;
  std::optional<double> full_since_;
  std::set<std::string> avoid_;
  int mismatch_ = 0;
  std::optional<std::vector<json>> stall_sig_;
  double stall_at_ = 0;
  std::pair<std::string, std::string> last_skip_;
  std::string auto_told_;
  std::string min_told_, min_high_told_;
  std::string dpanel_told_;
  bool watching_ = false;
  std::optional<std::string> watch_room_;
  // The moment of the first stop ask (NaN before it): the bound of the
  // hand's finishing counts from there, whatever the thread was doing.
  std::atomic<double> asked_at_{std::numeric_limits<double>::quiet_NaN()};
  std::atomic<bool> ask_noted_{false};
  // The engine thread's last reading of its clock (NaN before the first).
  std::atomic<double> seen_now_{std::numeric_limits<double>::quiet_NaN()};
  void note_ask();
  std::optional<double> finish_left_at(double now) const;
  std::optional<double> finish_until_;
  bool minimums_ = false;  // the watcher's minimums stand (read every pass)

  // ---- engine thread: Pragmatic ----
  int rec_fail_ = 0;
  int idle_windows_ = 0;
  std::optional<std::string> open_window_, last_bet_window_gid_;
  std::optional<std::string> shoe_;
  std::optional<double> last_move_;
  long long attempt_window_ = -1;
  std::string popup_told_;
  std::optional<double> no_fit_told_;
};

}  // namespace brisquel::blackjack
