/*
 * Runs BetModel on a settings document held in memory and checks what each operation leaves there.
 * The model works on the settings, the held bet fields and the translator, and calls back for the
 * chip unit and for saving. Cell edits and live input change memory without a save, while fills,
 * saved tables and an applied base go on to one. A saved table is a copy of the order table that
 * can be applied again later, and broken documents read as defaults.
 */
#include <gtest/gtest.h>

#include "app/view/bet_tables.h"
#include "core/cfgmap.h"

using namespace brisquel;
using view::BetModel;
using view::Json;

namespace {

// A settings document with the window's bet fields, a chip unit and a counting save.
struct BetRig {
  // These members stand before m because m gets pointers to settings, f and tr and two callbacks
  // that capture this. A copied rig would go on working on the rig it was copied from, so each one
  // is built in place.
  config::Settings settings = config::Settings::object();
  view::BetFields f;
  i18n::I18n tr{"en"};
  double unit = 1;
  int saves = 0;
  BetModel m{{&settings, &f, &tr, [this] { return unit; }, [this] { ++saves; }}};

  explicit BetRig(Json doc = Json::object()) {
    settings = std::move(doc);
    // m already holds the address of f, so filling f here reaches it. This has to follow the line
    // above, or the fields would come from an empty document.
    f = view::bet_fields_of(settings);
  }
  std::vector<double> amounts() { return m._order_amounts(); }
};

}  // namespace

TEST(BetModel, NumberForms) {
  // 2.675 lies slightly below its written value in binary and so goes down to 2.67. 0.375 and
  // 0.125 are exact ties and go to the even digit, 0.38 and 0.12.
  EXPECT_EQ(view::_round_amt(2.675), Json(2.67));
  EXPECT_EQ(view::_round_amt(0.375), Json(0.38));
  EXPECT_EQ(view::_round_amt(0.125), Json(0.12));
  // Float dust goes, and a whole result is stored as a JSON integer, 3 and not 3.0.
  const Json three = view::_round_amt(2.999999999999);
  EXPECT_TRUE(three.is_number_integer());
  EXPECT_EQ(three, 3);
  EXPECT_EQ(view::_snap_chip(Json("")), 0);
  EXPECT_EQ(view::_snap_chip(Json("1.239")), Json(1.24));
  EXPECT_EQ(view::_snap_chip(Json()), 0);

  // Decimals past the second are cut, not rounded (1.999 gives 1.99), and later dots are dropped,
  // so 1.2.3 becomes 1.23. The trailing dot of "1." stays, which leaves room for the decimals
  // still to come.
  struct Case {
    const char* typed;
    const char* shown;
  } bases[] = {{"1234", "1,234"}, {"0012", "12"}, {".5", "0.5"}, {"1.2.3", "1.23"}, {"12a3", "123"}, {"-5", "5"},
               {"1.999", "1.99"}, {"1.", "1."}, {".", "0."}, {"", ""}, {"1,234,5", "12,345"}};
  for (const auto& c : bases) EXPECT_EQ(view::_fmt_base(c.typed), c.shown) << c.typed;

  // The second argument is the fallback for text that is no number, so abc gives 7, but empty text
  // gives 1. Numbers lose their fraction and are held within 1 to 20.
  struct Count {
    const char* text;
    int n;
  } counts[] = {{"0", 1}, {"25", 20}, {"2.9", 2}, {"", 1}, {"abc", 7}, {"-3", 1}};
  for (const auto& c : counts) EXPECT_EQ(view::paroli_count(c.text, 7), c.n) << c.text;
}

