// The member cards and the team graph as widgets in the window: which cards
// a leader and a member see, rebuilding only on a membership change and
// rewriting only changed figures, and the leader's controls sending their
// verbs through the real backend's team request to the fake service, with
// the marks following the replies. The graph's half-minute redraw and its
// pulse run on the hand-driven scheduler and a fake clock.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QtTest>

#include "app/screens/team_cards.h"
#include "team_cards_rig.h"
#include "widget_tests.h"

namespace team_cards_test {

using namespace brisquel;
using nlohmann::json;
using testing::FakeResponse;
using testing::Json;

namespace {

json member(const std::string& id, bool leader, bool me, double pnl = 1.5) {
  return json{{"user_id", id},
              {"status", "joined"},
              {"leader", leader},
              {"me", me},
              {"alive", true},
              {"state", "run"},
              {"pnl", pnl},
              {"cap", 1000},
              {"step", 2},
              {"info",
               {{"lad", {10, 20, 40}},
                {"pick", 1},
                {"tbls", json::array({{{"a", {5, 10}}, {"i", 1}, {"t", {1, 2}}, {"b", 5}}})},
                {"pats", json::array({json::array({0, "shape", 0, "Mine", 1, "S:PB→B"})})},
                {"pk", json::array({json::array({3, "Three", "셋"})})},
                {"rooms", {"Speed Baccarat A", "Lightning", "BACCARAT Squeeze"}},
                {"room", "auto"},
                {"room_now", "Speed Baccarat A"},
                {"ser", {0, 1, -1, 2}},
                {"sern", 4},
                {"ev", json::array({json::array({"10:00:01", "win", json::object(), 3})})}}}};
}

json team(std::vector<json> members, double sum = 0) {
  return json{{"team_id", "t1"}, {"name", "Crew"}, {"sum_cur", "usd"}, {"sum_pnl", sum}, {"armed", true},
              {"stopped", false}, {"members", members}};
}

using Rig = testing::TeamCardsRig;

}  // namespace

class TeamCardsTest : public QObject {
  Q_OBJECT

 private slots:
  void leader_sees_members_only_and_rebuilds_on_membership() {
    Rig g(true);
    g.fill(team({member("lee", true, true), member("ann", false, false), member("bob", false, false)}));
    QCOMPARE(int(g.set()->cards().size()), 2);
    QVERIFY(!g.card("lee"));
    QVERIFY(g.card("ann")->table_menu());
    QCOMPARE(g.set()->builds(), 1);
    // figures change in place: only the changed label is written
    g.fill(team({member("lee", true, true), member("ann", false, false), member("bob", false, false)}));
    const int before = g.card("ann")->writes();
    g.fill(team({member("lee", true, true), member("ann", false, false), member("bob", false, false)}));
    QCOMPARE(g.card("ann")->writes(), before);
    g.fill(team({member("lee", true, true), member("ann", false, false, 7.25), member("bob", false, false)}));
    QCOMPARE(g.card("ann")->writes(), before + 1);
    QCOMPARE(g.card("ann")->findChild<QLabel*>("team_pnl")->text(), QString("+7.25"));
    QCOMPARE(g.set()->builds(), 1);
    // a member joining rebuilds the cards once
    g.fill(team({member("lee", true, true), member("ann", false, false), member("bob", false, false),
                 member("cho", false, false)}));
    QCOMPARE(g.set()->builds(), 2);
    QCOMPARE(int(g.set()->cards().size()), 3);
  }

