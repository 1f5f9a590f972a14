// The methods tab in the window: saving, deleting and numbering methods,
// the list limit and the pick outside it, in-room switching, automatic
// names cleared on draw, the readouts, a cell added without rebuilding the
// tab, the road drawings at two scales, damaged settings, and what the
// service receives.

#include <QtTest>
#include <functional>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>

#include "app/kit/kit.h"
#include "app/screens/roads.h"
#include "core/config.h"
#include "tab_rig.h"
#include "widget_tests.h"

namespace methods_tab_test {

using namespace brisquel;
using testing::Json;
using testing::TabRig;

namespace {

// Drives the methods tab through a TabRig: a settings object goes in, the tab is shown, its
// handlers are called directly, and the outcome is read back from widgets, the settings in memory,
// the settings file or the requests the fake service received. After a handler call the tests run
// settle before they look, so work the handler has queued is done by then. shape_entry supplies a
// ready saved method and leaves out "num", so a test that lists such entries also exercises how a
// label gets its number when none is stored.
Json shape_entry(const char* name, bool on = true) {
  return Json{{"type", "shape"}, {"name", name}, {"on", on}, {"seq", {1, 2}}, {"bet", 1}, {"mode", "wait"}};
}

}  // namespace

// Qt Test runs each private slot as a test of its own. Every slot builds its own rig, so settings
// reach a test only through the object it passes in. A failed QCOMPARE or QVERIFY returns from the
// slot at once, which skips the remaining cases of a loop.
class MethodsTabTest : public QObject {
  Q_OBJECT

 private slots:
  void saves_deletes_and_numbers() {
    TabRig r(Json{{"pat_kind", "shape"}});
    r.show("pattern");
    auto* t = r.methods();
    QVERIFY(t);
    t->_pat_save();
    r.settle();
    t->_pat_save();
    r.settle();
    // Removing the first of methods 1 and 2 leaves the one numbered 2, and the next save is
    // numbered 2 as well. The two equal labels expected below are therefore intended: a number
    // stays with its method and is not unique in the list.
    t->_pat_delete(0);
    r.settle();
    t->_pat_save();
    r.settle();
    const QStringList labels = TabRig::texts(r.methods()->saved_frame(), "saved_label");
    const QString want = QString::fromStdString(r.w->i18n().t("pattern_wait") + " 2");
    QCOMPARE(labels, (QStringList{want, want}));
    // Every change of the list is in the file at once.
    QCOMPARE(testing::read_settings_file()["patterns"].size(), std::size_t(2));
    QCOMPARE(testing::read_settings_file()["bet_mode"], Json("hunt"));
  }

  void ten_methods_then_a_pick() {
    Json list = Json::array();
    for (int i = 0; i < 10; ++i) list.push_back(shape_entry("", false));
    TabRig r(Json{{"patterns", list}, {"pat_kind", "shape"}});
    r.show("pattern");
    // With ten methods already stored this save adds nothing, so the size stays at 10. The pick
    // that follows is still appended and brings the list to 11, and the frame has to draw all
    // eleven.
    r.methods()->_pat_save();
    r.settle();
    QCOMPARE(r.w->settings().doc["patterns"].size(), std::size_t(10));
    r.methods()->_vesk_select(1);
    r.settle();
    QCOMPARE(r.w->settings().doc["patterns"].size(), std::size_t(11));
    QCOMPARE(TabRig::texts(r.methods()->saved_frame(), "saved_label").size(), 11);
  }

  // Saving a shape in follow mode appends it at index 1, clears "on" of the seat method at index 0
  // and sets bet_mode to "always". A shape saved in wait mode gives "hunt" instead, as the first
  // test shows.
  void a_follow_shape_switches_a_seat_off() {
    TabRig r(Json{{"patterns", Json::array({Json{{"type", "seat"}, {"on", true}, {"seat", {1, 2}}}})},
                  {"pat_kind", "shape"}, {"edit_patmode", "follow"}});
    r.show("pattern");
    r.methods()->_pat_save();
    r.settle();
    QCOMPARE(r.w->settings().doc["patterns"][0]["on"], Json(false));
    QCOMPARE(r.w->settings().doc["patterns"][1]["mode"], Json("follow"));
    QCOMPARE(r.w->settings().doc["bet_mode"], Json("always"));
  }

