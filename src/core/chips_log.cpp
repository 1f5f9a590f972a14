#include "core/chips_log.h"

#include <ctime>
#include <filesystem>
#include <string>

#include "core/best_effort.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/fileio.h"

namespace brisquel::core {

void chips_log(std::string_view tag, std::string_view text) {
  best_effort([&] {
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
  });  // a lost log line never stops play
}

void rotate_chips_log(std::uintmax_t limit) {
  try {
    namespace fs = std::filesystem;
    fs::path p = config::data_path("chips.log");
    std::error_code ec;
    auto size = fs::file_size(p, ec);
    if (ec || size <= limit) return;
    fs::path old = p;
    old += ".1";
    fs::rename(p, old, ec);
  } catch (const std::exception&) {
    // an unrotated log only grows
  }
}

}  // namespace brisquel::core
