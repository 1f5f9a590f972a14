#pragma once
// Number helpers every module shares.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brisquel::core {

// Shortest text that reads back as the same double, in the form the service
// and the journals expect: always a decimal point or exponent for a float
// ("2000.0", "0.1", "1e+16", "1e-05"); "nan"/"inf" are never produced by
// callers that check finiteness first.
std::string float_repr(double v);

// Parses the whole text (blanks around it allowed) as a finite number;
// accepts what a user or the service types: "12", "-3.5", "1e3", "+2".
std::optional<double> parse_number(std::string_view text);

// Parses the whole text (blanks around it allowed) as a decimal integer.
std::optional<long long> parse_integer(std::string_view text);

// Rounds to `digits` decimals (0..15) on the value as printed (its shortest
// decimal form), ties to the even digit: round_to(0.125, 2) == 0.12,
// round_to(2.675, 2) == 2.68. Non-finite values come back unchanged.
double round_to(double v, int digits);
// The one 2-decimal rounding of money values (journal, records, tolerances).
inline double round2(double v) { return round_to(v, 2); }

// Truncated toward zero; nothing when not finite or out of the 64-bit range.
std::optional<std::int64_t> whole_of(double v);

template <class J>
concept JsonValue = nlohmann::detail::is_basic_json<J>::value;

// A JSON value as a number: numbers, booleans (1/0) and text that reads as a
// finite number; nothing for null, other kinds and other text.
template <JsonValue J>
std::optional<double> _num(const J& v) {
  if (v.is_boolean()) return v.template get<bool>() ? 1.0 : 0.0;
  if (v.is_number()) {
    double d = v.template get<double>();
    if (d != d || d - d != 0) return std::nullopt;
    return d;
  }
  if (v.is_string()) return parse_number(v.template get_ref<const std::string&>());
  return std::nullopt;
}
// Absent (nullptr) stays absent.
template <JsonValue J>
std::optional<double> _num(const J* v) {
  return v ? _num(*v) : std::nullopt;
}
template <JsonValue J>
double _num(const J& v, double def) {
  auto d = _num(v);
  return d ? *d : def;
}
template <JsonValue J>
double _num(const J* v, double def) {
  auto d = _num(v);
  return d ? *d : def;
}

// An amount as display text: whole values with group commas ("1,234"),
// others rounded to 2 decimals with trailing zeros dropped ("1,234.5").
// Absent gives "0".
std::string _fmt(std::optional<double> v);
template <JsonValue J>
std::string _fmt(const J& v) {
  return _fmt(_num(v));
}

// An amount with group commas and exactly `decimals` decimals (0..17):
// _fmt_fixed(1234.5, 2) == "1,234.50". Not finite gives "".
std::string _fmt_fixed(double v, int decimals);

}  // namespace brisquel::core
