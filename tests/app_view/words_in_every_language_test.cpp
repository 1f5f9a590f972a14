// What the blackjack screen writes in each of the twelve languages: cards as
// the status card writes them, never the readers' codes, and every reason
// the engine or the entry gives in the user's language, never Korean
// outside Korean and never a bare code word.

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "app/view/bj_view.h"
#include "app/view/run_view.h"
#include "blackjack/bj_contract.h"
#include "core/reason.h"
#include "i18n/codes.h"

using namespace brisquel;

// Named: the test files of this program compile in one batch.
namespace words_in_every_language {

using json = nlohmann::json;

std::string dollars(double v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "$%.2f", v);
  return buf;
}

// A reader's card code standing as a word: "C5", "SQ", "KD", "H6⁺", "10h".
bool has_card_code(const std::string& s) {
  static const std::regex code(R"((^|[\s(])([SHDC](10|[2-9TJQKA])|(10|[2-9TJQKA])[SHDCshdc])(?=$|[\s),⁺⁻⁰]|\xE2))");
  return std::regex_search(s, code);
}

// A code word of the engine or the entry shown as it came.
bool has_code_word(const std::string& s) {
  static const std::regex word(R"(\b(BJ_[A-Z_]+|[a-z]+_[a-z_]+)\b)");
  return std::regex_search(s, word);
}

json ev(const std::string& code, json vals) { return {{"t", "21:00:01"}, {"code", code}, {"vals", std::move(vals)}}; }

json with_reason(json vals, const std::string& key, const std::string& text, const core::Reason& rc) {
  core::put_reason(vals, key, text, rc);
  return vals;
}

struct Line {
  const char* name;
  json event;
  const char* has;  // a piece every language's line holds ("" none)
};

std::vector<Line> lines() {
  return {
      {"decide", ev("decide", {{"act", "stand"}, {"hand", "C5 SQ"}, {"up", "H6"}, {"i", 1}}), "5♣ Q♠"},
      {"decide rank only", ev("decide", {{"act", "hit"}, {"hand", "9H 7C"}, {"up", "T"}, {"i", 1}}), "10"},
      {"count round", ev("count_round", {{"cards", "H6⁺ C5⁺ SQ⁻ 9D⁰"}, {"n", 4}, {"delta", "+1"}, {"run", "+3"},
                                         {"true", "+0.6"}, {"seen", 40}}),
       "6♥⁺ 5♣⁺ Q♠⁻ 9♦⁰"},
      {"table decided", ev("auto_decision", {{"text", "STAND"}, {"hand", "10h AS"}}), "10♥ A♠"},
      {"press not taken", ev("decide_fail", with_reason({{"act", "double"}}, "why", "no_change",
                                                        blackjack::action_reason("no_change"))),
       ""},
      {"button missing", ev("decide_fail", with_reason({{"act", "hit"}}, "why", "hit_count_2",
                                                       blackjack::action_reason("hit_count_2"))),
       "hit_count_2"},
      {"browser timeout", ev("decide_fail", {{"act", "hit"}, {"why", "cdp:응답 시간 초과"}}), ""},
      {"seat taken", ev("sit_fail", with_reason({}, "why", "seat_taken",
                                                blackjack::action_reason("seat_taken", {{"seat", "3"}}))),
       "3"},
      {"short window", ev("bet_skip", with_reason({{"left", 1.2}}, "why", "short_time",
                                                  blackjack::action_reason("short_time", {{"secs", "1.2"}}))),
       "1.2"},
      {"no round", ev("bet_skip", with_reason({}, "why", "no_round", blackjack::action_reason("no_round"))), ""},
      {"minimum bet", ev("bet_fail", with_reason({}, "why", "이 방의 최소 배팅은 5 입니다 (요청 1).",
                                                 core::Reason("minbet", {{"min", 5}, {"req", 1}}))),
       "$5.00"},
      {"tick error", ev("tick_error", {{"err", "게임 화면을 찾지 못했습니다 (timeout 45s)"}}), ""},
  };
}

