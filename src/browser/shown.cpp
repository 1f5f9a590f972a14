#include "browser/shown.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "core/best_effort.h"

namespace brisquel::chrome {

namespace {

// How long the holder waits on its socket before it looks at what it is
// asked to hold; also the longest a process end waits for it.
constexpr double LOOK_SEC = 0.25;

// Made once and never destroyed: its thread may sit in a connect at the
// process's end, and nothing there may wait for it.
class Holder {
 public:

  void hold(const DevToolsTarget& t) {
    {
      std::lock_guard g(m_);
      if (want_ && want_->id == t.id) return;
      want_ = t;
      if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    cv_.notify_all();
  }

  void release() {
    std::lock_guard g(m_);
    want_.reset();
  }

 private:
  bool wanted(const std::string& id) {
    std::lock_guard g(m_);
    return want_ && want_->id == id;
  }

  void run() {
    while (true) {
      DevToolsTarget target;
      {
        std::unique_lock lk(m_);
        cv_.wait(lk, [&] { return want_.has_value(); });
        target = *want_;
      }
      bool gone = true;
      core::best_effort([&] {
        Page page(target);
        page.keep_painted();
        // The socket is read so the browser never waits on us; the hold
        // ends with the connection.
        while (wanted(target.id)) page.read_message(LOOK_SEC);
        gone = false;
      });  // a target that went away is let go below
      if (gone) {
        std::lock_guard g(m_);
        if (want_ && want_->id == target.id) want_.reset();
      }
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::optional<DevToolsTarget> want_;
  std::thread thread_;
};

Holder& holder() {
  static Holder* h = new Holder;
  return *h;
}

}  // namespace

void keep_shown(const DevToolsTarget& target) {
  core::best_effort([&] { holder().hold(target); });  // a page left hidden only answers slower
}

void keep_shown_end() { holder().release(); }

}  // namespace brisquel::chrome
