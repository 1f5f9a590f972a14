#pragma once
// Watches whether the browser still answers while an engine runs: a thread
// of its own asks a short probe about once a second (an engine's own thread
// may sit in a browser call for many seconds). Two silences in a row are
// told as "browser_silent", the next answer as "browser_back". Both
// engines carry one; it starts just before the engine's thread and is
// ended by that thread as it ends, so a Stop that finishes a hand keeps it.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/clock.h"

namespace brisquel::core {

class BrowserWatch {
 public:
  // Answers whether the browser answered one short request now; a throw
  // counts as no answer.
  using Probe = std::function<bool()>;
  using Say = std::function<void(const std::string& code)>;
  static constexpr double EVERY_SEC = 1.0;
  static constexpr int SILENCES = 2;

  BrowserWatch() = default;
  ~BrowserWatch();
  BrowserWatch(const BrowserWatch&) = delete;
  BrowserWatch& operator=(const BrowserWatch&) = delete;

  // Empty: no watch (the next start runs none).
  void set_probe(Probe probe);
  // Starts the thread when a probe is set, after joining an ended one.
  // `clock` must outlive the thread (join() or the destructor).
  void start(Clock& clock, Say say);
  // Asks the thread to end; it wakes from its wait at once. Any thread.
  void end();
  // Waits for an ended thread (not from the watch's own thread).
  void join();
  // Between a "browser_silent" and the next "browser_back" (or start).
  bool silent() const { return silent_.load(); }

 private:
  void run(Clock& clock, const Say& say);

  // thread_m_ before probe_m_; the thread takes only probe_m_, so a join
  // under thread_m_ never waits on it.
  std::mutex probe_m_;
  Probe probe_;
  std::mutex thread_m_;
  std::thread thread_;
  StopEvent stop_;
  std::atomic<bool> silent_{false};
};

}  // namespace brisquel::core
