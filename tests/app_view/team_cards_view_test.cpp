// The member cards' rules and the team graph, without widgets: amounts and
// ladders, the tables and picks a leader is offered, the texts of a card,
// the series from the team's last start, columns, and the team graph read
// from its list of drawn primitives.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app/view/painted.h"
#include "app/view/team_cards_view.h"
#include "app/view/team_graph_view.h"
#include "core/text.h"

namespace brisquel::view {
namespace {

using nlohmann::json;
using V = std::vector<double>;

int px1(double n) { return int(n); }
double six(const std::string& s, GFont) { return 6.0 * double(s.size()); }

// ---------------------------------------------------------------- amounts and ladders

TEST(team_cards_amounts, FormatsWithGroupsAndNoTrailingZeros) {
  const std::vector<std::pair<json, std::string>> cases{
      {2000, "2,000"}, {0.5, "0.5"}, {2.25, "2.25"}, {1234.567, "1,234.57"}, {"3000", "3,000"}, {"abc", "abc"}};
  for (const auto& [v, want] : cases) EXPECT_EQ(_team_fmt_amt(v), want) << v.dump();
}

TEST(team_cards_amounts, LadderReadAndTheGateBeforeSending) {
  struct Case {
    std::vector<std::string> texts;
    std::optional<V> read;
    TeamLadderSend sent;
  };
  const std::vector<Case> cases{
      {{"1,000"}, V{1000}, {V{1000}, ""}},
      {{"$5", " 10 "}, V{5, 10}, {V{5, 10}, ""}},
      {{"1", "", "2"}, V{1, 2}, {V{1, 2}, ""}},
      {{"abc", "5"}, std::nullopt, {{}, "read"}},
      {{"0", "5"}, V{0, 5}, {{}, "zero"}},
      {{"-5"}, V{-5}, {{}, "zero"}},
      {{"", "  "}, V{}, {{}, "read"}},
      {{"1e16"}, V{1e16}, {{}, "big"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_team_lad_read(c.texts), c.read) << c.texts[0];
    EXPECT_EQ(team_ladder_to_send(_team_lad_read(c.texts)), c.sent) << c.texts[0];
  }
}

// The card sends what a member takes, and refuses before sending what a
// member would refuse: more steps than it takes, an amount or base at or
// below 0 or beyond its bound, and an edit that would drop steps the card
// does not show.
TEST(TeamBounds, TheCardRefusesWhatAMemberWouldRefuse) {
  const V twenty(20, 5.0), twenty_one(21, 5.0);
  EXPECT_EQ(team_ladder_to_send(twenty), (TeamLadderSend{twenty, ""}));
  EXPECT_EQ(team_ladder_to_send(twenty_one).why, "steps");
  EXPECT_EQ(team_ladder_to_send(V{0, 10}).why, "zero");
  EXPECT_EQ(team_ladder_to_send(V{10, 20}, 3).why, "cut");
  struct Case {
    json body;
    std::string why;
  } cases[] = {
      {{{"ladder", {10, 20}}}, ""},
      {{{"ladder", {10, 20}}, {"base", 10}}, ""},
      {{{"ladder", {10, 20}}, {"base", 0}}, "zero"},
      {{{"ladder", {10, 20}}, {"base", -5}}, "zero"},
      {{{"ladder", {10, 20}}, {"base", 1e18}}, "big"},
      {{{"ladder", {1e12}}}, ""},  // a member's balance is its own to judge
      {{{"ladder", {0, -5}}}, "zero"},
      {{{"ladder", twenty_one}}, "steps"},
      {{{"ladder", {10, "x"}}}, "zero"},
      {{{"pick", 3}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(team_assign_out_of_bounds(c.body), c.why) << c.body.dump();
  // What the leader reads, in his language.
  const i18n::I18n en{"en"};
  EXPECT_EQ(team_ladder_why_text("steps", en), "Not sent: members take at most 20 steps");
  EXPECT_EQ(team_ladder_why_text("zero", en), "Not sent: every amount must be above 0");
  EXPECT_EQ(team_ladder_why_text("cut", en, 25, 20), "25 steps, 20 shown — an edit here would drop the rest, so none is sent");
  EXPECT_EQ(team_ladder_why_text("", en), "");
}

TEST(team_cards_amounts, AReportLeavesBoxesAloneWhileTheLeaderTypes) {
  const V shown{1, 2, 4}, lad{1, 2, 8};
  // untouched boxes follow a new report
  EXPECT_TRUE(team_lad_refresh(lad, false, {"1", "2", "4"}, shown));
  // typed over (not sent), or a box has the focus: left alone
  EXPECT_FALSE(team_lad_refresh(lad, false, {"1", "3", "4"}, shown));
  EXPECT_FALSE(team_lad_refresh(lad, true, {"1", "2", "4"}, shown));
  // the same ladder, or none reported: nothing to rebuild
  EXPECT_FALSE(team_lad_refresh(shown, false, {"1", "2", "4"}, shown));
  EXPECT_FALSE(team_lad_refresh({}, false, {"1", "2", "4"}, shown));
  // the shown amounts are compared in their written form
  EXPECT_TRUE(team_lad_refresh({5}, false, {"1,000"}, {1000}));
  // a box emptied by a sent edit is drawn away once the focus has left
  EXPECT_TRUE(team_lad_refresh({1, 2}, false, {"1", "", "2"}, {1, 2}));
  EXPECT_FALSE(team_lad_refresh({1, 2}, true, {"1", "", "2"}, {1, 2}));
}

TEST(team_cards_amounts, AReportAcknowledgesTheLadderSentWhenItCarriesIt) {
  EXPECT_TRUE(team_lad_acked({1200, 2400, 4800}, {1200, 2400, 4800}));
  EXPECT_FALSE(team_lad_acked({1000, 2000, 6000}, {1200, 2400, 4800}));  // reported before it was applied
  EXPECT_FALSE(team_lad_acked({}, {1200}));
  // a report carries every step a member takes
  V sent;
  for (int i = 1; i <= 20; ++i) sent.push_back(i);
  EXPECT_TRUE(team_lad_acked(sent, sent));
  EXPECT_FALSE(team_lad_acked(V(sent.begin(), sent.begin() + 15), sent));
}

// A member's summary and the team record are held to what a card shows
// before any card reads them; a record within the bounds is untouched.
TEST(TeamBounds, ARecordIsHeldToWhatACardShows) {
  const json fair = {{"team_id", "t1"}, {"name", "Crew"}, {"sum_pnl", -5},
                     {"members", json::array({{{"user_id", "ann"}, {"status", "joined"}, {"pnl", -5}, {"cmd_why", "no_lobby"},
                                               {"assign", {{"ladder", {1, 2, 4}}}},
                                               {"info", {{"lad", {1, 2, 4}}, {"ladn", 3}, {"ser", {0, 5, -5}}, {"rooms", {"Speed A"}},
                                                         {"tbls", json::array({{{"a", {5, 10}}, {"i", 0}}})},
                                                         {"ev", json::array({{"12:00:01", "win", {{"amount", 5}}, 7}})},
                                                         {"why", "no_lobby"}}}}})}};
  std::vector<std::string> told;
  auto said = [&](const std::string& field, const std::string& what) { told.push_back(field + " " + what); };
  EXPECT_EQ(team_bounded(fair, said), fair);
  EXPECT_TRUE(told.empty());

  json lad = json::array(), rooms = json::array(), ser = json::array(), ev = json::array(), pk = json::array(),
       tbls = json::array(), members = json::array();
  for (int i = 0; i < 10000; ++i) {
    lad.push_back(1000 + i);
    rooms.push_back("Room " + std::to_string(i));
    ser.push_back(i);
    ev.push_back(json::array({"12:00:00", "win", {{"amount", i}}, i}));
    pk.push_back(json::array({i, std::string(100, 'e'), "k"}));
  }
  for (int i = 0; i < 30; ++i) tbls.push_back({{"a", json(std::vector<int>(1000, 5))}, {"i", i}});
  json big = {{"user_id", "bob"}, {"status", "joined"}, {"state", std::string(5000, 'r')},
              {"assign", {{"ladder", lad}}},
              {"info", {{"lad", lad}, {"rooms", rooms}, {"ser", ser}, {"ev", ev}, {"pk", pk}, {"tbls", tbls},
                        {"room_now", std::string(1 << 20, 'x')}, {"extra", lad}}}};
  members.push_back(big);
  members.push_back({{"user_id", std::string(100000, 'u')}, {"status", "joined"}});
  for (int i = 0; i < 200; ++i) members.push_back({{"user_id", "m" + std::to_string(i)}});
  const json held = team_bounded({{"name", std::string(100000, 'n')}, {"members", members}}, said);

  EXPECT_LE(core::utf8_length(held["name"].get<std::string>()), 120u);
  ASSERT_EQ(held["members"].size(), 49u);  // 50 kept, the one of an impossible id left out
  const json& m = held["members"][0];
  const json& info = m["info"];
  EXPECT_EQ(info["lad"].size(), 20u);
  EXPECT_EQ(info["lad"][0], 1000);
  EXPECT_EQ(team_lad_hidden(info), 10000u - 20u);  // the card says the ladder is longer
  EXPECT_EQ(m["assign"]["ladder"].size(), 20u);
  EXPECT_EQ(info["rooms"].size(), 120u);
  EXPECT_EQ(info["ser"].size(), 300u);
  EXPECT_EQ(info["ser"].back(), 9999);  // the newest points
  ASSERT_EQ(info["ev"].size(), 3u);
  EXPECT_EQ(info["ev"].back()[3], 9999);  // the newest events
  EXPECT_EQ(info["pk"].size(), 20u);
  EXPECT_LE(core::utf8_length(info["pk"][0][1].get<std::string>()), 24u);
  ASSERT_EQ(info["tbls"].size(), 10u);
  EXPECT_EQ(info["tbls"][0]["a"].size(), 20u);
  EXPECT_LE(core::utf8_length(info["room_now"].get<std::string>()), 40u);
  EXPECT_LE(core::utf8_length(m["state"].get<std::string>()), 32u);
  EXPECT_LE(info["extra"].size(), 20u);
  // One line for each field cut; the ids in them are cut as a card shows them.
  auto told_of = [&](const std::string& part) {
    return std::any_of(told.begin(), told.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
  };
  EXPECT_TRUE(told_of("member bob: lad held 10000 items; cut to 20"));
  EXPECT_TRUE(told_of("member bob: room_now held 1048576 characters; cut to 40"));
  EXPECT_TRUE(told_of("user id of 100000 characters; that member dropped"));
  for (const auto& t : told) EXPECT_LT(t.size(), 200u);
}

// ---------------------------------------------------------------- tables and picks

TEST(team_cards_offers, TablesFromTheReportElseTheLeadersOwn) {
  const json member{{"info",
                     {{"tbls", json::array({{{"a", {10, 20}}, {"i", 2}, {"t", {1}}, {"b", 10}},
                                            "junk",
                                            {{"a", json::array()}, {"i", 3}},
                                            {{"a", {5, "x"}}},
                                            {{"a", {7}}, {"p", 2}}})}}}};
  const json own = json::array({{{"amounts", {100, 200}}, {"tie_on", true}, {"tie", {10}}, {"base", 100}},
                                {{"raw", {"abc"}}},
                                {{"amounts", json::array()}, {"raw", {0, 50}}, {"paroli_on", true}}});
  auto reported = _team_member_tables(member, own);
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_EQ(reported[0], (TeamTable{{10, 20}, 2, {1}, 10.0, std::nullopt}));
  EXPECT_EQ(reported[1].p, 2);

  auto leaders = _team_member_tables(json{{"info", {{"tbls", json::array()}}}}, own);
  ASSERT_EQ(leaders.size(), 2u);
  EXPECT_EQ(leaders[0], (TeamTable{{100, 200}, std::nullopt, {10}, 100.0, std::nullopt}));
  EXPECT_EQ(leaders[1], (TeamTable{{50}, std::nullopt, {}, std::nullopt, 1}));

  i18n::I18n en{"en"};
  EXPECT_EQ(_team_tbl_label(1, leaders[0], en), "1. 100 · 200  [TIE]");
  EXPECT_EQ(_team_tbl_label(2, TeamTable{{1000, 2500.5}, 0, {1}, {}, 3}, en), "2. 1,000 · 2,500.5  [TIE · Paroli ×3]");
  EXPECT_EQ(_team_tbl_label(3, TeamTable{{5}, {}, {}, {}, {}}, en), "3. 5");

  EXPECT_EQ(team_table_assign(reported[0]), (json{{"ladder", {10.0, 20.0}}, {"tbl", 2}, {"tie_ladder", {1.0}}, {"base", 10.0}}));
  EXPECT_EQ(team_table_assign(leaders[1]), (json{{"ladder", {50.0}}}));
}

struct team_cards_picks : ::testing::Test {
  i18n::I18n en{"en"}, ko{"ko"};
  TeamPickTexts texts(const i18n::I18n& tr) {
    TeamPickTexts tx;
    tx.tr = &tr;
    tx.viewer_picks = {{1, "Hopper"}};
    tx.leader_picks = {{1, "Hopper"}, {4, "Four"}};
    tx.pick_name = [](const json& no) { return "#" + no.dump(); };
    tx.pj_label = [](std::string_view t) { return t == "o" ? std::string("Opp") : std::string("Same"); };
    return tx;
  }
};

TEST_F(team_cards_picks, MethodsThenPicksWithOneSeparator) {
  const json m{{"info",
                {{"pats", json::array({json::array({0, "shape", 0, "", 1, "S:PPB→B"}),
                                       json::array({1, "vesk", 1, "", 0, ""}),
                                       "bad",
                                       json::array({"x", "pj"}),
                                       json::array({2, "pj", 0, "Mine", 0, "J:o,s"})})},
                 {"pk", json::array({json::array({1, "One", "하나"}), json::array({7, "Seven", "일곱"}),
                                     json::array({"n", "bad"}), json::array({8, "", "여덟"})})}}}};
  auto e = _team_member_picks(m, texts(en));
  std::vector<std::string> labels;
  for (auto& x : e) labels.push_back(x.label);
  const std::string pick = en.t("vesk_title") + " · ";
  EXPECT_EQ(labels, (std::vector<std::string>{"1 · ✓ " + en.t("pattern") + " 1   PPB→B", "2 · Hopper",
                                              "3 · Mine   Opp · Same", "—", pick + "Hopper", pick + "Seven",
                                              pick + "여덟"}));
  EXPECT_EQ(e[0].payload, (json{{"pat", 0}}));
  EXPECT_EQ(e[1].payload, (json{{"pat", 1}, {"pick", 1}}));
  EXPECT_TRUE(e[3].payload.is_null());
  EXPECT_EQ(e[5].payload, (json{{"pick", 7}}));
  // a Korean viewer reads the Korean names of picks he has no name for
  auto k = _team_member_picks(m, texts(ko));
  EXPECT_NE(std::find_if(k.begin(), k.end(), [](auto& x) { return x.label.ends_with("일곱"); }), k.end());
}

TEST_F(team_cards_picks, AnOlderMemberListsTheLeadersPicksOnly) {
  auto e = _team_member_picks(json{{"user_id", "old"}, {"info", {{"lad", {1}}}}}, texts(en));
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0], (TeamPickEntry{en.t("vesk_title") + " · Hopper", {{"pick", 1}}}));
  EXPECT_EQ(e[1], (TeamPickEntry{en.t("vesk_title") + " · Four", {{"pick", 4}}}));
}

TEST(team_cards_offers, MethodDescriptions) {
  auto pj = [](std::string_view t) { return std::string(t == "o" ? "Opp" : "Same"); };
  EXPECT_EQ(_team_pat_desc("S:PPB→B", pj), "PPB→B");
  EXPECT_EQ(_team_pat_desc("J:o,s,o,s,o,s,o,s", pj), "Opp · Same · Opp · Same · Opp · Same · Opp · Same");
  EXPECT_EQ(_team_pat_desc("J:o,s,o,s,o,s,o,s,o", pj), "Opp · Same · Opp · Same · Opp · Same · Opp · Same …");
  EXPECT_EQ(_team_pat_desc("T:1,2,3,1", pj), "PB·P");
  EXPECT_EQ(_team_pat_desc("X:1", pj), "");
}

// ---------------------------------------------------------------- card texts

TEST(team_cards_texts, HeadStepMethodAndRoomLines) {
  i18n::I18n en{"en"};
  auto money = [](double v, const std::string& cur) { return team_money(v, cur, "en"); };
  const json m{{"user_id", "ann"}, {"status", "joined"}, {"alive", true}, {"state", "run"}, {"pnl", -3.456},
               {"cap", 1000}, {"cur", "krw"}, {"step", 3},
               {"info", {{"lad", {1, 2, 4}}, {"pick", 1}, {"par", true}, {"rec", 1.5}, {"room", "fixed"},
                         {"rn", "Speed Baccarat Alpha Long"}, {"shoe", "move"}, {"room_now", "Table 9"}}}};
  auto h = team_head(m, en, "USD", money);
  EXPECT_EQ(h.status, en.t("team_running"));
  EXPECT_EQ(h.pnl, "-3.46");
  EXPECT_EQ(h.pnl_col, "neg");
  EXPECT_EQ(h.cap, "₩1,000 · KRW");
  EXPECT_EQ(team_head(json{{"status", "invited"}, {"pnl", 5}}, en, "USD", money),
            (TeamHead{"…", "", "green_lt", "text_dim", ""}));
  EXPECT_EQ(team_step_text(m, en), "▶ Step 3");
  EXPECT_EQ(team_step_text(json{{"step", 3}, {"info", {{"lad", json::array()}}}}, en), "");
  EXPECT_EQ(team_recovery_text(m["info"], en), en.t("team_recovery_short", {{"m", "1.5"}}));
  EXPECT_EQ(team_method_text(m["info"], en, [](const json&) { return std::string("Hopper"); }),
            "Hopper · " + en.t("martin") + " · " + en.t("paroli_chk"));
  EXPECT_EQ(team_method_text(json{{"pick", "t:My shape"}, {"mth", "fixed"}}, en, {}), "My shape");
  EXPECT_EQ(team_method_text(json::object(), en, {}), "—");
  EXPECT_EQ(team_room_text(m["info"], false, en),
            en.t("mode_fixed") + " · Speed Baccarat A · " + en.t("shoe_title") + ": " + en.t("shoe_move"));
  EXPECT_EQ(team_room_text(json{{"shoe", "odd"}}, true, en), en.t("shoe_title") + ": " + en.t("shoe_continue"));
  EXPECT_EQ(team_room_now_text(json{{"room_now", ""}, {"x", 1}}), "—");
}

TEST(team_cards_texts, TeamMoneyByCurrencyAndLanguage) {
  EXPECT_EQ(team_money(1000, "USD", "en"), "$1,000.00");
  EXPECT_EQ(team_money(12500, "KRW", "en"), "₩12,500");
  EXPECT_EQ(team_money(12500, "KRW", "ko"), "12,500원");
  EXPECT_EQ(team_money(12.5, "KRW", "ko"), "12.50원");
  EXPECT_EQ(team_money(3, "", "en"), "3.00");
}

TEST(team_cards_texts, EventLinesAfterTheTeamsLastStart) {
  auto line = [](const core::EngineEvent& e) { return e.code + "!"; };
  const json ev = json::array({json::array({"10:00:01", "bet", json::object(), 7}),
                               json::array({"10:00:02", "win", json::object(), 8}),
                               "junk",
                               json::array({"10:00:03", "lose_reset", json::object(), 9})});
  auto all = team_event_lines(json{{"info", {{"ev", ev}}}}, line);
  EXPECT_EQ(all[0], (TeamEvLine{"10:00:01  bet!", "text3"}));
  EXPECT_EQ(all[1], (TeamEvLine{"10:00:02  win!", "green_lt"}));
  EXPECT_EQ(all[2], (TeamEvLine{"10:00:03  lose_reset!", "neg"}));
  // after the team's start at event 8 only the newest stays, at the bottom
  auto after = team_event_lines(json{{"base_evn", 8}, {"info", {{"ev", ev}}}}, line);
  EXPECT_EQ(after[0].text, "");
  EXPECT_EQ(after[1].text, "");
  EXPECT_EQ(after[2].text, "10:00:03  lose_reset!");
  auto none = team_event_lines(json{{"base_evn", 9}, {"info", {{"ev", ev}}}}, line);
  for (auto& l : none) EXPECT_EQ(l.text, "");
}

TEST(team_cards_texts, SeriesStartsAtTheTeamsLastStart) {
  // `base_sern` is the series' length at the team's start: its last point is
  // where the team run began, so the first hand after it is kept.
  struct Case {
    const char* what;
    json base;
    std::vector<double> ser;
    double sern;
    std::vector<double> want;
  } cases[] = {
      {"started with the run: every hand", 1, {0, 5, 2}, 3, {0, 5, 2}},
      {"started after one hand: the second on", 2, {0, 5, 2, -1}, 4, {0, -3, -6}},
      {"no hand since the start", 4, {0, 5, 2, -1}, 4, {}},
      {"a run begun again since: all of it", 9, {0, -4, -1}, 3, {0, -4, -1}},
      {"no base", nullptr, {0, 5, 2}, 3, {0, 5, 2}},
  };
  for (const auto& c : cases) {
    json m = {{"info", {{"ser", c.ser}, {"sern", c.sern}}}};
    if (!c.base.is_null()) m["base_sern"] = c.base;
    EXPECT_EQ(team_rebase(m), c.want) << c.what;
  }
  // Thinned: point 39 of 100 is point 117 of the 300 sent.
  json ser = json::array();
  for (int i = 0; i < 300; ++i) ser.push_back(i * 0.5);
  auto rebased = team_rebase(json{{"base_sern", 40}, {"info", {{"ser", ser}, {"sern", 100}}}});
  ASSERT_EQ(rebased.size(), 183u);
  EXPECT_EQ(rebased.front(), 0);
  EXPECT_EQ(rebased[1], 0.5);
}

// ---------------------------------------------------------------- layout

TEST(team_cards_layout, ColumnsOf240Pixels) {
  struct Case {
    int cards, width, scale_pct, cols;
  };
  for (const Case& c : std::vector<Case>{{2, 500, 100, 2}, {2, 470, 100, 1}, {5, 1000, 100, 4}, {1, 900, 100, 1},
                                         {2, 0, 100, 2}, {2, 500, 150, 1}, {3, 730, 150, 2}}) {
    auto px = [&](double n) { return int(n * c.scale_pct / 100); };
    EXPECT_EQ(team_cols(c.cards, c.width, px), c.cols) << c.cards << " " << c.width << " " << c.scale_pct;
  }
  EXPECT_EQ(team_lad_per(215, 40, px1), 5);
  EXPECT_EQ(team_lad_per(0, 10, px1), 3);  // 215 px, 56 px boxes
  EXPECT_EQ(team_room_now_size([](int s) { return s <= 7; }), 7);
  EXPECT_EQ(team_room_now_size([](int) { return false; }), 6);
  EXPECT_EQ(team_room_matches({"Speed BACcarat", "Lightning", "baccarat 2"}, " bac "),
            (std::vector<std::string>{"Speed BACcarat", "baccarat 2"}));
  EXPECT_TRUE(team_room_matches({"Lightning"}, "bac").empty());
}

// ---------------------------------------------------------------- the mini graph

TEST(team_cards_mini, SplitsAtZeroAndEndsWithAHiddenRing) {
  auto p = team_mini_draw({0, 2, -2}, 200, 26, px1, six);
  std::vector<std::string> fills;
  for (auto& x : p)
    if (x.kind == Prim::poly) fills.push_back(x.fill.to);
  EXPECT_EQ(fills, (std::vector<std::string>{"green_lt", "green_lt", "neg"}));
  auto ring = std::find_if(p.begin(), p.end(), [](auto& x) { return x.tag == "tip_ring"; });
  ASSERT_NE(ring, p.end());
  EXPECT_TRUE(ring->hidden);
  EXPECT_EQ(ring->pen.key, "neg");
  auto value = std::find_if(p.begin(), p.end(), [](auto& x) { return x.tag == "value"; });
  EXPECT_EQ(value->label, "-2.00");
  // fewer than two points: one dashed line
  auto flat = team_mini_draw({5}, 200, 26, px1, six);
  ASSERT_EQ(flat.size(), 1u);
  EXPECT_FALSE(flat[0].dash.empty());
  EXPECT_EQ(team_mini_key({1, 2}), team_mini_key({1, 2}));
  EXPECT_NE(team_mini_key({1, 2}), team_mini_key({1, 3}));
}

// The end value is a run's P&L, often five digits and more: the line, its
// area and the end's ring stay left of it at every scale. A fixed reserve
// drew the line's end under the amount's first digits.
TEST(team_cards_mini, EndValueClearsTheLineWhateverItsLength) {
  const double scales[] = {0.6, 1.0, 1.5};
  const V series[] = {{0, 2, -2}, {0, -1200, 800, -4500}, {0, 9000, -37650.5}, {0, 50000, 123456.78}};
  for (double k : scales)
    for (const V& ser : series) {
      const auto px = [k](double n) { return int(std::lround(n * k)); };
      const double W = 215 * k, H = px(26);
      // Monospaced digits about 0.65 of a 12 px cap size wide.
      const Measure measure = [k](const std::string& t, GFont) { return 7.8 * k * double(t.size()); };
      const TextSize size = [&](const std::string& t, GFont f) { return std::pair{measure(t, f), 12 * k}; };
      const auto prims = team_mini_draw(ser, W, H, px, measure);
      const auto over = painted_overlaps(prims, size);
      EXPECT_TRUE(over.empty()) << k << " × " << ser.back() << ": " << over.front();
      for (const auto& b : text_boxes(prims, size)) EXPECT_GE(b.x0, 0) << k << " × " << ser.back() << ": " << b.text;
    }
}

// ---------------------------------------------------------------- the team graph

struct team_cards_graph_draw : ::testing::Test {
  i18n::I18n en{"en"};
  TeamGraphOut draw(const std::vector<double>& ser, int window = 50, double W = 400, double H = 80) {
    TeamGraphIn in;
    in.ser = &ser;
    in.window = window;
    in.W = W;
    in.H = H;
    in.tr = &en;
    in.signed_money = [](double v) { return std::string(v > 0 ? "+" : v < 0 ? "-" : "") + _team_fmt_amt(std::fabs(v)); };
    in.measure = six;
    in.px = px1;
    return team_graph_draw(in);
  }
  static std::vector<std::string> labels(const TeamGraphOut& o, const std::string& tag) {
    std::vector<std::string> out;
    for (auto& p : o.prims)
      if (p.tag == tag) out.push_back(p.label);
    return out;
  }
  static int count(const TeamGraphOut& o, const std::string& tag) {
    return int(std::count_if(o.prims.begin(), o.prims.end(), [&](auto& p) { return p.tag == tag; }));
  }
};

TEST_F(team_cards_graph_draw, OnePointDrawsPlusMinusOneAndNothingElse) {
  auto o = draw({0});
  EXPECT_EQ(labels(o, "mark"), (std::vector<std::string>{"+1", "0", "-1"}));
  EXPECT_EQ(count(o, "number"), 0);
  EXPECT_EQ(count(o, "high"), 0);
  ASSERT_TRUE(o.end);
  const double gx0 = 2 * 6 + 6;  // the widest mark label, then 6 px
  EXPECT_DOUBLE_EQ(o.end->x, gx0);
  // 0 sits halfway between -1.16 and +1.16, above a caption line and the switch's box
  EXPECT_DOUBLE_EQ(o.end->y, 14 + (80 - (3 + 12 + 4) - 14) / 2.0);
  EXPECT_EQ(o.line.key, "green_lt");
}

TEST_F(team_cards_graph_draw, WindowAndPointNumbers) {
  std::vector<double> ser;
  for (int i = 0; i <= 120; ++i) ser.push_back(i % 7);
  auto recent = draw(ser, 50);
  EXPECT_EQ(recent.offset, 70);
  EXPECT_EQ(labels(recent, "tick"), (std::vector<std::string>{"80", "90", "100", "110", "120"}));
  // the last number would run into the switch: its tick stays, its label goes
  EXPECT_EQ(labels(recent, "number"), (std::vector<std::string>{"80", "90", "100", "110"}));
  EXPECT_EQ(labels(recent, "switch").back(), en.t("pnl_all"));
  auto all = draw(ser, 0, 800);
  EXPECT_EQ(labels(all, "tick"), (std::vector<std::string>{"20", "40", "60", "80", "100", "120"}));
  EXPECT_EQ(labels(all, "switch").back(), en.t("pnl_recent", {{"n", 50}}));
  EXPECT_EQ(all.caption, "0\u00A0min · This session · 120\u00A0hands");
}

TEST_F(team_cards_graph_draw, HighMarkAtTheEarlierMaximumAndRedBelowZero) {
  auto o = draw({0, 5, 2, 5, -1});
  const double gx0 = 2 * 6 + 6, gx1 = 400 - 6 * 2 - 16;
  double flag_x = -1;
  for (auto& p : o.prims)
    if (p.tag == "high" && p.kind == Prim::line) flag_x = p.pts[0].x;
  EXPECT_DOUBLE_EQ(flag_x, gx0 + (gx1 - gx0) * 1 / 4);
  EXPECT_EQ(o.line.key, "neg");
  for (auto& p : o.prims) {
    if (p.tag == "ball" || p.tag == "value") {
      EXPECT_EQ(p.fill.key, "neg") << p.tag;
    }
  }
  // the last piece falls below zero: split at the crossing, its area red
  std::vector<std::string> areas;
  for (auto& p : o.prims)
    if (p.tag == "area") areas.push_back(p.fill.to);
  EXPECT_EQ(areas, (std::vector<std::string>{"green_lt", "green_lt", "green_lt", "green_lt", "neg"}));
  EXPECT_EQ(o.prims.back().tag, "value");
  EXPECT_TRUE(draw({0}, 50, 50).prims.empty());  // narrower than 60 px
}

TEST_F(team_cards_graph_draw, TheValueLabelKeepsOffTheSwitch) {
  // A total at its lowest puts the end at the bottom, beside the switch; a
  // tall caption font (Thai at 150 %) reached into its box.
  const double cap_hs[] = {12, 24};
  for (double cap_h : cap_hs) {
    SCOPED_TRACE(cap_h);
    std::vector<double> ser{0, 3, -4};
    TeamGraphIn in;
    in.ser = &ser;
    in.W = 300;
    in.H = 84;
    in.tr = &en;
    in.signed_money = [](double v) { return std::string(v > 0 ? "+" : v < 0 ? "-" : "") + _team_fmt_amt(std::fabs(v)); };
    in.measure = six;
    in.px = px1;
    in.cap_h = cap_h;
    auto o = team_graph_draw(in);
    ASSERT_TRUE(o.toggle);
    auto value = std::find_if(o.prims.begin(), o.prims.end(), [](auto& p) { return p.tag == "value"; });
    ASSERT_NE(value, o.prims.end());
    EXPECT_LE(value->pts[0].y + cap_h / 2, o.toggle->first.y);
  }
  // While it has room it stays beside the ball.
  auto high = draw({0, -4, 3});
  auto value = std::find_if(high.prims.begin(), high.prims.end(), [](auto& p) { return p.tag == "value"; });
  ASSERT_NE(value, high.prims.end());
  EXPECT_DOUBLE_EQ(value->pts[0].y, high.end->y);
}

// At the height the caption font asks for, no painted text covers another
// or the lines, areas and ball drawn with it, whatever the series' end. The
// fixed 56 px of the smallest scale left no room for a tall script's end
// value above the switch, so it was drawn over the line.
TEST(team_cards_graph, PaintedTextsCoverNothingAtTheHeightTheCaptionAsks) {
  const struct {
    double scale, cap_h;
  } sizes[] = {{0.6, 12}, {0.6, 17}, {1.0, 16}, {1.0, 20}, {1.5, 24}, {1.5, 30}};
  const V series[] = {{0}, {0, 3, -4}, {0, -4, 3}, {0, 2, 5, 9, 4, 12, 30}, {0, -5, -9, -30, -2, -45}};
  const i18n::I18n en("en");
  for (const auto& z : sizes)
    for (const V& ser : series) {
      const auto px = [k = z.scale](double n) { return int(std::lround(n * k)); };
      TeamGraphIn in;
      in.ser = &ser;
      in.W = 250 * z.scale;
      in.H = team_graph_height(px, z.cap_h);
      in.tr = &en;
      in.signed_money = [](double v) { return std::string(v > 0 ? "+" : v < 0 ? "-" : "") + _team_fmt_amt(std::fabs(v)); };
      in.measure = six;
      in.px = px;
      in.cap_h = z.cap_h;
      const TextSize size = [&z](const std::string& t, GFont f) { return std::pair{six(t, f), z.cap_h}; };
      const auto over = painted_overlaps(team_graph_draw(in).prims, size);
      EXPECT_TRUE(over.empty()) << z.scale << " × cap " << z.cap_h << ", " << ser.size() << " points: " << over.front();
    }
  // The old fixed height at 60 % with a tall caption: the check sees the cover.
  const V ser{0, 3, -4};
  TeamGraphIn in;
  in.ser = &ser;
  in.W = 150;
  in.H = 34;
  in.tr = &en;
  in.signed_money = [](double v) { return std::string(v > 0 ? "+" : v < 0 ? "-" : "") + _team_fmt_amt(std::fabs(v)); };
  in.measure = six;
  in.px = [](double n) { return int(std::lround(n * 0.6)); };
  in.cap_h = 17;
  const auto over = painted_overlaps(team_graph_draw(in).prims, [](const std::string& t, GFont f) { return std::pair{six(t, f), 17.0}; });
  EXPECT_FALSE(over.empty());
}

// What the check counts as a cover, on hand-made pictures.
TEST(team_cards_graph, PaintedOverlapsSeesTextsOverTextsAndLines) {
  const TextSize ten = [](const std::string& t, GFont) { return std::pair{10.0 * double(t.size()), 10.0}; };
  const struct {
    const char* what;
    Prims prims;
    bool covered;
  } cases[] = {
      {"a label beside the line's end", {prim_line({0, 20}, {50, 20}, ink("neg")), prim_text({55, 20}, "ab", GFont::cap, ink("neg"), 1, false, "value")}, false},
      {"a label over the line", {prim_line({0, 20}, {50, 20}, ink("neg")), prim_text({50, 20}, "ab", GFont::cap, ink("neg"), -1, false, "value")}, true},
      {"a slanted line through a label", {prim_line({0, 0}, {40, 40}, ink("neg")), prim_text({15, 20}, "ab", GFont::cap, ink("neg"), 1, false, "value")}, true},
      {"two labels apart", {prim_text({0, 10}, "ab", GFont::cap, ink("text3"), 1, false, "mark"), prim_text({0, 20}, "ab", GFont::cap, ink("text3"), 1, false, "mark")}, false},
      {"two labels over each other", {prim_text({0, 10}, "ab", GFont::cap, ink("text3"), 1, false, "mark"), prim_text({5, 14}, "ab", GFont::cap, ink("text3"), 1, false, "mark")}, true},
      {"a switch on its own box", {prim_rect({0, 0}, {30, 14}, ink("border"), ink("card"), "switch"), prim_text({28, 12}, "ab", GFont::cap, ink("acc_tx"), -1, true, "switch")}, false},
      {"an area under a switch's box", {prim_poly({{0, 10}, {40, 10}, {40, 30}, {0, 30}}, ink("neg"), "area"), prim_rect({20, 25}, {60, 40}, ink("border"), ink("card"), "switch"), prim_text({58, 38}, "ab", GFont::cap, ink("acc_tx"), -1, true, "switch")}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(!painted_overlaps(c.prims, ten).empty(), c.covered) << c.what;
}

TEST(team_cards_graph, FeedAddsChangesResetsOnANewTeamAndCuts) {
  TeamSeries s;
  json tm{{"team_id", "t1"}, {"sum_pnl", 0}};
  s.feed(tm, 0);
  EXPECT_EQ(s.series(), V{0});
  tm["sum_pnl"] = 5;
  EXPECT_TRUE(s.feed(tm, 1));
  s.drawn(1);
  EXPECT_FALSE(s.feed(tm, 2));  // the same total adds nothing
  tm["sum_pnl"] = 0;
  s.feed(tm, 3);
  tm["sum_pnl"] = 5;
  s.feed(tm, 4);
  EXPECT_EQ(s.series(), (V{0, 5, 0, 5}));
  s.reset(5);  // a reset keeps the team
  s.feed(tm, 6);
  EXPECT_EQ(s.series(), (V{0, 5}));
  tm["team_id"] = "t2";
  s.feed(tm, 7);
  EXPECT_EQ(s.series(), (V{0, 5}));
  EXPECT_EQ(s.key(), "t2");
  EXPECT_EQ(s.t0(), 7);
  // beyond 3000 points: the base and the last 2000
  TeamSeries big;
  for (int i = 1; i <= 3000; ++i) {
    tm["sum_pnl"] = 100 + i;
    big.feed(tm, 8);
  }
  ASSERT_EQ(big.series().size(), 2001u);
  EXPECT_EQ(big.series().front(), 0);
  EXPECT_EQ(big.series()[1], 1101);
  EXPECT_EQ(big.series().back(), 3100);
}

TEST(team_cards_graph, LivenessAndTheHalfMinuteRedraw) {
  TeamSeries s;
  json tm{{"team_id", "t"}, {"sum_pnl", 0}, {"armed", true}, {"stopped", true}};
  s.feed(tm, 0);
  EXPECT_FALSE(s.live());  // armed but stopped: no pulse
  s.drawn(0);
  EXPECT_FALSE(s.feed(tm, 29));
  EXPECT_TRUE(s.feed(tm, 30));
  s.drawn(30);
  tm["stopped"] = false;
  EXPECT_TRUE(s.feed(tm, 31));  // started again: drawn at once, with its pulse
  EXPECT_TRUE(s.live());
  auto ring = team_pulse_ring({10, 10}, ink("green_lt"), 8, px1);
  ASSERT_TRUE(ring);
  EXPECT_DOUBLE_EQ(ring->r, 3 + 8 * 8 / 16.0);
  EXPECT_EQ(ring->pen, ink_mix("green_lt", "card", 0.5));
  EXPECT_FALSE(team_pulse_ring({10, 10}, ink("green_lt"), 16, px1));
}

}  // namespace
}  // namespace brisquel::view
