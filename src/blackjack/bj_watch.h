#pragma once
// The multi-room watcher: keeps several Evolution seven-seat rooms open,
// each in a tab of its own, reads every room every 0.7 s and counts its
// cards, plays the table minimum in the rooms the engine is not using, and
// hands the engine the room with the highest true count. Stopping closes
// the room tabs it opened.
//
// Threads: the "bj-watch" thread reads, counts, plays and maintains the
// rooms; the engine thread calls best_room and take_side and sets active;
// the UI thread calls rows. One lock guards the room list, every room's
// fields, active, claim and the side queue; no DevTools call runs under it.

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "blackjack/bj_contract.h"
#include "blackjack/bj_count.h"
#include "blackjack/bj_engine.h"
#include "blackjack/bj_lobby.h"
#include "blackjack/bj_room.h"
#include "core/clock.h"

namespace brisquel::blackjack {

class BJEngine;

inline constexpr double RESCAN_SEC = 600;
// A minimum whose result has not shown this long is given up on.
inline constexpr double MIN_RESULT_SEC = 150;
inline constexpr std::string_view NO_RESULT_IN_TIME = "no result within 150 s";
inline constexpr std::string_view PLACEMENT_BROKE_OFF = "its placement broke off";
inline constexpr double FULL_SWAP_SEC = 600;

struct Room {
  std::string id, name;
  bool auto_ = true;
  double min_bet = 0;
  std::optional<DevToolsTarget> tab;
  std::shared_ptr<Counter> counter;
  json st = json::object();
  bool has_st = false;
  std::string status = "opening";
  double last_seen = 0;
  std::optional<double> full_since;
  int pauses = 0, gaps = 0, shuffles = 0, errors = 0;
  std::set<std::string> rounds;
  struct Pending {
    std::string gid;
    double stake = 0;
    std::set<int> doubled;
    bool split = false;
    double at = 0;
    bool closed = false;
    std::optional<int> surrendered;
    core::StakeMark mark;  // written down before its chips; crossed off with its row
    // The money on the table: the counted stake, doubled and split hands added.
    double staked() const { return stake * (1 + static_cast<double>(doubled.size()) + (split ? 1 : 0)); }
    // Whether that is the amount the placement counted (no double or split since).
    bool counted() const { return doubled.empty() && !split; }
  };
  std::optional<Pending> pending;
  bool placing = false;  // the watcher's minimum is being placed: the room is in play
  std::string placing_mark;  // the id of the mark of the minimum being placed
  std::optional<std::string> bet_window;
  double sit_at = -1e9;
  struct Press {
    int n = 0;
    double at = 0;
  };
  std::map<std::string, Press> pressed;
  std::map<std::string, std::set<std::string>> failed;
  std::set<int> finished;
  std::optional<std::string> insured;
  std::vector<PlayerHand> last_res_hands;
  double side_pnl = 0;
  int side_hands = 0;

  // The count board's row; `now` for the age.
  json row(double now) const;
  // Closes the tab (failures ignored) and forgets it.
  void close();
};

class Watch {
 public:
  struct Options {
    int n = 2;
    std::string manual;
    double step1 = 0;
    double decks = 8;
    double every = 0.7;
    bool play_min = true;
    json rules = json::object();
    std::shared_ptr<BjRoom> room;    // nullptr: the process's driver
    std::shared_ptr<BjLobby> lobby;  // nullptr: the process's lobby reader
    std::shared_ptr<core::Clock> clock;
  };
  explicit Watch(Options o);
  ~Watch();

  bool start();
  void stop();
  // Places no further minimum; the ones standing play out as before.
  void finish() { no_new_.store(true); }
  // The minimums that stand unsettled (or are being placed): [{table, round, bet}].
  json standing();
  // Waits for the thread after stop() and closes the room tabs.
  void join();
  bool running() const { return alive_.load(); }
  json rows();
  // The room with the highest true count at or above `enter_tc` that has a
  // seat for the engine; it becomes the active room in the same step, so the
  // watcher places no minimum there after. Nothing while that room holds the
  // watcher's own minimum (it becomes the claim) or none qualifies.
  std::shared_ptr<Room> best_room(double enter_tc, const std::shared_ptr<Room>& exclude = nullptr);
  std::vector<json> take_side();
  std::vector<std::pair<std::string, std::string>> log();

  // The engine's room (engine thread writes it).
  void set_active(std::shared_ptr<Room> r);
  std::shared_ptr<Room> active();
  std::shared_ptr<Room> claim();
  std::vector<std::shared_ptr<Room>> rooms();
  // Under the lock: the engine marks its room "seated" / "behind", gives it back.
  void set_status(const std::shared_ptr<Room>& r, const std::string& status);
  void release(const std::shared_ptr<Room>& r);
  // The room's status; "" when it is no longer watched.
  std::string status_of(const std::shared_ptr<Room>& r);

  // ---- one step each (the thread's parts; tests drive them) ----
  void _run();
  std::optional<BJTableState> _snap(const Room& r);
  std::vector<BJLobbyRow> _scan();
  std::vector<BJLobbyRow> _candidates(const std::set<std::string>& exclude);
  void _fill();
  bool _open_room(Room& r, bool& no_launch);
  void _sweep();
  void _maintain();
  void _play(const std::shared_ptr<Room>& r, const BJTableState& st);
  void _decide(const std::shared_ptr<Room>& r, const BJTableState& st);
  void _settle(const std::shared_ptr<Room>& r, const std::vector<PlayerHand>& hands);
  // The mark of a minimum of `stake` in room `r` for round `gid`.
  // The mark of a minimum of `stake` (`seen`: the amount the table counted),
  // under `id` when it is one written again.
  core::StakeMark _min_mark(const Room& r, const std::string& gid, double stake, bool seen,
                            const std::string& id = {});
  // A minimum given up on (no result in time, a placement that broke off):
  // handed to the engine to be written down as unsettled (m_ held).
  void _give_up_locked(const Room& r, const std::string& gid, double stake, const std::string& mark,
                       const std::string& note);
  void _say(const std::string& text);
  double backoff() const;

 private:
  Options o_;
  std::shared_ptr<BjRoom> R_;
  std::shared_ptr<BjLobby> L_;
  std::shared_ptr<core::Clock> clock_;
  mutable std::mutex m_;
  std::vector<std::shared_ptr<Room>> rooms_;
  std::shared_ptr<Room> active_, claim_;
  std::vector<json> side_;
  std::deque<std::pair<std::string, std::string>> log_;
  std::optional<DevToolsTarget> lobby_tab_;
  std::vector<BJLobbyRow> lobby_rows_;
  double lobby_at_ = -1e18;
  double fill_after_ = 0, backoff_ = 0;
  std::set<std::string> wrong_name_;  // rooms that showed another table: never opened again (watch thread only)
  core::StopEvent stop_;
  std::atomic<bool> no_new_{false};
  std::atomic<bool> alive_{false};
  std::thread thread_;
};

// The engine's side of multi-room mode: starts a watcher from the engine's
// configuration, picks and gives back rooms, and hands the minimum-bet
// results to the engine's side queue. The watcher lives in `holder`.
BJWatchSeam make_watch_seam(BJEngine& engine, std::shared_ptr<std::shared_ptr<Watch>> holder,
                            Watch::Options base = {});

}  // namespace brisquel::blackjack
