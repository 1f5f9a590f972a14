#include "core/clock.h"

#include <atomic>
#include <thread>
#include <vector>

namespace brisquel::core {

void StopEvent::set() {
  std::lock_guard l(listen_m_);
  {
    std::lock_guard g(m_);
    set_ = true;
  }
  cv_.notify_all();
  for (auto& [id, wake] : listeners_) wake();
}

StopEvent::Listener StopEvent::listen(std::function<void()> wake) const {
  std::lock_guard l(listen_m_);
  const std::uint64_t id = ++next_id_;
  if (is_set()) wake();
  listeners_.emplace(id, std::move(wake));
  return Listener(this, id);
}

StopEvent::Listener::~Listener() {
  if (!ev_) return;
  std::lock_guard l(ev_->listen_m_);
  ev_->listeners_.erase(id_);
}

void StopEvent::clear() {
  std::lock_guard g(m_);
  set_ = false;
}

bool StopEvent::is_set() const {
  std::lock_guard g(m_);
  return set_;
}

bool StopEvent::wait_for(Seconds d) const {
  std::unique_lock l(m_);
  if (d.count() <= 0) return set_;
  return cv_.wait_for(l, std::chrono::duration_cast<std::chrono::nanoseconds>(d), [this] { return set_; });
}

std::tm Clock::local_now() {
  std::time_t t = static_cast<std::time_t>(wall_now());
  std::tm out{};
#ifdef _WIN32
  localtime_s(&out, &t);
#else
  localtime_r(&t, &out);
#endif
  return out;
}

double SystemClock::now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double SystemClock::wall_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool SystemClock::sleep_for(Seconds d, const StopEvent* stop) {
  if (stop) return stop->wait_for(d);
  if (d.count() > 0) std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::nanoseconds>(d));
  return false;
}

double FakeClock::now() {
  std::lock_guard g(m_);
  return mono_;
}

double FakeClock::wall_now() {
  std::lock_guard g(m_);
  return wall_;
}

bool FakeClock::sleep_for(Seconds d, const StopEvent* stop) {
  if (stop && stop->is_set()) return true;
  advance(d);
  return stop && stop->is_set();
}

void FakeClock::advance(Seconds d) {
  if (d.count() <= 0) return;
  std::lock_guard g(m_);
  mono_ += d.count();
  wall_ += d.count();
}

void FakeClock::set_wall(double wall) {
  std::lock_guard g(m_);
  wall_ = wall;
}

namespace {
// Never destroyed. A worker thread may be the first to ask for the clock
// while the program is already ending; with MinGW's runtime a static with a
// destructor registers itself under the lock exit() holds while it joins
// that very thread, and both wait for ever. Nor can it die before a thread
// still sleeping on it.
std::shared_ptr<Clock>& clock_slot() {
  static auto& c = *new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
  return c;
}
std::mutex clock_lock;
}  // namespace

Clock& clock() {
  std::lock_guard g(clock_lock);
  return *clock_slot();
}

void set_clock(std::shared_ptr<Clock> c) {
  std::lock_guard g(clock_lock);
  // Callers may still hold a reference to the old clock; keep it alive.
  static std::vector<std::shared_ptr<Clock>> retired;
  retired.push_back(clock_slot());
  clock_slot() = c ? std::move(c) : std::make_shared<SystemClock>();
}

}  // namespace brisquel::core
