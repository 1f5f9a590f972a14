#pragma once
// Engine events: the record, the table of codes with their value names, and
// the bounded list that several threads append to.

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace brisquel::engine {

struct EngineEvent {
  std::string t;     // local "HH:MM:SS"
  std::string code;  // "raw" for an event made without a code
  std::string text;  // empty for every coded event
  nlohmann::json vals = nlohmann::json::object();

  nlohmann::json to_json() const;
};

struct EventCode {
  std::string_view code;
  std::vector<std::string_view> vals;  // named values the event carries
};

// Every code the engine makes, plus "set_step" and "manual" that the backend
// adds. The window shows the message "ev_<code>".
const std::vector<EventCode>& event_codes();
bool is_event_code(std::string_view code);

// At most MAX events; appending beyond it drops the oldest TRIM. One lock
// guards append, trim and copy.
class EventLog {
 public:
  static constexpr std::size_t MAX = 1000;
  static constexpr std::size_t TRIM = 200;

  void append(EngineEvent e);
  // The newest `n`, oldest first.
  std::vector<EngineEvent> last(std::size_t n) const;
  std::size_t size() const;
  std::int64_t total() const;

 private:
  mutable std::mutex m_;
  std::deque<EngineEvent> list_;
  std::int64_t total_ = 0;
};

}  // namespace brisquel::engine
