#include "core/chips_log.h"

#include <ctime>
#include <filesystem>
#include <string>

#include "core/best_effort.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/fileio.h"
#include "core/text.h"

namespace brisquel::core {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool quote(char c) { return c == '"' || c == '\''; }
// What ends a value: a quote, a blank, or what follows a value in an
// address, a cookie or a JSON text.
bool value_end(char c) { return quote(c) || blank(c) || c == '&' || c == ',' || c == ';' || c == '}' || c == ']'; }

// The length of a session name at the start of `s` (any case), else 0.
std::size_t session_name(std::string_view s) {
  for (std::string_view name : {"ssid", "params", "jsessionid", "token"})
    if (starts_with_ci(s, name)) return name.size();
  return 0;
}

}  // namespace

std::string mask_session_values(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t name = session_name(text.substr(i));
    if (name == 0) {
      out.push_back(text[i++]);
      continue;
    }
    // name, a quote, blanks, ':' or '=', blanks, a quote, then the value
    std::size_t j = i + name;
    if (j < text.size() && quote(text[j])) ++j;
    while (j < text.size() && blank(text[j])) ++j;
    if (j >= text.size() || (text[j] != ':' && text[j] != '=')) {
      out.push_back(text[i++]);
      continue;
    }
    ++j;
    while (j < text.size() && blank(text[j])) ++j;
    if (j < text.size() && quote(text[j])) ++j;
    std::size_t end = j;
    while (end < text.size() && !value_end(text[end])) ++end;
    if (end == j) {
      out.push_back(text[i++]);
      continue;
    }
    out.append(text.substr(i, j - i)).append("***");
    i = end;
  }
  return out;
}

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
