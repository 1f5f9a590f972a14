// The update and notice banners on the offscreen platform: version order,
// when the update banner shows, the download it starts (an injected
// updater reporting from its own thread), the refusal while a run goes,
// the new version a heartbeat brings, the closed notice, and the download
// page when this copy cannot replace itself.

#include <QTextDocument>
#include <QtTest>
#include <QBoxLayout>
#include <QLabel>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "app/kit/round_widgets.h"
#include "app/offline_backend.h"
#include "app/screens/banners.h"
#include "app/screens/banners.h"
#include "app/screens/screens.h"
#include "app/screens/sign_in.h"
#include "app/velmora.h"
#include "core/config.h"
#include "core/fileio.h"
#include "core/settings_store.h"
#include "i18n/i18n.h"
#include "support/temp_dir.h"
#include "window_fixture.h"
#include "widget_tests.h"

namespace banners_test {

using namespace brisquel;
using namespace brisquel::app;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;


// Checks the update and notice banners by driving a real window and reading its widgets. Each test
// gets a new stub backend, manual clock and counting dispatcher from init(); make() then writes
// settings, builds the window over them and replaces the browser, the quit and the updater with
// recorders. The fake updater may report from a second thread, so a test that presses the update
// button calls finish_reports() before it checks what the reports did. Windows are local to a test
// and hold raw pointers to the stub and the clock, so they must go before init() replaces those.
class StubBackend : public OfflineBackend {
 public:
  std::string latest;
  bool bj = false;
  std::string latest_version() const override { return latest; }
  bool bj_running() const override { return bj; }
  std::string server_url() const override { return "https://svc.example"; }
};

// The Qt dispatcher, counting what reaches the UI thread.
class CountingDispatcher : public core::UiDispatcher {
 public:
  // Atomic because the reporter thread may post while the test's own thread holds the object.
  std::atomic<int> posts{0};
  void post(std::function<void()> fn) override {
    ++posts;
    inner_.post(std::move(fn));
  }

 private:
  QtDispatcher inner_;
};


class BannersTest : public QObject {
  Q_OBJECT

  std::unique_ptr<testing::ScopedBase> base;
  std::unique_ptr<StubBackend> stub;
  std::unique_ptr<ManualScheduler> sched;
  std::shared_ptr<CountingDispatcher> counting;
  std::vector<std::string> opened;
  int quits = 0;
  int starts = 0;
  // Must be joined before it is assigned again or destroyed: std::thread ends the process if it is
  // still joinable then.
  std::thread reporter;
  // Source of the expected texts; it has to match the "lang" that make() writes.
  i18n::I18n ko{"ko"};

  // A signed-in main screen; `reports` is what the injected updater's own
  // thread says after start().
  std::unique_ptr<Brisquel> make(const std::string& latest, bool self_update,
                                 std::function<void(Updater::Progress, Updater::Done)> reports = {}) {
    testing::write_settings({{"lang", "ko"}, {"ui_scale", 100}, {"ui_scale_v3", true}});
    stub->user_rec = {{"user_id", "me"}};
    auto w = std::make_unique<Brisquel>(Brisquel::offscreen(stub.get(), sched.get()));
    screens::install_screens(*w);
    // Replaced before any update starts, so each report that reaches the UI thread is counted.
    w->dispatcher = counting;
    w->url_opener = [this](const std::string& a) {
      opened.push_back(a);
      return true;
    };
    w->quit_hook = [this] { ++quits; };
    screens::Banners::of(*w).updater.can_self_update = [self_update] { return self_update; };
    // Stands in for the download: it counts the call and hands both callbacks to the reporter
    // thread. Without `reports` nothing ever answers, so an update started that way stays in
    // progress.
    screens::Banners::of(*w).updater.start = [this, reports](const std::string&, Updater::Progress p, Updater::Done d,
                                       std::vector<std::string>) {
      ++starts;
      if (reports) reporter = std::thread([reports, p, d] { reports(p, d); });
    };
    // State is filled in by hand before render(), so the first build already knows the offered
    // version.
    w->state().state_name = "MAIN";
    w->state().latest_version = latest;
    w->render();
    return w;
  }
  // Joining first guarantees that every report has been posted before the queue is drained. The
  // several rounds leave room for events that are posted while others are handled.
  void finish_reports() {
    if (reporter.joinable()) reporter.join();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }
  QString t(const char* key) const { return QString::fromStdString(ko.t(key)); }
  QWidget* banner(Brisquel& w) { return w.findChild<QWidget*>("update_banner"); }

 private slots:
  void init() {
    base = std::make_unique<testing::ScopedBase>(testing::source_resources());
    core::settings_store().reload();
    stub = std::make_unique<StubBackend>();
    sched = std::make_unique<ManualScheduler>();
    // A new dispatcher also starts the post count from zero.
    counting = std::make_shared<CountingDispatcher>();
    opened.clear();
    quits = starts = 0;
  }
  void cleanup() {
    // A failed QVERIFY or QCOMPARE returns from the test at once, possibly before
    // finish_reports(), so the thread may still need joining here.
    if (reporter.joinable()) reporter.join();
    core::settings_store().reload();
    base.reset();
  }

