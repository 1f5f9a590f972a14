#pragma once
// Workers hand results back to the UI thread through this. The window posts
// onto the Qt event loop; tests use QueueDispatcher and drain it themselves.

#include <deque>
#include <functional>
#include <mutex>

namespace brisquel::core {

class UiDispatcher {
 public:
  virtual ~UiDispatcher() = default;
  virtual void post(std::function<void()> fn) = 0;
};

class QueueDispatcher final : public UiDispatcher {
 public:
  void post(std::function<void()> fn) override {
    std::lock_guard g(m_);
    q_.push_back(std::move(fn));
  }
  // Runs everything posted so far (and what those calls post); answers how many ran.
  int drain() {
    int n = 0;
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard g(m_);
        if (q_.empty()) return n;
        fn = std::move(q_.front());
        q_.pop_front();
      }
      fn();
      ++n;
    }
  }

 private:
  std::mutex m_;
  std::deque<std::function<void()>> q_;
};

}  // namespace brisquel::core