  // Showing the tab is enough to change the file here. "Betting method 3" becomes an empty name
  // with num 3, so its label can be worded in the current language, while "Betting method x" does
  // not end in a number and stays as a name the user typed.
  void automatic_names_are_cleared_when_drawn() {
    TabRig r(Json{{"patterns", Json::array({shape_entry("Betting method 3"), shape_entry("Betting method x")})}});
    r.show("pattern");
    const Json p = testing::read_settings_file()["patterns"];
    QCOMPARE(p[0]["name"], Json(""));
    QCOMPARE(p[0]["num"], Json(3));
    QCOMPARE(p[1]["name"], Json("Betting method x"));
    const QStringList labels = TabRig::texts(r.methods()->saved_frame(), "saved_label");
    QCOMPARE(labels.at(0), QString::fromStdString(r.w->i18n().t("pattern_wait") + " 3"));
  }

  void readouts_follow_the_language() {
    TabRig r(Json{{"lang", "en"}, {"pat_kind", "shape"}});
    r.show("pattern");
    QCOMPARE(r.methods()->readout()->text(), QStringLiteral("PPB → bet P"));
    r.w->_set_lang("ko");
    r.settle();
    QCOMPARE(r.methods()->readout()->text(), QStringLiteral("플플뱅 나오면 → 플 배팅"));
  }

  void adding_a_cell_keeps_every_other_widget() {
    TabRig r(Json{{"lang", "en"}, {"pat_kind", "shape"}, {"patterns", Json::array({shape_entry("mine")})}});
    r.show("pattern");
    auto* t = r.methods();
    // A QPointer turns null when its widget is destroyed. After the cell is added, the four
    // pointers still being set proves that the very same widgets survived, and the null canvas
    // pointer proves that only the drawing was replaced.
    QPointer<QLineEdit> name = t->name_field();
    QPointer<QLabel> readout = t->readout();
    QPointer<QWidget> saved = t->saved_frame()->findChildren<QLabel*>("saved_label").at(0);
    QPointer<QWidget> content = r.w->tab_content();
    name->setText("half typed");
    QPointer<screens::RoadCanvas> before = t->seq_frame()->findChild<screens::RoadCanvas*>("seq_canvas");
    t->_pat_add(2);
    r.settle();
    QVERIFY(name && readout && saved && content);
    QCOMPARE(name->text(), QStringLiteral("half typed"));
    QVERIFY(!before);
    auto* now = t->seq_frame()->findChild<screens::RoadCanvas*>("seq_canvas");
    QCOMPARE(now->road().cells.size(), std::size_t(4));
    QCOMPARE(readout->text(), QStringLiteral("PPBB → bet P"));
    // The parentheses around the braced list are needed: the preprocessor splits macro arguments
    // at commas that stand only inside braces.
    QCOMPARE(testing::read_settings_file()["edit_seq"], (Json{1, 1, 2, 2}));
  }

