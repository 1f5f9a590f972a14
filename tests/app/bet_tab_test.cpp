// The bet tab in the window: the base entry as it is typed and applied,
// quick chips and the chip-unit marks, cell edits held until Return, tie
// cells, the paroli count, the commission, saved tables (an eleventh, a
// deletion before the active one, their labels), what a run would plan,
// the notice line, and damaged settings.

#include <QtTest>
#include <fstream>
#include <functional>
#include <QLabel>
#include <QLineEdit>

#include "app/kit/kit.h"
#include "app/kit/round_widgets.h"
#include "core/config.h"
#include "tab_rig.h"
#include "widget_tests.h"

namespace bet_tab_test {

using namespace brisquel;
using testing::Json;
using testing::TabRig;

class BetTabTest : public QObject {
  Q_OBJECT

 private slots:
  void base_entry_cleans_holds_and_applies() {
    TabRig r(Json{{"lang", "en"}, {"bet_base", 100}});
    r.show("bet");
    QLineEdit* e = r.bet()->base_entry();
    struct Case {
      const char* typed;
      const char* shown;
    } cases[] = {{"1234", "1,234"}, {"0012", "12"}, {"1.2.3", "1.23"}, {"-5", "5"}, {"1,500", "1,500"}};
    for (const auto& c : cases) {
      e->setText(c.typed);
      QCOMPARE(e->text(), QString(c.shown));
    }
    QCOMPARE(r.w->edit().bet_base, Json(1500.0));
    QCOMPARE(testing::read_settings_file()["bet_base"], Json(100));
    r.bet()->_apply_base();
    QCOMPARE(testing::read_settings_file()["bet_base"], Json(1500.0));
    QVERIFY(r.bet()->base_msg()->text().contains("1,500"));
    // The window's error notice lands in the same line.
    r.w->_toast("✅ disk full");
    QCOMPARE(r.bet()->base_msg()->text(), QStringLiteral("disk full"));
  }

  void quick_chips_and_the_chip_unit() {
    TabRig r(Json{{"lang", "en"}, {"fixed_amounts", {2, 10}}});
    r.chips({0.2, 5, 25});  // as the chip watcher stores them: ascending, no repeats
    r.show("bet");
    QStringList chips;
    for (auto* b : r.w->tab_content()->findChildren<kit::RoundButton*>("quick_chip")) chips << b->text();
    QCOMPARE(chips, (QStringList{"$0.2", "$5", "$25"}));
    r.w->tab_content()->findChildren<kit::RoundButton*>("quick_chip").at(0)->invoke();
    QCOMPARE(testing::read_settings_file()["bet_base"], Json(0.2));
    r.chips({5, 25});
    r.show("bet");
    QCOMPARE(r.bet()->order_frame()->findChildren<QLabel*>("below_chip").size(), 1);  // the step of 2
    r.chips({0.2});
    r.w->settings().doc["fixed_amounts"] = Json{0.1};
    r.show("bet");
    QCOMPARE(r.bet()->order_frame()->findChildren<QLabel*>("below_chip").size(), 0);
  }

  // A settings file edited by hand and taken up (another writer's save found
  // it) is what the bet tab and the methods editor show and save: their next
  // save keeps the edit and writes none of the old values back.
  void an_outside_edit_is_what_the_editors_save() {
    TabRig r(Json{{"lang", "en"}, {"bet_base", 0}, {"banker_fee", false}, {"paroli_on", false},
                  {"fixed_amounts", {1000, 2000}}, {"edit_seq", {1, 1, 2}}});
    r.show("bet");
    Json edited = testing::read_settings_file();
    edited["bet_base"] = 500;
    edited["banker_fee"] = true;
    edited["paroli_on"] = true;
    edited["edit_seq"] = Json{2, 2};
    std::ofstream(config::settings_file()) << edited.dump();
    core::settings_store().set("currency_seen", Json::array({"KRW"}));
    r.sched.advance(1000);  // the window's tick
    r.settle();
    QCOMPARE(r.bet()->base_entry()->text(), QStringLiteral("500"));
    r.bet()->_save_bet();
    r.settle();
    Json file = testing::read_settings_file();
    QCOMPARE(file["bet_base"].get<double>(), 500.0);
    QCOMPARE(file["banker_fee"], Json(true));
    QCOMPARE(file["paroli_on"], Json(true));
    const Json tb = file["bet_tables"][0];
    QCOMPARE(tb["base"].get<double>(), 500.0);
    QCOMPARE(tb["banker_fee"], Json(true));
    QCOMPARE(tb["paroli_on"], Json(true));
    r.show("pattern");
    r.methods()->_pat_add(1);
    QCOMPARE(testing::read_settings_file()["edit_seq"], (Json{2, 2, 1}));
  }