TEST(WordsInEveryLanguage, BlackjackLinesWriteCardsAndReasonsInTheLanguage) {
  for (const auto& lang : i18n::LANGS) {
    const i18n::I18n tr(lang.code);
    for (const Line& l : lines()) {
      SCOPED_TRACE(std::string(lang.code) + " · " + l.name);
      const std::string text = view::bj::_bj_ev_line(tr, l.event, dollars);
      EXPECT_FALSE(has_card_code(text)) << text;
      if (lang.code != "ko") {
        EXPECT_FALSE(view::has_hangul(text)) << text;
      }
      EXPECT_NE(text.find(l.has), std::string::npos) << text;
      // The page script's own word is the one code a user may pass on.
      if (std::string_view(l.name) != "button missing") {
        EXPECT_FALSE(has_code_word(text)) << text;
      }
    }
  }
}

TEST(WordsInEveryLanguage, StatusCardCountLineWritesCards) {
  const i18n::I18n tr("en");
  const json status = {{"count_cards", "8S⁺ 8H⁺ KD⁻  (+1)"}};
  const auto fill = view::bj::card_fill(tr, json::object(), status, json::object(), dollars);
  ASSERT_NE(fill.row("bj_count_cards"), nullptr);
  EXPECT_EQ(fill.row("bj_count_cards")->text, "8♠⁺ 8♥⁺ K♦⁻  (+1)");
}

TEST(WordsInEveryLanguage, CardWordsLeaveOtherWordsAlone) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"C5 SQ", "5♣ Q♠"},     {"KD 10h", "K♦ 10♥"},  {"T", "10"},       {"16", "16"},
      {"H6⁺  (+1)", "6♥⁺  (+1)"}, {"HIT", "HIT"},      {"CS", "CS"},      {"", ""},
      {"AS AH AD AC", "A♠ A♥ A♦ A♣"},
  };
  for (const auto& c : cases) EXPECT_EQ(i18n::card_words(c.in), c.want) << c.in;
}

TEST(WordsInEveryLanguage, EntryFailuresReadInTheLanguage) {
  const char* errors[] = {"BJ_TABLE_FAILED", "BJ_LAUNCH_FAILED: no blackjack module", "BJ_ENTER_BUSY",
                          "게임 화면을 찾지 못했습니다 (timeout 45s)", "크롬이 시작하자마자 닫혔습니다: exit 1"};
  for (const auto& lang : i18n::LANGS) {
    const i18n::I18n tr(lang.code);
    for (const char* error : errors) {
      SCOPED_TRACE(std::string(lang.code) + " · " + error);
      const auto face = view::bj::entry_face(tr, "error", error);
      EXPECT_EQ(face.kind, "bad");
      EXPECT_FALSE(face.body.empty());
      EXPECT_EQ(face.body.find("BJ_"), std::string::npos) << face.body;
      if (lang.code != "ko") {
        EXPECT_FALSE(view::has_hangul(face.body)) << face.body;
      }
    }
  }
  // Words of no known failure stay as they came: they are all the user has.
  EXPECT_EQ(view::bj::entry_error_text(i18n::I18n("en"), "socket closed by peer"), "socket closed by peer");
}

TEST(WordsInEveryLanguage, ActionRefusalsCarryTheirCodes) {
  struct Case {
    const char* why;
    const char* code;  // "" none: a free text speaks for itself
  } cases[] = {
      {"not_armed", "not_armed"},  {"no_change", "no_change"},       {"seat_taken", "seat_taken"},
      {"moving", "button_moving"}, {"offscreen", "button_moving"},   {"not_betting_time", "not_bet_window"},
      {"dry", "dry_run"},          {"hit_count_2", "button_missing"}, {"bad_role:dialog", "button_missing"},
      {"cdp:응답 시간 초과", "browser_slow"},  {"Timeout waiting for reply", ""}, {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const core::Reason rc = blackjack::action_reason(c.why);
    EXPECT_EQ(rc.code, c.code);
    // Every code given has its text in every language.
    if (rc.has_code())
      for (const auto& lang : i18n::LANGS) {
        const i18n::I18n tr(lang.code);
        EXPECT_TRUE(i18n::reason_text(tr, rc, dollars).has_value()) << lang.code;
      }
  }
}

}  // namespace words_in_every_language
