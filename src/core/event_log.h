#pragma once
// An engine's events: the record the window turns into text, and the bounded
// list that several threads append to. Each engine keeps its own table of
// codes.

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace brisquel::core {

struct EngineEvent {
  std::string t;     // local "HH:MM:SS"
  std::string code;  // "raw" for an event made without a code
  std::string text;  // empty for every coded event
  nlohmann::json vals = nlohmann::json::object();

  nlohmann::json to_json() const;
};

// At most MAX events; appending beyond it drops the oldest TRIM. One lock
// guards append, trim and copy.
class EventLog {
 public:
  static constexpr std::size_t MAX = 1000;
  static constexpr std::size_t TRIM = 200;

  void append(EngineEvent e);
  // The newest `n`, oldest first.
  std::vector<EngineEvent> last(std::size_t n) const;
  // The newest `n` and the count of all events ever appended, read together:
  // a reader that numbers events by the total must never see one without the
  // other's latest append.
  std::pair<std::vector<EngineEvent>, std::int64_t> last_with_total(std::size_t n) const;
  std::size_t size() const;
  std::int64_t total() const;

 private:
  mutable std::mutex m_;
  std::deque<EngineEvent> list_;
  std::int64_t total_ = 0;
};

}  // namespace brisquel::core