  void member_sees_leader_and_own_card_marked() {
    Rig g(false);
    g.fill(team({member("lee", true, false), member("me1", false, true)}));
    QCOMPARE(int(g.set()->cards().size()), 2);
    const QString you = QString::fromStdString(" (" + g.r.w->i18n().t("team_you") + ")");
    QCOMPARE(g.card("me1")->findChild<QLabel*>("team_name")->text(), "me1" + you);
    QCOMPARE(g.card("lee")->findChild<QLabel*>("team_name")->text(), QString("lee"));
    QVERIFY(!g.card("lee")->table_menu());
    QVERIFY(g.card("lee")->boxes().at(0)->isReadOnly());
    QVERIFY(!g.card("me1")->findChild<QWidget*>("team_kick"));
    // the 300 ms tick shows and hides the end ring of a running member only
    json idle = member("me1", false, true);
    idle["state"] = "idle";
    g.fill(team({member("lee", true, false), idle}));
    auto ring = [](screens::TeamCard* c) {
      for (const auto& p : c->mini())
        if (p.tag == "tip_ring") return !p.hidden;
      return false;
    };
    screens::team_cards_blink(*g.host);
    const bool on = ring(g.card("lee"));
    QVERIFY(!ring(g.card("me1")));
    screens::team_cards_blink(*g.host);
    QCOMPARE(ring(g.card("lee")), !on);
    QVERIFY(!ring(g.card("me1")));
  }

  void ladder_edits_send_only_readable_positive_amounts() {
    Rig g(true);
    g.fill(team({member("lee", true, true), member("ann", false, false)}));
    auto* c = g.card("ann");
    QLineEdit* box = c->boxes().at(0);
    box->setText("1,000");
    QTest::keyClick(box, Qt::Key_Return);
    g.r.settle();
    QCOMPARE(g.sent("assign"), std::size_t(1));
    QCOMPARE(g.last("assign"), (json{{"token", "tok-1"}, {"user_id", "ann"}, {"ladder", {1000, 20, 40}}}));
    QCOMPARE(c->mark("ladder")->text(), QString("✓"));
    g.r.sched.advance(2500);
    QCOMPARE(c->mark("ladder")->text(), QString());
    for (const char* bad : {"abc", "0"}) {
      QLineEdit* b = c->boxes().at(1);
      b->setText(bad);
      QTest::keyClick(b, Qt::Key_Return);
      g.r.settle();
      QCOMPARE(g.sent("assign"), std::size_t(1));
      QCOMPARE(c->mark("ladder")->text(), QString("✕"));
    }
  }

  void a_report_leaves_typed_boxes_alone() {
    Rig g(true);
    g.fill(team({member("lee", true, true), member("ann", false, false)}));
    auto* c = g.card("ann");
    c->boxes().at(1)->setText("3");  // typed, not sent
    json m = member("ann", false, false);
    m["info"]["lad"] = {1, 2, 4};
    g.fill(team({member("lee", true, true), m}));
    QCOMPARE(c->boxes().at(1)->text(), QString("3"));
    c->boxes().at(1)->setText("20");  // back to what is shown
    g.fill(team({member("lee", true, true), m}));
    QCOMPARE(c->boxes().at(0)->text(), QString("1"));
    QCOMPARE(c->boxes().at(2)->text(), QString("4"));
  }

