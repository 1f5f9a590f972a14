// One run from Start to the engine and back, no browser: signed in at the
// fake service, READY on the first tick (the fake lobby is open), Start, the
// real engine plays the fake casino on the fake clock until its take-profit,
// and the window shows DONE with the limit line, a log line for every event
// and a P&L card counting exactly the casino's hands; a journal that takes
// no row stops the run and is told in a box.

#include <QtTest>
#include <QLabel>
#include <QPlainTextEdit>
#include <algorithm>
#include <filesystem>

#include "app/kit/round_widgets.h"
#include "run_rig.h"
#include "widget_tests.h"

namespace run_tab_e2e_test {

using namespace brisquel;
using testing::Json;
using testing::RunRig;

class RunTabE2eTest : public QObject {
  Q_OBJECT

 private slots:
  void start_to_take_profit_and_back() {
    RunRig r(Json{{"lang", "en"}});
    r.casino->add_table("Table 1", "PBBPBPPB");
    r.casino->add_table("Table 2", "BPPBPBBP");
    r.sign_in();
    r.plan(3);
    r.watch();
    r.tick();
    QCOMPARE(QString::fromStdString(r.w->state().run_state), QString("READY"));
    r.tab()->_do_start();
    QVERIFY(r.warnings.empty());
    QTRY_VERIFY_WITH_TIMEOUT(!r.tab()->busy(), 30000);
    r.settle();
    QCOMPARE(QString::fromStdString(r.w->state().run_state), QString("RUNNING"));
    // The engine runs on its own thread on the fake clock; the window ticks until it ends.
    for (int i = 0; i < 200 && r.w->state().run_state == "RUNNING"; ++i) {
      r.tick();
      QTest::qWait(20);
    }
    QCOMPARE(QString::fromStdString(r.w->state().run_state), QString("DONE"));
    const service::RunStatus s = r.backend->status();
    QVERIFY(s.pnl >= 3);
    // DONE names the limit stop.
    bool limit = false;
    for (const auto& e : s.events) limit = limit || e.code == "limit_stop";
    QVERIFY(limit);
    auto* reason = r.w->tab_content()->findChild<QWidget*>("stop_reason");
    QVERIFY(reason);
    QVERIFY(QString::fromStdString(r.tab()->stop_reason()).size() > 0);
    // Every event the status holds is a line of the log.
    const QString log = r.tab()->log_view()->toPlainText();
    for (const auto& e : s.events) QVERIFY2(log.contains(QString::fromStdString(r.tab()->_ev_line(e))), e.code.c_str());
    // The P&L card counts the casino's settled hands and ends at the run's P&L.
    // (A tie on a side bet of Player or Banker returns the stake: the engine
    // reports it without a P&L, so the graph has no point for it.)
    const auto settled = r.casino->with([](testing::FakeCasino& c) {
      return std::count_if(c.ledger.begin(), c.ledger.end(),
                           [](const testing::LedgerEntry& l) { return !(l.result == "T" && l.change == 0); });
    });
    QVERIFY(settled >= 2);
    QCOMPARE(std::int64_t(r.tab()->pnl().hands()), std::int64_t(settled));
    QCOMPARE(r.tab()->pnl().series().back(), s.pnl);
    // Back to READY.
    r.tab()->_back_to_ready();
    QCOMPARE(QString::fromStdString(r.w->state().run_state), QString("READY"));
  }

  // The journal cannot take a row (a folder stands in its place, as a full
  // disk or a read-only folder would refuse it): the run stops before any
  // bet, and the window says why in a box, once, beside the log line.
  void an_unwritable_journal_is_told_in_a_box_once() {
    RunRig r(Json{{"lang", "en"}});
    r.casino->add_table("Table 1", "PBBPBPPB");
    std::filesystem::create_directories(config::data_path("bets.csv"));
    r.sign_in();
    r.plan(3);
    r.watch();
    r.tick();
    r.tab()->_do_start();
    QTRY_VERIFY_WITH_TIMEOUT(!r.tab()->busy(), 30000);
    r.settle();
    for (int i = 0; i < 200 && r.w->state().run_state != "DONE"; ++i) {
      r.tick();
      QTest::qWait(20);
    }
    QCOMPARE(QString::fromStdString(r.w->state().run_state), QString("DONE"));
    for (int i = 0; i < 3; ++i) r.tick();
    const std::string told =
        r.w->i18n().t("journal_fail_box", {{"path", config::data_path("bets.csv").string()}});
    QCOMPARE(std::count(r.warnings.begin(), r.warnings.end(), told), std::ptrdiff_t(1));
    QVERIFY(r.casino->with([](testing::FakeCasino& c) { return c.ledger.empty(); }));
  }
};

BRISQUEL_QT_TEST(run_tab_e2e_test, RunTabE2eTest)

}  // namespace run_tab_e2e_test

#include "run_tab_e2e_test.moc"
