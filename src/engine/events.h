#pragma once
// The baccarat engine's events: the record and the bounded list (from core),
// and the table of codes with their value names.

#include <string>
#include <string_view>
#include <vector>

#include "core/event_log.h"

namespace brisquel::engine {

using core::EngineEvent;
using core::EventLog;

struct EventCode {
  std::string_view code;
  std::vector<std::string_view> vals;  // named values the event carries
};

// Every code the engine makes, plus "set_step" and "manual" that the backend
// adds. The window shows the message "ev_<code>".
const std::vector<EventCode>& event_codes();
bool is_event_code(std::string_view code);

}  // namespace brisquel::engine