  // The saved list and the kind selector are built again only when what
  // they show changes; a build that keeps them must never show an old state.
  void saved_list_and_kinds_follow_every_change() {
    TabRig r(Json{{"lang", "en"},
                  {"pat_kind", "shape"},
                  {"patterns", Json::array({shape_entry("one"), shape_entry("two", false)})}});
    r.w->show();  // shown, as a moved frame must show again
    r.show("pattern");
    const auto shown = [&r] {
      // Every saved method the window shows, with its tick: a frame left behind would add to it.
      QStringList out;
      for (QLabel* l : r.w->findChildren<QLabel*>("saved_label")) {
        if (!l->isVisible()) continue;
        auto* tick = l->parentWidget()->findChild<screens::CheckCircle*>();
        // A label whose row has no tick is written as "-", the same as one that is switched off.
        out << (tick && tick->on() ? "+" : "-") + l->text();
      }
      return out;
    };
    const auto chosen = [&r] {
      // The kind rows the window shows in the chosen look.
      QStringList out;
      for (QWidget* row : r.w->findChildren<QWidget*>(QRegularExpression("^kind_")))
        if (row->isVisible() && row->palette().color(QPalette::Window) == kit::qcolor("acc_bg")) out << row->objectName();
      return out;
    };
    // The cases run in order on one window, and each starts from the state the one before left.
    // Ticking index 1 turns "-two 2" into "+two 2", and deleting index 0 then makes it "+two 1",
    // since these entries store no number and show their position. Inserting or moving a case
    // changes what the later ones must expect.
    struct Case {
      const char* what;
      std::function<void()> change;
      bool kept;           // the list built before is shown again
      QStringList saved;   // what it shows after it
      const char* kind;    // the kind row shown chosen
    } cases[] = {
        {"an edit in the editor", [&] { r.methods()->_set_pat_mode("follow"); }, true, {"+one 1", "-two 2"}, "kind_shape"},
        {"another tab and back",
         [&] {
           r.show("run");
           r.show("pattern");
         },
         true, {"+one 1", "-two 2"}, "kind_shape"},
        {"a method ticked", [&] { r.methods()->_pat_toggle(1); }, false, {"+one 1", "+two 2"}, "kind_shape"},
        {"another kind", [&] { r.methods()->_set_pat_kind("seat"); }, true, {"+one 1", "+two 2"}, "kind_seat"},
        {"a language", [&] { r.w->_set_lang("ko"); }, false, {"+one 1", "+two 2"}, "kind_seat"},
        {"a method deleted", [&] { r.methods()->_pat_delete(0); }, false, {"+two 1"}, "kind_seat"},
        {"a scale", [&] { r.show("pattern", 150); }, false, {"+two 1"}, "kind_seat"},
        {"a change while another tab shows",
         [&] {
           r.show("run");
           // Written straight into the settings while another tab shows, so no handler of the
           // methods tab hears of it. Showing the tab again has to notice the difference by itself
           // and build a new list.
           r.w->settings().doc["patterns"][0]["name"] = "renamed";
           r.w->settings().doc["pat_kind"] = "pj";
           r.show("pattern", 150);
         },
         false, {"+renamed 1"}, "kind_pj"},
    };
    for (const auto& c : cases) {
      qInfo() << c.what;
      // Held as a QPointer because a new frame could be allocated at the address of a deleted one,
      // and a raw pointer would then compare equal. Once the old frame is gone this reads null and
      // counts as not kept.
      QPointer<QWidget> before = r.methods()->saved_frame();
      c.change();
      r.settle();
      QCOMPARE(r.methods()->saved_frame() == before.data(), c.kept);
      QVERIFY(r.methods()->saved_frame()->isVisible());
      QCOMPARE(shown(), c.saved);
      QCOMPARE(chosen(), QStringList{c.kind});
      // A kept list must also carry the font of the present scale, which matters once the case at
      // 150 has run.
      QCOMPARE(r.w->findChildren<QLabel*>("saved_label").at(0)->font(), r.w->kit().font(config::FS_BODY));
    }
  }

  void roads_at_two_scales() {
    for (auto [pct, cols] : {std::pair{100, 32}, {70, 33}}) {
      TabRig r(Json{{"pat_kind", "shape"}, {"edit_seq", Json::array()}});
      r.show("pattern", pct);
      auto* c = r.methods()->seq_frame()->findChild<screens::RoadCanvas*>("seq_canvas");
      QVERIFY(c);
      QCOMPARE(c->cols(), cols);
      QCOMPARE(c->rows(), 6);
    }
    TabRig seat(Json{{"pat_kind", "seat"}, {"edit_seat", {1, 2, 1, 2, 1, 2, 1}}});
    seat.show("pattern");
    QCOMPARE(seat.methods()->seat_frame()->findChild<screens::SeatCanvas*>("seat_canvas")->cols(), 25);
    // The cells drawn are the tokens plus the empties: 0 + 3 for no token, 1 + 1 for one, and 24 +
    // 0 at the limit, where no room is left to add.
    struct Case {
      Json tokens;
      int empties, cells;
    } cases[] = {{Json::array(), 3, 3}, {Json::array({"o"}), 1, 2}, {Json(std::vector<std::string>(24, "s")), 0, 24}};
    for (const auto& c : cases) {
      TabRig r(Json{{"pat_kind", "pj"}, {"edit_pj", c.tokens}});
      r.show("pattern");
      auto* g = r.methods()->pj_frame()->findChild<screens::PjGridCanvas*>("pj_canvas");
      QVERIFY(g);
      QCOMPARE(g->grid().empties, c.empties);
      QCOMPARE(g->grid().cells, c.cells);
      if (c.cells == 24) {
        r.methods()->_pj_add("o");  // full: nothing happens
        QCOMPARE(r.w->edit().pj_seq.size(), std::size_t(24));
      }
    }
  }