TEST(BetModel, FillsAndSteps) {
  // A fill keeps the number of steps there is, and an empty table gets four. The progressive fill
  // doubles the step before and adds the base: 0.5, then 1 + 0.5 = 1.5, then 3 + 0.5 = 3.5.
  // Without a base the chip unit takes its place.
  struct Case {
    const char* what;
    Json doc;
    double unit;
    void (BetModel::*op)();
    std::vector<double> want;
  } cases[] = {
      {"x2 on empty, steps 0, base 5", {{"bet_base", 5}, {"martin_steps", 0}}, 1, &BetModel::_fill_mult, {5, 10, 20, 40}},
      {"x2 keeps 6 steps", {{"bet_base", 1}, {"fixed_amounts", {1, 1, 1, 1, 1, 1}}}, 1, &BetModel::_fill_mult,
       {1, 2, 4, 8, 16, 32}},
      {"progressive 0.5", {{"bet_base", 0.5}, {"martin_steps", 4}}, 1, &BetModel::_fill_recover, {0.5, 1.5, 3.5, 7.5}},
      {"progressive from the chip unit", {{"martin_steps", 4}}, 1, &BetModel::_fill_recover, {1, 3, 7, 15}},
      {"same", {{"bet_base", 3}, {"fixed_amounts", {1, 2}}}, 1, &BetModel::_fill_same, {3, 3}},
      {"same from a chip of 0.2", {}, 0.2, &BetModel::_fill_same, {0.2, 0.2, 0.2, 0.2}},
      {"clear", {{"fixed_amounts", {1, 2}}, {"tie_amounts", {0, 1}}}, 1, &BetModel::_fill_clear, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BetRig r(c.doc);
    r.unit = c.unit;
    (r.m.*c.op)();
    EXPECT_EQ(r.amounts(), c.want);
    EXPECT_EQ(r.settings["bet_method"], "fixed");
    // martin_steps follows the length of the table but is 1 once it is cleared. The ties get the
    // same length, so an index means the same step in both lists.
    EXPECT_EQ(r.settings["martin_steps"], c.want.empty() ? 1 : int(c.want.size()));
    EXPECT_EQ(r.settings["tie_amounts"].size(), c.want.size());
    EXPECT_EQ(r.saves, 1);
  }
  BetRig add(Json{{"bet_base", 25}});
  EXPECT_TRUE(add.m._step_add());
  EXPECT_EQ(add.amounts(), std::vector<double>{25});
  // The first step added was the base itself; a later one is the last amount times the given
  // multiplier, here 25 × 3 = 75.
  EXPECT_TRUE(add.m._step_add("3"));
  EXPECT_EQ(add.amounts(), (std::vector<double>{25, 75}));
  BetRig unit(Json::object());
  unit.m._step_add();
  EXPECT_EQ(unit.amounts(), std::vector<double>{1});
  // Twenty steps is the limit, and a refused add must not save.
  BetRig full(Json{{"fixed_amounts", std::vector<double>(20, 1.0)}});
  EXPECT_FALSE(full.m._step_add());
  EXPECT_EQ(full.saves, 0);
  EXPECT_TRUE(full.m._step_del());
  EXPECT_EQ(full.amounts().size(), 19u);
  BetRig none(Json::object());
  EXPECT_FALSE(none.m._step_del());
}

TEST(BetModel, AutomaticTieStakes) {
  // The first step has no loss behind it and gets no tie stake. A later one takes all that was
  // staked before it, earlier ties included, divides by 8 and rounds up to the chip unit. With
  // unit 1: 10 / 8 gives 2, (30 + 2) / 8 gives 4, (70 + 6) / 8 = 9.5 gives 10. With unit 5 the
  // last one is (70 + 10) / 8 = 10.
  struct Case {
    std::vector<double> amounts;
    double unit;
    Json ties;
  } cases[] = {
      {{10, 20, 40, 80}, 1, {0, 2, 4, 10}},
      {{10, 20, 40, 80}, 5, {0, 5, 5, 10}},
      {{1, 2, 4, 8, 16}, 0.2, {0, 0.2, 0.4, 1, 2.2}},
  };
  for (const auto& c : cases) {
    BetRig r(Json{{"fixed_amounts", c.amounts}});
    r.unit = c.unit;
    r.m._fill_tie();
    EXPECT_EQ(r.settings["tie_amounts"], c.ties) << c.unit;
  }
  // Switching tie on with every tie 0 fills them; on again after off keeps them.
  BetRig r(Json{{"fixed_amounts", {10, 20}}, {"tie_amounts", {0, 0}}});
  r.m._toggle_tie();
  EXPECT_EQ(r.settings["tie_amounts"], (Json{0, 2}));
  r.settings["tie_amounts"] = Json{0, 7};
  r.m._toggle_tie();
  r.m._toggle_tie();
  EXPECT_EQ(r.settings["tie_amounts"], (Json{0, 7}));
  EXPECT_TRUE(r.settings["tie_on"].get<bool>());
}

TEST(BetModel, CellEditsStayInMemory) {
  BetRig r(Json{{"fixed_amounts", {10, 20}}, {"tie_amounts", {3}}});
  EXPECT_TRUE(r.m._order_edited(0, " 1,234.5 "));
  EXPECT_EQ(r.amounts()[0], 1234.5);
  EXPECT_EQ(r.m.neat_amount(0), "1,234.5");
  EXPECT_TRUE(r.m._order_edited(1, "1.239"));
  EXPECT_EQ(r.m.neat_amount(1), "1.24");
  EXPECT_FALSE(r.m._order_edited(0, "."));
  EXPECT_TRUE(r.m._order_edited(0, "-7"));  // no negative stake is stored
  EXPECT_EQ(r.amounts()[0], 0);
  // Refused texts leave the tie at 3. A negative number is accepted but stored as 0, which the
  // cell shows as a dash.
  EXPECT_FALSE(r.m._tie_edited(0, "-"));
  EXPECT_FALSE(r.m._tie_edited(0, "tie"));
  EXPECT_EQ(r.m.tie_amounts()[0], 3);
  EXPECT_TRUE(r.m._tie_edited(1, "-3"));
  EXPECT_EQ(r.m.tie_amounts(), (std::vector<double>{3, 0}));
  EXPECT_EQ(r.m.neat_tie(1), "-");
  EXPECT_EQ(r.m._tie_text(0), "3");
  EXPECT_EQ(r.saves, 0);
  r.m.store_cells();
  EXPECT_EQ(r.saves, 1);
}

TEST(BetModel, SavedTables) {
  {  // 5 % commission raises the stored stakes, not the order table.
    BetRig r(Json{{"fixed_amounts", {1000, 2000}}, {"bet_method", "fixed"}, {"banker_fee", true}});
    // The rate of 5 turns 1000 into 1050 and 2000 into 2100 in amounts, while raw keeps the stakes
    // as they were entered.
    ASSERT_TRUE(r.m._save_bet("1,000", "2", std::string_view("5")));
    const Json& tb = r.settings["bet_tables"][0];
    EXPECT_EQ(tb["raw"], (Json{1000.0, 2000.0}));
    EXPECT_EQ(tb["amounts"], (Json{1050, 2100}));
    EXPECT_EQ(r.amounts(), (std::vector<double>{1000, 2000}));
    EXPECT_EQ(r.settings["active_bet"], 0);
    // The built configuration takes the raised stakes of the active table, although the settings'
    // own fixed_amounts stay plain.
    EXPECT_EQ(cfgmap::build(r.settings)["fixed_amounts"], (nlohmann::json{1050.0, 2100.0}));
    std::vector<std::string> keys;
    for (auto it = tb.begin(); it != tb.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "method", "base", "mult", "steps", "raw", "banker_fee",
                                              "banker_rate", "round_mode", "amounts", "tie", "tie_on", "paroli_on",
                                              "paroli_n"}));
  }
  {  // A zero step goes, and its tie with it.
    BetRig r(Json{{"fixed_amounts", {10, 0, 40}}, {"tie_amounts", {0, 5, 9}}, {"tie_on", true}});
    // steps counts what is left, and the tie of 9 moves up with its step of 40. The order table's
    // own ties are shortened in the same way.
    r.m._save_bet("", "2", std::nullopt);
    const Json& tb = r.settings["bet_tables"][0];
    EXPECT_EQ(tb["raw"], (Json{10.0, 40.0}));
    EXPECT_EQ(tb["steps"], 2);
    EXPECT_EQ(tb["tie"], (Json{0.0, 9.0}));
    EXPECT_EQ(r.settings["tie_amounts"], (Json{0.0, 9.0}));
    EXPECT_EQ(tb["banker_rate"], 5);  // the rate entry was never built
  }
  {  // An eleventh table is not added; the fields still are stored.
    Json doc{{"bet_tables", Json::array()}, {"fixed_amounts", {1, 2}}};
    for (int i = 0; i < 10; ++i) doc["bet_tables"].push_back(Json{{"method", "fixed"}});
    BetRig r(doc);
    // A caller must not take false to mean that nothing changed: the base and the step count are
    // written and one save is made.
    EXPECT_FALSE(r.m._save_bet("300", "2", std::nullopt));
    EXPECT_EQ(r.settings["bet_tables"].size(), 10u);
    EXPECT_EQ(r.settings["bet_base"], 300.0);
    EXPECT_EQ(r.settings["martin_steps"], 2);
    EXPECT_EQ(r.saves, 1);
  }
}

