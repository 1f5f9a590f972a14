#include "i18n/i18n.h"

#include <cmath>
#include <cstdio>

#include "core/jsonx.h"
#include "core/num.h"

namespace brisquel::i18n {

const std::vector<LangInfo> LANGS = {
    {"ko", "한국어"},     {"en", "English"},          {"ja", "日本語"},  {"zh", "繁體中文"},
    {"pt", "Português"}, {"vi", "Tiếng Việt"},       {"ru", "Русский"}, {"th", "ไทย"},
    {"id", "Bahasa Indonesia"}, {"tr", "Türkçe"},    {"cn", "简体中文"}, {"el", "Ελληνικά"},
};

const std::vector<std::string_view> FALLBACK = {"en", "ko"};

std::vector<TableSource> builtin_sources() {
  return {
      {"ko", lang_ko}, {"en", lang_en}, {"ja", lang_ja}, {"zh", lang_zh}, {"pt", lang_pt}, {"vi", lang_vi},
      {"ru", lang_ru}, {"th", lang_th}, {"id", lang_id}, {"tr", lang_tr}, {"cn", lang_cn}, {"el", lang_el},
  };
}

Strings load_strings(const std::vector<TableSource>& sources) {
  Strings out;
  for (const auto& src : sources) {
    try {
      const Table& t = src.load();
      std::unordered_map<std::string, std::string> m;
      m.reserve(t.size());
      for (const auto& [k, v] : t) m.emplace(k, v);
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

std::string I18n::t(std::string_view key) const {
  std::string k(key);
  auto look = [&](std::string_view code) -> const std::string* {
    auto tab = tables_->find(std::string(code));
    if (tab == tables_->end()) return nullptr;
    auto it = tab->second.find(k);
    return it == tab->second.end() ? nullptr : &it->second;
  };
  if (auto* s = look(lang_)) return *s;
  for (auto code : FALLBACK)
    if (auto* s = look(code)) return *s;
  return k;
}

namespace {

// Formats one value under a small format spec: [+][,][.N][d|f].
std::optional<std::string> format_value(const nlohmann::json& v, std::string_view spec) {
  if (spec.empty()) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
    if (v.is_null()) return "None";
    if (auto t = core::jsonx::as_text(v)) return t;
    return v.dump();
  }
  bool plus = false, comma = false;
  int prec = -1;
  char type = 0;
  std::size_t i = 0;
  if (i < spec.size() && spec[i] == '+') plus = true, ++i;
  if (i < spec.size() && spec[i] == ',') comma = true, ++i;
  if (i < spec.size() && spec[i] == '.') {
    ++i;
    prec = 0;
    while (i < spec.size() && std::isdigit(static_cast<unsigned char>(spec[i]))) prec = prec * 10 + (spec[i++] - '0');
  }
  if (i < spec.size()) type = spec[i++];
  if (i != spec.size()) return std::nullopt;
  if (!v.is_number() && !v.is_boolean()) return std::nullopt;
  double d = v.get<double>();
  if (type == 'd' && !v.is_number_integer() && !v.is_number_unsigned() && !v.is_boolean()) return std::nullopt;
  char buf[64];
  if (type == 'd' || (type == 0 && prec < 0 && v.is_number_integer())) {
    std::snprintf(buf, sizeof buf, plus ? "%+lld" : "%lld", static_cast<long long>(std::llround(d)));
  } else {
    std::snprintf(buf, sizeof buf, plus ? "%+.*f" : "%.*f", prec < 0 ? 6 : prec, d);
  }
  std::string s = buf;
  if (comma) {
    std::size_t start = (s[0] == '+' || s[0] == '-') ? 1 : 0;
    std::size_t end = s.find('.');
    if (end == std::string::npos) end = s.size();
    for (std::ptrdiff_t p = static_cast<std::ptrdiff_t>(end) - 3; p > static_cast<std::ptrdiff_t>(start); p -= 3)
      s.insert(static_cast<std::size_t>(p), ",");
  }
  return s;
}

}  // namespace

std::string fill(std::string_view text, const nlohmann::json& vals) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '{' && i + 1 < text.size() && text[i + 1] == '{') {
      out.push_back('{');
      i += 2;
      continue;
    }
    if (c == '}' && i + 1 < text.size() && text[i + 1] == '}') {
      out.push_back('}');
      i += 2;
      continue;
    }
    if (c == '{') {
      std::size_t close = text.find('}', i + 1);
      if (close != std::string_view::npos) {
        std::string_view inner = text.substr(i + 1, close - i - 1);
        std::string_view name = inner.substr(0, inner.find(':'));
        std::string_view spec = inner.find(':') == std::string_view::npos ? std::string_view{} : inner.substr(inner.find(':') + 1);
        if (vals.is_object()) {
          auto it = vals.find(std::string(name));
          if (it != vals.end()) {
            if (auto s = format_value(*it, spec)) {
              out += *s;
              i = close + 1;
              continue;
            }
          }
        }
        // No value (or one that does not fit its spec): keep the placeholder.
        out.append(text.substr(i, close - i + 1));
        i = close + 1;
        continue;
      }
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

}  // namespace brisquel::i18n
