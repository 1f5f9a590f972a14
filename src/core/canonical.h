#pragma once
// The one writer of canonical JSON, the form fingerprints and journals are
// made from, and the 16-digit fingerprint of a text.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brisquel::core {

// The journal and fingerprint form of JSON: keys sorted, ", " and ": ",
// non-ASCII kept, floats in their shortest form ("2000.0").
std::string canonical_json(const nlohmann::json& v);
// Whether two values write the same canonical JSON: equal values of equal
// kinds all the way down (2000 and 2000.0 differ, as do 0.0 and -0.0).
bool same_canonical(const nlohmann::json& a, const nlohmann::json& b);
// First 16 lower-case hex digits of the SHA-1 of the text's bytes.
std::string fingerprint16(std::string_view text);

}  // namespace brisquel::core