TEST(BetModel, ChoosingApplyingDeleting) {
  Json three = Json::array({Json{{"method", "fixed"}, {"raw", {1, 2}}}, Json{{"method", "fixed"}, {"raw", {5}}},
                            Json{{"method", "fixed"}, {"amounts", {7, 8}}, {"tie", {0, 1}}}});
  BetRig r(Json{{"bet_tables", three}, {"active_bet", 2}});
  // active_bet is an index, so removing an earlier table moves it from 2 to 1. Removing the active
  // table itself leaves -1, none.
  r.m._del_bet_table(0);
  EXPECT_EQ(r.settings["active_bet"], 1);
  r.m._del_bet_table(1);
  EXPECT_EQ(r.settings["active_bet"], -1);
  // Applying a table whose tie has a stake and no tie_on switches tie on.
  BetRig a(Json{{"bet_tables", three}});
  // This table has no raw, so its amounts fill the order table, and the missing paroli_n becomes
  // 1.
  a.m._use_bet_table(2);
  EXPECT_EQ(a.settings["fixed_amounts"], (Json{7, 8}));
  EXPECT_TRUE(a.f.tie_on);
  EXPECT_EQ(a.settings["paroli_n"], 1);
  a.m._use_bet_table(2);  // the active one again: none active
  EXPECT_EQ(a.settings["active_bet"], -1);
  // Tables of the wrong kind and fields of the wrong type read as defaults.
  BetRig bad(Json{{"bet_tables", Json::array({7, Json{{"method", 3}, {"mult", "x"}}})}, {"active_bet", 9}});
  bad.m._use_bet_table(0);
  EXPECT_EQ(bad.m._table_label(bad.m.tables()[1]), "×2.0 · 0 steps");
  bad.m._apply_bet_table(1);
  EXPECT_EQ(bad.f.bet_method, "martin");
  BetRig junk(Json{{"bet_tables", "x"}, {"active_bet", "x"}});
  EXPECT_TRUE(junk.m.tables().empty());
  EXPECT_EQ(junk.f.active_bet, -1);
}

