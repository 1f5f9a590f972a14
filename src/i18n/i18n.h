#pragma once
// Message tables of the twelve languages and the lookup with its fallback
// order: the current language, then English, then Korean, then the key.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace brisquel::i18n {

using Table = std::vector<std::pair<std::string_view, std::string_view>>;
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
  std::function<const Table&()> load;
};

// The built-in sources: ko and en first, then ja, zh, pt, vi, ru, th, id, tr, cn, el.
std::vector<TableSource> builtin_sources();

// Loads each source on its own; a failing one only removes its language.
Strings load_strings(const std::vector<TableSource>& sources);

// The process-wide tables, loaded once on first use; read-only afterwards.
const Strings& strings();

// (code, native name) of LANGS whose table is loaded, in LANGS order.
std::vector<LangInfo> languages(const Strings& s = strings());

// Native name from LANGS, loaded or not; the code itself when unknown.
std::string lang_name(std::string_view code);

// Fills named placeholders ("{name}", "{grew:+d}"). A placeholder without a
// value stays as it is; "{{" and "}}" stand for literal braces.
std::string fill(std::string_view text, const nlohmann::json& vals);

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

 private:
  const Strings* tables_;
  std::string lang_;
};

// One table per language, each in a source file of its own.
const Table& lang_ko();
const Table& lang_en();
const Table& lang_ja();
const Table& lang_zh();
const Table& lang_pt();
const Table& lang_vi();
const Table& lang_ru();
const Table& lang_th();
const Table& lang_id();
const Table& lang_tr();
const Table& lang_cn();
const Table& lang_el();

}  // namespace brisquel::i18n
