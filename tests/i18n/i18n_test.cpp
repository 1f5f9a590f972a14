#include "i18n/i18n.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

using namespace brisquel::i18n;
using nlohmann::json;

namespace {

const Table& table_ko() {
  static const Table t = {{"both", "둘"}, {"ko_only", "한국어만"}, {"empty_ja", "비어"}, {"hello", "안녕 {name}"}};
  return t;
}
const Table& table_en() {
  static const Table t = {{"both", "both"}, {"empty_ja", "not empty"}, {"hello", "Hello {name}"}};
  return t;
}
const Table& table_ja() {
  static const Table t = {{"empty_ja", ""}};
  return t;
}
const Table& broken() { throw std::runtime_error("damaged table"); }

Strings test_strings() {
  return load_strings({{"ko", table_ko}, {"en", table_en}, {"ja", table_ja}, {"th", broken}});
}

}  // namespace

TEST(I18n, FallbackOrderIsCurrentThenEnglishThenKoreanThenKey) {
  Strings s = test_strings();
  struct Case {
    const char* lang;
    const char* key;
    const char* want;
  } cases[] = {
      {"ja", "empty_ja", ""},          // an empty text counts as found
      {"ja", "both", "both"},          // English before Korean
      {"ja", "ko_only", "한국어만"},   // Korean last
      {"en", "ko_only", "한국어만"},
      {"ko", "both", "둘"},
      {"ja", "nobody", "nobody"},      // unknown key comes back unchanged
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + ":" + c.key);
    EXPECT_EQ(I18n(c.lang, s).t(c.key), c.want);
  }
}

TEST(I18n, UnknownOrMissingLanguagesStayKorean) {
  Strings s = test_strings();
  EXPECT_EQ(I18n("xx", s).lang(), "ko");
  EXPECT_EQ(I18n("th", s).lang(), "ko");  // its table failed to load
  EXPECT_EQ(I18n().lang(), "ko");
  I18n t("en", s);
  t.set("xx");
  EXPECT_EQ(t.lang(), "en");
  t.set("ja");
  EXPECT_EQ(t.lang(), "ja");
}

TEST(I18n, ADamagedTableOnlyRemovesItsLanguage) {
  Strings s = test_strings();
  auto langs = languages(s);
  ASSERT_EQ(langs.size(), 3u);
  EXPECT_EQ(langs[0].code, "ko");
  EXPECT_EQ(langs[2].code, "ja");
  EXPECT_EQ(lang_name("th"), "ไทย");
  EXPECT_EQ(lang_name("xx"), "xx");
}

TEST(I18n, PlaceholdersAreFilledByName) {
  struct Case {
    const char* text;
    json vals;
    const char* want;
  } cases[] = {
      {"Hello {name}", {{"name", "Kim"}}, "Hello Kim"},
      {"{a} and {b}", {{"a", 1}, {"b", 2.5}}, "1 and 2.5"},
      {"grew {grew:+d}", {{"grew", 3}}, "grew +3"},
      {"grew {grew:+d}", {{"grew", -2}}, "grew -2"},
      {"missing {name}!", json::object(), "missing {name}!"},
      {"missing {name}!", json(), "missing {name}!"},
      {"bad spec {grew:+d}", {{"grew", "x"}}, "bad spec {grew:+d}"},
      {"braces {{literal}} {n}", {{"n", 1}}, "braces {literal} 1"},
      {"dangling { brace", {{"x", 1}}, "dangling { brace"},
      {"{amount:,.2f}", {{"amount", 1234567.891}}, "1,234,567.89"},
      {"한글 {이름}", {{"이름", "값"}}, "한글 값"},
  };
  for (const auto& c : cases) EXPECT_EQ(fill(c.text, c.vals), c.want) << c.text;

  Strings s = test_strings();
  EXPECT_EQ(I18n("en", s).t("hello", {{"name", "Lee"}}), "Hello Lee");
}

TEST(I18n, BuiltInTablesAllLoadWithTheSameKeySet) {
  const Strings& s = strings();
  ASSERT_EQ(languages().size(), LANGS.size());
  std::set<std::string> ko_keys;
  for (const auto& [k, v] : s.at("ko")) ko_keys.insert(k);
  for (const auto& l : LANGS) {
    std::set<std::string> keys;
    for (const auto& [k, v] : s.at(std::string(l.code))) keys.insert(k);
    EXPECT_EQ(keys, ko_keys) << l.code;
  }
  EXPECT_EQ(I18n("en").t("game_evo_baccarat"), "Evolution Baccarat");
  EXPECT_EQ(I18n("ko").t("game_kaiyun_live_baccarat"), "카이윈 라이브 바카라");
}
