#pragma once
// A long-lived loop on a thread of its own (std::jthread) that carries a
// generation number. Opening a new generation, ending one or stopping the
// worker ends the older loops at once: their current() turns false and a
// sleep in progress returns. Threads of ended generations are reaped here
// (at the next start and at stop), never by their owner.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/clock.h"

namespace brisquel::core {

class Worker {
 public:
  // The end event of the loop running on this thread (nullptr outside a
  // worker's loop): retry waits deep inside a pass give up on it, so that
  // stopping a worker never waits out another back-off.
  static const StopEvent* loop_ended();

  // What one loop holds: its generation, asked at every step.
  class Run {
   public:
    std::uint64_t generation() const { return gen_; }
    // False once a newer generation opened, this one ended or the worker stopped.
    bool current() const { return !ended_->is_set(); }
    // Sleeps `d` on the worker's clock; true, at once, when the generation ends.
    bool sleep(Seconds d) const;
    // Set when this generation ends.
    const StopEvent& ended() const { return *ended_; }

   private:
    friend class Worker;
    Run(Clock* clock, std::uint64_t gen, std::shared_ptr<StopEvent> ended)
        : clock_(clock), gen_(gen), ended_(std::move(ended)) {}
    Clock* clock_;
    std::uint64_t gen_;
    std::shared_ptr<StopEvent> ended_;
  };
  using Body = std::function<void(const Run&)>;

  // `clock`: nullptr for the process clock, looked up at each sleep.
  explicit Worker(Clock* clock = nullptr);
  // Stops the worker and waits for its threads.
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Opens a new generation, ending the current one; answers its number.
  std::uint64_t next();
  // Runs `body` on a thread of its own as generation `gen` (from next()); a
  // generation that has already ended runs with current() false.
  void run(std::uint64_t gen, Body body);
  // next() and run() in one.
  std::uint64_t start(Body body);
  // Ends generation `gen` when it is still the current one; none follows.
  void end(std::uint64_t gen);
  bool current(std::uint64_t gen) const;
  std::uint64_t generation() const;
  // Ends the current generation and waits for every thread. Called from a
  // loop of this worker, that loop's thread is left to end by itself. The
  // worker can start again afterwards.
  void stop();
  // Set while stop() runs: waits outside the worker's loops end on it too.
  const StopEvent& stopping() const { return stopping_; }

 private:
  struct Thread {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  // Joins the threads whose loop returned (all of them with `all`).
  void reap(bool all);

  Clock* clock_;
  mutable std::mutex m_;  // the generation and its event; never held while joining
  std::uint64_t gen_ = 0;
  std::shared_ptr<StopEvent> ended_;
  std::mutex threads_m_;  // taken before m_
  std::vector<Thread> threads_;
  StopEvent stopping_;
};

}  // namespace brisquel::core
