#include "i18n/i18n.h"

#include <cmath>
#include <stdexcept>

#include "core/config.h"
#include "core/fileio.h"
#include "core/jsonx.h"
#include "core/text.h"

namespace brisquel::i18n {

namespace embedded {
// The bytes of resources/i18n/ko.json and en.json, compiled in at build time.
std::string_view ko_json();
std::string_view en_json();
}  // namespace embedded

const std::vector<LangInfo> LANGS = {
    {"ko", "한국어"},     {"en", "English"},          {"ja", "日本語"},  {"zh", "繁體中文"},
    {"pt", "Português"}, {"vi", "Tiếng Việt"},       {"ru", "Русский"}, {"th", "ไทย"},
    {"id", "Bahasa Indonesia"}, {"tr", "Türkçe"},    {"cn", "简体中文"}, {"el", "Ελληνικά"},
};

const std::vector<std::string_view> FALLBACK = {"en", "ko"};

Table parse_table(std::string_view bytes) {
  // The parser refuses ill-formed UTF-8 inside texts, so a damaged file never
  // reaches the window half-decoded; a table file may be the user's own, so
  // it is read like any outside JSON.
  nlohmann::ordered_json doc = core::jsonx::parse<nlohmann::ordered_json>(bytes);
  if (doc.is_discarded()) throw std::runtime_error("message table is not JSON");
  if (!doc.is_object()) throw std::runtime_error("message table is not an object");
  Table out;
  out.reserve(doc.size());
  for (auto& [key, text] : doc.items()) {
    if (!text.is_string()) throw std::runtime_error("message " + key + " is not a text");
    out.emplace_back(key, text.get<std::string>());
  }
  return out;
}

Table read_table(const std::filesystem::path& file) {
  auto bytes = core::read_file(file);
  if (!bytes) throw std::runtime_error("cannot read " + file.string());
  return parse_table(*bytes);
}

std::filesystem::path table_file(std::string_view code, const std::filesystem::path& folder) {
  std::string name = std::string(code) + ".json";
  if (!folder.empty()) return folder / name;
  return config::res("i18n/" + name);
}

std::vector<TableSource> builtin_sources(const std::filesystem::path& folder) {
  std::vector<TableSource> out = {
      {"ko", [] { return parse_table(embedded::ko_json()); }},
      {"en", [] { return parse_table(embedded::en_json()); }},
  };
  for (std::string_view code : {"ja", "zh", "pt", "vi", "ru", "th", "id", "tr", "cn", "el"})
    out.push_back({std::string(code), [code, folder] { return read_table(table_file(code, folder)); }});
  return out;
}

Strings load_strings(const std::vector<TableSource>& sources) {
  Strings out;
  for (const auto& src : sources) {
    try {
      Table t = src.load();
      std::unordered_map<std::string, std::string> m;
      m.reserve(t.size());
      for (auto& [k, v] : t) m.insert_or_assign(std::move(k), std::move(v));
      out.emplace(src.code, std::move(m));
    } catch (...) {
      // This language is left out; the others still load.
    }
  }
  return out;
}

const Strings& strings() {
  static const Strings s = load_strings(builtin_sources());
  return s;
}

std::vector<LangInfo> languages(const Strings& s) {
  std::vector<LangInfo> out;
  for (const auto& l : LANGS)
    if (s.count(std::string(l.code))) out.push_back(l);
  return out;
}

std::string lang_name(std::string_view code) {
  for (const auto& l : LANGS)
    if (l.code == code) return std::string(l.native_name);
  return std::string(code);
}

I18n::I18n(std::string_view lang, const Strings& tables) : tables_(&tables), lang_("ko") { set(lang); }

void I18n::set(std::string_view lang) {
  if (tables_->count(std::string(lang))) lang_ = std::string(lang);
}

const std::string* I18n::find(std::string_view key) const {
  std::string k(key);
  auto look = [&](std::string_view code) -> const std::string* {
    auto tab = tables_->find(std::string(code));
    if (tab == tables_->end()) return nullptr;
    auto it = tab->second.find(k);
    return it == tab->second.end() ? nullptr : &it->second;
  };
  if (auto* s = look(lang_)) return s;
  for (auto code : FALLBACK)
    if (auto* s = look(code)) return s;
  return nullptr;
}

std::string I18n::t(std::string_view key) const {
  const std::string* s = find(key);
  return s ? *s : std::string(key);
}

bool I18n::has(std::string_view key) const { return find(key) != nullptr; }

namespace {
// CLDR's cardinal categories of whole numbers, for the languages whose
// nouns change with the count; the others have one form.
std::string_view plural_category(std::string_view lang, long long n) {
  const long long a = n < 0 ? -n : n;
  if (lang == "ru") {
    if (a % 10 == 1 && a % 100 != 11) return "one";
    if (a % 10 >= 2 && a % 10 <= 4 && (a % 100 < 12 || a % 100 > 14)) return "few";
    return "many";
  }
  if (lang == "en" || lang == "pt" || lang == "el") return a == 1 ? "one" : "other";
  return "other";
}
}  // namespace

std::string I18n::plural(std::string_view key, long long n) const {
  const std::string_view cat = plural_category(lang_, n);
  if (cat == "other") return std::string(key);
  std::string form = std::string(key) + "_" + std::string(cat);
  auto tab = tables_->find(lang_);
  if (tab != tables_->end() && tab->second.count(form)) return form;
  return std::string(key);
}

std::string I18n::counted(std::string_view key, long long n) const {
  if (n != 1) return std::string(key);
  std::string single = std::string(key) + "_single";
  return has(single) ? single : std::string(key);
}

namespace {

bool name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

bool is_name(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!name_char(c)) return false;
  return true;
}

// Appends the text a value is filled in as; false for a value that cannot
// stand in a text (null: the caller has no value).
bool append_value(std::string& out, const nlohmann::json& v, bool signed_int) {
  if (signed_int) {
    if (!v.is_number()) return false;
    double d = v.get<double>();
    if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9e15) return false;
    long long n = static_cast<long long>(d);
    if (n >= 0) out += '+';
    out += std::to_string(n);
    return true;
  }
  if (v.is_null()) return false;
  // A text value goes in as it is, without a copy of its own on the way.
  if (v.is_string()) {
    out += v.get_ref<const std::string&>();
    return true;
  }
  if (auto t = core::jsonx::as_text(v)) {
    out += *t;
    return true;
  }
  out += v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return true;
}

