// The settings tab in the window against the fake service: the currency
// choice, the DB table rules (absent on Stake), the referral part drawn
// when the service answers (and its local fallback), the link, and the
// wallet note that says what the service did.

#include <QtTest>
#include <QLabel>
#include <QLineEdit>
#include <chrono>
#include <thread>

#include "app/kit/kit.h"
#include "app/kit/round_widgets.h"
#include "app/screens/settings_tab.h"
#include "core/ui_dispatcher.h"
#include "tab_rig.h"
#include "widget_tests.h"

namespace settings_tab_test {

using namespace brisquel;
using testing::Json;
using testing::TabRig;
using testing::FakeResponse;
using testing::FakeService;
namespace st = brisquel::screens::settings_tab;

namespace {

// Swaps the window's dispatcher for a queue, so what the tab's workers hand back waits until
// answers() drains it. That lets a test look at the tab before an answer as well as after it.
struct SettingsRig : TabRig {
  std::shared_ptr<core::QueueDispatcher> queue = std::make_shared<core::QueueDispatcher>();
  explicit SettingsRig(const Json& settings = Json::object()) : TabRig(settings) { w->dispatcher = queue; }
  // Looked up afresh on each call, so it follows a rebuilt screen and is null while no settings
  // tab is shown. answers() relies on that null to stop waiting.
  screens::SettingsTab* tab() { return w->findChild<screens::SettingsTab*>("settings_tab"); }
  // Waits (real time: loopback requests) until the tab's workers answered.
  void answers() {
    // Sleeps only when the queue had nothing, so a silent service costs about ten seconds (2000
    // passes of 5 ms). Running out fails nothing here; the checks after the call must notice it.
    for (int i = 0; i < 2000 && tab() && (tab()->referral_pending() || tab()->wallet_pending()); ++i)
      if (!queue->drain()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The loop can end with calls still queued, so they run before the layout is settled and the
    // labels are read.
    queue->drain();
    settle();
  }
  QString label(const char* name) {
    auto* l = w->findChild<QLabel*>(name);
    return l ? l->text() : QString("<none>");
  }
};

}  // namespace

class SettingsTabTest : public QObject {
  Q_OBJECT

 private slots:
  // Plain functions checked without a rig: they take values and settings documents, and need no
  // window.
  void decisions() {
    // "auto" is stored as empty text, and a document without the key is shown as "auto" again.
    QCOMPARE(st::currency_value("auto"), std::string());
    QCOMPARE(st::currency_value("USDT"), std::string("USDT"));
    QCOMPARE(st::currency_shown(Json::object()), std::string("auto"));
    QCOMPARE(st::earned_text(0), std::string("$0.00"));
    QCOMPARE(st::earned_text(1234.5), std::string("$1,234.50"));
    // The slash that ends the base address is not doubled: the result has one slash before "r".
    QCOMPARE(st::ref_link("https://svc.example/", "AB12"), std::string("https://svc.example/r/AB12"));
    // The code is one path segment, whatever the service sends.
    QCOMPARE(st::ref_link("https://svc.example", "a/../b?c#d e"),
             std::string("https://svc.example/r/a%2F..%2Fb%3Fc%23d%20e"));
    // A missing key and a value that is no list both fall back to standard. An empty list is a
    // choice of its own and stays empty; otherwise unticking the last rule would tick standard
    // again.
    QCOMPARE(st::db_rules_ticked(Json::object()), (std::set<std::string>{"standard"}));
    QCOMPARE(st::db_rules_ticked(Json{{"db_rules", "lightning"}}), (std::set<std::string>{"standard"}));
    QCOMPARE(st::db_rules_ticked(Json{{"db_rules", Json::array()}}), (std::set<std::string>{}));
  }

  void currency_auto_and_back() {
    SettingsRig r;
    r.sign_in();
    r.show("settings");
    r.tab()->_set_currency("USDT");
    QCOMPARE(testing::read_settings_file()["currency"], Json("USDT"));
    r.tab()->_set_currency("auto");
    // Going back to auto overwrites the stored "USDT" with empty text; leaving the old value in
    // the file would keep the currency fixed.
    QCOMPARE(testing::read_settings_file()["currency"], Json(""));
    r.answers();
  }

