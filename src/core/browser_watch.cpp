#include "core/browser_watch.h"

#include "core/best_effort.h"

namespace brisquel::core {

BrowserWatch::~BrowserWatch() {
  end();
  join();
}

void BrowserWatch::set_probe(Probe probe) {
  std::lock_guard g(probe_m_);
  probe_ = std::move(probe);
}

void BrowserWatch::start(Clock& clock, Say say) {
  std::lock_guard g(thread_m_);
  if (thread_.joinable()) thread_.join();
  silent_ = false;  // a new run starts with a browser not yet found silent
  {
    std::lock_guard p(probe_m_);
    if (!probe_) return;
  }
  stop_.clear();
  thread_ = std::thread([this, &clock, say = std::move(say)] { run(clock, say); });
}

void BrowserWatch::end() { stop_.set(); }

void BrowserWatch::join() {
  std::lock_guard g(thread_m_);
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void BrowserWatch::run(Clock& clock, const Say& say) {
  int silent = 0;
  bool told = false;
  while (!stop_.is_set()) {
    Probe probe;
    {
      std::lock_guard g(probe_m_);
      probe = probe_;
    }
    bool answers = false;
    best_effort([&] { answers = !probe || probe(); });  // a probe that throws found no answer
    silent = answers ? 0 : silent + 1;
    if (silent >= SILENCES && !told) {
      told = true;
      silent_ = true;  // before the notice: a status that shows the notice shows the state
      say("browser_silent");
    } else if (answers && told) {
      told = false;
      silent_ = false;
      say("browser_back");
    }
    if (clock.sleep_for(Seconds(EVERY_SEC), &stop_)) break;
  }
}

}  // namespace brisquel::core