  void cells_are_held_until_return() {
    TabRig r(Json{{"lang", "en"}, {"fixed_amounts", {10, 20}}, {"tie_on", true}, {"tie_amounts", {0, 3}}});
    r.show("bet");
    auto cells = r.bet()->order_cells();
    QCOMPARE(cells.size(), std::size_t(2));
    cells[0]->selectAll();
    QTest::keyClicks(cells[0], "1,234.5");
    QCOMPARE(r.w->settings().doc["fixed_amounts"][0], Json(1234.5));
    QCOMPARE(testing::read_settings_file()["fixed_amounts"][0], Json(10));  // no write per keystroke
    cells[1]->selectAll();
    QTest::keyClicks(cells[1], "1.239");
    QTest::keyClick(cells[1], Qt::Key_Return);
    QCOMPARE(cells[1]->text(), QStringLiteral("1.24"));
    QCOMPARE(testing::read_settings_file()["fixed_amounts"], (Json{1234.5, 1.239}));
    r.show("bet");
    const QString snapped = r.bet()->order_frame()->findChildren<QLabel*>("snapped").at(0)->text();
    QVERIFY2(snapped.startsWith("→ ") && snapped.contains("1.24"), qPrintable(snapped));
    // Tie cells: "-" keeps the amount, a word changes nothing, a negative is 0.
    auto ties = r.bet()->tie_cells();
    QCOMPARE(ties[0]->text(), QString());
    QCOMPARE(ties[0]->placeholderText(), QStringLiteral("-"));
    ties[1]->selectAll();
    QTest::keyClicks(ties[1], "tie");
    QCOMPARE(r.w->settings().doc["tie_amounts"][1], Json(3));
    ties[1]->selectAll();
    QTest::keyClicks(ties[1], "-3");
    QCOMPARE(r.w->settings().doc["tie_amounts"][1], Json(0.0));
    // A negative stake typed into an amount cell is stored as 0.
    cells = r.bet()->order_cells();
    cells[0]->selectAll();
    QTest::keyClicks(cells[0], "-7");
    QCOMPARE(r.w->settings().doc["fixed_amounts"][0], Json(0.0));
  }

  void paroli_count_is_clamped() {
    TabRig r(Json{{"paroli_on", true}, {"paroli_n", 3}});
    r.show("bet");
    struct Case {
      const char* typed;
      const char* shown;
    } cases[] = {{"0", "1"}, {"25", "20"}, {"2.9", "2"}, {"x", "2"}};
    for (const auto& c : cases) {
      QLineEdit* e = r.bet()->paroli_entry();
      e->setText(c.typed);
      r.bet()->_set_paroli_n();
      QCOMPARE(e->text(), QString(c.shown));
    }
    QCOMPARE(testing::read_settings_file()["paroli_n"], Json(2));
  }

  void commission_raises_the_saved_stakes_only() {
    TabRig r(Json{{"lang", "en"}, {"fixed_amounts", {1000, 2000}}, {"bet_method", "fixed"}});
    r.show("bet");
    r.bet()->_toggle_adv();
    r.settle();
    QVERIFY(r.bet()->rate_entry());
    r.bet()->_on_bf_toggle(true);
    r.settle();
    r.bet()->rate_entry()->setText("5");
    r.bet()->_save_bet();
    r.settle();
    const Json tb = r.w->settings().doc["bet_tables"][0];
    QCOMPARE(tb["raw"], (Json{1000.0, 2000.0}));
    QCOMPARE(tb["amounts"], (Json{1050, 2100}));
    QCOMPARE(TabRig::texts(r.bet()->bets_frame(), "table_amount"), (QStringList{"$1,050", "$2,100"}));
    QCOMPARE(r.bet()->order_cells()[0]->text(), QStringLiteral("1,000"));
    // What a run would plan is the active table's amounts.
    QCOMPARE(r.backend->planned_amounts(r.w->settings().doc), (std::vector<double>{1050, 2100}));
    // A rate typed and left shows again as the window holds it.
    r.bet()->rate_entry()->setText("7");
    r.bet()->_toggle_adv();
    r.settle();
    r.bet()->_toggle_adv();
    r.settle();
    QCOMPARE(r.bet()->rate_entry()->text(), QStringLiteral("7.0"));
  }

