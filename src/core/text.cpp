/*
 * Reads UTF-8 one code point at a time and builds length, cutting, trimming and white space tests
 * on that, next to plain byte helpers for comparing, searching, replacing and splitting. The
 * readers share next_cp, which moves the caller's index forward by at least one byte on each call,
 * so their loops end on malformed text too. Case-blind matching comes in two strengths: the _ci
 * functions fold ASCII letters only, while names_containing folds both sides through ICU.
 */
#include "core/text.h"

#include <cctype>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace brisquel::core {

namespace {

// Decodes one code point at s[i]; advances i. Malformed input gives U+FFFD
// and consumes one byte.
char32_t next_cp(std::string_view s, std::size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The high bits of the lead byte give the length: 0x41 gives 1, 0xC3 gives 2, 0xEA gives 3. A
  // continuation byte (0x80 to 0xBF) fits no case and gives 0.
  int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  // The size test keeps s[i + k] below inside the text. A sequence cut off at the end yields one
  // U+FFFD per remaining byte.
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  // Drops the length marker bits, then each further byte adds six: C3 A9 gives 3, then 3 << 6 |
  // 0x29 = 0xE9.
  char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc >> 6) != 0x2) {
      // Skips the lead byte alone, so the byte that broke the sequence is read afresh: C3 41 gives
      // U+FFFD and then 'A'.
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  i += len;
  return cp;
}

}  // namespace

std::size_t utf8_length(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    next_cp(s, i);
    ++n;
  }
  return n;
}

// Cuts where next_cp stopped, so a well-formed sequence is not split. The bytes are copied as they
// stand, malformed ones included; an `n` past the end gives the whole text.
std::string utf8_cut(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) next_cp(s, i);
  return std::string(s.substr(0, i));
}

std::u32string utf8_decode(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) out.push_back(next_cp(s, i));
  return out;
}

// Picks the byte count by the size of the code point and spreads its bits six at a time from the
// low end: U+AC00 becomes EA B0 80.
std::string utf8_encode(std::u32string_view s) {
  std::string out;
  for (char32_t cp : s) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// Only `s` is lowered, so `word` must come in lower case: a capital letter in it matches nothing.
bool starts_with_ci(std::string_view s, std::string_view word) {
  if (s.size() < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    const char c = s[k] >= 'A' && s[k] <= 'Z' ? char(s[k] - 'A' + 'a') : s[k];
    if (c != word[k]) return false;
  }
  return true;
}

bool contains_ci(std::string_view s, std::string_view word) {
  if (word.empty()) return true;
  // Written as a sum because s.size() - word.size() would wrap around for a word longer than the
  // text.
  for (std::size_t i = 0; i + word.size() <= s.size(); ++i)
    if (starts_with_ci(s.substr(i), word)) return true;
  return false;
}

bool contains_any_ci(std::string_view s, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words)
    if (contains_ci(s, w)) return true;
  return false;
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// U+FFFD is not in the set, so has_space and trim treat a malformed byte as ordinary text.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || (c >= 0x1C && c <= 0x1F) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool has_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();)
    if (is_space(next_cp(s, i))) return true;
  return false;
}

std::string trim(std::string_view s) {
  std::size_t begin = 0, end = s.size();
  // Leading.
  for (std::size_t i = 0; i < s.size();) {
    std::size_t at = i;
    if (!is_space(next_cp(s, i))) {
      begin = at;
      break;
    }
    // In a text of blanks alone `begin` reaches the end, the second loop does not run and the
    // result is empty.
    begin = i;
  }
  // Trailing: walk forward remembering the end of the last non-space.
  end = begin;
  // Goes forward because next_cp needs to start at a lead byte. For " a b " `begin` is 1 and `end`
  // moves to 2, then 4, which leaves "a b".
  for (std::size_t i = begin; i < s.size();) {
    if (!is_space(next_cp(s, i))) end = i;
  }
  return std::string(s.substr(begin, end - begin));
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  // std::tolower is undefined for negative values other than EOF, hence the cast for bytes above
  // 0x7F.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Full folding can change the length (the German sharp s becomes "ss"), so offsets into the result
// do not fit the input.
std::string fold_case(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.foldCase(U_FOLD_CASE_DEFAULT);
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::vector<std::string> names_containing(const std::vector<std::string>& names, std::string_view query) {
  const std::string q = fold_case(trim(query));
  std::vector<std::string> out;
  // Folding serves the comparison only; the names handed back keep their own spelling.
  for (const auto& n : names)
    if (q.empty() || fold_case(n).find(q) != std::string::npos) out.push_back(n);
  return out;
}

// substr stops at the end of `s`, so a text shorter than the prefix just compares unequal.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  // An empty `from` would be found at `pos` again and again without moving on.
  if (from.empty()) return std::string(s);
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t hit = s.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos));
    out.append(to);
    // The search resumes behind the match in the source, so inserted text is not searched again:
    // "aa" to "b" turns "aaa" into "ba".
    pos = hit + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

// Empty parts are kept, so there is one part more than separators: "a,,b" gives "a", "" and "b",
// and an empty text gives one empty part.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t hit = s.find(sep, pos);
    out.emplace_back(s.substr(pos, hit == std::string_view::npos ? std::string_view::npos : hit - pos));
    if (hit == std::string_view::npos) return out;
    pos = hit + 1;
  }
}

}  // namespace brisquel::core
