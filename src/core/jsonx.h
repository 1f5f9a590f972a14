#pragma once
// The one reader of JSON text that comes from outside the process, and loose
// reads of JSON values, the way settings and service answers are read
// everywhere: truthiness, "as number", "as whole number", "as text", and
// missing versus null. Works for both nlohmann::json and ordered_json.

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/num.h"

namespace brisquel::core::jsonx {

// Deepest nesting of arrays and objects a document from outside may have.
// Copying, printing and comparing a value recurse once per level, so a
// deeper one (a reply of "[[[[...") would end the process on the stack.
inline constexpr int MAX_DEPTH = 64;

// Whether the brackets of `text` (outside strings) nest no deeper than
// `limit`. Says nothing else about the text.
bool depth_within(std::string_view text, int limit = MAX_DEPTH);

// Every JSON text from outside (service replies, socket frames, files in the
// data folder, browser messages and page-script answers) is read here: a
// discarded value when the text is not JSON or nests deeper than MAX_DEPTH,
// before anything copies it.
template <class J = nlohmann::json>
J parse(std::string_view text) {
  if (!depth_within(text)) return J(nlohmann::json::value_t::discarded);
  return J::parse(text, nullptr, /*allow_exceptions=*/false);
}

// The parts of a text that should hold one JSON array: the values read by
// parse() from its head, in order, up to the first one that is cut short or
// is no JSON; `whole` tells whether the text was exactly that array.
template <class J>
struct ArrayHead {
  std::vector<J> items;
  bool whole = false;
};

// Byte ranges of the complete values at the head of an array text, and
// whether the array closes with nothing but blanks after it.
std::pair<std::vector<std::pair<std::size_t, std::size_t>>, bool> array_head_spans(std::string_view text);

template <class J = nlohmann::json>
ArrayHead<J> parse_array_head(std::string_view text) {
  ArrayHead<J> out;
  auto [spans, closed] = array_head_spans(text);
  for (auto [from, len] : spans) {
    J v = parse<J>(text.substr(from, len));
    if (v.is_discarded()) return out;
    out.items.push_back(std::move(v));
  }
  out.whole = closed;
  return out;
}

// null, false, 0, 0.0, "", [] and {} are false; everything else true.
template <class J>
bool truthy(const J& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return false;
    case nlohmann::json::value_t::boolean: return v.template get<bool>();
    case nlohmann::json::value_t::number_integer: return v.template get<std::int64_t>() != 0;
    case nlohmann::json::value_t::number_unsigned: return v.template get<std::uint64_t>() != 0;
    case nlohmann::json::value_t::number_float: return v.template get<double>() != 0.0;
    case nlohmann::json::value_t::string: return !v.template get_ref<const std::string&>().empty();
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object: return !v.empty();
    default: return false;
  }
}

// The member `key` of an object; nullptr when `obj` is no object or lacks it
// (a present null answers a pointer to that null).
template <class J>
const J* get(const J& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

template <class J>
bool has(const J& obj, std::string_view key) {
  return get(obj, key) != nullptr;
}

// A number, a boolean (1/0) or text that reads as a finite number: the one
// reading of core::_num, under the name the loose readers use.
template <class J>
std::optional<double> as_num(const J& v) {
  return _num(v);
}

template <class J>
double num(const J* v, double def) {
  return _num(v, def);
}

template <class J>
double num(const J& obj, std::string_view key, double def) {
  return num(get(obj, key), def);
}

// as_num truncated toward zero; nothing when out of range.
template <class J>
std::optional<std::int64_t> as_whole(const J& v) {
  if (v.is_number_integer()) return v.template get<std::int64_t>();
  auto d = as_num(v);
  if (!d) return std::nullopt;
  double t = std::trunc(*d);
  if (t < -9.2e18 || t > 9.2e18) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

template <class J>
std::int64_t whole(const J* v, std::int64_t def) {
  if (!v) return def;
  auto w = as_whole(*v);
  return w ? *w : def;
}

template <class J>
std::int64_t whole(const J& obj, std::string_view key, std::int64_t def) {
  return whole(get(obj, key), def);
}

// Text of a string, or the usual text of a number; nothing for other kinds.
template <class J>
std::optional<std::string> as_text(const J& v) {
  if (v.is_string()) return v.template get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.template get<std::int64_t>());
  if (v.is_number_unsigned()) return std::to_string(v.template get<std::uint64_t>());
  if (v.is_number_float()) return float_repr(v.template get<double>());
  return std::nullopt;
}

template <class J>
std::string text(const J* v, std::string_view def = {}) {
  if (!v) return std::string(def);
  auto t = as_text(*v);
  return t ? *t : std::string(def);
}

template <class J>
std::string text(const J& obj, std::string_view key, std::string_view def = {}) {
  return text(get(obj, key), def);
}

// Truthiness of a member; false when missing. For settings values; a
// service's `ok` is read strictly by is_true().
template <class J>
bool flag(const J& obj, std::string_view key, bool def = false) {
  const J* v = get(obj, key);
  return v ? truthy(*v) : def;
}

// Whether the member `key` is the JSON value true; text, numbers and null
// are not.
template <class J>
bool is_true(const J& obj, std::string_view key) {
  const J* v = get(obj, key);
  return v && v->is_boolean() && v->template get<bool>();
}

// The escape of a quote, a backslash or a control byte inside a JSON
// string, as a document's dump writes it; any other byte is copied.
inline void put_escaped(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    default:
      if (c < 0x20) {
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(c));
        out += esc;
      } else {
        out.push_back(static_cast<char>(c));
      }
  }
}

}  // namespace brisquel::core::jsonx
