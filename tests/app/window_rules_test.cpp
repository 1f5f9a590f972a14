// The window's arithmetic without a display: first-run language, editing
// state, the one-time scale migration, stored geometry, the UI scale and
// the content cap.

#include <gtest/gtest.h>

#include <set>

#include "app/error_hook.h"
#include "app/window_rules.h"

using namespace brisquel;
using namespace brisquel::app;
using Json = nlohmann::ordered_json;

TEST(WindowRules, FirstLanguageFromTheUiLanguageId) {
  struct Case {
    std::optional<std::uint16_t> id;
    const char* lang;
  } cases[] = {
      {0x412, "ko"}, {0x411, "ja"}, {0x416, "pt"}, {0x816, "pt"}, {0x42A, "vi"}, {0x419, "ru"}, {0x41E, "th"},
      {0x421, "id"}, {0x41F, "tr"}, {0x408, "el"}, {0x409, "en"}, {0x809, "en"},
      {0x404, "zh"},   // Taiwan
      {0xC04, "zh"},   // Hong Kong
      {0x1404, "zh"},  // Macao
      {0x804, "cn"},   // China
      {0x1004, "cn"},  // Singapore
      {0x407, "en"},   // German: no table of its own
      {std::nullopt, "ko"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id ? *c.id : -1);
    EXPECT_EQ(first_lang(c.id), c.lang);
  }
}

TEST(WindowRules, ParoliAndEditingDefaults) {
  struct Case {
    Json stored;  // null: the key is absent
    int n;
  } cases[] = {{25, 20}, {0, 1}, {nullptr, 1}, {"", 1}, {"7", 7}, {3.9, 3}, {-4, 1}, {Json::array(), 1}, {20, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.dump());
    Json s = Json::object();
    if (!c.stored.is_null()) s["paroli_n"] = c.stored;
    EXPECT_EQ(edit_state_of(s).paroli_n, c.n);
  }
  // Keys of the wrong kind read as their defaults; pj_adv knows only "lose".
  const EditState e = edit_state_of(Json{{"bet_method", 5}, {"room_mode", nullptr}, {"edit_pj_adv", "LOSE"},
                                         {"edit_seq", "1,2"}, {"martin_steps", "8"}});
  EXPECT_EQ(e.bet_method, "martin");
  EXPECT_EQ(e.room_mode, "auto");
  EXPECT_EQ(e.pj_adv, "each");
  EXPECT_EQ(e.pat_seq, (std::vector<int>{1, 1, 2}));
  EXPECT_EQ(e.martin_steps, 4);
  EXPECT_EQ(edit_state_of(Json{{"edit_pj_adv", "lose"}}).pj_adv, "lose");
  EXPECT_EQ(edit_state_of(Json::array({1})).active_bet, -1);  // a damaged document
}

TEST(WindowRules, SavedMethodsAreCompleted) {
  Json s{{"patterns", Json::array({Json{{"type", "vesk"}, {"pick", 3}}, Json{{"on", true}, {"type", "ai"}, {"mode", "x"}}, 7})}};
  EXPECT_TRUE(complete_patterns(s));
  EXPECT_EQ(s["patterns"][0], (Json{{"type", "vesk"}, {"pick", 3}, {"on", false}, {"mode", "wait"}}));
  EXPECT_EQ(s["patterns"][1], (Json{{"on", true}, {"type", "ai"}, {"mode", "x"}}));
  EXPECT_FALSE(complete_patterns(s));
}

namespace {
// The names of the bet tables, then of the saved methods, in order.
std::vector<Json> method_names(const Json& doc) {
  std::vector<Json> out;
  for (const char* list : {"bet_tables", "patterns"})
    for (const auto& e : doc.value(list, Json::array())) out.push_back(e.is_object() ? e.value("name", Json()) : Json());
  return out;
}
std::string text_of(const i18n::Strings& t, const char* lang, std::string_view key) {
  return t.at(lang).at(std::string(key));
}
}  // namespace