  void zero_steps_leave_with_their_ties() {
    TabRig r(Json{{"fixed_amounts", {10, 0, 40}}, {"tie_amounts", {0, 5, 9}}, {"tie_on", true}});
    r.show("bet");
    r.bet()->_save_bet();
    const Json tb = r.w->settings().doc["bet_tables"][0];
    QCOMPARE(tb["raw"], (Json{10.0, 40.0}));
    QCOMPARE(tb["steps"], Json(2));
    QCOMPARE(tb["tie"], (Json{0.0, 9.0}));
  }

  void saved_tables_limit_delete_and_labels() {
    Json tables = Json::array();
    for (int i = 0; i < 10; ++i) tables.push_back(Json{{"method", "fixed"}, {"raw", {1, 2, 3, 4, 5}}, {"amounts", {1, 2, 3, 4, 5}}});
    tables[0] = Json{{"method", "martin"}, {"mult", 2.0}, {"steps", 4}, {"amounts", {1, 2, 4, 8}}};
    TabRig r(Json{{"lang", "ko"}, {"bet_tables", tables}, {"active_bet", 2}, {"fixed_amounts", {7}}});
    r.show("bet");
    r.bet()->_save_bet();  // an eleventh: not added, the fields still stored
    r.settle();
    QCOMPARE(r.w->settings().doc["bet_tables"].size(), std::size_t(10));
    QCOMPARE(testing::read_settings_file()["fixed_amounts"], (Json{7.0}));
    QCOMPARE(TabRig::texts(r.bet()->bets_frame(), "table_label").at(0), QStringLiteral("×2.0 · 4단계"));
    r.bet()->_del_bet_table(0);
    r.settle();
    QCOMPARE(r.w->settings().doc["active_bet"], Json(1));
    QCOMPARE(testing::read_settings_file()["active_bet"], Json(1));
    r.w->_set_lang("en");
    r.settle();
    QCOMPARE(TabRig::texts(r.bet()->bets_frame(), "table_label").at(0), QStringLiteral("5 steps"));
    // The active table's radio again: none active.
    r.bet()->_use_bet_table(1);
    QCOMPARE(r.w->settings().doc["active_bet"], Json(-1));
  }

