#pragma once
// A fake casino behind the lobby and room sides of the provider dispatch.
// Every table deals one hand per cycle (a betting window, then the deal) on
// the injected clock, from a script of results or a seeded random shoe, and
// keeps a ledger of the bets it took. Thread-safe: the engine thread plays
// while the test thread reads.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/random.h"
#include "core/site_adapter.h"

namespace brisquel::testing {

struct FakeTable {
  std::string name;
  std::string road;     // the current shoe, one letter per cell
  std::string script;   // results dealt next, in order; random when empty
  double min_bet = 0;
  bool fav = false;
  std::optional<double> age = 1.0;  // as the lobby reports it
  std::size_t shoe_len = 72;        // a random shoe ends after this many cells
  bool freeze_road = false;         // the shown road stops growing (results still settle)
  std::string frozen;
  bool dealing = true;              // false: no window, no hands
  double offset = 0;                // start of its first hand
  double last_deal = -1e9;
  long long dealt = 0;
};

struct LedgerEntry {
  std::string table;
  std::string side;
  double amount = 0;
  std::string result;
  double change = 0;  // net balance change of this bet
};

class FakeCasino {
 public:
  static constexpr const char* MIN_BET_REFUSAL = "최소 배팅 금액보다 작습니다";

  explicit FakeCasino(std::shared_ptr<core::Clock> clock, std::uint64_t seed = 1);

  // Wires this casino as the Evolution lobby and room of the dispatch.
  void install();

  // ---- set-up (any thread) ----
  FakeTable& add_table(const std::string& name, const std::string& road = "", const std::string& script = "");
  template <class F>
  auto with(F&& f) {
    std::lock_guard g(m_);
    advance_locked();
    return f(*this);
  }

  // ---- timing: every hand is `window` s of betting, then `deal` s ----
  double window = 12;
  double deal = 6;
  double banker_pay = 0.95;

  // ---- knobs (set through with() once the engine runs) ----
  std::map<std::string, FakeTable> tables;
  double balance = 10000;
  std::optional<std::string> seated;
  bool chrome_running = true;
  bool lobby_alive = true;
  bool session_dead = false;
  std::optional<bool> non_english = false;
  int open_fail = 0;                     // open_table answers false this many times
  int state_errors = 0;                  // state() throws the DevTools error this many times
  int state_crashes = 0;                 // state() throws a plain runtime error this many times
  std::deque<std::string> refusals;      // next placements refused with these texts
  std::optional<double> next_settle_balance;  // the balance after the next deal
  std::string name_shown_override;       // non-empty: the page shows this name
  bool kick_after_bet = false;           // the table removes the player at the deal
  bool evo_failed_error = false;         // the dead-session test fails
  std::string place_error;               // non-empty: place_bet throws the DevTools error
  // The next placement answers (true, this amount) whatever it put down;
  // `misreport_stands` false: nothing of the stake reaches the table.
  std::optional<double> misreport;
  bool misreport_stands = true;
  // The next placement puts down only this much and says its stake was cut
  // (the chips its plan may press ran out).
  std::optional<double> cut_to;
  // The next placement answers chip_unseen with nothing placed; its stake
  // lands this many seconds later (`misreport_stands` false: never).
  std::optional<double> unseen;
  std::function<void()> on_session_test; // called (unlocked) at every dead-session test
  std::function<void()> on_placed;       // called (unlocked) after a placement that took money
  // Above 0: the browser has stopped answering. Every call waits out this
  // time-out on the clock (cut to the calling thread's limit, as the browser
  // layer cuts it) and fails with the DevTools error.
  std::atomic<double> frozen_call_sec{0};
  std::vector<LedgerEntry> ledger;
  std::map<std::string, int> calls;
  std::vector<std::string> opened;       // tables opened, in order

  // A bet stands on the seated table until the deal.
  struct Pending {
    std::string table, side;
    double amount;
  };
  std::vector<Pending> pending;
  // Stakes pressed but not yet on the table, with the time they land.
  std::vector<std::pair<double, Pending>> landing;

  bool window_open(const FakeTable& t) const;
  // A random shoe that is full shuffles for one hand's time.
  bool shuffling(const FakeTable& t) const;
  std::string shown_road(const FakeTable& t) const;
  double now() const { return clock_->now(); }

  // For the sides: lock and bring every table up to the clock. The lock's
  // life is the casino's own work in one call (see busy_ns).
  class Held : public std::unique_lock<std::mutex> {
   public:
    Held(FakeCasino& c, bool count);
    ~Held();
    Held(Held&&) = delete;

   private:
    std::atomic<std::int64_t>* busy_;
    std::chrono::steady_clock::time_point from_;
  };
  Held lock();
  // Real time spent inside the casino's calls so far (a benchmark leaves
  // it out of the engine's figure), counted once `count_busy` is set.
  std::int64_t busy_ns() const { return busy_ns_.load(); }
  std::atomic<bool> count_busy{false};
  std::shared_ptr<LobbySide> lobby_side() { return lobby_; }
  std::shared_ptr<RoomSide> room_side() { return room_; }

 private:
  friend class FakeLobby;
  friend class FakeRoom;
  void advance_locked();
  void deal_locked(FakeTable& t, double at);
  char next_result(FakeTable& t);

  std::mutex m_;
  std::atomic<std::int64_t> busy_ns_{0};
  std::shared_ptr<core::Clock> clock_;
  core::SeededRandom rng_;
  std::shared_ptr<LobbySide> lobby_;
  std::shared_ptr<RoomSide> room_;
};

}  // namespace brisquel::testing
