#pragma once
// A clock that stands still until the test moves it. A sleeper really waits
// until the clock reaches its deadline (or its stop event is set), so a
// test that steps the clock knows exactly which time every wake-up saw, and
// a busy machine only makes the test slower, never its verdict different.
// core::FakeClock, by contrast, lets every sleep return at once.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/clock.h"

namespace brisquel::testing {

class ManualClock final : public core::Clock {
 public:
  explicit ManualClock(double start = 1000) : now_(start) {}

  double now() override {
    std::lock_guard g(m_);
    ++reads_[std::this_thread::get_id()];
    cv_.notify_all();
    return now_;
  }
  double wall_now() override { return 1'700'000'000.0 + now(); }

  bool sleep_for(core::Seconds d, const core::StopEvent* stop) override {
    std::unique_lock l(m_);
    const double until = now_ + std::max(0.0, d.count());
    const auto me = std::this_thread::get_id();
    asleep_[me] = until;
    cv_.notify_all();
    bool stopped = false;
    while (now_ < until) {
      if (stop && stop->is_set()) {
        stopped = true;
        break;
      }
      // The stop event has a wait of its own: look at it every few ms.
      cv_.wait_for(l, std::chrono::milliseconds(2));
    }
    asleep_.erase(me);
    cv_.notify_all();
    return stopped || (stop && stop->is_set());
  }

  // A wait in real time for a deadline on this clock would outlast any step
  // the test makes meanwhile: a socket waits a short turn and looks at the
  // clock again, so it sees a step within that turn.
  core::Seconds real_time(core::Seconds d) override { return std::min(d, TURN); }

  // Moves the clock on by `seconds` and returns once every thread that was
  // asleep before is asleep again at a deadline still ahead: whatever its
  // wake-up did at the new time is done. Threads that were busy (a socket
  // read, a request) are not waited for. False when that took longer than
  // `real_limit` seconds of real time (a thread ended or hangs).
  bool step(double seconds, double real_limit = 30) {
    std::unique_lock l(m_);
    sleepers_.clear();
    for (const auto& [id, until] : asleep_)
      if (until > now_) sleepers_.push_back(id);
    reads_at_step_ = reads_;
    now_ += seconds;
    cv_.notify_all();
    return cv_.wait_for(l, std::chrono::duration<double>(real_limit), [&] {
      return std::all_of(sleepers_.begin(), sleepers_.end(), [&](std::thread::id id) {
        auto it = asleep_.find(id);
        return it != asleep_.end() && it->second > now_;
      });
    });
  }
  // step(), and then also waits until a thread that was busy through it (a
  // socket's read loop that looks at the clock every turn) has read the new
  // time or gone to sleep: a step that busy thread did not see is not taken
  // for one it acted on.
  bool step_seen(double seconds, double real_limit = 30) {
    if (!step(seconds, real_limit)) return false;
    std::unique_lock l(m_);
    const auto me = std::this_thread::get_id();
    auto was_asleep = [&](std::thread::id id) {
      return std::find(sleepers_.begin(), sleepers_.end(), id) != sleepers_.end();
    };
    return cv_.wait_for(l, std::chrono::duration<double>(real_limit), [&] {
      for (const auto& [id, n] : reads_) {
        if (id == me || was_asleep(id)) continue;
        auto before = reads_at_step_.find(id);
        if (n > (before == reads_at_step_.end() ? 0 : before->second)) return true;
      }
      for (const auto& [id, until] : asleep_)
        if (!was_asleep(id) && until > now_) return true;
      return false;
    });
  }
  // The thread, the caller aside, that next reads the clock twice: a loop
  // that looks at it every turn (a socket's read loop). A default id when
  // none did within `real_limit`.
  std::thread::id next_busy_reader(double real_limit = 30) {
    std::unique_lock l(m_);
    const auto me = std::this_thread::get_id();
    const auto before = reads_;
    std::thread::id found;
    cv_.wait_for(l, std::chrono::duration<double>(real_limit), [&] {
      for (const auto& [id, n] : reads_) {
        auto was = before.find(id);
        if (id != me && n >= (was == before.end() ? 0 : was->second) + 2) {
          found = id;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // step(), and then waits until thread `reader` has read the new time
  // `turns` times, or sleeps at a deadline ahead. Two reads of a loop that
  // reads twice a turn cover one whole turn at the new time.
  bool step_seen_by(std::thread::id reader, double seconds, int turns = 2, double real_limit = 30) {
    if (!step(seconds, real_limit)) return false;
    std::unique_lock l(m_);
    const std::uint64_t from = reads_at_step_[reader];  // its reads when the clock moved
    return cv_.wait_for(l, std::chrono::duration<double>(real_limit), [&] {
      auto it = asleep_.find(reader);
      if (it != asleep_.end() && it->second > now_) return true;
      return reads_[reader] >= from + std::uint64_t(turns);
    });
  }
  // Moves the clock on by `seconds` and wakes whoever is due, without
  // waiting for them (a thread that wakes into long work: a link that opens).
  void advance(double seconds) {
    std::lock_guard g(m_);
    now_ += seconds;
    cv_.notify_all();
  }
  // Steps one second at a time until `done()` holds after a step, at most
  // `max_seconds` steps; false when it never did (or a step failed).
  template <class F>
  bool step_until(F done, int max_seconds) {
    for (int i = 0; i < max_seconds; ++i) {
      if (!step(1)) return false;
      if (done()) return true;
    }
    return false;
  }
  // `step(1)` `n` times: each second's wake-ups are done before the next.
  bool step_seconds(int n) {
    for (int i = 0; i < n; ++i)
      if (!step(1)) return false;
    return true;
  }

  // The latest deadline of the threads asleep; now() when none is.
  double last_deadline() {
    std::lock_guard g(m_);
    double last = now_;
    for (const auto& [id, until] : asleep_) last = std::max(last, until);
    return last;
  }

  // Whether thread `id` sleeps at a deadline ahead.
  bool asleep(std::thread::id id) {
    std::lock_guard g(m_);
    auto it = asleep_.find(id);
    return it != asleep_.end() && it->second > now_;
  }

  // Waits (real time) until `n` threads sleep at a deadline ahead.
  bool wait_asleep(std::size_t n, double real_limit = 30) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, std::chrono::duration<double>(real_limit), [&] {
      return std::size_t(std::count_if(asleep_.begin(), asleep_.end(),
                                       [&](const auto& kv) { return kv.second > now_; })) >= n;
    });
  }

 private:
  static constexpr core::Seconds TURN{0.002};
  std::mutex m_;
  std::condition_variable cv_;
  double now_;
  std::map<std::thread::id, double> asleep_;  // sleeping threads and their deadlines
  std::map<std::thread::id, std::uint64_t> reads_;  // now() calls per thread
  std::vector<std::thread::id> sleepers_;           // asleep ahead at the last step
  std::map<std::thread::id, std::uint64_t> reads_at_step_;
};

// Runs `call` on a thread of its own while its sleeps on `clock` pass as
// the test moves it: once the thread first sleeps (or answered), `before()`
// runs, and then `step` seconds pass each time the thread sleeps, until
// `call` answers. A call that waits on the clock for something the test
// controls then answers the same on any machine.
template <class Call, class Before>
auto call_stepped(ManualClock& clock, double step, Call call, Before before) {
  std::atomic<std::thread::id> caller{};
  auto answer = std::async(std::launch::async, [&] {
    caller = std::this_thread::get_id();
    return call();
  });
  auto answered = [&] { return answer.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready; };
  while (!answered() && !clock.asleep(caller.load())) {
  }
  before();
  while (!answered())
    if (clock.asleep(caller.load())) clock.advance(step);
  return answer.get();
}

}  // namespace brisquel::testing