TEST(BetModel, Labels) {
  BetRig r;
  EXPECT_EQ(r.m._table_label(Json{{"method", "fixed"}, {"raw", {1, 2, 3, 4, 5}}}), "5 steps");
  // Only an empty raw falls back to the length of amounts.
  EXPECT_EQ(r.m._table_label(Json{{"method", "fixed"}, {"raw", Json::array()}, {"amounts", {1, 2}}}), "2 steps");
  // The multiplier prints by its JSON type: the integer 2 as ×2, the float 2.0, which is also the
  // default, as ×2.0.
  EXPECT_EQ(r.m._table_label(Json{{"method", "martin"}, {"mult", 2}, {"steps", 3}}), "×2 · 3 steps");
  r.tr.set("ko");
  EXPECT_EQ(r.m._table_label(Json{{"method", "martin"}, {"mult", 2.0}, {"steps", 4}}), "×2.0 · 4단계");
  EXPECT_EQ(r.m._table_label(Json::object()), "×2.0 · 0단계");
}

// The step word agrees with its count in every language that inflects it.
TEST(BetModel, TheStepWordTakesTheFormOfItsCount) {
  struct Case {
    const char* lang;
    int steps;
    const char* label;
  };
  // Russian goes by the last digits, with 11 to 14 as the exception: 21 takes the form of 1 and 22
  // that of 2, but 11 and 12 take that of 5.
  const Case cases[] = {
      {"en", 1, "×2.0 · 1 step"},       {"en", 4, "×2.0 · 4 steps"},     {"pt", 1, "×2.0 · 1 passo"},
      {"pt", 6, "×2.0 · 6 passos"},     {"el", 1, "×2.0 · 1 βήμα"},      {"el", 3, "×2.0 · 3 βήματα"},
      {"ru", 1, "×2.0 · 1 шаг"},        {"ru", 3, "×2.0 · 3 шага"},      {"ru", 4, "×2.0 · 4 шага"},
      {"ru", 5, "×2.0 · 5 шагов"},      {"ru", 11, "×2.0 · 11 шагов"},   {"ru", 12, "×2.0 · 12 шагов"},
      {"ru", 21, "×2.0 · 21 шаг"},      {"ru", 22, "×2.0 · 22 шага"},    {"tr", 1, "×2.0 · 1 adım"},
      {"ja", 1, "×2.0 · 1段"},
  };
  for (const Case& c : cases) {
    BetRig r;
    r.tr.set(c.lang);
    EXPECT_EQ(r.m._table_label(Json{{"method", "martin"}, {"mult", 2.0}, {"steps", c.steps}}), c.label)
        << c.lang << " " << c.steps;
  }
  BetRig ru;
  ru.tr.set("ru");
  EXPECT_EQ(ru.m._table_label(Json{{"method", "fixed"}, {"raw", {1, 2}}}), "2 шага");
}

