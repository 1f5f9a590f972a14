#pragma once
// Number helpers every module shares.

#include <optional>
#include <string>
#include <string_view>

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

}  // namespace brisquel::core