TEST(WindowRules, ShippedMethodNamesFollowTheLanguageUntilRenamed) {
  const i18n::Strings& tables = i18n::strings();
  config::Settings shipped = config::default_settings();
  // Every shipped name is the Korean text of one key, and every key names one method.
  std::multiset<std::string> korean, file;
  for (auto key : SHIPPED_NAME_KEYS) korean.insert(text_of(tables, "ko", key));
  for (const auto& n : method_names(shipped)) file.insert(n.get<std::string>());
  EXPECT_EQ(file, korean);

  // First start in English: the shipped names in English; the user's own stay.
  config::Settings doc = shipped;
  doc["patterns"].push_back({{"name", "my own"}});
  doc["patterns"].push_back({{"name", 5}});
  doc["patterns"].push_back("not a method");
  ASSERT_TRUE(name_shipped_methods(doc, tables, "ko", "en"));
  std::vector<Json> want;
  for (auto key : SHIPPED_NAME_KEYS) want.push_back(text_of(tables, "en", key));
  want.insert(want.end(), {"my own", 5, Json()});
  EXPECT_EQ(method_names(doc), want);  // the keys are listed in the file's order

  // A language change carries the names still shipped along; a renamed one stays.
  doc["bet_tables"][0]["name"] = "mine now";
  ASSERT_TRUE(name_shipped_methods(doc, tables, "en", "th"));
  EXPECT_EQ(doc["bet_tables"][0]["name"], "mine now");
  EXPECT_EQ(doc["bet_tables"][1]["name"], text_of(tables, "th", "shipped_ladder"));
  EXPECT_EQ(doc["patterns"][0]["name"], text_of(tables, "th", "shipped_banker_run"));

  struct Case {
    const char* from;
    const char* to;
  } unchanged[] = {{"th", "th"}, {"en", "ja"} /* nothing is in English any more */, {"th", "xx"}, {"xx", "en"}};
  for (const auto& c : unchanged) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    const config::Settings before = doc;
    EXPECT_FALSE(name_shipped_methods(doc, tables, c.from, c.to));
    EXPECT_EQ(doc, before);
  }
}

TEST(WindowRules, ScaleMigrationRunsOncePerDocument) {
  struct Case {
    Json before;
    Json ui_scale;  // after
    Json win_geom;  // after; null: absent
  } cases[] = {
      {Json::object(), 70, nullptr},
      {Json{{"ui_scale", 100}, {"win_geom", "570x880+120+20"}}, 70, "399x616+120+20"},
      {Json{{"ui_scale", 0}, {"win_geom", "570x880-30+20"}}, 70, "399x616-30+20"},
      {Json{{"ui_scale", ""}, {"win_geom", "junk"}}, 70, "junk"},  // unreadable geometry stays
      {Json{{"ui_scale", 80}, {"win_geom", "570x880+120+20"}}, 80, "570x880+120+20"},
      {Json{{"ui_scale", 125}}, 125, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before.dump());
    Json s = c.before;
    EXPECT_TRUE(migrate_scale(s));
    EXPECT_EQ(s["ui_scale"], c.ui_scale);
    EXPECT_EQ(s.value("win_geom", Json()), c.win_geom);
    EXPECT_EQ(s["ui_scale_v3"], true);
    const Json again = s;
    EXPECT_FALSE(migrate_scale(s));
    EXPECT_EQ(s, again);
  }
}

const Geom FULL_HD{1920, 1080, 0, 0};

