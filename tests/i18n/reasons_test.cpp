// Reason codes: every code of the table has its own text in every shipped
// language, filled with exactly the values the code carries, and the texts
// made from them keep page values as they came and money through the
// window's formatter.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "core/reason.h"
#include "i18n/codes.h"
#include "support/build_paths.h"

using namespace brisquel;
using namespace brisquel::i18n;
using nlohmann::json;

namespace {

std::string dollars(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "$%.2f", v);
  return buf;
}

std::set<std::string> names_in(const std::string& text) {
  std::set<std::string> out;
  for (const auto& p : placeholders(text))
    if (p.valid) out.insert(p.name);
  return out;
}

}  // namespace

TEST(ReasonsTable, EveryCodeHasItsTextInEveryLanguage) {
  std::set<std::string_view> seen;
  for (const auto& lang : LANGS) {
    SCOPED_TRACE(std::string(lang.code));
    const Table table = read_table(table_file(lang.code));
    std::map<std::string, std::string> texts(table.begin(), table.end());
    for (const auto& rc : core::reason_codes()) {
      SCOPED_TRACE(std::string(rc.code));
      auto it = texts.find("rs_" + std::string(rc.code));
      ASSERT_NE(it, texts.end()) << "no text";
      EXPECT_FALSE(it->second.empty());
      // Every value shows, and no placeholder waits for a value the code never carries.
      const std::set<std::string> want(rc.vals.begin(), rc.vals.end());
      EXPECT_EQ(names_in(it->second), want);
    }
  }
  for (const auto& rc : core::reason_codes()) {
    EXPECT_TRUE(seen.insert(rc.code).second) << rc.code << " twice";
    for (auto m : rc.money)
      EXPECT_NE(std::find(rc.vals.begin(), rc.vals.end(), m), rc.vals.end()) << rc.code << ": money " << m;
  }
}

TEST(ReasonsTable, EveryCodeTheSourcesGiveIsInTheTable) {
  // A result or room choice built with a reason: the statement returns a
  // result (or assigns `rc`), and the reason is a code in braces, alone or
  // followed by its values. A code no table row knows would fall back to
  // the Korean text in every language.
  namespace fs = std::filesystem;
  const fs::path src = fs::path(brisquel::build_paths::fixtures_dir).parent_path().parent_path() / "src";
  const std::regex literal(R"re(\{"([a-z_]+)"(?:\}|, \{\{))re");
  std::size_t found = 0;
  for (const char* folder : {"providers", "blackjack", "engine", "service"}) {
    for (const auto& f : fs::recursive_directory_iterator(src / folder)) {
      if (f.path().extension() != ".cpp") continue;
      std::ifstream in(f.path());
      std::stringstream text;
      text << in.rdbuf();
      std::string statement;
      std::istringstream all(text.str());
      while (std::getline(all, statement, ';')) {
        const bool result = statement.find("return {false") != std::string::npos ||
                            statement.find("return {true") != std::string::npos ||
                            statement.find("refuse(") != std::string::npos ||
                            statement.find("rc = {") != std::string::npos ||
                            statement.find("Reason rc{") != std::string::npos ||
                            statement.find("return {std::nullopt") != std::string::npos ||
                            statement.find("return {r.name") != std::string::npos ||
                            statement.find("return {ok") != std::string::npos ||
                            statement.find("return {placed") != std::string::npos ||
                            statement.find("return {std::") != std::string::npos;
        if (!result) continue;
        for (std::sregex_iterator m(statement.begin(), statement.end(), literal), end; m != end; ++m) {
          ++found;
          EXPECT_NE(core::find_reason((*m)[1].str()), nullptr) << f.path().filename() << ": " << (*m)[1].str();
        }
      }
    }
  }
  EXPECT_GT(found, core::reason_codes().size());  // the scan sees the placements at all
}

