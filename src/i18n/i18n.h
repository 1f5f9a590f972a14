#pragma once
// Message tables of the twelve languages and the lookup with its fallback
// order: the current language, then English, then Korean, then the key.
// Each table is one JSON object (key -> text) in resources/i18n/<code>.json;
// Korean and English are also compiled in, so they can never be missing.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace brisquel::i18n {

// One language's texts in file order.
using Table = std::vector<std::pair<std::string, std::string>>;
using Strings = std::unordered_map<std::string, std::unordered_map<std::string, std::string>>;

struct LangInfo {
  std::string_view code;
  std::string_view native_name;
};
// Menu order.
extern const std::vector<LangInfo> LANGS;
// Lookup order after the current language.
extern const std::vector<std::string_view> FALLBACK;

// A table source: language code and a function that yields its table
// (it may throw; that language is then left out).
struct TableSource {
  std::string code;
  std::function<Table()> load;
};

// A table from the bytes of its file: a JSON object whose every value is a
// text. Throws on anything else (cut short, not UTF-8, not an object, a
// value that is not a text).
Table parse_table(std::string_view bytes);
// The table in `file`; throws when it cannot be read or parsed.
Table read_table(const std::filesystem::path& file);

// Where the file of a language's table lies: i18n/<code>.json through `res`
// unless `folder` is given.
std::filesystem::path table_file(std::string_view code, const std::filesystem::path& folder = {});

// The built-in sources: ko and en from the compiled-in bytes, then ja, zh,
// pt, vi, ru, th, id, tr, cn, el from their files (in `folder` when given).
std::vector<TableSource> builtin_sources(const std::filesystem::path& folder = {});

// Loads each source on its own; a failing one only removes its language.
Strings load_strings(const std::vector<TableSource>& sources);

// The process-wide tables, loaded once on first use; read-only afterwards.
const Strings& strings();

// (code, native name) of LANGS whose table is loaded, in LANGS order.
std::vector<LangInfo> languages(const Strings& s = strings());

// Native name from LANGS, loaded or not; the code itself when unknown.
std::string lang_name(std::string_view code);

// One brace form found in a text. The catalogue knows two: "{name}" (name of
// lower-case ASCII letters, digits and "_") and "{name:+d}" (a whole number
// with its sign always shown). Anything else with a brace ("{{", "{}",
// "{a:,.2f}", a lone "}") is found as not valid.
struct Placeholder {
  std::size_t pos = 0;  // byte offset of the opening (or lone) brace
  std::size_t len = 0;  // bytes, braces included
  std::string name;     // empty when not valid
  bool signed_int = false;
  bool valid = false;
};
std::vector<Placeholder> placeholders(std::string_view text);

// Fills every placeholder of `text` by name from the object `vals`, in one
// pass (an inserted value is never scanned again). When a placeholder has no
// value, or a {x:+d} value is not a whole number, the whole text comes back
// unfilled. Brace forms that are not placeholders stay as they are. Never
// throws.
std::string fill(std::string_view text, const nlohmann::json& vals);

// As fill, but a placeholder without a value is left out with the part of
// the text it belongs to: the part after a separator (" → ", " · ", " — ",
// ", ", " (") goes whole; in the first part only the placeholder and a sign
// or currency mark glued before it go. Never shows a raw "{name}".
std::string fill_present(std::string_view text, const nlohmann::json& vals);

// Replaces "{name}" by `value` wherever it stands; the rest of the text is
// left alone (a progress text filled again and again, like {p} of update_dl).
std::string replace_one(std::string_view text, std::string_view name, std::string_view value);

class I18n {
 public:
  explicit I18n(std::string_view lang = "ko", const Strings& tables = strings());
  // Switches when `lang` has a table; otherwise nothing changes.
  void set(std::string_view lang);
  const std::string& lang() const { return lang_; }
  // Text of `key`: current language, then en, then ko, then the key itself.
  // An empty text counts as found.
  std::string t(std::string_view key) const;
  std::string t(std::string_view key, const nlohmann::json& vals) const { return fill(t(key), vals); }
  // The form of `key` for a count of n: key + "_one", "_few" or "_many" as
  // the language's plural rule names it, where the language's own table
  // holds that form (never another language's); else `key`.
  std::string plural(std::string_view key, long long n) const;
  // The form of `key` for a count of n where one reads otherwise in every
  // language ("this shape" for "these {n} shapes", "1 table"): key +
  // "_single" when n is 1 and a table holds it; else `key`.
  std::string counted(std::string_view key, long long n) const;
  // Whether some table knows `key` (t would not answer the key itself).
  bool has(std::string_view key) const;
  // The text t would answer, without a copy; nullptr where t answers the key
  // itself. Lives as long as the tables.
  const std::string* text_of(std::string_view key) const { return find(key); }

 private:
  const std::string* find(std::string_view key) const;

  const Strings* tables_;
  std::string lang_;
};

}  // namespace brisquel::i18n
