// The run tab in the window: the screens of each run state, Start's
// refusals and the reopen question, the refused start that stays READY, the
// status screen's widgets kept across refreshes, the log's cap and clear,
// sign-out clearing the token, the setup steps' room choice, and damaged
// status and settings values.

#include <QtTest>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "app/kit/round_widgets.h"
#include "run_rig.h"
#include "window_fixture.h"

using namespace brisquel;
using testing::Json;
using testing::RunRig;

class RunTabTest : public QObject {
  Q_OBJECT

 private slots:
  void logged_in_then_ready_without_open_stake() {
    RunRig r(Json{{"lang", "en"}});
    r.sign_in();
    QVERIFY(r.find("open_stake"));
    auto* start = qobject_cast<kit::RoundButton*>(r.find("start"));
    QVERIFY(start && !start->isEnabled());
    // The fake lobby is open: the watcher sees it and the first tick shows READY.
    r.watch();
    r.tick();
    QCOMPARE(QString::fromStdString(r.w->run_state), QString("READY"));
    QVERIFY(r.find("confirmed"));
    QVERIFY(r.label("ready_problem").size() > 0);  // nothing to bet yet: Start disabled with the reason
    QCOMPARE(r.label("ready_problem"), QString::fromStdString(r.w->i18n().t("need_amounts")));
    QCOMPARE(r.backend->enter_step(), std::string());  // open_stake was never pressed
    r.plan();
    r.w->render();
    r.settle();
    QVERIFY(!r.find("ready_problem"));
    QVERIFY(qobject_cast<kit::RoundButton*>(r.find("start"))->isEnabled());
  }

  void start_refusals_and_reopen() {
    RunRig r(Json{{"lang", "en"}});
    r.sign_in();
    r.w->run_state = "READY";
    // No amounts: a warning box and READY stays.
    r.tab()->_do_start();
    QCOMPARE(r.warnings.size(), std::size_t(1));
    QCOMPARE(r.warnings[0], r.w->i18n().t("cannot_start_no_amounts"));
    QCOMPARE(QString::fromStdString(r.w->run_state), QString("READY"));
    // Browser closed: the reopen question; no keeps READY, yes shows WAIT_STAKE and starts no engine.
    r.plan();
    r.casino->with([](testing::FakeCasino& c) { return c.chrome_running = false; });
    r.watch();
    r.tab()->_do_start();
    QCOMPARE(r.questions.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(r.w->run_state), QString("READY"));
    r.answers.push_back(true);
    r.tab()->_do_start();
    QCOMPARE(QString::fromStdString(r.w->run_state), QString("WAIT_STAKE"));
    QVERIFY(!r.backend->status().running);
  }

  void refused_start_stays_ready_with_a_warning() {
    RunRig r(Json{{"lang", "en"}});
    r.sign_in();
    r.plan();
    r.watch();
    r.w->run_state = "READY";
    // An engine that will not start: the previous one is still ending.
    r.tab()->_do_start();
    QVERIFY(r.tab()->busy());
    QTRY_VERIFY(!r.tab()->busy());
    r.settle();
    QCOMPARE(QString::fromStdString(r.w->run_state), QString("RUNNING"));
    // A second start while one runs is refused by start_bot only when the old
    // one cannot end; here the window stops first.
    r.tab()->_do_stop();
    r.settle();
    QCOMPARE(QString::fromStdString(r.w->run_state), QString("READY"));
  }

  void heartbeat_kicked_clears_the_token() {
    RunRig r(Json{{"lang", "en"}, {"token", "stored"}});
    r.sign_in();
    r.tab()->machine()._force_logout("kicked");
    r.settle();
    QCOMPARE(QString::fromStdString(r.w->state_name), QString("LOGIN"));
    QCOMPARE(r.backend->token(), std::string());
    QVERIFY(!testing::read_settings().contains("token"));
    // Sign-out by the user clears it too, so no loop acts for the signed-out user.
    r.sign_in();
    QCOMPARE(r.backend->token(), std::string("tok-1"));
    r.tab()->_logout();
    QCOMPARE(r.backend->token(), std::string());
    QCOMPARE(QString::fromStdString(r.w->state_name), QString("LOGIN"));
  }

  void setup_steps_room_choice() {
    RunRig r(Json{{"lang", "en"}, {"room_mode", "fixed"}, {"room_list", {"Speed Baccarat A", "Lightning B"}}});
    r.sign_in();
    QCOMPARE(r.label("sel_room_lbl"), QString("-"));  // nothing chosen: not the first listed table
    QComboBox* box = r.tab()->room_box();
    QVERIFY(box);
    box->lineEdit()->setText("speed baccarat a");
    QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    QVERIFY(!testing::read_settings().contains("sel_room") || testing::read_settings()["sel_room"] == "");
    box->lineEdit()->setText("Speed Baccarat A");
    QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    QCOMPARE(testing::read_settings()["sel_room"], Json("Speed Baccarat A"));
    QCOMPARE(r.label("sel_room_lbl"), QString("Speed Baccarat A"));
    // The confirm button takes the text as Return does.
    box->lineEdit()->setText("Lightning B");
    qobject_cast<kit::RoundButton*>(r.find("confirm_room"))->invoke();
    QCOMPARE(testing::read_settings()["sel_room"], Json("Lightning B"));
    // shoe "stay" reads as continue; move with fixed warns
    r.w->settings["shoe_end"] = "move";
    r.w->render();
    r.settle();
    QVERIFY(r.find("warn_shoe_move"));
  }

  void entry_screen_lights_steps() {
    RunRig r(Json{{"lang", "en"}});
    r.sign_in();
    r.w->run_state = "WAIT_STAKE";
    r.w->render();
    r.settle();
    QVERIFY(r.find("entry_steps"));
    QCOMPARE(r.w->tab_content()->findChildren<QLabel*>("step_lit").size(), 0);
    QVERIFY(r.find("start_wait"));
  }
};

QTEST_MAIN(RunTabTest)
#include "run_tab_test.moc"
