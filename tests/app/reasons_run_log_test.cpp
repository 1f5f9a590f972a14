// The run log in English on the fake casino: a table whose minimum is above
// every stake refuses the bet, and the log says so in English (never the
// generic error pointer), while the line entering the table carries no
// error text at all.

#include <QtTest>
#include <QPlainTextEdit>
#include <QRegularExpression>

#include "run_rig.h"
#include "widget_tests.h"

namespace reasons_run_log_test {

using namespace brisquel;
using testing::Json;
using testing::RunRig;

// Whether the UTF-8 text holds a Hangul syllable.
bool has_korean(const QString& s) {
  for (QChar c : s)
    if (c.unicode() >= 0xAC00 && c.unicode() <= 0xD7A3) return true;
  return false;
}

class ReasonsRunLogTest : public QObject {
  Q_OBJECT

 private slots:
  void Reasons_min_bet_refusal_reads_in_english() {
    RunRig r(Json{{"lang", "en"}});
    r.casino->add_table("Table 1", "PBBPBPPB").min_bet = 50;  // the ladder is 1, 2, 4
    r.sign_in();
    r.plan();
    r.watch();
    r.tick();
    QCOMPARE(QString::fromStdString(r.w->state().run_state), QString("READY"));
    r.tab()->_do_start();
    QTRY_VERIFY_WITH_TIMEOUT(!r.tab()->busy(), 30000);
    r.settle();
    QCOMPARE(QString::fromStdString(r.w->state().run_state), QString("RUNNING"));
    auto seen = [&](const char* code) {
      for (const auto& e : r.backend->status().events)
        if (e.code == code) return true;
      return false;
    };
    for (int i = 0; i < 200 && !seen("bet_fail"); ++i) {
      r.tick();
      QTest::qWait(20);
    }
    r.tick();
    QVERIFY(seen("bet_fail"));
    QVERIFY(seen("enter"));

    const auto& tr = r.w->i18n();
    const QString log = r.tab()->log_view()->toPlainText();
    const QString generic = QString::fromStdString(tr.t("err_generic"));
    QVERIFY2(!log.contains(generic), qPrintable(log));
    QVERIFY2(!log.contains("error.log"), qPrintable(log));
    QVERIFY2(log.contains("Bet failed: This table's minimum bet is"), qPrintable(log));
    QVERIFY2(!has_korean(log), qPrintable(log));
    // The entry line names the table and why it was chosen, and nothing else.
    bool entry = false;
    for (const QString& line : log.split('\n')) {
      if (!line.contains("Entering: Table 1")) continue;
      entry = true;
      QVERIFY2(QRegularExpression(R"(Entering: Table 1 \(\d+ hands on the bead road\)$)").match(line).hasMatch(),
               qPrintable(line));
    }
    QVERIFY2(entry, qPrintable(log));
  }
};

BRISQUEL_QT_TEST(reasons_run_log_test, ReasonsRunLogTest)

}  // namespace reasons_run_log_test

#include "reasons_run_log_test.moc"
