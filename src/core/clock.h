#pragma once
// Injectable time: everything that waits or reads the time goes through a
// Clock so tests can run whole sessions in milliseconds.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace brisquel::core {

using Seconds = std::chrono::duration<double>;

// A stop flag that wakes every waiter at once when set.
class StopEvent {
 public:
  // While it lives, `wake` is called on the setting thread each time the
  // event is set (and once at once when it already is). Ending it waits
  // for a call in progress, so `wake` never outlives it.
  class Listener {
   public:
    Listener() = default;
    ~Listener();
    Listener(Listener&& o) noexcept : ev_(o.ev_), id_(o.id_) { o.ev_ = nullptr; }
    Listener& operator=(Listener&&) = delete;
    Listener(const Listener&) = delete;

   private:
    friend class StopEvent;
    Listener(const StopEvent* ev, std::uint64_t id) : ev_(ev), id_(id) {}
    const StopEvent* ev_ = nullptr;
    std::uint64_t id_ = 0;
  };

  void set();
  void clear();
  bool is_set() const;
  // Waits up to `d` (real time); true when the event is set.
  bool wait_for(Seconds d) const;
  // `wake` must be quick and must not touch this event (it runs under the
  // listeners' lock).
  [[nodiscard]] Listener listen(std::function<void()> wake) const;

 private:
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  bool set_ = false;
  mutable std::mutex listen_m_;  // taken before m_; held while listeners run
  mutable std::map<std::uint64_t, std::function<void()>> listeners_;
  mutable std::uint64_t next_id_ = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic seconds since an arbitrary origin.
  virtual double now() = 0;
  // Wall time, seconds since the Unix epoch.
  virtual double wall_now() = 0;
  // Sleeps `d`; returns true at once when `stop` is (or becomes) set.
  virtual bool sleep_for(Seconds d, const StopEvent* stop = nullptr) = 0;
  // How long a wait of `d` on this clock takes in real time: a socket
  // waits in real time for a deadline set on this clock.
  virtual Seconds real_time(Seconds d) { return d; }

  // Local calendar time of wall_now().
  std::tm local_now();
};

class SystemClock final : public Clock {
 public:
  double now() override;
  double wall_now() override;
  bool sleep_for(Seconds d, const StopEvent* stop = nullptr) override;
};

// Time moves only when someone sleeps or advances it; sleeping returns at
// once. Thread-safe.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(double wall_start = 1'700'000'000.0) : wall_(wall_start) {}
  double now() override;
  double wall_now() override;
  bool sleep_for(Seconds d, const StopEvent* stop = nullptr) override;
  void advance(Seconds d);
  void set_wall(double wall);

 private:
  std::mutex m_;
  double mono_ = 1000.0;
  double wall_;
};

// The process clock (a SystemClock unless a test swapped it).
Clock& clock();
void set_clock(std::shared_ptr<Clock> c);

}  // namespace brisquel::core