TEST(BetModel, BaseAndRateAreHeldUntilApplied) {
  BetRig r(Json{{"bet_base", 100}});
  // Live input reaches only the held fields, with the rate cut from 25 to its top of 20. The
  // settings still say 100.
  r.m._live_bet_update(std::string_view("1,500"), std::string_view("2"), std::string_view("25"));
  EXPECT_EQ(r.f.bet_base, 1500.0);
  EXPECT_EQ(r.f.banker_rate, 20.0);
  EXPECT_EQ(r.settings["bet_base"], 100);
  r.m._live_bet_update(std::string_view("abc"), std::nullopt, std::nullopt);
  EXPECT_EQ(r.f.bet_base, 1500.0);
  r.m._apply_base("1,500", "2", std::nullopt);
  EXPECT_EQ(r.settings["bet_base"], 1500.0);
  EXPECT_EQ(r.saves, 1);
  // The returned text is the value after the limit, 20 for 25. Giving the stored value again makes
  // no further save, so the count stays at 2.
  EXPECT_EQ(r.m._set_paroli_n("25"), "20");
  EXPECT_EQ(r.settings["paroli_n"], 20);
  EXPECT_EQ(r.m._set_paroli_n("20"), "20");
  EXPECT_EQ(r.saves, 2);
  r.unit = 5;
  // 2 is below the chip unit of 5 and 10 is not, so one step is counted; with false the same table
  // counts none.
  r.settings["fixed_amounts"] = Json{2, 10};
  EXPECT_EQ(r.m.steps_below_chip(true), 1);
  EXPECT_EQ(r.m.steps_below_chip(false), 0);
}
