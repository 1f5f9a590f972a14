/*
 * Converts doubles to text and back and rounds them, using std::to_chars and std::from_chars,
 * which ignore the locale. Rounding comes in two kinds: round_to works on the shortest decimal
 * digits that read back as the same double, while round2_exact and _fmt_fixed let to_chars round
 * the exact binary value, so 2.675 gives 2.68 in the first and 2.67 in the others. _fmt settles
 * fractions through round_to before printing. Both display functions group only the integer digits
 * and put the sign on last.
 */
#include "core/num.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace brisquel::core {

namespace {

// The result is a view into the caller's characters and lives no longer than they do. Text of
// blanks alone comes back empty, which both parsers answer with nothing.
std::string_view trim_blank(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string float_repr(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // -0.0 equals 0, so only the sign bit can tell the two zeros apart.
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  // Shortest round-trip digits in scientific form, then laid out the way a
  // repr of a float does: fixed for exponents -4..15, scientific otherwise.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  bool neg = sci[0] == '-';
  if (neg) sci.erase(0, 1);
  auto epos = sci.find('e');
  std::string mant = sci.substr(0, epos);
  // atoi accepts the '+' in "e+03", which from_chars would refuse, and sci supplies the terminator
  // that buf lacks.
  int exp = std::atoi(sci.c_str() + epos + 1);
  std::string digits;
  for (char c : mant)
    if (c != '.') digits.push_back(c);
  std::string out;
  if (exp >= -4 && exp < 16) {
    if (exp >= 0) {
      // 2000.0 has digits "2" and exp 3, so three zeros and ".0" are added; 1234.5 has digits
      // "12345", so the point goes after the fourth.
      if (static_cast<int>(digits.size()) <= exp + 1) {
        out = digits + std::string(exp + 1 - digits.size(), '0') + ".0";
      } else {
        out = digits.substr(0, exp + 1) + "." + digits.substr(exp + 1);
      }
    } else {
      // 0.00012 has digits "12" and exp -4, which puts three zeros after the point.
      out = "0." + std::string(-exp - 1, '0') + digits;
    }
  } else {
    out = digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char e[16];
    std::snprintf(e, sizeof e, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
    out += e;
  }
  return neg ? "-" + out : out;
}

double round2_exact(double v) {
  if (!std::isfinite(v)) return v;
  // Fixed notation with a precision rounds the exact stored value, ties to even.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  double r = v;
  if (ec == std::errc()) std::from_chars(buf, end, r);
  const double whole = std::nearbyint(r);
  if (std::fabs(r - whole) < 1e-9) r = whole;
  // A small negative such as -0.001 prints as "-0.00" and reads back as -0.0; it leaves here as
  // plain zero.
  return r == 0 ? 0.0 : r;
}

double round_to(double v, int digits) {
  if (!std::isfinite(v) || v == 0) return v;
  if (digits < 0) digits = 0;
  if (digits > 15) digits = 15;
  // Shortest round-trip digits in fixed notation: exactly what prints.
  // Worked in place: rows round a time each, hundreds a second.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (res.ec != std::errc()) return v;
  const char* begin = buf;
  const char* end = res.ptr;
  const bool neg = *begin == '-';
  if (neg) ++begin;
  const char* dot = std::find(begin, end, '.');
  if (dot == end || end - dot - 1 <= digits) return v;  // already exact
  const char* rest = dot + 1 + digits;
  bool up;
  if (*rest > '5') {
    up = true;
  } else if (*rest < '5') {
    up = false;
  } else {
    // After a 5, a later nonzero digit rounds up; a true tie goes up only from an odd digit, so
    // 0.125 gives 0.12 and 0.375 gives 0.38. With digits == 0 the last kept digit lies before the
    // dot, one place further back.
    const bool beyond = std::any_of(rest + 1, end, [](char c) { return c != '0'; });
    up = beyond || ((rest[-1 - (digits == 0)] - '0') % 2 == 1);
  }
  // The kept digits with a spare place in front for a carry, then the dot.
  char kept[402];
  char* first = kept + 1;
  char* last = std::copy(begin, dot, first);
  last = std::copy(dot + 1, rest, last);
  if (up) {
    // The carry turns trailing nines into zeros: for 9.995 at 2 digits, "999" becomes "000", the
    // spare place takes a '1', and the dot then makes it "10.00".
    char* i = last;
    while (i != first && i[-1] == '9') *--i = '0';
    if (i != first) ++i[-1];
    else *--first = '1';
  }
  if (digits > 0) {
    // The decimals move one place right to make room for the dot, copied from the back because the
    // two ranges overlap.
    std::copy_backward(last - digits, last, last + 1);
    last[-digits] = '.';
    ++last;
  }
  double r = 0;
  std::from_chars(first, last, r);
  return neg ? -r : r;
}

std::optional<std::int64_t> whole_of(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  double t = std::trunc(v);
  // The bounds sit just inside the int64_t range (about 9.223e18), since casting a value that does
  // not fit is undefined.
  if (t < -9.2e18 || t > 9.2e18) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

namespace {
// Expects bare digits, as a sign would be counted as one. "1234567" gets its commas where 6 and 3
// digits remain: "1,234,567".
std::string group3(const std::string& digits) {
  std::string out;
  int n = static_cast<int>(digits.size());
  for (int i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}
}  // namespace

std::string _fmt(std::optional<double> v) {
  if (!v || !std::isfinite(*v) || *v == 0) return "0";
  double x = *v;
  bool whole = std::trunc(x) == x;
  // With ties settled here, the two-decimal print below only writes out the result.
  if (!whole) x = round_to(x, 2);
  if (x == 0) return "0";
  bool neg = x < 0;
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::fixed, whole ? 0 : 2);
  std::string s(buf, res.ptr);
  auto dot = s.find('.');
  std::string ip = dot == std::string::npos ? s : s.substr(0, dot);
  std::string fp = dot == std::string::npos ? "" : s.substr(dot + 1);
  while (!fp.empty() && fp.back() == '0') fp.pop_back();
  std::string out = group3(ip);
  if (!fp.empty()) out += "." + fp;
  return neg ? "-" + out : out;
}

std::string _fmt_fixed(double v, int decimals) {
  if (!std::isfinite(v)) return "";
  // At 17 decimals the longest text, 309 integer digits, a point and the decimals, still fits buf.
  decimals = std::clamp(decimals, 0, 17);
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::fixed, decimals);
  std::string s(buf, res.ptr);
  auto dot = s.find('.');
  std::string out = group3(dot == std::string::npos ? s : s.substr(0, dot));
  if (dot != std::string::npos) out += s.substr(dot);
  return std::signbit(v) ? "-" + out : out;
}

std::optional<double> parse_number(std::string_view text) {
  std::string_view s = trim_blank(text);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), v);
  // A stop before the end means trailing text, so "12abc" is refused rather than read as 12.
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
  // from_chars reads "inf" and "nan" without an error, so they are turned away here.
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<long long> parse_integer(std::string_view text) {
  std::string_view s = trim_blank(text);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  long long v = 0;
  // "12.5" stops at the point and is refused; a number too large for long long comes back as an
  // error in ec.
  auto res = std::from_chars(s.data(), s.data() + s.size(), v);
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace brisquel::core
