#pragma once
// A clock that runs `speed` times faster than real time: sleeps are real but
// short, so threads really wait for each other while a minute of service or
// engine time passes in well under a second. `advance` jumps ahead.

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "core/clock.h"

namespace brisquel::testing {

class FastClock final : public core::Clock {
 public:
  explicit FastClock(double speed = 100) : speed_(speed) {}
  double now() override {
    std::lock_guard g(m_);
    return base_ + real() * speed_;
  }
  // Time goes on from where it is, at the new speed.
  void set_speed(double speed) {
    std::lock_guard g(m_);
    base_ += real() * speed_;
    t0_ = std::chrono::steady_clock::now();
    speed_ = speed;
  }
  // Jumps ahead; sleepers wake at their own (real) deadlines.
  void advance(double seconds) {
    std::lock_guard g(m_);
    base_ += seconds;
  }
  double wall_now() override { return 1'700'000'000.0 + now(); }
  bool sleep_for(core::Seconds d, const core::StopEvent* stop) override {
    if (on_sleep) on_sleep(d.count());
    double speed;
    {
      std::lock_guard g(m_);
      speed = speed_;
    }
    core::Seconds real_d(d.count() / speed);
    if (stop) return stop->wait_for(real_d);
    std::this_thread::sleep_for(real_d);
    return false;
  }
  core::Seconds real_time(core::Seconds d) override {
    std::lock_guard g(m_);
    return core::Seconds(d.count() / speed_);
  }
  std::function<void(double)> on_sleep;  // set before any thread sleeps

 private:
  double real() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count(); }
  std::mutex m_;
  double speed_;
  double base_ = 0;
  std::chrono::steady_clock::time_point t0_ = std::chrono::steady_clock::now();
};

}  // namespace brisquel::testing
