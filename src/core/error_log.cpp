#include "core/error_log.h"

#include <deque>
#include <filesystem>
#include <mutex>

#include "core/clock.h"
#include "core/config.h"
#include "core/fileio.h"

namespace brisquel::core {

std::string error_entry(const std::tm& when, std::string_view type, std::string_view what, std::string_view trace) {
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &when);
  std::string e = std::string("===== ") + stamp + " =====\n";
  e += std::string(type) + ": " + std::string(what) + "\n";
  if (!trace.empty()) e += trace;
  if (e.back() != '\n') e += '\n';
  e += "\n";
  return e;
}

namespace {

// Entries the file could not take yet, oldest first, with the log they
// belong to; at most this many.
constexpr std::size_t WAITING_MAX = 64;
struct Waiting {
  std::filesystem::path log;
  std::string entry;
};
std::mutex& waiting_lock() {
  static std::mutex m;
  return m;
}
std::deque<Waiting>& waiting() {
  // Never destroyed: an entry may be logged while the program ends.
  static auto& w = *new std::deque<Waiting>;
  return w;
}

// Writes the waiting entries of the log in use (those of a data folder no
// longer in use go); true when none waits.
bool flush_locked() {
  auto& w = waiting();
  if (w.empty()) return true;
  const std::filesystem::path log = config::data_path("error.log");
  std::string bytes;
  for (const auto& e : w)
    if (e.log == log) bytes += e.entry;
  if (!bytes.empty() && !append_file(log, bytes)) {
    std::erase_if(w, [&](const Waiting& e) { return e.log != log; });
    return false;
  }
  w.clear();
  return true;
}

}  // namespace

void log_error(std::string_view type, std::string_view what, std::string_view trace) {
  bool waits = false;
  try {
    std::string e = error_entry(clock().local_now(), type, what, trace);
    std::lock_guard g(waiting_lock());
    auto& w = waiting();
    w.push_back(Waiting{config::data_path("error.log"), std::move(e)});
    while (w.size() > WAITING_MAX) w.pop_front();
    waits = !flush_locked();
  } catch (...) {  // a log that cannot be written must not take its caller down
  }
  if (waits) write_waits();
}

bool retry_error_log() {
  try {
    std::lock_guard g(waiting_lock());
    return flush_locked();
  } catch (...) {
    return false;
  }
}

bool error_log_waiting() {
  std::lock_guard g(waiting_lock());
  return !waiting().empty();
}

}  // namespace brisquel::core