  // The saved tables are built again only when what they show changes; a
  // build that keeps them must never show an old state of them.
  void saved_tables_follow_every_change() {
    const Json tables = Json::array({Json{{"method", "fixed"}, {"raw", {1, 2}}, {"amounts", {1, 2}}},
                                     Json{{"method", "fixed"}, {"raw", {5}}, {"amounts", {5}}, {"tie", {3}}}});
    TabRig r(Json{{"lang", "en"}, {"bet_tables", tables}, {"active_bet", 0}, {"fixed_amounts", {10, 20}}});
    r.w->show();  // shown, as a moved frame must show again
    r.show("bet");
    const auto shown = [&r](const char* name) {
      // Everything of that name the window shows: a frame left behind would add to it.
      QStringList out;
      for (QLabel* l : r.w->findChildren<QLabel*>(name))
        if (l->isVisible()) out << l->text();
      return out;
    };
    const auto border = [&r](int i) {
      QWidget* card = r.bet()->bets_frame()->findChild<QWidget*>(QString("table_%1").arg(i));
      return card ? kit::Kit::box_of(card)->border() : std::string("(none)");
    };
    const auto outline = [](const char* key) { return kit::col_or(key); };
    QPointer<QWidget> first = r.bet()->bets_frame();
    struct Case {
      const char* what;
      std::function<void()> change;
      bool kept;                       // the cards built before are shown again
      QStringList labels, amounts;     // what the cards show after it
      const char* first_outline;       // the first card's outline (a colour key)
    } cases[] = {
        {"an edit above the list", [&] { r.bet()->_toggle_tie(); }, true, {"2 steps", "1 step"},
         {"$1", "$2", "$5"}, "acc_tx"},
        {"another tab and back", [&] {
           r.show("run");
           r.show("bet");
         }, true, {"2 steps", "1 step"},
         {"$1", "$2", "$5"}, "acc_tx"},
        {"another table chosen", [&] { r.bet()->_use_bet_table(1); }, false, {"2 steps", "1 step"},
         {"$1", "$2", "$5"}, "border"},
        {"a language", [&] { r.w->_set_lang("ko"); }, false, {"2단계", "1단계"}, {"$1", "$2", "$5"}, "border"},
        {"a table deleted", [&] { r.bet()->_del_bet_table(0); }, false, {"1단계"}, {"$5"}, "acc_tx"},
        {"a scale", [&] { r.show("bet", 150); }, false, {"1단계"}, {"$5"}, "acc_tx"},
        {"a change while another tab shows",
         [&] {
           r.show("run");
           r.w->settings().doc["bet_tables"][0]["amounts"] = Json{7, 8};
           r.show("bet", 150);
         },
         false, {"1단계"}, {"$7", "$8"}, "acc_tx"},
    };
    for (const auto& c : cases) {
      qInfo() << c.what;
      QPointer<QWidget> before = r.bet()->bets_frame();
      c.change();
      r.settle();
      QCOMPARE(r.bet()->bets_frame() == before.data(), c.kept);
      QVERIFY(r.bet()->bets_frame()->isVisible());
      QCOMPARE(shown("table_label"), c.labels);
      QCOMPARE(shown("table_amount"), c.amounts);
      QCOMPARE(border(0), outline(c.first_outline));
      // Built at the scale now in use.
      QCOMPARE(r.w->findChildren<QLabel*>("table_label").at(0)->font(), r.w->kit().font(config::FS_BODY));
    }
    QVERIFY(first.isNull() || !first->isVisible());
  }

  // The order table's cells are editors: kept through a build only while
  // they show what new cells would and hold no focus; kept cells still
  // write their own step.
  void order_cells_are_kept_only_while_untouched() {
    TabRig r(Json{{"lang", "en"}, {"fixed_amounts", {10, 20}}});
    r.w->show();
    QVERIFY(QTest::qWaitForWindowActive(r.w.get()) || true);
    r.show("bet");
    const auto texts = [&r](const std::vector<QPointer<QLineEdit>>& cells) {
      QStringList out;
      for (const auto& c : cells) {
        if (!c || !c->isVisible()) return QStringList{"(a cell gone or hidden)"};
        out << c->text();
      }
      return out;
    };
    const auto type_into = [&r](int i, const char* text, bool focus = true) {
      QLineEdit* cell = r.bet()->order_cells().at(std::size_t(i));
      if (focus) cell->setFocus();
      cell->selectAll();
      QTest::keyClicks(cell, text);
    };
    const auto leave = [&r] { r.w->setFocus(); };
    struct Case {
      const char* what;
      std::function<void()> change;
      bool kept;
      QStringList cells;
      std::size_t ties;  // tie cells shown
      int below_chip;  // cells marked below the table's chip unit
    } cases[] = {
        {"an edit elsewhere", [&] { r.bet()->_toggle_adv(); }, true, {"10", "20"}, 0, 0},
        {"typed and left as a new cell would show it",
         [&] {
           type_into(1, "25");
           leave();
           r.w->render();
         },
         true, {"10", "25"}, 0, 0},
        {"a cell still in focus",
         [&] {
           r.bet()->order_cells().at(0)->setFocus();
           r.w->render();
         },
         false, {"10", "25"}, 0, 0},
        {"typed, not yet tidied, the focus elsewhere",
         [&] {
           type_into(0, "1234", false);
           r.w->render();
         },
         false, {"1,234", "25"}, 0, 0},
        {"the table's chip unit", [&] {
           r.chips({50, 100});
           r.w->render();
         }, false, {"1,234", "25"}, 0, 1},
        {"tie cells", [&] { r.bet()->_toggle_tie(); }, false, {"1,234", "25"}, 2, 1},
        {"an edit elsewhere, tie cells shown", [&] {
           r.bet()->_toggle_adv();
         }, true, {"1,234", "25"}, 2, 1},
        {"a language", [&] { r.w->_set_lang("ko"); }, false, {"1,234", "25"}, 2, 1},
        {"a step deleted", [&] { r.bet()->_step_del(); }, false, {"1,234"}, 1, 0},
        {"a scale", [&] { r.show("bet", 150); }, false, {"1,234"}, 1, 0},
    };
    for (const auto& c : cases) {
      qInfo() << c.what;
      QPointer<QWidget> before = r.bet()->order_frame();
      c.change();
      r.settle();
      QCOMPARE(r.bet()->order_frame() == before.data(), c.kept);
      QVERIFY(r.bet()->order_frame()->isVisible());
      QCOMPARE(texts(r.bet()->order_cells()), c.cells);
      QCOMPARE(r.bet()->tie_cells().size(), c.ties);
      if (c.ties) QVERIFY(!texts(r.bet()->tie_cells()).contains("(a cell gone or hidden)"));
      int marks = 0;
      for (QLabel* m : r.bet()->order_frame()->findChildren<QLabel*>("below_chip")) marks += m->isVisible();
      QCOMPARE(marks, c.below_chip);
      QCOMPARE(r.bet()->order_cells().at(0)->font(), r.w->kit().mono(config::FS_EMPH, true));
      // The focus of a dropped cell goes to the window, never to a button that stays.
      QVERIFY(!qobject_cast<kit::RoundButton*>(QApplication::focusWidget()));
    }
    // A kept cell still writes its own step.
    r.bet()->_toggle_adv();
    r.settle();
    type_into(0, "300");
    QCOMPARE(r.w->settings().doc["fixed_amounts"][0].get<double>(), 300.0);
  }

