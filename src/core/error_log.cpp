#include "core/error_log.h"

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

void log_error(std::string_view type, std::string_view what, std::string_view trace) {
  try {
    append_file(config::data_path("error.log"), error_entry(clock().local_now(), type, what, trace));
  } catch (...) {  // a log that cannot be written must not take its caller down
  }
}

}  // namespace brisquel::core
