/*
 * Drives the methods model and the road layout helpers through their public calls and compares
 * results with small tables. A test builds a rig around one settings document, calls the model,
 * then reads settings["patterns"], settings["bet_mode"] or the save counter to see what was
 * written. Rules of the service picks live outside the rig, in a registry set through cfgmap, so a
 * test that needs them fills the registry as well as the rig's picks, and it has to be emptied
 * again afterwards. The road tests at the end use plain functions and share no state.
 */
#include <gtest/gtest.h>

#include "app/view/methods.h"
#include "app/view/roads.h"
#include "core/cfgmap.h"

using namespace brisquel;
using view::Json;
using view::Methods;
using json = nlohmann::json;

namespace {

// One settings document, the service picks, a language and a counting save.
struct MethodsRig {
  // m is built from the addresses of settings and tr and from lambdas that capture this, so it is
  // declared after everything it refers to. For the same reason a copied rig would still point
  // into the first one.
  config::Settings settings = config::Settings::object();
  // Read through the lambda at call time, so a test may replace the picks after the rig is built.
  std::vector<json> picks;
  i18n::I18n tr{"en"};
  int saves = 0;
  Methods m{{&settings, &tr, [this] { return picks; }, [this] { ++saves; }}};

  // The body runs after m has been constructed, so these tests rely on Methods looking up the list
  // when called and not in its constructor.
  explicit MethodsRig(Json patterns = Json::array()) { settings["patterns"] = std::move(patterns); }
  const Json& list() { return settings["patterns"]; }
};

Json shape(bool on, const char* mode = "wait") { return Json{{"type", "shape"}, {"on", on}, {"seq", {1, 2}}, {"bet", 1}, {"mode", mode}}; }
Json typed(const char* type, bool on) { return Json{{"type", type}, {"on", on}}; }
// pick refers to the "no" of a service pick; the entry carries no rule of its own.
Json vesk(std::int64_t no, bool on) { return Json{{"type", "vesk"}, {"pick", no}, {"on", on}}; }

// Service picks 1 (a shape hunter) and 2 (an in-room rule); the registry holds both rules.
std::vector<json> shape_picks() {
  std::vector<json> p{json{{"no", 1}, {"name_en", "Hunter"}, {"rule", {{"kind", "shape"}, {"shapes", json::array()}}}},
                      json{{"no", 2}, {"name_en", "Stayer"}, {"rule", {{"kind", "flip"}}}}};
  // The registry and the returned list are separate inputs: the first supplies rules, the second
  // the names and numbers. The parentheses matter, as braces around p could wrap the list in
  // another array.
  cfgmap::set_pick_rules(json(p));
  return p;
}

class MethodsModel : public ::testing::Test {
 protected:
  // The registry outlives the rig, so rules left here would reach the next test.
  void TearDown() override { cfgmap::set_pick_rules(json::array()); }
};


// A ticked waiting shape alone gives "hunt", and together with a pj or AI entry "mixed". A ticked
// seat or follow shape forces "always" and leaves waiting shapes unused though still ticked. A
// pick counts as a waiting shape only while its registry rule has kind "shape".
TEST_F(MethodsModel, BetModeAndUseFollowWhatIsTicked) {
  struct Case {
    const char* what;
    Json list;
    bool shape_picks;                // the service's picks (1 hunts shapes) instead of the built-in ones
    const char* mode;
    std::vector<bool> used;          // _pat_used per entry
  } cases[] = {
      {"nothing", Json::array(), false, "always", {}},
      {"nothing ticked", Json::array({shape(false)}), false, "always", {false}},
      {"pj alone", Json::array({typed("pj", true)}), false, "always", {true}},
      {"ai alone", Json::array({typed("ai", true)}), false, "always", {true}},
      {"one waiting shape", Json::array({shape(true)}), false, "hunt", {true}},
      {"shape and pj", Json::array({shape(true), typed("pj", true)}), false, "mixed", {true, true}},
      {"shape and seat", Json::array({shape(true), typed("seat", true)}), false, "always", {false, true}},
      {"follow alone", Json::array({shape(true, "follow")}), false, "always", {true}},
      {"follow and waiting", Json::array({shape(true, "follow"), shape(true)}), false, "always", {true, false}},
      {"shape pick alone", Json::array({vesk(1, true)}), true, "hunt", {true}},
      {"shape pick and ai", Json::array({vesk(1, true), typed("ai", true)}), true, "mixed", {true, true}},
      {"pick of another kind", Json::array({vesk(2, true)}), true, "always", {true}},
      {"pick without a rule", Json::array({vesk(1, true)}), false, "always", {true}},
      {"entry without type is a shape", Json::array({Json{{"on", true}, {"seq", {1}}}}), false, "hunt", {true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MethodsRig r(c.list);
    if (c.shape_picks) r.picks = shape_picks();
    EXPECT_EQ(r.m._cur_bet_mode(), c.mode);
    for (std::size_t i = 0; i < c.used.size(); ++i) EXPECT_EQ(r.m._pat_used(r.list()[i]), c.used[i]) << i;
    // TearDown runs only after the whole table, so each row clears the registry itself. Otherwise
    // "pick without a rule" would still find the shape rule of pick 1 from the rows above and read
    // "hunt".
    cfgmap::set_pick_rules(json::array());
  }
  // A shape pick is usable while hunting and mixing, whether ticked or not.
  MethodsRig r(Json::array({vesk(1, false)}));
  r.picks = shape_picks();
  for (auto [mode, want] : {std::pair{"hunt", true}, {"mixed", true}, {"always", false}})
    EXPECT_EQ(r.m._pat_usable(r.list()[0], mode), want) << mode;
  // An unknown mode takes the label of "always".
  EXPECT_EQ(r.m._mode_label("junk"), r.tr.t("betmode_always"));
}

// A heartbeat edits the registry's rule in place: the very next call sees it.
TEST_F(MethodsModel, HeartbeatRuleChangeShowsAtTheNextCall) {
  MethodsRig r(Json::array({vesk(2, true)}));
  r.picks = shape_picks();
  EXPECT_EQ(r.m._cur_bet_mode(), "always");
  // This call takes an object keyed by the pick number as text, while set_pick_rules takes a list
  // of picks with the rule inside each.
  cfgmap::refresh_pick_rules(json{{"2", {{"kind", "shape"}, {"shapes", json::array()}}}});
  EXPECT_EQ(r.m._cur_bet_mode(), "hunt");
  EXPECT_FALSE(r.m._is_inroom(r.list()[0]));
}

TEST_F(MethodsModel, LoadCleaningKeepsOneInRoomMethodAndNoRule) {
  // An older file: seat, pj and a follow shape all ticked, a rule stored in a pick.
  MethodsRig r(Json::array({shape(true), typed("pj", true), Json{{"type", "seat"}, {"on", true}},
                            shape(true, "follow"), Json{{"type", "vesk"}, {"pick", 2}, {"rule", {{"kind", "x"}}}}, 7}));
  EXPECT_TRUE(r.m.clean_on_load());
  std::vector<bool> on;
  for (const auto& e : r.list())
    if (e.is_object()) on.push_back(e["on"].get<bool>());
  // The waiting shape is not an in-room method and keeps its tick. Of pj, seat and follow, the
  // first in list order stays on and the later two go off. The pick came without an "on" key, so
  // reading it here needs the cleaning to have filled in false.
  EXPECT_EQ(on, (std::vector<bool>{true, true, false, false, false}));
  EXPECT_FALSE(r.list()[4].contains("rule"));
  EXPECT_EQ(r.list()[5], 7);  // an entry the screens cannot show stays as it was
  // The result tells whether anything changed, so a second pass over a cleaned list gives false.
  EXPECT_FALSE(r.m.clean_on_load());
  // Damaged documents: nothing to clean, nothing thrown.
  for (Json bad : {Json("x"), Json(3), Json::object()}) {
    MethodsRig b;
    b.settings["patterns"] = bad;
    EXPECT_FALSE(b.m.clean_on_load());
    EXPECT_EQ(b.m._cur_bet_mode(), "always");
    // m.list() reads a value that is not an array as an empty list, whereas the rig's own list()
    // returns the raw value.
    EXPECT_TRUE(b.m.list().empty());
  }
}

// Japanese without its own name falls back to the English one, but Korean goes to the numbered
// "Pick 5" even when an English name exists. English with only Korean text shows the Korean.
TEST_F(MethodsModel, PickListNamesAndFallbacks) {
  MethodsRig r;
  r.picks = {json{{"no", 5}, {"name_en", "Five EN"}, {"name_ko", "다섯"}, {"hint_ko", "힌트"}},
             json{{"no", 0}, {"name_en", "zero"}}, json{{"no", "x"}, {"name_en", "junk"}}};
  struct Case {
    const char* lang;
    json pick;
    const char* name;
    const char* hint;
  } cases[] = {
      {"ja", {{"no", 5}, {"name_en", "Five EN"}, {"name_ko", "다섯"}}, "Five EN", ""},
      {"ko", {{"no", 5}, {"name_en", "Five EN"}}, "Pick 5", ""},
      {"en", {{"no", 5}, {"name_ko", "다섯"}, {"hint_ko", "힌트"}}, "다섯", "힌트"},
      {"ja", {{"no", 5}, {"name_ja", "五"}, {"hint_en", "h"}}, "五", "h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " + c.pick.dump());
    r.tr.set(c.lang);
    // Number 0 and a number that is not an integer are dropped, which leaves pick 5 alone at index
    // 0.
    r.picks = {c.pick, json{{"no", 0}}, json{{"no", "x"}}};
    const auto got = r.m._server_picks();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].no, 5);
    EXPECT_EQ(got[0].name, c.name);
    EXPECT_EQ(got[0].hint, c.hint);
  }
  r.tr.set("en");
  EXPECT_EQ(r.m._pick_name(Json(7)), "Pick 7");
  EXPECT_EQ(r.m._pick_name(Json(2)), r.tr.t("vesk_pick2"));  // built-in name though the service lacks 2
  r.picks.clear();
  // With no service picks at all, three built-in ones stand in, and they carry no rule.
  const auto builtin = r.m._server_picks();
  ASSERT_EQ(builtin.size(), 3u);
  EXPECT_EQ(builtin[2].name, r.tr.t("vesk_pick3"));
  EXPECT_FALSE(builtin[0].rule);
}

// A flip rule hops by default. It stops hopping when both on_win and on_lose are "stay" or when
// fixed_only is set; one "stay" is not enough. Without a registry rule, built-in pick 2 still hops
// while the unknown pick 4 does not.
TEST_F(MethodsModel, HoppingPickReadsTheRegistry) {
  struct Case {
    json rule;  // null: no rule in the registry
    std::int64_t pick;
    bool hops;
  } cases[] = {
      {json{{"kind", "flip"}}, 4, true},
      {json{{"kind", "flip"}, {"on_win", "stay"}, {"on_lose", "stay"}}, 4, false},
      {json{{"kind", "flip"}, {"on_win", "stay"}, {"on_lose", "leave"}}, 4, true},
      {json{{"kind", "flip"}, {"fixed_only", true}}, 4, false},
      {json{{"kind", "phoenix"}}, 4, false},
      {nullptr, 4, false},
      {nullptr, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule.dump() + " pick " + std::to_string(c.pick));
    MethodsRig r(Json::array({vesk(c.pick, true)}));
    cfgmap::set_pick_rules(c.rule.is_null() ? json::array() : json::array({{{"no", c.pick}, {"rule", c.rule}}}));
    // The answer is the name of the hopping pick, or an empty string when none hops.
    EXPECT_EQ(r.m._hopping_pick(), c.hops ? r.m._pick_name(Json(c.pick)) : "");
  }
}

TEST_F(MethodsModel, SavingNumbersAndLimits) {
  MethodsRig r;
  // The default edit already holds the sequence 1, 1, 2 with bet 1, so it can be saved as it
  // stands.
  view::MethodEdit ed;
  ASSERT_TRUE(r.m._pat_save(ed, ""));
  ASSERT_TRUE(r.m._pat_save(ed, "  mine  "));
  r.m._pat_delete(0);
  ASSERT_TRUE(r.m._pat_save(ed, ""));
  EXPECT_EQ(r.list()[0]["num"], 2);
  // A number is the entry's place at the time of saving and need not be unique. "mine" was saved
  // second and got 2; after the first entry is deleted, the new one is second again and also gets
  // 2.
  EXPECT_EQ(r.list()[1]["num"], 2);
  EXPECT_EQ(r.list()[0]["name"], "mine");
  EXPECT_EQ(r.m._pat_label(r.list()[1], 1), r.tr.t("pattern_wait") + " 2");
  // Saving also rewrites the stored mode; two ticked waiting shapes give "hunt".
  EXPECT_EQ(r.settings["bet_mode"], "hunt");
  // Ten entries: saving and the AI entry are refused; a pick still goes in.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(r.m._pj_save(ed, ""));
  EXPECT_EQ(r.list().size(), 10u);
  // Kept to show that a refused call does not save either.
  const int saves = r.saves;
  EXPECT_FALSE(r.m._seat_save(ed, ""));
  EXPECT_FALSE(r.m._ai_select());
  EXPECT_EQ(r.saves, saves);
  r.m._vesk_select(1);
  EXPECT_EQ(r.list().size(), 11u);
  EXPECT_EQ(r.list()[10]["name"], r.tr.t("vesk_pick1"));
  EXPECT_EQ(r.m._pat_label(r.list()[10], 10), r.tr.t("vesk_pick1"));
  // Clicking the ticked pick removes it.
  r.m._vesk_select(1);
  EXPECT_EQ(r.list().size(), 10u);
  view::MethodEdit empty;
  // A shape without any steps is refused even when the list has room.
  empty.pat_seq.clear();
  MethodsRig fresh;
  EXPECT_FALSE(fresh.m._pat_save(empty, "x"));
}

TEST_F(MethodsModel, InRoomSavesSwitchOthersOff) {
  view::MethodEdit follow;
  follow.pat_mode = "follow";
  {
    MethodsRig r(Json::array({Json{{"type", "seat"}, {"on", true}, {"seat", {1}}}}));
    r.m._pat_save(follow, "");
    EXPECT_FALSE(r.list()[0]["on"].get<bool>());
    EXPECT_EQ(r.settings["bet_mode"], "always");
  }
  {
    MethodsRig r(Json::array({typed("pj", true)}));
    r.m._pat_save(view::MethodEdit{}, "");  // a waiting shape leaves the pj on
    EXPECT_TRUE(r.list()[0]["on"].get<bool>());
    EXPECT_EQ(r.settings["bet_mode"], "mixed");
  }
  {
    MethodsRig r(Json::array({typed("ai", true), shape(true)}));
    r.m._seat_save(view::MethodEdit{}, "");
    EXPECT_FALSE(r.list()[0]["on"].get<bool>());
    // The shape keeps its tick and is merely unused while the seat is on, since only in-room
    // methods switch each other off.
    EXPECT_TRUE(r.list()[1]["on"].get<bool>());
    EXPECT_FALSE(r.m._pat_used(r.list()[1]));
    // Ticking the AI entry again switches the seat off; a second AI entry is refused.
    r.m._pat_toggle(0);
    EXPECT_FALSE(r.list()[2]["on"].get<bool>());
    EXPECT_FALSE(r.m._ai_select());
  }
}

TEST_F(MethodsModel, AutomaticNamesAreCleared) {
  MethodsRig r(Json::array({Json{{"type", "shape"}, {"name", "Betting method 3"}},
                            Json{{"type", "shape"}, {"name", "Betting method x"}},
                            Json{{"type", "pj"}, {"name", "배팅 방법 4"}, {"num", 9}},
                            Json{{"type", "vesk"}, {"pick", 1}, {"name", i18n::I18n("ko").t("vesk_pick1")}}}));
  // Names are matched against the strings of the languages passed in, not just the current one, so
  // the Korean names are found in an English rig. The number in a cleared name moves to "num" (3
  // for the first entry) unless one is stored already, as the 9 of the third. A name ending in "x"
  // is no automatic name and stays.
  EXPECT_TRUE(r.m._strip_auto_names(i18n::strings()));
  EXPECT_EQ(r.list()[0]["name"], "");
  EXPECT_EQ(r.list()[0]["num"], 3);
  EXPECT_EQ(r.list()[1]["name"], "Betting method x");
  EXPECT_EQ(r.list()[2]["num"], 9);
  EXPECT_EQ(r.list()[3]["name"], "");
  EXPECT_EQ(r.m._pat_label(r.list()[0]), r.tr.t("pattern_wait") + " 3");
  // The whole pass saves once, not once per entry.
  EXPECT_EQ(r.saves, 1);
  EXPECT_FALSE(r.m._strip_auto_names(i18n::strings()));
}

TEST_F(MethodsModel, ReadoutsInTheirLanguage) {
  MethodsRig r;
  view::MethodEdit ed;
  EXPECT_EQ(r.m.shape_readout(ed), "PPB → bet P");
  r.tr.set("ko");
  EXPECT_EQ(r.m.shape_readout(ed), "플플뱅 나오면 → 플 배팅");
  ed.pat_mode = "follow";
  EXPECT_EQ(r.m.shape_readout(ed), "플·플·뱅 순서로 배팅");
  r.tr.set("en");
  EXPECT_EQ(r.m.shape_readout(ed), "bet in order: P·P·B");
  ed.pj_seq = {"o", "s"};
  EXPECT_EQ(r.m.pj_readout(ed), "Repeat in order: Opp · Same");
  ed.pat_seq.clear();
  EXPECT_EQ(r.m.shape_readout(ed), "");
  EXPECT_EQ(r.m.seat_readout(ed), "6 seats · PPBBPP repeating through the shoe");
}

// One seat is counted in the singular where the language has one.
TEST_F(MethodsModel, OneSeatReadsInTheSingular) {
  const struct {
    const char* lang;
    std::size_t seats;
    // Only the start is compared, because the text after the sequence differs by language.
    const char* starts;
  } cases[] = {{"en", 1, "1 seat · P"}, {"en", 2, "2 seats · "}, {"pt", 1, "1 lugar · P"}, {"pt", 3, "3 lugares · "},
               {"el", 1, "1 θέση · "}, {"el", 2, "2 θέσεις · "}};
  for (const auto& c : cases) {
    MethodsRig r;
    r.tr.set(c.lang);
    view::MethodEdit ed;
    ed.seat_seq.assign(c.seats, 1);
    EXPECT_TRUE(r.m.seat_readout(ed).starts_with(c.starts)) << c.lang << " " << c.seats << ": " << r.m.seat_readout(ed);
  }
}

// The caps are 24 steps for a pj, 36 for a seat and 24 for a shape: from 23 one more is taken, and
// the next is refused.
TEST_F(MethodsModel, EditorCapsAndStoredKinds) {
  view::MethodEdit ed;
  ed.pj_seq.assign(24, "o");
  EXPECT_FALSE(Methods::pj_add(ed, "s"));
  ed.seat_seq.assign(36, 1);
  EXPECT_FALSE(Methods::seat_add(ed, 2));
  ed.pat_seq.assign(23, 1);
  EXPECT_TRUE(Methods::pat_add(ed, 2));
  EXPECT_FALSE(Methods::pat_add(ed, 2));
  ed.pj_seq.clear();
  EXPECT_FALSE(Methods::undo(ed.pj_seq));
  // Stored editor keys of the wrong kind read as the defaults.
  const auto back = view::method_edit_of(Json{{"edit_seq", "1,2"}, {"edit_pj", {"o", 3, "s"}}, {"edit_pj_adv", "LOSE"},
                                              {"edit_bet", "2"}, {"edit_seat", {1, 9, 2}}});
  EXPECT_EQ(back.pat_seq, (std::vector<int>{1, 1, 2}));
  // A bad element is dropped by itself and the rest of the list is kept, as with the 9 among the
  // seats below. A value of the wrong type as a whole, such as the text "1,2", gives the default.
  EXPECT_EQ(back.pj_seq, (std::vector<std::string>{"o", "s"}));
  EXPECT_EQ(back.pj_adv, "each");
  EXPECT_EQ(back.pat_bet, 1);
  EXPECT_EQ(back.seat_seq, (std::vector<int>{1, 2}));
  EXPECT_EQ(view::pat_kind_of(Json{{"pat_kind", "ai"}}), "ai");
  EXPECT_EQ(view::pat_kind_of(Json{{"pat_kind", "junk"}}), "shape");
}

TEST(Roads, BigRoadPlacement) {
  // Returns 0 for an empty cell; sides are 1 and 2, so 0 cannot be mistaken for one.
  auto at = [](const view::BigRoad& g, int c, int r) {
    auto it = g.cells.find({c, r});
    return it == g.cells.end() ? 0 : it->second;
  };
  std::vector<int> seven_p(7, 1);
  auto g = view::_bigroad(seven_p);
  for (int r = 0; r < 6; ++r) EXPECT_EQ(at(g, 0, r), 1);
  // A column holds six rows, so the seventh of a run turns right along the bottom row.
  EXPECT_EQ(at(g, 1, 5), 1);
  EXPECT_EQ(g.cols, 2);
  seven_p.push_back(2);
  // A new run starts one column after the start of the previous run, not after its tail, so it
  // lands above the tail in column 1.
  EXPECT_EQ(at(view::_bigroad(seven_p), 1, 0), 2);

  std::vector<int> ps_bs(7, 1);
  ps_bs.insert(ps_bs.end(), 7, 2);
  g = view::_bigroad(ps_bs);
  for (int r = 0; r < 5; ++r) EXPECT_EQ(at(g, 1, r), 2) << r;
  // The tail of the first run already fills row 5 of column 1. The second run therefore turns
  // right one row earlier, at row 4, and its seventh entry goes down again to the free row 5.
  EXPECT_EQ(at(g, 2, 4), 2);
  EXPECT_EQ(at(g, 2, 5), 2);
  EXPECT_EQ(g.cols, 3);

  g = view::_bigroad({1, 2, 1, 2});
  EXPECT_EQ(g.cols, 4);
  EXPECT_EQ(g.rows_used(), 1);
  EXPECT_EQ(view::_bigroad({}).cols, 0);
}

TEST(Roads, ColumnsAndGrids) {
  struct Case {
    double scale;
    int cell, margin, cols;
  } cases[] = {{1.0, 15, 90, 32}, {1.0, 18, 110, 25}, {0.7, 15, 90, 33}, {0.6, 58, 90, 8}};
  // The counts equal (width - margin) / cell, rounded down, with each size cut to an integer after
  // scaling. At full scale (570 - 90) / 15 gives 32. At 0.7 the cell is cut from 10.5 to 10, and
  // about 336 / 10 gives 33, one column more.
  for (const auto& c : cases)
    EXPECT_EQ(view::_fit_cols(int(c.cell * c.scale), int(570 * c.scale), int(c.margin * c.scale)), c.cols)
        << c.scale << " " << c.cell;
  EXPECT_EQ(view::seat_cols(7, 25), 25);
  EXPECT_EQ(view::seat_cols(7), 2);
  // Even without seats there is one column.
  EXPECT_EQ(view::seat_cols(0), 1);
  EXPECT_EQ(view::pj_grid(0, 24).cells, 3);
  EXPECT_EQ(view::pj_grid(1, 24).empties, 1);
  // 24 is also the cap that pj_add keeps, so a full sequence shows no empty cell for a next step.
  const auto full = view::pj_grid(24, 24);
  EXPECT_EQ(full.empties, 0);
  EXPECT_EQ(full.rows, 4);
}

}  // namespace
