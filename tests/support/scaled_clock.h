#pragma once
// Real time, with every wait shortened by `factor` and the rest of the wait
// added to the clock, so long deadlines pass quickly and in order while work
// done between waits (a real browser) still takes its real time. For tests
// against real pages; FastClock (fast_clock.h) scales all time instead.
// With `page_wall` the wall time stays the real one: code that sets its
// wall time against a page's own Date.now() (a betting window's seconds
// left) reads the page right while its own waits pass quickly.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "core/clock.h"

namespace brisquel::testing {

class ScaledClock final : public core::Clock {
 public:
  explicit ScaledClock(double f = 0.25, bool page_wall = false) : factor(f), page_wall_(page_wall) {}
  double now() override { return real() + offset_.load(); }
  double wall_now() override {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() +
           (page_wall_ ? 0.0 : offset_.load());
  }
  bool sleep_for(core::Seconds d, const core::StopEvent* stop) override {
    const double real_s = std::max(0.0, d.count()) * factor.load();
    if (stop) {
      if (stop->wait_for(core::Seconds(real_s))) return true;
    } else {
      std::this_thread::sleep_for(std::chrono::duration<double>(real_s));
    }
    offset_.fetch_add(std::max(0.0, d.count()) - real_s);
    return stop && stop->is_set();
  }
  // Jumps ahead (or back) by `s` seconds.
  void shift(double s) { offset_.fetch_add(s); }
  std::atomic<double> factor;

 private:
  static double real() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  const bool page_wall_;
  std::atomic<double> offset_{0};
};

}  // namespace brisquel::testing