  void versions_compare_piece_by_piece() {
    struct Case {
      const char* latest;
      bool newer;  // than 1.0.168
    } cases[] = {{"1.0.169", true},    {"1.0.168", false},   {"", false},        {"1.0.99", false},
                 {"1.0.168-b", false}, {"1.0.168.0", true},  {" 1.1 ", true},     {"1.0.1680", true},
                 {"x.y", false},       {"99999999999999999999999.0", true}};
    for (const auto& c : cases) QVERIFY2(banners::update_needed(c.latest, "1.0.168") == c.newer, c.latest);
    QCOMPARE(banners::ver_tuple("1.0.168-b"), (std::vector<unsigned long long>{1, 0, 168}));
    QCOMPARE(banners::telegram_link("@brisquel_help"), std::string("https://t.me/brisquel_help"));
  }

  void the_banner_shows_only_for_a_newer_version() {
    struct Case {
      const char* latest;
      bool shown;
    } cases[] = {{"1.0.169", true}, {"1.0.168", false}, {"", false}, {"1.0.99", false}};
    for (const auto& c : cases) {
      auto w = make(c.latest, true);
      // The banner exists even when there is nothing to offer; it is only hidden, which lets a
      // later version show it without a rebuild.
      QVERIFY2(banner(*w), c.latest);
      // isHidden() reads the banner's own flag, while isVisible() would also depend on the window
      // being shown.
      QVERIFY2(banner(*w)->isHidden() == !c.shown, c.latest);
    }
  }

  // Either game alone must block the update: baccarat is seen through run_state, blackjack through
  // the backend's bj_running(), even with run_state at LOGGED_IN.
  void update_now_waits_for_a_running_engine() {
    struct Case {
      const char* name;
      const char* run_state;
      bool bj;
    } cases[] = {{"baccarat", "RUNNING", false}, {"blackjack", "LOGGED_IN", true}};
    for (const auto& c : cases) {
      auto w = make("1.0.169", true);
      w->state().run_state = c.run_state;
      stub->bj = c.bj;
      screens::Banners::of(*w)._update_go();
      QVERIFY2(screens::Banners::of(*w)._upd.sub->text() == t("update_stop_first"), c.name);
      QVERIFY2(starts == 0 && !screens::Banners::of(*w)._upd_busy, c.name);
    }
  }

  void progress_repeats_are_dropped_and_a_failure_offers_the_manual_download() {
    auto w = make("1.0.169", true, [](Updater::Progress p, Updater::Done d) {
      p(0);
      p(5);
      p(5);
      p(37);
      p(37);
      d(false, "archive too small");
    });
    QVERIFY(screens::Banners::of(*w)._upd.manual && screens::Banners::of(*w)._upd.manual->isHidden());
    screens::Banners::of(*w)._update_go();
    // No events are processed between the press and these checks, so the failure report cannot
    // have cleared the busy state yet, however fast the thread runs.
    QVERIFY(screens::Banners::of(*w)._upd_busy);
    QVERIFY(!screens::Banners::of(*w)._upd.btn->isEnabled());
    screens::Banners::of(*w)._update_go();  // a second press while downloading starts nothing
    QCOMPARE(starts, 1);
    finish_reports();
    // Six calls become three posts: the opening 0 and the second 5 and 37 are dropped before the
    // dispatcher.
    QCOMPARE(counting->posts.load(), 3);  // 5, 37 and the done report
    QVERIFY(!screens::Banners::of(*w)._upd_busy);
    QVERIFY(screens::Banners::of(*w)._upd.btn->isEnabled());
    QCOMPARE(screens::Banners::of(*w)._upd.btn->text(), t("update_now"));
    QCOMPARE(screens::Banners::of(*w)._upd.sub->text(), t("update_fail"));
    QVERIFY(!screens::Banners::of(*w)._upd.manual->isHidden());
    QTest::mouseClick(screens::Banners::of(*w)._upd.manual, Qt::LeftButton);
    QCOMPARE(opened, std::vector<std::string>{"https://svc.example/download"});
  }

  // The reason contains markup on purpose. The tooltip is read back as HTML, so the literal tags
  // survive only if the reason was escaped; unescaped, "<b>x</b>" would come back as "x".
  void EdgesAFailureTellsItsReasonOnPointing() {
    auto w = make("1.0.169", true, [](Updater::Progress, Updater::Done d) {
      d(false, "archive too large: <b>x</b> packs 67108864 bytes into 65353");
    });
    screens::Banners::of(*w)._update_go();
    finish_reports();
    QCOMPARE(screens::Banners::of(*w)._upd.sub->text(), t("update_fail"));
    QTextDocument shown;
    shown.setHtml(screens::Banners::of(*w)._upd.sub->toolTip());
    QCOMPARE(shown.toPlainText(), QString("archive too large: <b>x</b> packs 67108864 bytes into 65353"));
  }