  void db_rules_only_on_db_sites() {
    {
      // The inner scope destroys the first window and its rig before the second one is built.
      SettingsRig r;
      r.w->state().cur_site = "stake";
      r.w->state().cur_game = "evo_baccarat";
      r.show("settings");
      // The rule must not exist at all on this site; a hidden widget would still be found and fail
      // here.
      QVERIFY(!r.w->findChild<QWidget*>("db_rule_standard"));
      r.answers();
    }
    SettingsRig r;
    r.w->state().cur_site = "ayx";
    r.w->state().cur_game = "db_baccarat";
    r.show("settings");
    QVERIFY(r.w->findChild<QWidget*>("db_rule_standard"));
    // Absent: only standard ticked; unticking it stores an empty list.
    auto* label = r.w->findChild<QWidget*>("db_rule_standard")->findChild<QLabel*>("check_label");
    QVERIFY(label);
    // Clicks the label inside the check, so the change takes the same path as a user's click and
    // not a direct call.
    QTest::mouseClick(label, Qt::LeftButton);
    QCOMPARE(testing::read_settings_file()["db_rules"], Json::array());
    auto* light = r.w->findChild<QWidget*>("db_rule_lightning")->findChild<QLabel*>("check_label");
    QTest::mouseClick(light, Qt::LeftButton);
    // The list goes from [] to ["lightning"]: the unticked standard does not come back when
    // another rule is ticked.
    QCOMPARE(testing::read_settings_file()["db_rules"], (Json{"lightning"}));
    r.answers();
  }

  void referral_drawn_when_the_service_answers() {
    SettingsRig r;
    // Registered before the tab is shown, so its request meets this answer. The code holds markup
    // and a slash to test both the label and the link.
    r.fake.on("/api/referral", FakeResponse::json({{"ok", true},
                                                   {"ref_code", "<b>K1</b>"},
                                                   {"count", 3},
                                                   {"earned", 1234.5},
                                                   {"rate", 25},
                                                   {"payout_wallet", "TWallet"}}));
    r.sign_in();
    r.w->state().user_id = "kim";
    r.show("settings");
    QCOMPARE(r.label("account_id"), QString("kim"));
    // Holds however fast the service is, because its answer sits in the queue until answers()
    // runs.
    QCOMPARE(r.label("ref_code"), QString("<none>"));  // not yet
    r.answers();
    auto* code = r.w->findChild<QLabel*>("ref_code");
    QVERIFY(code);
    QCOMPARE(code->text(), QString("<b>K1</b>"));
    // text() gives back the raw string in any format, so only this check shows that the code is
    // not drawn as bold text.
    QCOMPARE(code->textFormat(), Qt::PlainText);
    const QString link = r.label("ref_link");
    // "<", ">" and "/" become %3C, %3E and %2F, so the slash in "</b>" does not start a new path
    // segment.
    QVERIFY2(link.endsWith("/r/%3Cb%3EK1%3C%2Fb%3E"), qPrintable(link));
    QVERIFY(!link.contains("//r/"));
    bool earned = false;
    for (QLabel* l : r.w->findChildren<QLabel*>())
      if (l->text() == "$1,234.50") earned = true;
    QVERIFY(earned);
    QCOMPARE(r.tab()->wallet_field()->text(), QString("TWallet"));
  }

  void referral_falls_back_when_the_service_is_away() {
    SettingsRig r;
    r.fake.on("/api/referral", FakeResponse::json({{"ok", false}}, 500));
    r.sign_in();
    r.w->state().user_id = "kim";
    r.show("settings");
    r.answers();
    QVERIFY(!r.label("ref_code").isEmpty());
    QVERIFY(r.label("ref_code") != "<none>");
    bool zero = false;
    for (QLabel* l : r.w->findChildren<QLabel*>())
      if (l->text() == "$0.00") zero = true;
    QVERIFY(zero);
  }

  void wallet_note_says_what_the_service_did() {
    struct Case {
      const char* name;
      FakeResponse answer;
      const char* key;
      const char* colour;
    } cases[] = {
        {"taken", FakeResponse::json({{"ok", true}}), "wallet_saved", "green_lt"},
        {"refused", FakeResponse::json({{"ok", false}}), "offline", "amber"},
        {"http 500", FakeResponse::html(500), "offline", "amber"},
    };
    for (const auto& c : cases) {
      SettingsRig r;
      r.fake.on("/api/wallet", c.answer);
      r.sign_in();
      r.show("settings");
      // The referral answer can fill the wallet field, so it is let in first; arriving later it
      // could replace the typed address.
      r.answers();
      // The spaces test the trimming: the file must end up with "TAddr1".
      r.tab()->wallet_field()->setText("  TAddr1  ");
      r.tab()->_save_wallet();
      r.answers();
      QVERIFY2(r.tab()->wallet_msg()->text() == QString::fromStdString(r.w->i18n().t(c.key)), c.name);
      // The colour is checked along with the words, and a refusal looks the same as an HTTP error:
      // amber, with the offline text.
      QCOMPARE(r.tab()->wallet_msg()->palette().color(QPalette::WindowText), kit::qcolor(c.colour));
      // Stored and pushed either way.
      QCOMPARE(testing::read_settings_file()["payout_wallet"], Json("TAddr1"));
    }
  }
};

BRISQUEL_QT_TEST(settings_tab_test, SettingsTabTest)

}  // namespace settings_tab_test

#include "settings_tab_test.moc"
