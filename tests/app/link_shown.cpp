// The service link on both games' run tabs: a lost link is shown within a tick of the
// heartbeat that found it, without a tab switch or a rebuild of the tab, and
// goes again when the link is back; bet records the service has not taken
// are counted there while their upload fails.

#include <QtTest>
#include <QLabel>

#include "run_rig.h"
#include "widget_tests.h"

namespace link_shown_test {

using namespace brisquel;
using testing::FakeResponse;
using testing::Json;
using testing::RunRig;

namespace {

bool shown(RunRig& r, const char* name) {
  QWidget* x = r.find(name);
  return x && x->isVisibleTo(r.w->tab_content());
}

Json bet(int n) { return {{"ts", "2026-12-17 01:00:0" + std::to_string(n)}, {"room", "Speed Baccarat A"}, {"amount", n}}; }

// A good heartbeat. The engine races the rig's clock on; the window then
// reads `still`, which stays at that heartbeat, well inside the grace before
// a lost link signs the user out.
void link_up(RunRig& r, core::FakeClock& still) {
  r.fake.on("/api/heartbeat", FakeResponse::json({{"ok", true}}));
  r.fake.on("/api/bets", FakeResponse::json({{"ok", true}}));
  r.backend->heartbeat_pass();
  still.advance(core::Seconds(r.backend->last_ok() - still.now()));
  r.tab()->clock = &still;
}

// The service goes: the heartbeat fails and `n` settled bets cannot be
// sent. False when an upload went through all the same.
bool lose_link(RunRig& r, int n) {
  r.fake.on("/api/heartbeat", FakeResponse::dropped());
  r.fake.on("/api/bets", FakeResponse::dropped());
  for (int i = 1; i <= n; ++i) r.backend->bet_push(bet(i));
  const bool sent = r.backend->bet_send_head("tok-1");
  r.backend->heartbeat_pass();
  return !sent;
}

}  // namespace

class LinkShownTest : public QObject {
  Q_OBJECT
 private slots:
  void lost_link_and_waiting_records_show_within_a_tick() {
    RunRig r(Json{{"lang", "en"}});
    r.start_run();
    if (QTest::currentTestFailed()) return;
    core::FakeClock still;
    link_up(r, still);
    r.tick();
    QWidget* card = r.find("status_card");
    QVERIFY(card);
    QVERIFY(r.find("hb_msg"));
    QVERIFY(!shown(r, "hb_msg"));
    QVERIFY(!shown(r, "bets_waiting"));

    QVERIFY(lose_link(r, 3));
    r.tick();
    QVERIFY2(shown(r, "hb_msg"), "the lost link is not shown on the tick after the failed heartbeat");
    QCOMPARE(r.label("bets_waiting"), QString("3 bet records are waiting to be sent to the server"));
    QVERIFY(shown(r, "bets_waiting"));
    QCOMPARE(r.find("status_card"), card);  // shown in place: the tab was not built again

    // One of them goes out; the link is still down.
    int call = 0;
    r.fake.on("/api/bets", [&call](const testing::FakeRequest&) {
      return ++call == 1 ? FakeResponse::dropped() : FakeResponse::json({{"ok", true}});
    });
    QVERIFY(!r.backend->bet_send_head("tok-1"));
    r.tick();
    QCOMPARE(r.label("bets_waiting"), QString("3 bet records are waiting to be sent to the server"));

    // The service is back: the warning and the count go on the next ticks.
    r.fake.on("/api/heartbeat", FakeResponse::json({{"ok", true}}));
    r.backend->heartbeat_pass();
    r.tick();
    QVERIFY(!shown(r, "hb_msg"));
    QVERIFY2(shown(r, "bets_waiting"), "records still waiting after a failed upload are no longer counted");
    QVERIFY(r.backend->bet_send_head("tok-1"));
    r.tick();
    QVERIFY(!shown(r, "bets_waiting"));
    QCOMPARE(r.find("status_card"), card);
  }

  void every_run_screen_shows_the_lost_link() {
    // The screens before and after a run carry the note too; one record
    // waits (its own wording).
    for (const char* state : {"LOGGED_IN", "READY", "DONE"}) {
      RunRig r(Json{{"lang", "en"}});
      r.sign_in();
      r.w->state().run_state = state;
      r.w->render();
      r.settle();
      lose_link(r, 1);
      r.tick();
      QVERIFY2(shown(r, "hb_msg"), state);
      QCOMPARE(r.label("bets_waiting"), QString("1 bet record is waiting to be sent to the server"));
    }
  }

  void the_blackjack_tab_shows_the_lost_link_on_the_next_tick() {
    RunRig r(Json{{"lang", "en"}});
    r.sign_in();
    r.w->state().state_name = "BJ_MAIN";
    r.w->state().bj_tab = "run";
    r.w->render();
    r.settle();
    core::FakeClock still;
    link_up(r, still);
    r.tick();
    QVERIFY2(r.find("hb_msg"), "the blackjack tab carries no link note");
    QVERIFY(!shown(r, "hb_msg"));

    QVERIFY(lose_link(r, 2));
    r.tick();
    QVERIFY2(shown(r, "hb_msg"), "the lost link is not shown on the blackjack tab on the next tick");
    QCOMPARE(r.label("bets_waiting"), QString("2 bet records are waiting to be sent to the server"));

    r.fake.on("/api/heartbeat", FakeResponse::json({{"ok", true}}));
    r.fake.on("/api/bets", FakeResponse::json({{"ok", true}}));
    r.backend->heartbeat_pass();
    QVERIFY(r.backend->bet_send_head("tok-1"));
    QVERIFY(r.backend->bet_send_head("tok-1"));
    r.tick();
    QVERIFY(!shown(r, "hb_msg"));
    QVERIFY(!shown(r, "bets_waiting"));
  }
};

BRISQUEL_QT_TEST(link_shown, LinkShownTest)

}  // namespace link_shown_test

#include "link_shown.moc"