  void table_pick_room_and_command_bodies() {
    Rig g(true);
    g.fill(team({member("lee", true, true), member("ann", false, false)}));
    auto* c = g.card("ann");
    // table: the ladder with the table's index, ties and base
    emit c->table_menu()->activated(1);
    g.r.settle();
    QCOMPARE(g.last("assign"), (json{{"token", "tok-1"}, {"user_id", "ann"}, {"ladder", {5, 10}}, {"tbl", 1},
                                     {"tie_ladder", {1, 2}}, {"base", 5}}));
    QCOMPARE(c->table_menu()->currentIndex(), 0);
    QCOMPARE(c->boxes().size(), std::size_t(2));
    // pick: the entry's payload; the menu returns to its placeholder later
    QComboBox* pm = c->pick_menu();
    // placeholder, the member's method, a separator, his one pick
    QCOMPARE(pm->count(), 4);
    const int three = 3;
    pm->setCurrentIndex(three);
    emit pm->activated(three);
    g.r.settle();
    QCOMPARE(g.last("assign"), (json{{"token", "tok-1"}, {"pick", 3}, {"user_id", "ann"}}));
    QCOMPARE(c->mark("pick")->text(), QString("✓"));
    g.r.sched.advance(1500);
    QCOMPARE(pm->currentIndex(), 0);
    // room: the search filters in any case; choosing sends the fixed room
    c->room_search()->setText("bac");
    c->open_rooms();
    QStringList offered;
    for (QAction* a : c->room_menu()->actions()) offered << a->text();
    QCOMPARE(offered, (QStringList{"Speed Baccarat A", "BACCARAT Squeeze"}));
    c->room_menu()->actions().at(1)->trigger();
    g.r.settle();
    QCOMPARE(g.last("assign"),
             (json{{"token", "tok-1"}, {"user_id", "ann"}, {"room_mode", "fixed"}, {"room", "BACCARAT Squeeze"}}));
    c->room_search()->setText("zzz");
    c->open_rooms();
    QCOMPARE(c->room_menu()->actions().size(), 1);
    QVERIFY(!c->room_menu()->actions().at(0)->isEnabled());
    c->room_auto();
    g.r.settle();
    QCOMPARE(g.last("assign")["room_mode"], json("auto"));
    // member commands and removal
    c->command("step");
    c->kick();
    g.r.settle();
    QCOMPARE(g.last("mcmd"), (json{{"token", "tok-1"}, {"user_id", "ann"}, {"cmd", "step"}}));
    QCOMPARE(g.last("kick"), (json{{"token", "tok-1"}, {"user_id", "ann"}}));
  }

  void a_refused_assignment_marks_a_cross() {
    Rig g(true);
    g.r.fake.on("/api/team/assign", FakeResponse::json({{"ok", false}, {"reason", "bad_ladder"}}));
    g.fill(team({member("lee", true, true), member("ann", false, false)}));
    auto* c = g.card("ann");
    c->boxes().at(0)->setText("15");
    QTest::keyClick(c->boxes().at(0), Qt::Key_Return);
    g.r.settle();
    QCOMPARE(g.sent("assign"), std::size_t(1));
    QCOMPARE(c->mark("ladder")->text(), QString("✕"));
  }

  void graph_redraws_on_change_and_every_half_minute() {
    Rig g(true);
    g.fill(team({member("lee", true, true)}));
    auto* gr = g.tgraph();
    QVERIFY(gr);
    const int first = gr->draws();
    g.now += 10;
    g.fill(team({member("lee", true, true)}));
    QCOMPARE(gr->draws(), first);  // nothing changed
    g.fill(team({member("lee", true, true)}, 12.5));
    QCOMPARE(gr->draws(), first + 1);
    QCOMPARE(g.host->shared->series.series(), (std::vector<double>{0, 12.5}));
    g.now += 29;
    g.fill(team({member("lee", true, true)}, 12.5));
    QCOMPARE(gr->draws(), first + 1);
    g.now += 1;
    g.fill(team({member("lee", true, true)}, 12.5));
    QCOMPARE(gr->draws(), first + 2);
    // live: the pulse steps every 70 ms; a stopped team has none
    QCOMPARE(gr->pulse_step(), 0);
    g.r.sched.advance(70 * 3);
    QCOMPARE(gr->pulse_step(), 3);
    json stopped = team({member("lee", true, true)}, 12.5);
    stopped["stopped"] = true;
    g.fill(stopped);
    QCOMPARE(gr->pulse_step(), -1);
    g.r.sched.advance(700);
    QCOMPARE(gr->pulse_step(), -1);
    // a reset starts at 0 again with the same team
    screens::team_graph_reset(*g.host);
    QCOMPARE(g.host->shared->series.series(), (std::vector<double>{0}));
  }
};

BRISQUEL_QT_TEST(team_cards_test, TeamCardsTest)

}  // namespace team_cards_test

#include "team_cards_test.moc"