  // The window going with a cell in focus: the cell hands in what it holds.
  void a_cell_in_focus_is_stored_when_the_window_goes() {
    TabRig r(Json{{"lang", "en"}, {"fixed_amounts", {10, 20}}});
    r.w->show();
    QVERIFY(QTest::qWaitForWindowActive(r.w.get()) || true);
    r.show("bet");
    QLineEdit* cell = r.bet()->order_cells().at(1);
    cell->setFocus();
    cell->selectAll();
    QTest::keyClicks(cell, "35");
    r.w.reset();
    QCOMPARE(testing::read_settings_file()["fixed_amounts"][1].get<double>(), 35.0);
  }

  void tie_switch_fills_once_and_keeps_amounts() {
    TabRig r(Json{{"fixed_amounts", {10, 20, 40, 80}}});
    r.show("bet");
    r.bet()->_toggle_tie();
    r.settle();
    QCOMPARE(r.w->settings().doc["tie_amounts"], (Json{0, 2, 4, 10}));
    QCOMPARE(r.bet()->tie_cells().size(), std::size_t(4));
    r.bet()->_toggle_tie();
    r.settle();
    QCOMPARE(r.bet()->tie_cells().size(), std::size_t(0));
    r.bet()->_toggle_tie();
    QCOMPARE(r.w->settings().doc["tie_amounts"], (Json{0, 2, 4, 10}));
  }

  void damaged_settings_draw_as_defaults() {
    const Json cases[] = {
        Json{{"bet_tables", "x"}, {"active_bet", 99}, {"fixed_amounts", "10"}, {"tie_amounts", 5}},
        Json{{"bet_tables", Json::array({7, Json::object(), Json{{"amounts", "x"}, {"tie", {"a"}}}})}, {"active_bet", "1"},
             {"paroli_on", true}, {"paroli_n", "x"}, {"banker_rate", "y"}},
    };
    for (const auto& c : cases) {
      TabRig r(c);
      r.show("bet");
      QVERIFY(r.bet()->bets_frame());
      r.bet()->_toggle_adv();
      r.settle();
      r.bet()->_step_add();
      r.settle();
      QCOMPARE(r.bet()->order_cells().size(), std::size_t(1));
      if (c["bet_tables"].is_array()) QCOMPARE(r.w->settings().doc["bet_tables"][0], Json(7));
    }
  }
};

BRISQUEL_QT_TEST(bet_tab_test, BetTabTest)

}  // namespace bet_tab_test

#include "bet_tab_test.moc"
