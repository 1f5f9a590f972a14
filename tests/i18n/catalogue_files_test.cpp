// The shipped message tables: every file holds the catalogue's keys and
// follows its rules; Korean and English hold the texts quoted for them.
// A translation whose file is not there yet is skipped, not failed.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "catalogue_rules.h"
#include "i18n/i18n.h"
#include "support/build_paths.h"

using namespace brisquel::i18n;
using namespace brisquel::i18n::checks;
using nlohmann::json;

namespace {

// Reads ko.json on first use and keeps it for the whole run, because it is the baseline that each
// fault check here compares against. Callers get a reference to that one shared table.
const Table& shipped_ko() {
  static const Table t = read_table(table_file("ko"));
  return t;
}

// Adds one non-fatal failure per fault, so a single run lists everything wrong with a file instead
// of stopping at the first entry.
void expect_no_faults(std::string_view lang, const Table& table) {
  auto faults = table_faults(lang, table, shipped_ko());
  for (const auto& f : faults) ADD_FAILURE() << lang << ".json " << f;
}

}  // namespace

// A set rejects a key listed twice, and the failure names it. Adding the bool looked_up counts the
// entries of the first section.
TEST(CatalogueFiles, TheKeyListHoldsEveryKeyOnce) {
  std::set<std::string> keys;
  std::size_t looked_up = 0;
  for (const auto& k : catalogue_keys()) {
    EXPECT_TRUE(keys.insert(k.key).second) << k.key;
    looked_up += k.looked_up;
  }
  // Both totals are pinned, so a key added to or dropped from the list needs a matching change
  // here. The difference, 1072 - 957 = 115, is the number of keys that are listed but not looked
  // up.
  EXPECT_EQ(keys.size(), 1072u);
  EXPECT_EQ(looked_up, 957u);
}

TEST(CatalogueFiles, KoreanAndEnglishFollowEveryRule) {
  expect_no_faults("ko", shipped_ko());
  expect_no_faults("en", read_table(table_file("en")));
}

TEST(CatalogueFiles, CompiledInTablesAreTheShippedFiles) {
  // A build that embedded a stale copy would show other texts than the files.
  const Strings& s = strings();
  for (std::string_view lang : {"ko", "en"}) {
    SCOPED_TRACE(std::string(lang));
    // The at() calls below need the language to be present, so its absence has to end the test
    // here.
    ASSERT_TRUE(s.count(std::string(lang)));
    Table file = read_table(table_file(lang));
    // The loop below goes from file to compiled table, so a key that exists only in the compiled
    // table would show up in this size check alone.
    EXPECT_EQ(s.at(std::string(lang)).size(), file.size());
    for (const auto& [k, v] : file) EXPECT_EQ(s.at(std::string(lang)).at(k), v) << k;
  }
}

TEST(CatalogueFiles, QuotedTextsAreCopiedExactly) {
  std::ifstream in(std::string(brisquel::build_paths::fixtures_dir) + "/i18n/quoted_texts.json");
  json quoted = json::parse(in);
  // Guards against a cut-down fixture, with which the loop would pass while comparing little or
  // nothing.
  ASSERT_GT(quoted.size(), 400u);
  I18n ko("ko"), en("en");
  for (auto& [key, texts] : quoted.items()) {
    SCOPED_TRACE(key);
    // An entry may quote one language without the other, so each is compared only where it is
    // given.
    if (texts.contains("ko")) {
      EXPECT_EQ(ko.t(key), texts["ko"].get<std::string>());
    }
    if (texts.contains("en")) {
      EXPECT_EQ(en.t(key), texts["en"].get<std::string>());
    }
  }
}

class TranslationFile : public ::testing::TestWithParam<const char*> {};

TEST_P(TranslationFile, FollowsEveryRuleOnceItIsThere) {
  std::string lang = GetParam();
  auto file = table_file(lang);
  // A missing file is a skip, but one that exists and does not load is a failure below.
  if (!std::filesystem::exists(file)) GTEST_SKIP() << file << " is not there yet";
  Table table;
  ASSERT_NO_THROW(table = read_table(file)) << file << " does not load: the language would be dropped";
  expect_no_faults(lang, table);
  // I18n stays Korean when it has no table for the requested language, so getting the same code
  // back proves that the table was really loaded.
  EXPECT_EQ(I18n(lang).lang(), lang);
}

INSTANTIATE_TEST_SUITE_P(Languages, TranslationFile,
                         ::testing::Values("ja", "zh", "pt", "vi", "ru", "th", "id", "tr", "cn", "el"));

TEST(CatalogueRules, EachFaultOfATableIsFound) {
  // A small variant of the English table per case: one change, one fault.
  const Table en = read_table(table_file("en"));
  // Copies the English table with one text replaced, or with the pair appended when the key is
  // new, as in the "extra key" case.
  auto with = [&](std::string key, std::string text) {
    Table t = en;
    bool found = false;
    for (auto& [k, v] : t)
      if (k == key) v = text, found = true;
    if (!found) t.emplace_back(key, text);
    return t;
  };
  auto without = [&](std::string key) {
    Table t;
    for (const auto& kv : en)
      if (kv.first != key) t.push_back(kv);
    return t;
  };
  struct Case {
    const char* what;
    Table table;
    const char* fault;  // start of the one fault expected
  } cases[] = {
      {"missing key", without("ev_bet"), "ev_bet: missing"},
      {"extra key", with("ev_bets", "x"), "ev_bets: is not a catalogue key"},
      {"placeholder renamed", with("ev_win", "WIN +{amt} (total {pnl})"), "ev_win: placeholders"},
      {"placeholder dropped", with("ev_enter", "Entering: {room}"), "ev_enter: placeholders"},
      {"repeat lost", with("restart_tr", "Trailing restart x{n} — continues"), "restart_tr: placeholders"},
      {"doubled braces", with("ev_entered", "Entered {{now}}"), "ev_entered: brace form"},
      {"format spec", with("ev_win", "WIN +{amount:,.2f} (total {pnl})"), "ev_win: brace form"},
      {"lone brace", with("ev_entered", "Entered }"), "ev_entered: brace form"},
      {"signed form elsewhere", with("ev_shoe_end", "Shoe finished (#{n:+d})"), "ev_shoe_end: placeholders"},
      {"line break missing", with("tie_hint", "One line only"), "tie_hint: needs exactly one line break"},
      {"two line breaks", with("tie_hint", "a\nb\nc"), "tie_hint: needs exactly one line break"},
      {"stray line break", with("ev_entered", "Ent\nered"), "ev_entered: holds a line break"},
      {"Korean left in", with("ev_entered", "Entered 입장"), "ev_entered: holds Korean letters"},
  };
  // One change may give more than one fault: a renamed placeholder can differ from both the key
  // list and the Korean text. So it is enough that some fault starts with the expected words.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto faults = table_faults("xx", c.table, shipped_ko());
    ASSERT_FALSE(faults.empty());
    bool found = std::any_of(faults.begin(), faults.end(), [&](const std::string& f) { return f.rfind(c.fault, 0) == 0; });
    EXPECT_TRUE(found) << faults[0];
  }
  // The unchanged table must have no faults, otherwise a case above could pass on a fault that was
  // there before its change.
  EXPECT_TRUE(table_faults("xx", en, shipped_ko()).empty());
}