  // Beside the team strip the tab column is narrower than the grids' full
  // width: they give up empty columns, so nothing of the tab is cut at the
  // right edge, and a road that needs its columns keeps them.
  void editor_grids_fit_the_tab_column() {
    for (int pct : {60, 100, 150}) {
      for (const char* kind : {"shape", "seat"}) {
        TabRig r(Json{{"pat_kind", kind}, {"edit_seq", {1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2}}});
        r.show("pattern", pct);
        r.w->resize(r.w->px(app::WIN_W), r.w->px(880));  // the window as first placed
        r.w->show();
        r.settle();
        auto* scroll = r.w->findChild<QScrollArea*>();
        QVERIFY(scroll);
        // Looked up as a plain QWidget because the two kinds draw with different canvas classes;
        // the cast further down is valid only for the name "seq_canvas".
        QWidget* canvas = r.w->findChild<QWidget*>(QString(kind) == "shape" ? "seq_canvas" : "seat_canvas");
        QVERIFY2(canvas, qPrintable(QStringLiteral("%1 at %2 %").arg(kind).arg(pct)));
        QVERIFY2(scroll->widget()->width() <= scroll->viewport()->width(),
                 qPrintable(QStringLiteral("%1 at %2 %").arg(kind).arg(pct)));
        const QRect in_view(canvas->mapTo(scroll->viewport(), QPoint(0, 0)), canvas->size());
        // QRect::right() is left + width - 1, the last column inside the rectangle, so strictly
        // less than the viewport width means that even the last pixel is visible. A canvas 100
        // wide at 0 ends at 99.
        QVERIFY(in_view.right() < scroll->viewport()->width());
        if (QString(kind) == "shape") {
          auto* road = static_cast<screens::RoadCanvas*>(canvas);
          // The narrowing may take only spare columns: whatever the scale, the canvas must hold
          // every column the road uses.
          QVERIFY(canvas->width() >= road->road().cols * r.w->px(15));
        }
      }
    }
  }

  void damaged_settings_draw_as_defaults_and_stay() {
    const Json cases[] = {
        Json{{"patterns", "x"}, {"pat_kind", 5}},
        Json{{"patterns", Json::array({7, Json{{"type", "shape"}, {"seq", "PB"}, {"on", true}}, Json{{"type", "pj"}, {"pj", 3}}})},
             {"edit_seq", "12"}, {"edit_pj", Json::object()}},
    };
    for (const auto& c : cases) {
      TabRig r(c);
      for (const char* kind : {"vesk", "shape", "pj", "seat", "ai"}) {
        // Changing the kind on the same rig draws all five editors over one set of damaged values.
        r.w->settings().doc["pat_kind"] = kind;
        r.show("pattern");
        QVERIFY(r.methods()->saved_frame());
      }
      // The stray 7 must still be first in the list after five draws: drawing passes over an entry
      // it cannot read and neither removes nor repairs it.
      if (c["patterns"].is_array()) QCOMPARE(r.w->settings().doc["patterns"][0], Json(7));
    }
  }

  void the_service_gets_methods_without_rules_and_tables() {
    const nlohmann::json picks = nlohmann::json::array(
        {{{"no", 1}, {"name_en", "Hunter"}, {"rule", {{"kind", "shape"}, {"shapes", nlohmann::json::array()}}}},
         {{"no", 2}, {"name_en", "Stayer"}, {"rule", {{"kind", "flip"}}}}});
    TabRig r(Json{{"lang", "en"}, {"pat_kind", "vesk"}}, picks);
    r.sign_in();
    r.show("pattern");
    // The argument is matched with "no", not with the position: 1 gives Hunter, where index 1
    // would be Stayer.
    r.methods()->_vesk_select(1);
    r.settle();
    QCOMPARE(r.w->settings().doc["bet_mode"], Json("hunt"));  // a shape pick hunts
    // Set before the bet tab is shown, so that its fields are filled with 10 and 20 and saving
    // turns them into the one table expected below.
    r.w->settings().doc["fixed_amounts"] = Json{10, 20};
    r.show("bet");
    r.bet()->_save_bet();
    QVERIFY(r.fake.wait_for("/api/settings/put", 2));
    service::api::wait_async_idle(10);
    Json pushed;
    for (const auto& req : r.fake.requests("/api/settings/put")) {
      // The settings travel as JSON text inside the "data" string of the request, hence the second
      // parse. A request without it reads as an empty object and is passed over. The last one with
      // "bet_tables" wins, and if none has it, pushed stays null and the is_object check fails.
      const Json d = Json::parse(req.json.value("data", std::string("{}")));
      if (d.contains("bet_tables")) pushed = d;
    }
    QVERIFY(pushed.is_object());
    QCOMPARE(pushed["patterns"].size(), std::size_t(1));
    QVERIFY(!pushed["patterns"][0].contains("rule"));
    QCOMPARE(pushed["patterns"][0]["name"], Json("Hunter"));
    QCOMPARE(pushed["bet_tables"].size(), std::size_t(1));
    QCOMPARE(pushed["bet_tables"][0]["amounts"], (Json{10, 20}));
  }
};

BRISQUEL_QT_TEST(methods_tab_test, MethodsTabTest)

}  // namespace methods_tab_test

#include "methods_tab_test.moc"
