#pragma once
// data/error.log: one entry per failure a user may have to send us, written
// by the window's catch point and by the pieces that fail without a window
// (a browser that refuses to start). Writing never throws.

#include <ctime>
#include <string>
#include <string_view>

namespace brisquel::core {

// One entry: "===== <local time> =====", the type and text, the trace when
// there is one, an empty line.
std::string error_entry(const std::tm& when, std::string_view type, std::string_view what, std::string_view trace);
// Appends one entry stamped with the process clock's local time. An entry
// the file cannot take now (a read-only folder, a full disk) waits in memory
// and goes first with the next entry or retry, while its data folder is the
// one in use.
void log_error(std::string_view type, std::string_view what, std::string_view trace = "");
// Writes the waiting entries; true when none waits any more.
bool retry_error_log();
bool error_log_waiting();

}  // namespace brisquel::core
