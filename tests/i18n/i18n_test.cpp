/*
 * Tests how message tables are loaded, how a text is looked up with fallbacks, and how
 * placeholders are filled. Most lookup tests use small tables made in memory, with one loader that
 * throws; the loading tests write JSON files to a temporary folder and pass them through
 * builtin_sources() and load_strings(). The last test uses the shipped tables. Two rules run
 * through it all: a bad table costs its own language and no other, and a text that cannot be
 * filled is shown as it stands.
 */
#include "i18n/i18n.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "support/temp_dir.h"

using namespace brisquel::i18n;
using brisquel::testing::TempDir;
using nlohmann::json;

namespace {

// The loader holds its own copy of the table and returns a fresh copy per call, so it does not
// depend on the caller's data staying alive.
TableSource source(std::string code, Table t) {
  return {std::move(code), [t] { return t; }};
}

// Each table has a gap on purpose: ja lacks "both" and has an empty text, "ko_only" exists in
// Korean alone, and the loader for th throws.
Strings test_strings() {
  return load_strings({
      source("ko", {{"both", "둘"}, {"ko_only", "한국어만"}, {"empty_ja", "비어"}, {"hello", "안녕 {name}"}}),
      source("en", {{"both", "both"}, {"empty_ja", "not empty"}, {"hello", "Hello {name}"}}),
      source("ja", {{"empty_ja", ""}}),
      {"th", []() -> Table { throw std::runtime_error("damaged table"); }},
  });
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
  // has() follows the same fallback chain as t(), so a key found only in Korean counts as present
  // for Japanese.
  EXPECT_TRUE(I18n("ja", s).has("ko_only"));
  EXPECT_FALSE(I18n("ja", s).has("nobody"));
}

TEST(I18n, UnknownOrMissingLanguagesStayKorean) {
  Strings s = test_strings();
  EXPECT_EQ(I18n("xx", s).lang(), "ko");
  EXPECT_EQ(I18n("th", s).lang(), "ko");  // its table failed to load
  EXPECT_EQ(I18n().lang(), "ko");
  I18n t("en", s);
  t.set("xx");
  // An unknown code passed to set() keeps the current language, here English, while the
  // constructor falls back to Korean.
  EXPECT_EQ(t.lang(), "en");
  t.set("ja");
  EXPECT_EQ(t.lang(), "ja");
}

TEST(I18n, ADamagedTableOnlyRemovesItsLanguage) {
  Strings s = test_strings();
  auto langs = languages(s);
  // Must be an ASSERT, since the lines below index into the list.
  ASSERT_EQ(langs.size(), 3u);
  EXPECT_EQ(langs[0].code, "ko");
  EXPECT_EQ(langs[2].code, "ja");
  // The display name does not depend on the table: th has a name although its table failed, and an
  // unknown code is returned as it is.
  EXPECT_EQ(lang_name("th"), "ไทย");
  EXPECT_EQ(lang_name("xx"), "xx");
}

TEST(I18n, ADamagedFileDropsOnlyItsLanguage) {
  struct Case {
    const char* what;
    std::string bytes;  // of ja.json
  } cases[] = {
      {"cut short", R"({"a": "b", "c": "d)"},
      {"a number as text", R"({"a": "b", "c": 5})"},
      {"bad UTF-8", "{\"a\": \"\xC3\x28\"}"},
      {"not an object", R"(["a", "b"])"},
      {"empty file", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // One entry per file is enough, so loading does not ask for the full set of keys.
    for (std::string_view code : {"zh", "pt", "vi", "ru", "th", "id", "tr", "cn", "el"})
      dir.write(std::string(code) + ".json", R"({"word": "text"})");
    dir.write("ja.json", c.bytes);
    Strings s = load_strings(builtin_sources(dir.path()));
    // Nine files written above plus Korean and English, which need no file in the folder, make 11.
    // Japanese would be the twelfth.
    EXPECT_EQ(languages(s).size(), 11u);
    EXPECT_EQ(I18n("ja", s).lang(), "ko");
    EXPECT_EQ(I18n("el", s).lang(), "el");
  }
}

TEST(I18n, WithoutAResourceFolderKoreanAndEnglishRemain) {
  TempDir dir;
  Strings s = load_strings(builtin_sources(dir.path() / "nowhere"));
  auto langs = languages(s);
  ASSERT_EQ(langs.size(), 2u);
  EXPECT_EQ(langs[0].code, "ko");
  EXPECT_EQ(langs[1].code, "en");
  EXPECT_EQ(I18n("en", s).t("game_evo_baccarat"), "Evolution Baccarat");
  EXPECT_EQ(I18n("ja", s).lang(), "ko");
}

TEST(I18n, PlaceholdersAreFilledByNameOrNotAtAll) {
  // A signed placeholder takes whole numbers, including 4.0, but not 2.5 or the text "3". One
  // value that is missing, null or unfit leaves the whole text alone, so {secs} stays unfilled
  // next to a bad {grew:+d}. Brace forms that are not placeholders do not block the others.
  struct Case {
    const char* text;
    json vals;
    const char* want;
  } cases[] = {
      {"Hello {name}", {{"name", "Kim"}}, "Hello Kim"},
      {"{a} and {b}", {{"a", 1}, {"b", 2.5}}, "1 and 2.5"},
      {"min {min}, again {min}", {{"min", "10"}}, "min 10, again 10"},
      {"grew {grew:+d}", {{"grew", 3}}, "grew +3"},
      {"grew {grew:+d}", {{"grew", -2}}, "grew -2"},
      {"grew {grew:+d}", {{"grew", 0}}, "grew +0"},
      {"grew {grew:+d}", {{"grew", 4.0}}, "grew +4"},
      // Anything that does not fit leaves the whole text unfilled.
      {"grew {grew:+d} in {secs}s", {{"grew", 2.5}, {"secs", 3}}, "grew {grew:+d} in {secs}s"},
      {"grew {grew:+d} in {secs}s", {{"grew", "3"}, {"secs", 3}}, "grew {grew:+d} in {secs}s"},
      {"{a} missing {name}!", {{"a", 1}}, "{a} missing {name}!"},
      {"missing {name}!", json(), "missing {name}!"},
      {"null {name}", {{"name", nullptr}}, "null {name}"},
      // Values go in as they are, once: braces inside them are not filled.
      {"say {a}", {{"a", "{b}"}, {"b", "no"}}, "say {b}"},
      {"say {a} {b}", {{"a", "{b}"}, {"b", "x"}}, "say {b} x"},
      // Forms that are not placeholders stay as they are.
      {"braces {{literal}} {n}", {{"n", 1}}, "braces {{literal}} 1"},
      {"{amount:,.2f} {n}", {{"amount", 1.5}, {"n", 2}}, "{amount:,.2f} 2"},
      {"dangling { brace } {n}", {{"n", 1}}, "dangling { brace } 1"},
      {"no placeholders", json::object(), "no placeholders"},
  };
  for (const auto& c : cases) EXPECT_EQ(fill(c.text, c.vals), c.want) << c.text;

  Strings s = test_strings();
  // Lookup with values fills the text it finds by the same rules.
  EXPECT_EQ(I18n("en", s).t("hello", {{"name", "Lee"}}), "Hello Lee");
}

TEST(I18n, FillNeverThrows) {
  struct Case {
    const char* text;
    // The inputs are values that could make a conversion fail: an array in place of named values,
    // bytes that are not UTF-8, also inside a nested object, and numbers outside the 64-bit
    // integer range. The result is left open; only throwing is a failure.
    json vals;
  } cases[] = {
      {"{a}", json::array({1, 2})},
      {"{a}", {{"a", "\xC3\x28 bad UTF-8"}}},
      {"{a}", {{"a", json::object({{"k", "\xFF"}})}}},
      {"{a:+d}", {{"a", 1e300}}},
      {"{a:+d}", {{"a", -9.5e18}}},
      {"\xFF{", {{"a", 1}}},
      {"}{", json()},
  };
  for (const auto& c : cases) EXPECT_NO_THROW(fill(c.text, c.vals)) << c.text;
}

TEST(I18n, ReplaceOneChangesOnlyThatPlaceholder) {
  std::string text = "Downloading {p}% of {v}";
  std::string shown = replace_one(text, "p", "0");
  EXPECT_EQ(shown, "Downloading 0% of {v}");
  // Inserted text must not be searched again, or putting "{p}" in place of {p} would go on
  // forever.
  EXPECT_EQ(replace_one(text, "p", "{p}"), text);  // a repeated value changes nothing
  EXPECT_EQ(replace_one("{p}{p}", "p", "7"), "77");
  EXPECT_EQ(replace_one(text, "q", "1"), text);
}

TEST(I18n, BuiltInTablesAllLoadWithTheSameKeySet) {
  const Strings& s = strings();
  ASSERT_TRUE(s.count("ko"));
  ASSERT_TRUE(s.count("en"));
  std::set<std::string> ko_keys;
  // Compares key sets directly, because lookup falls back to English and Korean and would hide a
  // key missing from a translation.
  for (const auto& [k, v] : s.at("ko")) ko_keys.insert(k);
  for (const auto& l : languages()) {
    std::set<std::string> keys;
    for (const auto& [k, v] : s.at(std::string(l.code))) keys.insert(k);
    EXPECT_EQ(keys, ko_keys) << l.code;
  }
  EXPECT_EQ(I18n("en").t("game_evo_baccarat"), "Evolution Baccarat");
  EXPECT_EQ(I18n("ko").t("game_kaiyun_live_baccarat"), "카이윈 라이브 바카라");
}
