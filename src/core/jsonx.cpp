/*
 * Scans JSON text for its structure without building any value. Both scans jump over strings
 * through skip_string, so brackets and commas inside quotes never count. The header's parse() runs
 * depth_within before the parser sees the text, and parse_array_head parses the ranges
 * array_head_spans cuts out, one by one.
 */
#include "core/jsonx.h"

namespace brisquel::core::jsonx {

namespace {

// Index just past the string that opens at `i` (a '"'); npos when it never
// closes.
std::size_t skip_string(std::string_view t, std::size_t i) {
  for (++i; i < t.size(); ++i) {
    // Steps over the escaped character too, so an escaped quote does not end the string.
    if (t[i] == '\\')
      ++i;
    else if (t[i] == '"')
      return i + 1;
  }
  return std::string_view::npos;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_blanks(std::string_view t, std::size_t i) {
  while (i < t.size() && blank(t[i])) ++i;
  return i;
}

}  // namespace

bool depth_within(std::string_view text, int limit) {
  int depth = 0;
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '"') {
      i = skip_string(text, i);
      if (i == std::string_view::npos) return true;  // not JSON; the parser says so
      continue;
    }
    if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
    ++i;
  }
  return true;
}

std::pair<std::vector<std::pair<std::size_t, std::size_t>>, bool> array_head_spans(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  std::size_t i = skip_blanks(text, 0);
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") i = skip_blanks(text, 3);
  if (i >= text.size() || text[i] != '[') return {spans, false};
  i = skip_blanks(text, i + 1);
  if (i < text.size() && text[i] == ']') return {spans, skip_blanks(text, i + 1) == text.size()};
  while (i < text.size()) {
    // One value: up to a ',' or ']' outside strings and brackets.
    std::size_t from = i;
    int depth = 0;
    bool ended = false;
    while (i < text.size()) {
      char c = text[i];
      if (c == '"') {
        i = skip_string(text, i);
        if (i == std::string_view::npos) return {spans, false};
        continue;
      }
      if (c == '[' || c == '{') {
        ++depth;
      } else if (c == ']' || c == '}') {
        if (depth == 0) {
          // A '}' with nothing open leaves `ended` false, so this value is dropped and the earlier
          // ones stay.
          ended = c == ']';
          break;
        }
        --depth;
      } else if (c == ',' && depth == 0) {
        ended = true;
        break;
      }
      ++i;
    }
    if (!ended) return {spans, false};  // cut short inside the value
    // The separator is left out: `[1, 22]` gives (1,1) and (4,2). `[1,]` adds the empty range
    // (3,0), which parse_array_head fails to parse, leaving `whole` false.
    spans.emplace_back(from, i - from);
    if (text[i] == ']') return {spans, skip_blanks(text, i + 1) == text.size()};
    i = skip_blanks(text, i + 1);
  }
  // Reached when the text stops after a comma, as in `[1,`.
  return {spans, false};
}

}  // namespace brisquel::core::jsonx
