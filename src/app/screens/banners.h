#pragma once
// What the banners and links decide, without widgets: version order, the
// public link of a Telegram handle, the download's progress gate, and the
// self-updater as the window sees it.

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace brisquel::app {

// The self-updater the update banner drives. Both callbacks of start() run
// on the updater's own worker.
struct Updater {
  using Progress = std::function<void(int percent)>;
  using Done = std::function<void(bool ok, const std::string& error)>;
  // Whether this copy runs as an installed folder build. Empty: the backend's answer.
  std::function<bool()> can_self_update;
  // Downloads from `url` (then each of `alternatives`), unpacks, starts the
  // new program and reports. Empty: the backend's updater.
  std::function<void(const std::string& url, Progress progress, Done done, std::vector<std::string> alternatives)>
      start;
};

namespace banners {

// The dotted version as numbers: each piece the number its digits make
// (other characters dropped, 0 without any); pieces past 19 digits stay at
// the largest value.
std::vector<unsigned long long> ver_tuple(std::string_view v);
// `latest` is set and newer than `running`.
bool update_needed(std::string_view latest, std::string_view running);

// Telegram's public link of a chat or channel handle ("@name" or "name").
std::string telegram_link(std::string_view handle);

// Lets a percentage through only when it differs from the last one; any
// thread.
class ProgressGate {
 public:
  bool pass(int percent) { return last_.exchange(percent) != percent; }

 private:
  std::atomic<int> last_{-1};
};

}  // namespace banners
}  // namespace brisquel::app
