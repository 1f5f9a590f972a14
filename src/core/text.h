#pragma once
// UTF-8 text helpers. Lengths and cuts count code points, never bytes.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace brisquel::core {

// Code points of a UTF-8 text (a stray byte counts as one).
std::size_t utf8_length(std::string_view s);

// The first `n` code points.
std::string utf8_cut(std::string_view s, std::size_t n);

// Decodes to code points (a stray byte becomes U+FFFD).
std::u32string utf8_decode(std::string_view s);
std::string utf8_encode(std::u32string_view s);

// Unicode white space (what a text's own strip() would remove).
bool is_space(char32_t c);
bool has_space(std::string_view s);
// Not empty and only the ASCII digits 0-9 (table ids of the lobbies).
bool all_digits(std::string_view s);

// Removes white space at both ends.
std::string trim(std::string_view s);

std::string lower_ascii(std::string_view s);
// Unicode full case folding (any script: "Баккара Б" and "баккара б" fold
// alike): the one form in which table names are ordered, matched and
// excluded. Invalid UTF-8 comes back with U+FFFD in place of its bytes.
std::string fold_case(std::string_view s);
// The names that hold `query` (trimmed) in any case, in their order; every
// name for a blank query. The one matching of the table searches.
std::vector<std::string> names_containing(const std::vector<std::string>& names, std::string_view query);

bool starts_with(std::string_view s, std::string_view prefix);
// Whether `s` begins with `word` (lower case ASCII), ASCII case ignored.
bool starts_with_ci(std::string_view s, std::string_view word);
// Whether `s` holds `word` (lower case ASCII) anywhere, ASCII case ignored.
// A plain scan: fit for text of any length from a page or a feed.
bool contains_ci(std::string_view s, std::string_view word);
bool contains_any_ci(std::string_view s, std::initializer_list<std::string_view> words);
bool ends_with(std::string_view s, std::string_view suffix);

// Replaces every occurrence of `from` by `to`.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);

std::vector<std::string> split(std::string_view s, char sep);

}  // namespace brisquel::core
