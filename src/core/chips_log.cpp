#include "core/chips_log.h"

#include <ctime>
#include <string>

#include "core/clock.h"
#include "core/config.h"
#include "core/fileio.h"

namespace brisquel::core {

void chips_log(std::string_view tag, std::string_view text) {
  try {
    std::tm tm = clock().local_now();
    char stamp[32];
    std::size_t n = std::strftime(stamp, sizeof stamp, "%m-%d %H:%M:%S", &tm);
    std::string line(stamp, n);
    line += ' ';
    if (!tag.empty()) {
      line += tag;
      line += ' ';
    }
    line += text;
    line += '\n';
    append_file(config::data_path("chips.log"), line);
  } catch (...) {
  }
}

}  // namespace brisquel::core