TEST(ReasonsTable, TextsOfCodesAndWhatTheyFallBackTo) {
  I18n en("en"), ko("ko");
  struct Case {
    const char* what;
    core::Reason rc;
    std::optional<std::string> want;  // English; nothing: no text for it
  } cases[] = {
      {"money values through the formatter", {"minbet", {{"min", 5}, {"req", 1}}},
       "This table's minimum bet is $5.00 (asked $1.00)"},
      {"page values as they came", {"chip_unmakeable", {{"chips", "<b>1</b>, 5"}, {"amount", 3}}},
       "$3.00 cannot be made from this table's chips (<b>1</b>, 5)"},
      {"a number that is no money", {"road_len", {{"n", 23}}}, "23 hands on the bead road"},
      {"a count of one in its form for one", {"road_len", {{"n", 1}}}, "1 hand on the bead road"},
      {"no form for one: the count's own text", {"no_road_room", {{"n", 1}}}, "No table has 1 or more hands on its bead road"},
      {"a missing value: the template unfilled", {"total_differs", {{"target", 10}}},
       "Differs from the on-screen total (target {target} / screen {shown})"},
      {"a value of another kind: unfilled", {"not_bet_time", {{"phase", json::array({1})}}},
       "Not betting time ({phase})"},
      {"a code no table knows", {"no_such_reason"}, std::nullopt},
      {"no code", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(reason_text(en, c.rc, dollars), c.want);
  }
  EXPECT_EQ(reason_text(ko, {"minbet", {{"min", 100}, {"req", 1}}}, dollars), "이 방의 최소 배팅은 $100.00 입니다 (요청 $1.00)");
}

// The DevTools client's failures are Korean words: a run log in another
// language tells them in its own, whether they come as a reason of their
// own or inside another reason's values.
TEST(ReasonsTable, BrowserFailuresReadInTheUsersLanguage) {
  const std::string slow = "cdp:Input.dispatchMouseEvent: 응답 시간 초과";
  json decide = core::reason_vals("why", slow, core::browser_reason(slow));
  decide["act"] = "stand";
  struct Case {
    const char* what;
    const char* code;  // the event
    json vals;
    std::string want;  // English
  } cases[] = {
      {"a decision's press", "decide_fail", decide, "The browser did not answer in time"},
      {"inside a chip's reason", "bet_fail",
       core::reason_vals("why", "칩 1 을 못 누름 (" + slow + ")", {"chip_click_fail", {{"chip", 1}, {"why", slow}}}),
       "Could not click chip $1.00 (The browser did not answer in time)"},
      {"a tab a stake stands in", "sit_fail",
       core::reason_vals("why", std::string("cdp:Page.navigate: ") + core::TAB_HELD,
                         core::browser_reason(std::string("Page.navigate: ") + core::TAB_HELD)),
       "Left alone: a stake stands in that tab"},
  };
  for (const auto& lang : LANGS) {
    SCOPED_TRACE(std::string(lang.code));
    I18n tr(std::string(lang.code));
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      const std::string line = bj_event_text(tr, c.code, c.vals, dollars);
      if (lang.code == std::string_view("en")) {
        EXPECT_NE(line.find(c.want), std::string::npos) << line;
      }
      if (lang.code != std::string_view("ko")) {
        EXPECT_EQ(line.find("응답"), std::string::npos) << line;
      }
      EXPECT_EQ(line.find("cdp:"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(core::browser_reason("Page.navigate: 연결 끊김 (closed)").code, "browser_lost");
  EXPECT_FALSE(core::browser_reason("no_hit").has_code());
}

TEST(ReasonsTable, EventValuesShowTheReasonBesideThem) {
  I18n en("en");
  json vals = core::reason_vals("why", "배팅 시간이 아닙니다 (마감)", {"not_bet_time", {{"phase", "마감"}}});
  EXPECT_EQ(vals["why"], "배팅 시간이 아닙니다 (마감)");  // the Korean text stays for files and matching
  EXPECT_EQ(event_text(en, "bet_fail", vals, dollars), "Bet failed: Not betting time (마감)");
  EXPECT_EQ(bj_event_text(en, "bet_fail", vals, dollars), "Bet failed: Not betting time (마감)");
  // A reason without a code leaves the value alone.
  EXPECT_EQ(core::reason_vals("why", "oops", {}), json({{"why", "oops"}}));
  EXPECT_EQ(event_text(en, "bet_fail", core::reason_vals("why", "oops", {}), dollars), "Bet failed: oops");
}
