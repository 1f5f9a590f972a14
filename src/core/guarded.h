#pragma once
// A value that one thread replaces whole while others read it: every get,
// set and visit takes the value's own small lock, so a reader never sees a
// half-written value.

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

}  // namespace brisquel::core
