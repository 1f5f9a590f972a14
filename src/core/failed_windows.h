#pragma once
// Betting windows in a row that took no bet of the run. A page that does
// not answer fails window after window while the run itself goes on; from
// TELL_AT such windows the run is told as "bets_failing" (the window shows
// it in place of "running"), and the next bet that goes in as "bets_back".
// Written by the engine's thread, read by the status of any thread.

#include <atomic>
#include <string>

#include <nlohmann/json.hpp>

namespace brisquel::core {

class FailedWindows {
 public:
  static constexpr int TELL_AT = 3;

  // A window that took no bet; true for the one that starts the telling.
  bool failed() { return n_.fetch_add(1) + 1 == TELL_AT; }
  // A bet went in; true when it ends a streak that was told.
  bool placed() { return n_.exchange(0) >= TELL_AT; }
  void reset() { n_ = 0; }
  bool failing() const { return n_.load() >= TELL_AT; }
  int count() const { return n_.load(); }

 private:
  std::atomic<int> n_{0};
};

// Counts one event of a run: "bet_fail" and "bet_zero" end a window
// without a bet, "bet" (and blackjack's "bet_behind", "bet_carry") one with
// one; `say(code, vals)` tells a change ("bets_failing" {n}, "bets_back").
template <class Say>
void count_window(FailedWindows& windows, const std::string& code, Say&& say) {
  if (code == "bet_fail" || code == "bet_zero") {
    if (windows.failed()) say("bets_failing", nlohmann::json{{"n", windows.count()}});
  } else if (code == "bet" || code == "bet_behind" || code == "bet_carry") {
    if (windows.placed()) say("bets_back", nlohmann::json::object());
  }
}

}  // namespace brisquel::core
