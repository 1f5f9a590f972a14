#pragma once
// The rules every message table file must follow, checked against the key
// list in tests/fixtures/i18n/catalogue_keys.txt and the Korean table.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/i18n.h"

namespace brisquel::i18n::checks {

struct KeySpec {
  std::string key;
  std::vector<std::string> names;  // placeholder names, repeats and order as in the list
  bool looked_up = true;           // false: named but not looked up by any code
};

// The key list, in its order.
const std::vector<KeySpec>& catalogue_keys();

// The keys whose text holds exactly one line break in every language.
const std::set<std::string>& line_break_keys();

// The one key that may hold {x:+d}, and that placeholder.
inline constexpr std::string_view SIGNED_KEY = "ev_tail_diff_secret";
inline constexpr std::string_view SIGNED_FORM = "{grew:+d}";

// Placeholder names of a text, sorted, repeats kept ("grew:+d" for the
// signed form).
std::vector<std::string> placeholder_names(std::string_view text);

// Every fault of one language's table, each "<key>: <what>"; empty when the
// table follows every rule. `ko` is the Korean table (placeholders of keys
// that no code looks up follow it).
std::vector<std::string> table_faults(std::string_view lang, const Table& table, const Table& ko);

}  // namespace brisquel::i18n::checks
