#pragma once
// Waiting helpers for threaded tests: a latch the test opens (a fake call
// blocked on it is work in flight: a click, a browser call), a meeting
// point for threads that must move in step, and a bounded wait for a
// condition.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace brisquel::testing {

class Latch {
 public:
  void open() {
    std::lock_guard g(m_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock l(m_);
    ++waiting_;
    cv_.wait(l, [&] { return open_; });
  }
  // Whether some thread has come to wait() (it may be past it by now).
  bool reached() {
    std::lock_guard g(m_);
    return waiting_ > 0;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
  int waiting_ = 0;
};

// A meeting point for `n` threads, used again and again: each
// arrive_and_wait() returns once all `n` have arrived. Built on a mutex and
// a condition variable with a generation count, so it behaves the same on
// every toolchain we build with (the C++20 barrier does not under MinGW and
// Wine).
class Rendezvous {
 public:
  explicit Rendezvous(int n) : n_(n) {}
  void arrive_and_wait() {
    std::unique_lock l(m_);
    const unsigned long long mine = generation_;
    if (++arrived_ == n_) {
      arrived_ = 0;
      ++generation_;
      cv_.notify_all();
      return;
    }
    cv_.wait(l, [&] { return generation_ != mine; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  const int n_;
  int arrived_ = 0;
  unsigned long long generation_ = 0;
};

// Polls `f` every millisecond of real time; its last answer after `secs`.
// The limit only ends a wait for something that never comes: a sanitized
// build on a busy machine can take many seconds for what takes
// milliseconds on an idle one.
template <class F>
bool eventually(F f, double secs = 60) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(secs);
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return f();
}

}  // namespace brisquel::testing
