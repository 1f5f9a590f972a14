// Team mode's rules without widgets: views and widths over team states, the
// cache key, the window's growth and shrinking on a geometry model, money
// texts, the leader's rules record, assignments applied to a settings
// document, the own summary's caps and filters, the bar's arithmetic, and
// the stop, resume and error texts.

#include <gtest/gtest.h>

#include "app/view/team_view.h"

using namespace brisquel;
using json = nlohmann::json;
using Doc = nlohmann::ordered_json;

namespace {

// Scale of 100 %: design units pass through truncated to whole pixels, so the widths expected
// below can be read straight as design numbers.
const view::PxFn px100 = [](double n) { return int(n); };

// Only a status of "joined" counts toward the panel's width. The `leader` flag here marks the
// member's own entry and is separate from the flag `team_of` puts on the state.
json member(const std::string& id, const std::string& status, bool leader = false) {
  return {{"user_id", id}, {"status", status}, {"leader", leader}};
}

// `leader` at this level says whether the viewer leads the team, which is what `team_leads` reads.
// It defaults to true, so the states built below are seen from the leader's side.
json team_of(std::vector<json> members, bool leader = true) {
  return {{"name", "alpha"}, {"leader", leader}, {"members", members}};
}

// `vals` defaults to an empty object rather than null, so an event made without values still
// carries a JSON object.
core::EngineEvent ev(const std::string& t, const std::string& code, json vals = json::object()) {
  core::EngineEvent e;
  e.t = t;
  e.code = code;
  e.vals = std::move(vals);
  return e;
}

}  // namespace

