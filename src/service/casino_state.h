#pragma once
// What the backend keeps for the casino entry, the live and chip watchers
// and the tables board. Private to the backend's own sources.

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/clock.h"
#include "core/guarded.h"
#include "core/worker.h"

namespace brisquel::service {

// The text of an entry failure, whatever its type ("error" for a
// non-standard one): providers put their entry codes in it.
inline std::string failure_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "error";
  }
}

// Clears a flag when its scope ends, however it ends (a worker's busy flag).
struct ClearOnExit {
  std::atomic<bool>& flag;
  ~ClearOnExit() { flag = false; }
};

struct CasinoState {
  explicit CasinoState(core::Clock* clock)
      : entry(clock), db(clock), watch(clock), chips(clock), board(clock), board_enter(clock) {
    entry_gen = entry.next();
    board_enter_gen = board_enter.next();
  }

  // --- entry ---
  std::atomic<bool> entering{false};
  core::Guarded<std::string> step;  // the EntryStep code
  core::Guarded<std::string> err;   // the last entry failure
  // DB generations: opening, resetting and every write of a DB worker hold
  // this lock, so a replaced worker never writes after its check.
  std::mutex db_m;
  std::uint64_t db_live_gen = 0;  // the DB entry started last
  // The sign-in probe's time and answer; nothing before the first probe.
  core::Guarded<std::optional<std::pair<double, bool>>> login_cache;
  core::Worker entry;  // Evolution/Pragmatic entry and re-check workers, one generation
  std::uint64_t entry_gen = 0;
  core::Worker db;  // DB entries; each opens a generation

  // --- watchers ---
  std::atomic<bool> watch_started{false}, chips_started{false};
  core::Worker watch, chips;
  // An entry asked for a browser of ours: the watchers keep their cadence
  // until this clock time even while none answers yet.
  std::atomic<double> browser_expected_until{0.0};
  // Set when a browser becomes expected (and the board's and the chips'
  // when the watch finds one running).
  core::StopEvent watch_wake, chips_wake, board_wake;
  std::atomic<bool> cur_explicit{false};  // the user's `currency` names a game currency
  std::atomic<double> balance{0.0};       // the last balance read

  // --- tables board ---
  core::Worker board;        // the loop
  core::Worker board_enter;  // entries from the board, one at a time
  std::uint64_t board_enter_gen = 0;
  std::atomic<bool> board_going{false};
  std::atomic<double> board_drawn{0.0};
  bool bj_hidden = false;  // loop thread only
  // A game was chosen at sign-in and nobody signed out since: otherwise a
  // browser left running is not ours to draw on or to move.
  std::atomic<bool> game_chosen{false};
  core::Guarded<std::string> room{std::string("-")};  // the table last entered from the board
  core::Guarded<std::string> lang;                    // the window's UI language ("" unset)
};

}  // namespace brisquel::service
