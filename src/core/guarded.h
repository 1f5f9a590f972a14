#pragma once
// A value that one thread replaces whole while others read it: every get,
// set and visit takes the value's own small lock, so a reader never sees a
// half-written value.

#include <functional>
#include <mutex>
#include <utility>

namespace brisquel::core {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T v) : v_(std::move(v)) {}
  T get() const {
    std::lock_guard g(m_);
    return v_;
  }
  void set(T v) {
    std::lock_guard g(m_);
    v_ = std::move(v);
  }
  // Runs `f` on the value under the lock; keep it short and never call back
  // into the owner from it.
  template <class F>
  auto with(F&& f) {
    std::lock_guard g(m_);
    return f(v_);
  }
  template <class F>
  auto with(F&& f) const {
    std::lock_guard g(m_);
    return f(v_);
  }

 private:
  mutable std::mutex m_;
  T v_{};
};

// A guarded value that also hands every change to one watcher, in the order
// of the changes: a state that lasts only a few milliseconds is still seen,
// where a reader sampling get() would miss it. The watcher runs on the
// writer's thread, after the value is stored; it must not set the value.
template <class T>
class Watched {
 public:
  using Watcher = std::function<void(const T&)>;
  Watched() = default;
  explicit Watched(T v) : v_(std::move(v)) {}
  T get() const {
    std::lock_guard g(m_);
    return v_;
  }
  void set(T v) {
    std::lock_guard order(watch_m_);  // one change reaches the watcher before the next
    Watcher w;
    {
      std::lock_guard g(m_);
      v_ = v;
      w = watcher_;
    }
    if (w) w(v);
  }
  // Replaces the watcher; empty: none.
  void watch(Watcher w) {
    std::lock_guard order(watch_m_);
    std::lock_guard g(m_);
    watcher_ = std::move(w);
  }

 private:
  mutable std::mutex watch_m_;  // always taken before m_
  mutable std::mutex m_;
  T v_{};
  Watcher watcher_;
};

}  // namespace brisquel::core