// One brace form as the scan finds it; `name` points into the scanned text.
struct Form {
  std::size_t pos, len;
  std::string_view name;
  bool signed_int, valid;
};

// Calls `found` for each brace form of `text` in order, until it answers false.
// Placeholder lists and fill share it: a text is filled every second per log
// line, and a list of its forms would cost an allocation per name.
template <class Found>
void scan(std::string_view text, Found&& found) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A doubled brace is one form of its own (an escape elsewhere, not here).
    if ((text[i] == '{' || text[i] == '}') && i + 1 < text.size() && text[i + 1] == text[i]) {
      if (!found(Form{i, 2, {}, false, false})) return;
      ++i;
      continue;
    }
    if (text[i] == '}') {
      if (!found(Form{i, 1, {}, false, false})) return;
      continue;
    }
    if (text[i] != '{') continue;
    std::size_t close = text.find_first_of("{}", i + 1);
    if (close == std::string_view::npos || text[close] == '{') {
      if (!found(Form{i, 1, {}, false, false})) return;
      continue;
    }
    std::string_view inner = text.substr(i + 1, close - i - 1);
    Form f{i, close - i + 1, {}, false, false};
    if (is_name(inner)) {
      f.name = inner;
      f.valid = true;
    } else if (inner.size() > 3 && inner.substr(inner.size() - 3) == ":+d" && is_name(inner.substr(0, inner.size() - 3))) {
      f.name = inner.substr(0, inner.size() - 3);
      f.signed_int = true;
      f.valid = true;
    }
    if (!found(f)) return;
    i = close;
  }
}

}  // namespace

std::vector<Placeholder> placeholders(std::string_view text) {
  std::vector<Placeholder> out;
  scan(text, [&](const Form& f) {
    out.push_back({f.pos, f.len, std::string(f.name), f.signed_int, f.valid});
    return true;
  });
  return out;
}

std::string fill(std::string_view text, const nlohmann::json& vals) {
  try {
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t at = 0;
    bool whole = true;
    scan(text, [&](const Form& f) {
      if (!f.valid) return true;
      auto it = vals.is_object() ? vals.find(f.name) : vals.end();
      out.append(text.substr(at, f.pos - at));
      whole = it != vals.end() && append_value(out, *it, f.signed_int);
      at = f.pos + f.len;
      return whole;
    });
    if (!whole) return std::string(text);
    out.append(text.substr(at));
    return out;
  } catch (...) {
    return std::string(text);  // a text that cannot be filled is shown unfilled
  }
}

std::string fill_present(std::string_view text, const nlohmann::json& vals) {
  try {
    static constexpr std::string_view seps[] = {" → ", " · ", " — ", ", ", " ("};
    // Part starts: 0 and every separator's first byte.
    std::vector<std::size_t> starts{0};
    for (std::size_t i = 1; i < text.size(); ++i)
      for (std::string_view s : seps)
        if (text.substr(i, s.size()) == s) {
          starts.push_back(i);
          break;
        }
    starts.push_back(text.size());
    std::string kept;
    kept.reserve(text.size());
    for (std::size_t k = 0; k + 1 < starts.size(); ++k) {
      std::string_view part = text.substr(starts[k], starts[k + 1] - starts[k]);
      std::string out;
      std::size_t at = 0;
      bool missing = false;
      scan(part, [&](const Form& f) {
        if (!f.valid) return true;
        const bool has = vals.is_object() && vals.contains(std::string(f.name));
        if (has) return true;
        missing = true;
        std::size_t cut = f.pos;
        while (cut > at && std::string_view("+-$").find(part[cut - 1]) != std::string_view::npos) --cut;
        out.append(part.substr(at, cut - at));
        at = f.pos + f.len;
        return true;
      });
      if (missing && k > 0) continue;
      out.append(part.substr(at));
      kept += missing ? std::string(core::trim(out)) : out;
    }
    return fill(kept, vals);
  } catch (...) {
    return "";
  }
}

std::string replace_one(std::string_view text, std::string_view name, std::string_view value) {
  std::string mark = "{" + std::string(name) + "}";
  std::string out;
  std::size_t at = 0;
  for (std::size_t hit; (hit = text.find(mark, at)) != std::string_view::npos; at = hit + mark.size()) {
    out.append(text.substr(at, hit - at));
    out.append(value);
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace brisquel::i18n