TEST(team_panel_view, view_key_and_design_width) {
  const json three = team_of({member("L", "joined", true), member("a", "joined"), member("b", "joined"),
                              member("c", "joined")});
  const json two = team_of({member("L", "joined", true), member("a", "joined"), member("b", "joined"),
                            member("c", "invited")});
  struct Case {
    const char* what;
    // An empty optional becomes a null pointer in the loop, which keeps "no state" apart from a
    // state that is present but unusable. The garbage case gives "none" although `loaded` is
    // false, so the flag matters just for the null pointer.
    std::optional<json> state;  // nothing: no state at all
    bool loaded;
    bool collapsed;
    std::string key;
    int width;
  } cases[] = {
      {"not read yet", std::nullopt, false, true, "wait:c", 300},
      {"read, no team", std::nullopt, true, false, "none:o", 300},
      {"unreadable state counts as no team", json("garbage"), false, true, "none:c", 300},
      {"invitation", json{{"invited", true}, {"leader", "kim"}, {"team_name", "x"}}, true, true, "invited:c", 300},
      {"three joined besides the leader", three, true, false, "team:o", 540},
      {"an invited member does not count", two, true, false, "team:o", 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const json* p = c.state ? &*c.state : nullptr;
    // The key is the kind of view, then "c" for collapsed or "o" for open. An invitation wins over
    // the rest of the state.
    EXPECT_EQ(view::team_key(p, c.loaded, c.collapsed), c.key);
    EXPECT_EQ(view::team_panel_w(p), c.width);
  }
  EXPECT_TRUE(view::team_leads(&three));
  const json inv{{"invited", true}, {"leader", true}};
  EXPECT_FALSE(view::team_leads(&inv));  // while invited, `leader` names the inviter
  // Width and language are part of the key, so a change in either yields a different key even when
  // the kind of view stays the same.
  EXPECT_EQ(view::team_cache_key("team:o", true, "en", 540), "team:o|true|en|540");
}

TEST(team_panel_view, opening_grows_left_and_collapsing_takes_back_what_was_added) {
  // 100 %: opening at 540 grows by px(548) - px(84) = 464; the left edge
  // from 100 is held at the screen's edge, so the right edge moves 364.
  view::TeamFrame f;
  // The design width gains 8 for the open panel and loses the 84 of the collapsed one. The screen
  // has 1920 - 10 - 800 = 1110 px to spare, so the 464 is not cut here.
  auto l = view::team_layout_check(f, false, 540, 800, 1920, px100);
  ASSERT_TRUE(l.changed);
  EXPECT_EQ(l.d, 464);
  // A full move would put the left edge at 100 - 464 = -364. It stops at 0, so `moved` is 100,
  // while the width still grows by the whole 464 and the rest comes out on the right.
  auto [w, x, moved] = view::team_place(800, 100, l.d, 300, 0, 1920, 0, std::nullopt);
  EXPECT_EQ(w, 1264);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(moved, 100);
  EXPECT_EQ(x + w - (100 + 800), 364);
  // Closing gives back only what the edge really moved: the window is where it was.
  auto back = view::team_place(w, x, -l.d, 300, 0, 1920, moved, moved);
  // Both `w` and `x` must return. Moving the left edge back by the full 464 instead of the
  // recorded 100 would leave the window at 464.
  EXPECT_EQ(back.w, 800);
  EXPECT_EQ(back.x, 100);
  EXPECT_TRUE(f._team_wide);
  // Nothing changes while the state holds.
  EXPECT_FALSE(view::team_layout_check(f, false, 540, 1264, 1920, px100).changed);

  // A second monitor left of the primary: the edge is held at that screen's left, not 0.
  auto [w2, x2, m2] = view::team_place(800, -1800, 464, 300, -1920, 0, 0, std::nullopt);
  // The left edge would land at -1800 - 464 = -2264 and is held at -1920, a move of 120. The width
  // is the same as on the primary screen, since holding the edge does not reduce the growth.
  EXPECT_EQ(w2, 1264);
  EXPECT_EQ(x2, -1920);
  EXPECT_EQ(m2, 120);

  // Little room: the window takes only what the screen has (less the
  // frame's px(10)), never more; collapsing returns exactly that.
  view::TeamFrame g;
  // The design asks for 464, but 1920 - 10 - 1720 leaves 190, and that smaller number is what the
  // frame has to remember for the collapse.
  auto open = view::team_layout_check(g, false, 540, 1720, 1920, px100);
  EXPECT_EQ(open.d, 190);
  auto close = view::team_layout_check(g, true, 540, 1910, 1920, px100);
  EXPECT_EQ(close.d, -190);
  // Fatal, because the next line dereferences the optional.
  ASSERT_TRUE(close.min_size);
  EXPECT_EQ(*close.min_size, std::make_pair(460, 520));
  EXPECT_FALSE(g._team_wide);
}

// The frame keeps a running total of the pixels really added in `_team_applied_d`. Opening,
// growing and shrinking adjust it, and collapsing gives it back, so a growth cut short by the
// screen cannot be paid back in full and leave the window narrower than before it opened.
TEST(team_panel_view, a_member_joining_and_leaving_never_drives_the_width_below_what_was_opened) {
  struct Case {
    const char* what;
    // `cur_w` need not be the width left by the opening step: the user may have resized the window
    // in between, and the check works from the width it is handed.
    int cur_w, screen_w;  // window width when the third member joins; screen width
    int grow, applied_after_grow;
  } cases[] = {
      {"room for the whole growth", 800, 1920, 240, 224 + 240},
      {"only 50 px of room", 1000, 1060, 50, 224 + 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    view::TeamFrame f;
    f._team_main_w = 500;
    EXPECT_EQ(view::team_layout_check(f, false, 300, 700, 1920, px100).d, 224);  // 308 - 84
    // A key has to be present beforehand, or the later check that growth clears it would pass
    // without proving anything.
    f._team_panel_key = "k";
    // Going from 300 to 540 asks for 240. With a 1060 px screen and a 1000 px window, 1060 - 10 -
    // 1000 leaves 50, so the total becomes 224 + 50 = 274.
    auto grow = view::team_layout_check(f, false, 540, c.cur_w, c.screen_w, px100);
    EXPECT_EQ(grow.d, c.grow);
    EXPECT_EQ(*f._team_applied_d, c.applied_after_grow);
    EXPECT_FALSE(f._team_panel_key);  // rebuilt at the new width
    // In the tight case, taking back the design difference of 240 would leave 274 - 240 = 34 of
    // the opening's 224. Taking back 50 restores the 224 exactly.
    auto shrink = view::team_layout_check(f, false, 300, c.cur_w + grow.d, c.screen_w, px100);
    EXPECT_EQ(shrink.d, -c.grow);  // only what the growth really added
    EXPECT_EQ(*f._team_applied_d, 224);
    // The window width passed is 0, yet the result is still -224: the amount to give back comes
    // from the frame's total, not from the current width.
    auto close = view::team_layout_check(f, true, 300, 0, c.screen_w, px100);
    EXPECT_EQ(close.d, -224);
  }
  // A shrink without a matching growth never leaves a negative widening.
  view::TeamFrame h;
  // This frame opens directly at the wide size and gets 190 of the 464, so no separate growth step
  // precedes the shrink.
  view::team_layout_check(h, false, 540, 1720, 1920, px100);
  EXPECT_EQ(*h._team_applied_d, 190);
  // The design difference is 240, more than was ever added. The shrink stops at 190 so that the
  // total ends at 0 rather than -50, which a later collapse would turn into a widening.
  auto s = view::team_layout_check(h, false, 300, 1910, 1920, px100);
  EXPECT_EQ(s.d, -190);
  EXPECT_EQ(*h._team_applied_d, 0);
  EXPECT_LE(view::team_layout_check(h, true, 300, 1720, 1920, px100).d, 0);  // collapsing never widens
}

TEST(team_panel_view, narrow_threshold) {
  EXPECT_FALSE(view::team_narrow_at(510, px100));
  EXPECT_TRUE(view::team_narrow_at(490, px100));
  EXPECT_TRUE(view::team_narrow_at(300, px100));
  // At 150 % the threshold scales with the display: 740 px is about 493 design units and counts as
  // narrow, although 510 px at 100 % does not.
  const view::PxFn px150 = [](double n) { return int(n * 1.5); };
  EXPECT_TRUE(view::team_narrow_at(740, px150));
}

TEST(team_panel_view, money_and_percent_texts) {
  struct Case {
    double v;
    const char* cur;
    const char* lang;
    std::string want;
  } cases[] = {
      {12.5, "USD", "en", "$12.50"},
      {1000, "usd", "en", "$1,000.00"},
      {12500, "KRW", "en", "₩12,500"},
      {1000000, "KRW", "ko", "1,000,000원"},
      {12.5, "KRW", "en", "₩12.50"},  // not whole: two decimals
      {7, "", "en", "7.00"},          // no code, no affixes
  };
  // The currency code is matched without regard to case. For KRW the language decides the affix, a
  // leading ₩ in English and a trailing 원 in Korean, and whole amounts drop their decimals.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(view::team_money(c.v, c.cur, c.lang), c.want);
  }
  // A value that is not a number comes back as its own text, with no currency sign added.
  EXPECT_EQ(view::team_money(json("n/a"), "USD", "en"), "n/a");
  // The signed form puts the sign before the currency mark and writes a plus for gains.
  EXPECT_EQ(view::team_usd_num(-12.5, "USD", "en"), "-$12.50");
  EXPECT_EQ(view::team_usd_num(3, "USD", "en"), "+$3.00");
  // Percentages are rounded to the requested digits, not cut: -3.456 gives -3.46 or -3.5. Zero
  // takes the plus sign.
  EXPECT_EQ(view::team_pct(-3.456, 2), "-3.46%");
  EXPECT_EQ(view::team_pct(-3.456, 1), "-3.5%");
  EXPECT_EQ(view::team_pct(0, 2), "+0.00%");
}

TEST(team_panel_view, rules_record_and_off_caption) {
  struct Case {
    const char* tp;
    bool off_shown;
    // Empty means the key must be missing from the record, which differs from sending 0. An empty
    // field and "0" both show the off caption, but only "0" is sent, as 0.0; "abc" shows no
    // caption and sends nothing.
    std::optional<double> sent;
  } cases[] = {
      {"5", false, 5.0}, {"", true, std::nullopt}, {"abc", false, std::nullopt}, {"0", true, 0.0}, {" 2.5 ", false, 2.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tp);
    view::RulesInput in;
    in.tp = c.tp;
    in.sl = "10";
    in.dead_sec = 90;
    const json r = view::team_rules(in);
    EXPECT_EQ(view::team_off_shown(c.tp), c.off_shown);
    if (c.sent) {
      EXPECT_EQ(r.at("tp_pct").get<double>(), *c.sent);
    } else {
      EXPECT_FALSE(r.contains("tp_pct"));
    }
    EXPECT_EQ(r.at("sl_pct").get<double>(), 10.0);
    EXPECT_EQ(r.at("dead_sec").get<double>(), 90.0);  // sent back unchanged
    // The input never sets `on_dead`, so this is its default.
    EXPECT_EQ(r.at("on_dead"), "stop");
  }
  const json tm{{"tp_pct", 5.0}, {"sl_pct", 2.5}, {"resume_max", 0}, {"on_dead", "drop"}};
  // The way back, from a team state to the form's texts. Whole numbers lose their decimals, a
  // missing `dead_sec` becomes 60, and a `resume_max` of 0 is raised to 1.
  const auto in = view::rules_input_of(&tm);
  EXPECT_EQ(in.tp, "5");
  EXPECT_EQ(in.sl, "2.5");
  EXPECT_EQ(in.dead_sec, 60);
  EXPECT_EQ(in.resume_max, "1");
  EXPECT_EQ(in.resume_min, "0");
  EXPECT_EQ(in.on_dead, "drop");
}

TEST(team_panel_view, assignments_change_only_what_they_name) {
  i18n::I18n tr{"en"};
  // Each block works on its own copy. Just the first pattern is on, and the method, base and room
  // mode hold values that an unwanted write would visibly change.
  const Doc base_doc = {
      {"patterns", Doc::array({{{"type", "shape"}, {"on", true}, {"seq", {1, 2}}, {"bet", 1}},
                               {{"type", "vesk"}, {"pick", 1}, {"on", false}},
                               {{"type", "pj"}, {"on", false}, {"seq", {"o"}}}})},
      {"bet_tables", Doc::array({{{"name", "a"}, {"method", "fixed"}, {"raw", {1, 2}}, {"base", 1}},
                                 {{"name", "b"}, {"method", "fixed"}, {"raw", {5, 10, 20}}, {"base", 5}}})},
      {"bet_base", 3},
      {"bet_method", "martin"},
      {"room_mode", "auto"}};
  // Reads the on flags in document order, with a missing flag counted as off, so one comparison
  // shows both what was switched on and what was switched off.
  auto ons = [](const Doc& d) {
    std::vector<bool> out;
    for (const auto& e : d["patterns"]) out.push_back(e.value("on", false));
    return out;
  };
  {
    SCOPED_TRACE("pat with pick: only the third method, the pick ignored");
    Doc d = base_doc;
    view::BetFields f;
    // `pat` counts from 0, so 2 names the third entry. Had the pick been applied too, a fourth
    // entry would have appeared, which the size check rules out.
    view::team_apply_assign(d, f, tr, {{"pat", 2}, {"pick", 5}});
    EXPECT_EQ(ons(d), (std::vector<bool>{false, false, true}));
    EXPECT_EQ(d["patterns"].size(), 3u);
  }
  {
    SCOPED_TRACE("pick alone: a new vesk entry, everything else off");
    Doc d = base_doc;
    view::BetFields f;
    // The existing vesk entry holds pick 1, not 3. It is left as it is and a new entry is
    // appended, so the member's own setup survives.
    view::team_apply_assign(d, f, tr, {{"pick", 3}});
    ASSERT_EQ(d["patterns"].size(), 4u);
    EXPECT_EQ(ons(d), (std::vector<bool>{false, false, false, true}));
    EXPECT_EQ(d["patterns"][3]["pick"], 3);
    EXPECT_EQ(d["patterns"][3]["mode"], "wait");
    EXPECT_EQ(d["bet_mode"], "always");
  }
  {
    SCOPED_TRACE("tbl with a ladder: the table wins");
    Doc d = base_doc;
    view::BetFields f;
    view::team_apply_assign(d, f, tr, {{"tbl", 1}, {"ladder", {7, 8}}});
    // The chosen table is recorded in the document and in the bet fields, and the two must agree.
    // The amounts come from that table's `raw` list, not from the ladder 7, 8.
    EXPECT_EQ(d["active_bet"], 1);
    EXPECT_EQ(f.active_bet, 1);
    EXPECT_EQ(d["fixed_amounts"], Doc::array({5, 10, 20}));
  }
  {
    SCOPED_TRACE("ladder [0, -5] with base 10: nothing changes");
    Doc d = base_doc;
    view::BetFields f;
    // Set to match the document, so a change to either copy of the base would show.
    f.bet_base = 3;
    // No step of the ladder is positive, and the base sent along with it is dropped as well
    // instead of being applied alone.
    view::team_apply_assign(d, f, tr, {{"ladder", {0, -5}}, {"base", 10}});
    EXPECT_EQ(d["bet_base"], 3);
    EXPECT_EQ(f.bet_base, 3);
    EXPECT_FALSE(d.contains("fixed_amounts"));
  }
  {
    SCOPED_TRACE("a ladder with a step of 0: refused whole, nothing changes");
    Doc d = base_doc;
    view::BetFields f;
    // The room is valid by itself but is not applied either: one bad step refuses the whole
    // assignment before anything is written.
    view::team_apply_assign(d, f, tr, {{"ladder", {2, 0, 4}}, {"room", "Speed 3"}});
    EXPECT_EQ(d["bet_method"], "martin");
    EXPECT_FALSE(d.contains("fixed_amounts"));
    EXPECT_FALSE(d.contains("sel_room"));
  }
  {
    SCOPED_TRACE("a ladder: fixed amounts, base from the first");
    Doc d = base_doc;
    view::BetFields f;
    // The ladder's length becomes `martin_steps`, its first step the base, and `active_bet` goes
    // to -1 because no stored table is in use any more.
    view::team_apply_assign(d, f, tr, {{"ladder", {2, 4}}});
    EXPECT_EQ(d["bet_method"], "fixed");
    EXPECT_EQ(d["fixed_amounts"], Doc::array({2.0, 4.0}));
    EXPECT_EQ(d["martin_steps"], 2);
    EXPECT_EQ(d["bet_base"], 2.0);
    EXPECT_EQ(d["active_bet"], -1);
  }
  struct RoomCase {
    json a;
    const char* mode;
    // An empty string stands for a document without `sel_room`. Naming a room implies the fixed
    // mode, even when the same assignment says "auto", and an unknown mode leaves the old one.
    const char* room;
  } rooms[] = {
      {{{"room_mode", "fixed"}}, "fixed", ""},
      {{{"room_mode", "sideways"}}, "auto", ""},
      {{{"room", "Speed 3"}}, "fixed", "Speed 3"},
      {{{"room_mode", "auto"}, {"room", "Speed 3"}}, "fixed", "Speed 3"},
      {{{"pat", 9}, {"tbl", "x"}}, "auto", ""},  // bad indices change nothing
  };
  for (const auto& c : rooms) {
    SCOPED_TRACE(c.a.dump());
    Doc d = base_doc;
    view::BetFields f;
    view::team_apply_assign(d, f, tr, c.a);
    EXPECT_EQ(d["room_mode"], c.mode);
    EXPECT_EQ(d.value("sel_room", ""), c.room);
    EXPECT_EQ(ons(d), (std::vector<bool>{true, false, false}));
  }
}

TEST(team_panel_view, own_summary_caps_and_filters) {
  // Nearly every entry is too long, malformed or missing a part, so the summary has to cut or drop
  // pieces without losing the rest.
  Doc s = {{"bet_method", ""},
           {"patterns", Doc::array({{{"type", "shape"}, {"on", true}, {"seq", {1, 1}}, {"bet", 2}, {"name", "mine"}},
                                    {{"type", "vesk"}, {"pick", 4}, {"on", true}}})},
           {"bet_tables", Doc::array({{{"amounts", {1, 2, "x"}}},  // junk: left out alone
                                      {{"raw", {0, 3}}, {"paroli_on", true}, {"tie_on", true}, {"tie", {1}}},
                                      {{"amounts", Doc::array()}}})},
           {"room_mode", "fixed"},
           {"sel_room", std::string(40, 'r')},
           {"recovery_on", true},
           {"tp_on", true},
           {"tp_pct", "junk"}};
  view::MyInfoSources src;
  // The sources hold a pointer to the settings, so `s` has to outlive the call that builds the
  // summary.
  src.settings = &s;
  src.planned = [] { return std::vector<double>(25, 1.005); };
  src.picks = [] {
    return std::vector<json>{{{"no", 1}, {"name_en", std::string(30, 'e')}, {"name_ko", "가"}}, {{"no", "bad"}}};
  };
  src.rooms = [] { return std::vector<std::string>(130, std::string(60, 'n')); };
  src.events = [] {
    return std::vector<core::EngineEvent>{ev("10:00:00", "win", {{"side", "Banker"}, {"why", "한글"}, {"amt", 5}})};
  };
  // The return type is spelled out because a lambda that only throws would otherwise be deduced as
  // returning void.
  src.event_total = []() -> std::int64_t { throw std::runtime_error("status unreadable"); };
  src.room_now = [] { return std::string(50, 'q'); };
  src.series = [] { return std::vector<double>{0, 1}; };
  src.currency = []() -> std::string { throw std::runtime_error("no engine"); };
  const json info = view::team_my_info(src);
  // The ladder is cut to 20 steps, while `ladn` keeps the real length of 25 so the reader can tell
  // that it was cut.
  EXPECT_EQ(info["lad"].size(), 20u);  // every step a member takes, and how long the ladder is
  EXPECT_EQ(info["ladn"], 25);
  // An empty method text falls back to "martin".
  EXPECT_EQ(info["mth"], "martin");
  EXPECT_EQ(info["pick"], 4);  // vesk entries first
  ASSERT_EQ(info["tbls"].size(), 1u);
  // `i` is the table's place in the settings, not in the filtered list: the junk table before it
  // still counts, so the index stays usable as a `tbl` assignment.
  EXPECT_EQ(info["tbls"][0]["i"], 1);
  // The step of 0 is dropped from `raw` [0, 3].
  EXPECT_EQ(info["tbls"][0]["a"], json::array({3.0}));
  EXPECT_EQ(info["tbls"][0]["p"], 1);
  EXPECT_EQ(info["tbls"][0]["t"], json::array({1.0}));
  // The entry whose number is "bad" is left out, and the long English name of the other is cut to
  // 24 characters.
  ASSERT_EQ(info["pk"].size(), 1u);
  EXPECT_EQ(info["pk"][0][1].get<std::string>().size(), 24u);
  // In the sequence 1 is written as P and 2 as B, so [1, 1] with bet 2 reads PP→B.
  EXPECT_EQ(info["pats"][0][5], "S:PP→B");
  EXPECT_EQ(info["rooms"].size(), 120u);
  EXPECT_EQ(info["rooms"][0].get<std::string>().size(), 50u);
  EXPECT_EQ(info["ev"][0][2], json({{"amt", 5}, {"side", "Banker"}}));  // Hangul left out
  EXPECT_EQ(info["evn"], 1);  // the failing total falls back to the events held
  EXPECT_EQ(info["room_now"].get<std::string>().size(), 40u);
  EXPECT_EQ(info["rn"].get<std::string>().size(), 30u);
  // Recovery is on without an amount, which gives 2. A target that is on but unreadable gives 0
  // instead of failing the summary.
  EXPECT_EQ(info["rec"], 2.0);
  EXPECT_EQ(info["tp"], 0.0);
  EXPECT_EQ(info["sl"], 0);
  EXPECT_EQ(info["cur"], "");  // a failing source leaves only its key empty
  EXPECT_EQ(info["shoe"], "continue");
}

// The summary's points are the member's team count when its program keeps
// one (and say so), else the run's, as an older program sent them.
TEST(team_panel_view, own_summary_points_count_from_the_teams_start) {
  const config::Settings s = config::Settings::object();
  struct Case {
    const char* what;
    // Three outcomes are kept apart: no function at all, a function that reports no count, and a
    // count, possibly one with nothing played yet.
    std::function<std::optional<std::vector<double>>()> team_series;
    json ser;
    bool since_start;
  } cases[] = {
      {"a team count", [] { return std::vector<double>{0, -150, -180}; }, json::array({0.0, -150.0, -180.0}), true},
      {"a new count, no hand yet", [] { return std::vector<double>{0}; }, json::array(), true},
      {"no count kept", [] { return std::nullopt; }, json::array({0.0, -30.0}), false},
      {"an older window", nullptr, json::array({0.0, -30.0}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    view::MyInfoSources src;
    src.settings = &s;
    // Deliberately different from the team's points, so the result shows which source was used.
    src.series = [] { return std::vector<double>{0, -30}; };
    src.team_series = c.team_series;
    const json info = view::team_my_info(src);
    // A count holding just its starting 0 gives an empty list, and must not fall back to the run's
    // points, which would show a loss from before the team began.
    EXPECT_EQ(info["ser"], c.ser);
    EXPECT_EQ(info.contains("st"), c.since_start);
  }
}

TEST(team_panel_view, pnl_points_thinned_keeping_both_ends) {
  std::vector<double> pts(1000);
  // The extra 0.004 disappears when rounding to two decimals, so the ends come out as exactly 0
  // and 999 and prove both the rounding and that the first and last points are kept.
  for (int i = 0; i < 1000; ++i) pts[std::size_t(i)] = i + 0.004;
  const json out = view::team_ser_out(pts);
  ASSERT_EQ(out.size(), 300u);
  EXPECT_EQ(out.front(), 0.0);
  EXPECT_EQ(out.back(), 999.0);
  // A single point makes no line, so nothing is sent.
  EXPECT_TRUE(view::team_ser_out({5}).empty());
  EXPECT_EQ(view::team_ser_out({1.234, 2}), json::array({1.23, 2.0}));
}

TEST(team_panel_view, event_rows_newest_bet_and_results_by_event_number) {
  struct Case {
    const char* what;
    std::vector<core::EngineEvent> events;
    // Events counted since the start, which can exceed those still held. An event's number is
    // total minus held plus its position: with 105 and five held, the third is 105 - 5 + 2 = 102.
    std::int64_t total;
    std::vector<std::string> codes;
    std::vector<std::int64_t> numbers;
  } cases[] = {
      {"result, result, bet",
       {ev("10:00:01", "win"), ev("10:00:02", "lose"), ev("10:00:03", "bet")},
       3,
       {"win", "lose", "bet"},
       {0, 1, 2}},
      {"no bet: the three newest results",
       {ev("10:00:01", "win"), ev("10:00:02", "enter"), ev("10:00:03", "lose"), ev("10:00:04", "win"),
        ev("10:00:05", "tie_win")},
       105,
       {"lose", "win", "tie_win"},
       {102, 103, 104}},
      {"across midnight the order follows the numbers",
       {ev("23:59:58", "win"), ev("23:59:59", "bet"), ev("00:00:01", "lose"), ev("00:00:02", "bet")},
       40,
       {"win", "lose", "bet"},
       {36, 38, 39}},
      {"a cut stake: the word that it was cut stands for its bet",
       {ev("10:00:01", "win"), ev("10:00:02", "lose"), ev("10:00:03", "bet"), ev("10:00:03", "bet_cut")},
       4,
       {"win", "lose", "bet_cut"},
       {0, 1, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Two newest results join the newest bet, or three results when there is no bet. Sorting by
    // clock time would put 00:00:01 before 23:59:58; the numbers keep the true order.
    const json rows = view::team_ev_rows(c.events, c.total);
    ASSERT_EQ(rows.size(), c.codes.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i][1], c.codes[i]);
      EXPECT_EQ(rows[i][3], c.numbers[i]);
    }
  }
}

TEST(team_panel_view, bar_zero_line_target_and_easing) {
  // inner = 204 - 4 = 200: tp 2 and sl 20 put the zero line far right.
  EXPECT_EQ(view::team_bar_zero(204, 2, 20, px100), 2 + int(200 * 20 / 22.0));
  // With either side off or invalid there is no ratio to divide by, so the line sits in the
  // middle: 2 + 200 / 2 = 102.
  EXPECT_EQ(view::team_bar_zero(204, 0, 20, px100), 102);
  EXPECT_EQ(view::team_bar_zero(204, -1, -1, px100), 102);
  // The fill is the share of its own side's limit, 1 of 2 here, and is clamped to 1 in size, so
  // -40 against 20 gives -1 rather than -2.
  EXPECT_EQ(view::team_bar_target(1, 2, 20), 0.5);
  EXPECT_EQ(view::team_bar_target(-40, 2, 20), -1.0);
  EXPECT_EQ(view::team_bar_target(3, 0, 20), 0.0);  // an off side never fills
  // Without a previous value there is nothing to ease from, so the bar starts at its target.
  EXPECT_EQ(view::team_bar_ease(std::nullopt, 0.5), 0.5);
  EXPECT_EQ(view::team_bar_ease(0.2, -0.4), -0.4);  // a sign change jumps
  // Each step covers a quarter of the remaining gap: 0.4 / 4 = 0.1.
  EXPECT_DOUBLE_EQ(view::team_bar_ease(0.0, 0.4), 0.1);
  EXPECT_EQ(view::team_bar_ease(0.398, 0.4), 0.4);  // snaps when close
}

TEST(team_panel_view, resume_pill_and_stop_message) {
  i18n::I18n tr{"en"};
  struct Case {
    json tm;
    std::string text;
    bool none;
  } cases[] = {
      {{{"resume_on", true}, {"resume_max", 20}, {"resume_n", 1}}, "19/20", false},
      {{{"resume_on", true}, {"resume_max", 20}, {"resume_n", 25}}, "0/20", true},
      {{{"resume_on", true}, {"resume_max", 0}}, "1/1", false},
      {{{"resume_on", false}, {"resume_max", 5}}, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tm.dump());
    // Resumes left are the maximum minus those used, held at 0, so 25 used of 20 reads 0/20. A
    // maximum of 0 counts as 1, as in the rules form.
    EXPECT_EQ(view::team_res_left_text(&c.tm), c.text);
    // True only when resuming is on and used up. With resuming off it is false and the text is
    // empty.
    EXPECT_EQ(view::team_res_left_none(&c.tm), c.none);
  }
  const json tp{{"stop_why", "tp"}};
  // Remaining seconds are cut to whole ones and shown as minutes and seconds: 192.4 gives 3:12. A
  // time already past shows 0:00.
  EXPECT_EQ(view::team_stop_msg(&tp, tr, 192.4), "■ " + tr.t("team_stopped_tp") + "   ↻ 3:12");
  EXPECT_EQ(view::team_stop_msg(&tp, tr, -5), "■ " + tr.t("team_stopped_tp") + "   ↻ 0:00");
  const json odd{{"stop_why", "weird"}};
  // A reason with no translation is shown as its raw word, and without a remaining time the
  // countdown is left off.
  EXPECT_EQ(view::team_stop_msg(&odd, tr, std::nullopt), "■ weird");
}

TEST(team_panel_view, error_and_message_texts) {
  i18n::I18n tr{"en"};
  // Known reasons are translated, unknown ones are shown as they came, and a reply with no reason
  // at all is treated as being offline.
  EXPECT_EQ(view::team_err({{"ok", false}, {"reason", "self"}}, tr), tr.t("team_err_self"));
  EXPECT_EQ(view::team_err({{"ok", false}, {"reason", "http_502"}}, tr), "http_502");
  EXPECT_EQ(view::team_err({{"ok", false}}, tr), tr.t("team_err_offline"));
  // The reason is itself translated before it is put into the sentence; the next case shows an
  // unknown word going in unchanged.
  EXPECT_EQ(view::team_msg_text(view::TeamMsg{std::nullopt, "ev_team_stop", "member"}, tr),
            tr.t("ev_team_stop", {{"why", tr.t("team_stopped_member")}}));
  EXPECT_EQ(view::team_msg_text(view::TeamMsg{std::nullopt, "ev_team_stop", "odd"}, tr),
            tr.t("ev_team_stop", {{"why", "odd"}}));
  EXPECT_EQ(view::team_msg_text(view::TeamMsg{std::nullopt, "ev_team_start", std::nullopt}, tr), tr.t("ev_team_start"));
  // Ready-made text is used as it is, with no translation key needed.
  EXPECT_EQ(view::team_msg_text(view::TeamMsg{std::string("plain"), "", std::nullopt}, tr), "plain");
  EXPECT_EQ(view::team_msg_text(std::nullopt, tr), "");
}
