/*
 * Turns a JSON value into one fixed text, compares two values without building that text, and
 * shortens a text to a 16-digit fingerprint. The writer walks the value recursively and appends to
 * a single string, with sorted keys and fixed separators, so the order in which members were added
 * does not show. Changing a separator or the number format changes the text, and with it the
 * fingerprint of that text.
 */
#include "core/canonical.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <openssl/sha.h>

#include "core/jsonx.h"
#include "core/num.h"
#include "platform/openssl_init.h"

namespace brisquel::core {

namespace {

void write_string(std::string& out, const std::string& s) {
  out.push_back('"');
  for (unsigned char c : s) jsonx::put_escaped(out, c);
  out.push_back('"');
}

// {"b": [1, 2], "a": null} is written as {"a": null, "b": [1, 2]}, with one space after each comma
// and colon.
void write_canonical(std::string& out, const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: out += "null"; break;
    case nlohmann::json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case nlohmann::json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
    case nlohmann::json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
    case nlohmann::json::value_t::number_float: {
      double d = v.get<double>();
      // No NaN or infinity may reach a record: their text form stands in.
      if (std::isfinite(d))
        out += float_repr(d);
      else
        write_string(out, float_repr(d));
      break;
    }
    case nlohmann::json::value_t::string: write_string(out, v.get_ref<const std::string&>()); break;
    case nlohmann::json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& x : v) {
        if (!first) out += ", ";
        first = false;
        write_canonical(out, x);
      }
      out.push_back(']');
      break;
    }
    case nlohmann::json::value_t::object: {
      // nlohmann::json keeps keys sorted by bytes, which for UTF-8 is code
      // point order.
      std::vector<std::string> keys;
      for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
      std::sort(keys.begin(), keys.end());
      out.push_back('{');
      bool first = true;
      for (const auto& k : keys) {
        if (!first) out += ", ";
        first = false;
        write_string(out, k);
        out += ": ";
        write_canonical(out, v.at(k));
      }
      out.push_back('}');
      break;
    }
    default: write_string(out, v.dump()); break;
  }
}

}  // namespace

// The types must match first, so the integer 1 and the float 1.0 differ. With equal sizes, finding
// each key of `a` in `b` proves that the key sets are the same.
bool same_canonical(const nlohmann::json& a, const nlohmann::json& b) {
  if (a.type() != b.type() || a.size() != b.size()) return false;
  if (a.is_object()) {
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto jt = b.find(it.key());
      if (jt == b.end() || !same_canonical(*it, *jt)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same_canonical(a[i], b[i])) return false;
    return true;
  }
  if (a.is_number_float()) {
    const double x = a.get<double>(), y = b.get<double>();
    // 0.0 == -0.0 holds, so the sign is compared too; a NaN equals nothing, itself included.
    return x == y && std::signbit(x) == std::signbit(y);
  }
  return a == b;
}

std::string canonical_json(const nlohmann::json& v) {
  std::string out;
  write_canonical(out, v);
  return out;
}

std::string fingerprint16(std::string_view text) {
  platform::openssl_init();
  unsigned char md[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), md);
  static const char* hex = "0123456789abcdef";
  std::string out;
  // Takes the first 8 of the digest's 20 bytes, high half first: 0xAF gives "af".
  for (int i = 0; i < 8; ++i) {
    out.push_back(hex[md[i] >> 4]);
    out.push_back(hex[md[i] & 15]);
  }
  return out;
}

}  // namespace brisquel::core