  void a_progress_report_shows_on_the_button() {
    // Shows that the fake updater really ran. It is captured by reference, so the thread must be
    // joined before this test returns.
    std::atomic<bool> go{false};
    auto w = make("1.0.169", true, [&go](Updater::Progress p, Updater::Done) {
      p(42);
      go = true;
    });
    screens::Banners::of(*w)._update_go();
    finish_reports();
    QVERIFY(go);
    QCOMPARE(screens::Banners::of(*w)._upd.btn->text(), QString::fromStdString(i18n::replace_one(ko.t("update_dl"), "p", "42")));
  }

  void a_finished_download_saves_and_quits_800_ms_later() {
    auto w = make("1.0.169", true, [](Updater::Progress, Updater::Done d) { d(true, ""); });
    // Changed in memory only; finding 7000 in the file afterwards shows that the finished download
    // saved the settings.
    w->settings().doc["bet_base"] = 7000;
    screens::Banners::of(*w)._update_go();
    finish_reports();
    QCOMPARE(screens::Banners::of(*w)._upd.sub->text(), t("update_apply"));
    QCOMPARE(testing::read_settings().value("bet_base", Json()), Json(7000));
    // The manual clock stops one millisecond short, then crosses 800, which pins the delay without
    // real waiting.
    sched->advance(799);
    QCOMPARE(quits, 0);
    sched->advance(1);
    QCOMPARE(quits, 1);
  }

  void without_self_update_the_button_opens_the_download_page() {
    auto w = make("1.0.169", false);
    QCOMPARE(screens::Banners::of(*w)._upd.btn->text(), t("update_btn"));
    // Null rather than hidden: the main button already opens the page, so no second one is built.
    QVERIFY(!screens::Banners::of(*w)._upd.manual);
    screens::Banners::of(*w)._upd.btn->invoke();
    QCOMPARE(starts, 0);
    QCOMPARE(opened, std::vector<std::string>{"https://svc.example/download"});
  }

  void a_heartbeat_version_shows_the_built_banner_in_place() {
    auto w = make("", true);
    // A QPointer turns null if the widget is destroyed, so the later checks also show that the
    // same banner was kept.
    QPointer<QWidget> bar = banner(*w);
    QVERIFY(bar && bar->isHidden());
    const int builds = w->full_builds();
    // The version already known changes nothing.
    stub->latest = "";
    screens::Banners::of(*w)._update_banner_check();
    QVERIFY(bar->isHidden());
    stub->latest = "1.0.170";
    screens::Banners::of(*w)._update_banner_check();
    QCOMPARE(w->state().latest_version, std::string("1.0.170"));
    QVERIFY(!bar->isHidden());
    QCOMPARE(screens::Banners::of(*w)._upd.title->text(), QString::fromStdString(ko.t("update_title", {{"v", "1.0.170"}})));
    QCOMPARE(w->full_builds(), builds);
    QCOMPARE(static_cast<QBoxLayout*>(bar->parentWidget()->layout())->indexOf(bar), 0);
    // A marker text: a second check with the same version must leave the title alone, and any
    // rewrite would replace the "x".
    screens::Banners::of(*w)._upd.title->setText("x");
    screens::Banners::of(*w)._update_banner_check();
    QCOMPARE(screens::Banners::of(*w)._upd.title->text(), QStringLiteral("x"));
  }

  // Closing is remembered by the notice: n1 stays away after a new render, n2 appears, and n3
  // shows no banner because its text is empty.
  void a_closed_notice_stays_hidden_while_a_new_one_shows() {
    stub->note = service::ServiceNotice{"n1", "<b>maintenance</b> tonight"};
    auto w = make("", false);
    auto* text = w->findChild<QLabel*>("notice_text");
    QVERIFY(text);
    // Plain text format keeps the tags in a notice as literal characters.
    QCOMPARE(text->textFormat(), Qt::PlainText);
    QCOMPARE(text->text(), QStringLiteral("<b>maintenance</b> tonight"));
    QTest::mouseClick(w->findChild<QLabel*>("notice_close"), Qt::LeftButton);
    // Widgets released with deleteLater() stay findable until their deferred delete is delivered,
    // so it is forced before looking for the banner.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!w->findChild<QWidget*>("notice_banner"));
    w->render();
    QVERIFY(!w->findChild<QWidget*>("notice_banner"));
    stub->note = service::ServiceNotice{"n2", "another"};
    w->render();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(w->findChild<QWidget*>("notice_banner"));
    stub->note = service::ServiceNotice{"n3", ""};
    w->render();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!w->findChild<QWidget*>("notice_banner"));
  }
};

BRISQUEL_QT_TEST(banners_test, BannersTest)

}  // namespace banners_test

#include "banners_test.moc"