TEST(WindowRules, StoredGeometryOnAFullHdScreen) {
  struct Case {
    Json stored;
    Geom placed;
  } cases[] = {
      {"2000x1200+0+0", {570, 880, 120, 20}},  // larger than the screen: the default
      {"500x600+1800+900", {500, 600, 1420, 480}},
      {"500x600+-20+40", {570, 880, 120, 20}},  // "+-": a position off the screen
      {"500x600-20+40", {500, 600, 0, 40}},
      {"299x600+10+10", {570, 880, 120, 20}},
      {"500x600+10", {570, 880, 120, 20}},
      {"500x600+1+2+3", {570, 880, 120, 20}},
      {"x600+1+2", {570, 880, 120, 20}},
      {"500y600+1+2", {570, 880, 120, 20}},
      {"", {570, 880, 120, 20}},
      {42, {570, 880, 120, 20}},
      {nullptr, {570, 880, 120, 20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.dump());
    EXPECT_EQ(place_geom(c.stored, FULL_HD, 1.0), c.placed);
  }
  // The default follows the scale and leaves room on a small screen.
  EXPECT_EQ(place_geom(nullptr, FULL_HD, 0.7), (Geom{399, 616, 120, 20}));
  EXPECT_EQ(place_geom(nullptr, Geom{1024, 600, 0, 0}, 1.5), (Geom{855, 500, 120, 20}));
  EXPECT_EQ(geom_text({399, 616, 120, 20}), "399x616+120+20");
}

// The program's scale alone: the system's display scale is Qt's.
TEST(WindowRules, UiScaleFromPercentage) {
  struct Case {
    Json percent;
    double ui_scale;
  } cases[] = {
      {80, 0.8}, {200, 1.5}, {60, 0.6}, {10, 0.6}, {125, 1.25}, {"90", 0.9}, {"abc", 1.0}, {nullptr, 1.0},
      {Json::array(), 1.0}, {110.0, 1.1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.percent.dump());
    EXPECT_DOUBLE_EQ(ui_scale_of(scale_percent(c.percent)), c.ui_scale);
  }
}

// 70 -> 100 -> 125 -> 70 % on a 1920x1080 screen: the window comes back at
// its size and place, though 125 % had to clamp it; once the user moves or
// resizes it, the next step starts from there.
TEST(WindowRules, AScaleWalkEndsWhereItBegan) {
  ScaleWalk walk;
  const Geom start{399, 616, 300, 200};
  Geom g = start;
  for (const auto& [from, to] : {std::pair{0.7, 1.0}, {1.0, 1.25}, {1.25, 0.7}}) {
    g = walk.step(g, from, to, FULL_HD);
    walk.placed(g);
  }
  EXPECT_EQ(g, start);
  // In between, 150 % held it clamped to the screen's height at y 0.
  ScaleWalk up;
  EXPECT_EQ(up.step(Geom{400, 800, 300, 200}, 1.0, 1.5, FULL_HD), (Geom{600, 1080, 300, 0}));
  // Moved by the user at 100 %: that place and size are the new start.
  ScaleWalk moved;
  moved.placed(moved.step(start, 0.7, 1.0, FULL_HD));
  EXPECT_EQ(moved.step(Geom{600, 900, 40, 50}, 1.0, 0.7, FULL_HD), (Geom{420, 630, 40, 50}));
}

TEST(WindowRules, RescaleCapAndTeamWidening) {
  // 70 % to 100 % grows a 399x616 window to 570x880 where it still fits.
  EXPECT_EQ(ScaleWalk().step({399, 616, 120, 20}, 0.7, 1.0, FULL_HD), (Geom{570, 880, 120, 20}));
  // Clamped to the screen and moved back onto it.
  EXPECT_EQ(ScaleWalk().step({800, 1000, 1500, 50}, 1.0, 1.5, FULL_HD), (Geom{1200, 1080, 720, 0}));
  EXPECT_EQ(ScaleWalk().step({400, 400, 0, 0}, 0.0, 1.0, FULL_HD), (Geom{400, 400, 0, 0}));
  EXPECT_EQ(cap_pad(1920, 1100), 410);
  EXPECT_EQ(cap_pad(1101, 1100), 0);
  EXPECT_EQ(cap_pad(600, 1100), 0);
  EXPECT_EQ(unwiden({1010, 880, 100, 20}, 464, 460), (Geom{546, 880, 564, 20}));
  EXPECT_EQ(unwiden({700, 880, 100, 20}, 464, 460), (Geom{460, 880, 564, 20}));
}

TEST(WindowRules, ErrorEntryAndNotice) {
  std::tm t{};
  t.tm_year = 126;
  t.tm_mon = 11;
  t.tm_mday = 14;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 7;
  EXPECT_EQ(error_entry(t, "std::runtime_error", "boom", "  frame\n"),
            "===== 2026-12-14 09:05:07 =====\nstd::runtime_error: boom\n  frame\n\n");
  // Cut by characters, never inside one.
  const std::string long_text(70, 'x');
  EXPECT_EQ(error_toast(long_text), "오류가 났습니다 · " + std::string(60, 'x'));
  std::string hangul;
  for (int i = 0; i < 61; ++i) hangul += "가";
  EXPECT_EQ(error_toast(hangul).size(), std::string("오류가 났습니다 · ").size() + 60 * 3);
}
