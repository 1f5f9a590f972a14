#pragma once
// Injectable time: everything that waits or reads the time goes through a
// Clock so tests can run whole sessions in milliseconds.

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>

namespace brisquel::core {

using Seconds = std::chrono::duration<double>;

// A stop flag that wakes every waiter at once when set.
class StopEvent {
 public:
  void set();
  void clear();
  bool is_set() const;
  // Waits up to `d` (real time); true when the event is set.
  bool wait_for(Seconds d) const;

 private:
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  bool set_ = false;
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
