// The run tab in the window: the screens of each run state, Start's
// refusals and the reopen question, the refused start that stays READY, the
// run controls' backend calls on the tab's worker, one per press, the
// status screen's widgets kept across refreshes, the log's cap, clear and colours,
// sign-out clearing the token, the setup steps' room choice, and damaged
// status and settings values.

#include <QtTest>
#include <QAbstractItemView>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "app/kit/kit.h"
#include "app/kit/round_widgets.h"
#include "app/offline_backend.h"
#include "app/screens/room_box.h"
#include "app/view/run_view.h"
#include "core/config.h"
#include "run_rig.h"
#include "window_fixture.h"
#include "widget_tests.h"

namespace run_tab_test {

using namespace brisquel;
using testing::Json;
using testing::RunRig;

namespace {

// A backend whose run the test writes: its status, the start's answer and a
// casino that is always ready.
class ScriptedBackend final : public app::OfflineBackend {
 public:
  service::RunStatus st;
  std::string step, error;
  std::function<bool()> start = [] { return true; };
  std::string enter_step() const override { return step; }
  std::string stake_error() const override { return error; }
  service::RunStatus status() const override { return st; }
  bool start_bot(const config::Settings&) override {
    pass("start");
    return start();
  }
  bool stop_bot(bool) override { return pass("stop"); }
  bool pause_bot() override { return pass("pause"); }
  bool restart_bot() override { return pass("restart"); }

  // Each run call comes through here on the thread that makes it: counted,
  // and held there while `held` is set, as a slow engine or browser would.
  const std::thread::id window_thread = std::this_thread::get_id();
  bool pass(const std::string& what) {
    std::unique_lock g(m_);
    ++calls_[what];
    if (std::this_thread::get_id() == window_thread) {
      on_window_thread_ = true;  // would freeze the window: fail, never hang
      return true;
    }
    cv_.wait_for(g, std::chrono::seconds(60), [&] { return !held_; });
    return true;
  }
  void hold(bool on) {
    {
      std::lock_guard g(m_);
      held_ = on;
    }
    cv_.notify_all();
  }
  int calls(const std::string& what = "") {
    std::lock_guard g(m_);
    int n = 0;
    for (const auto& [k, v] : calls_)
      if (what.empty() || k == what) n += v;
    return n;
  }
  bool called_on_window_thread() {
    std::lock_guard g(m_);
    return on_window_thread_;
  }
  std::pair<bool, std::string> ready_to_run() override { return {true, "ok"}; }
  std::vector<double> plan = {1, 2, 4};
  std::vector<double> plan_amounts(const config::Settings&) const override { return plan; }
  // The service's picks and what the casino side has read of its money.
  std::vector<nlohmann::json> picks;
  std::string chips_cur, symbol, currency;
  std::vector<nlohmann::json> get_picks() const override { return picks; }
  std::string chips_currency() const override { return chips_cur; }
  std::string get_symbol() const override { return symbol; }
  std::string get_currency() const override { return currency; }
  // `n` more events, as an engine's status holds its last 60.
  void events(int n, const char* code = "win") {
    for (int i = 0; i < n; ++i) {
      core::EngineEvent e{"12:00:00", code, "", {{"amount", 1}, {"pnl", double(st.event_total + 1)}}};
      st.events.push_back(e);
      ++st.event_total;
    }
    if (st.events.size() > 60) st.events.erase(st.events.begin(), st.events.end() - 60);
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool held_ = false, on_window_thread_ = false;
  std::map<std::string, int> calls_;
};

struct ScriptedRig {
  std::unique_ptr<testing::ScopedBase> base = std::make_unique<testing::ScopedBase>(testing::source_resources());
  ScriptedBackend backend;
  app::ManualScheduler sched;
  std::unique_ptr<app::Brisquel> w;
  std::vector<std::string> warnings;
  explicit ScriptedRig(const std::string& run_state) {
    testing::write_settings(Json{{"lang", "en"}});
    backend.user_rec = {{"user_id", "kim"}};
    backend.st.running = true;
    w = std::make_unique<app::Brisquel>(app::Brisquel::offscreen(&backend, &sched));
    screens::install_screens(*w);
    tab()->warn_box = [this](const std::string& t) { warnings.push_back(t); };
    tab()->start_backend_threads = false;
    w->state().state_name = "MAIN";
    w->state().tab = "run";
    w->state().run_state = run_state;
    w->render();
    testing::settle(sched);
  }
  screens::RunTab* tab() { return w->findChild<screens::RunTab*>("run_tab"); }
  QStringList log_lines() {
    QStringList l = tab()->log_view()->toPlainText().split('\n');
    while (!l.isEmpty() && l.last().isEmpty()) l.removeLast();
    return l;
  }
  // Waits for the answer of the run call on its way, then for what it renders.
  void answered() {
    QTRY_VERIFY_WITH_TIMEOUT(!tab()->busy(), 30000);
    testing::settle(sched);
  }
};

// Signed in with a ladder and a ready casino; Start pressed and its engine running.
void start_run(RunRig& r) { r.start_run(); }

// Lets a held call go a moment after the caller has begun to wait for it.
void release_soon(ScriptedBackend* backend) {
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  backend->hold(false);
}

// The P&L graph checks of pnl_graph_never_shows_a_stale_picture.
void graph_hand(ScriptedRig& r, double pnl, const char* code = "win") {
  r.backend.st.events.push_back({"12:00:00", code, "", {{"amount", 1}, {"pnl", pnl}}});
  ++r.backend.st.event_total;
  if (r.backend.st.events.size() > 60) r.backend.st.events.erase(r.backend.st.events.begin());
}
// At rest the picture is the exact one; a slide's frame may keep the
// edge of the frame before it, and is then all of it drawn so.
void graph_same_as_whole(ScriptedRig& r, const char* what, bool at_rest = true) {
  const QImage shown = r.tab()->graph_shown();
  QImage exact = r.tab()->graph_blank();
  r.tab()->draw_graph_into(exact);
  const QImage whole = at_rest ? exact : r.tab()->graph_whole_as_shown();
  if (shown.isNull() || shown.size() != whole.size())
    QFAIL(qPrintable(QStringLiteral("%1: a picture of %2x%3 shown, %4x%5 drawn")
                         .arg(QLatin1String(what)).arg(shown.width()).arg(shown.height()).arg(whole.width())
                         .arg(whole.height())));
  int differ = 0, most = 0, first_x = -1;
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x) {
      const QRgb a = shown.pixel(x, y), b = whole.pixel(x, y);
      const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
      if (d == 0) continue;
      ++differ;
      most = std::max(most, d);
      if (first_x < 0 || x < first_x) first_x = x;
    }
  if (differ)
    QFAIL(qPrintable(QStringLiteral("%1: %2 pixels differ, by %3 at most, from x %4")
                         .arg(QLatin1String(what)).arg(differ).arg(most).arg(first_x)));
}
// Runs a slide to its end, every frame compared; answers the frames painted in part.
int graph_slide(ScriptedRig& r, const char* what) {
  const int part = r.tab()->graph_draws().second;
  graph_same_as_whole(r, what);
  for (int i = 0; i < 11; ++i) {
    r.sched.advance(30);
    graph_same_as_whole(r, what, false);
  }
  r.sched.advance(450);
  graph_same_as_whole(r, what);
  return r.tab()->graph_draws().second - part;
}

}  // namespace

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
    QCOMPARE(QString::fromStdString(r.w->state().run_state), QString("READY"));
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
    r.w->state().run_state = "READY";
    // No amounts: a warning box and READY stays.
    r.tab()->_do_start();
    QCOMPARE(r.warnings.size(), std::size_t(1));
    QCOMPARE(r.warnings[0], r.w->i18n().t("cannot_start_no_amounts"));
    QCOMPARE(QString::fromStdString(r.w->state().run_state), QString("READY"));
    // Browser closed: the reopen question; no keeps READY, yes shows WAIT_STAKE and starts no engine.
    r.plan();
    r.casino->with([](testing::FakeCasino& c) { return c.chrome_running = false; });
    r.watch();
    r.tab()->_do_start();
    QTRY_VERIFY_WITH_TIMEOUT(!r.tab()->busy(), 30000);  // the browser is asked on the worker
    r.settle();
    QCOMPARE(r.questions.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(r.w->state().run_state), QString("READY"));
    r.answers.push_back(true);
    r.tab()->_do_start();
    QTRY_VERIFY_WITH_TIMEOUT(!r.tab()->busy(), 30000);
    r.settle();
    QCOMPARE(r.questions.size(), std::size_t(2));
    QCOMPARE(QString::fromStdString(r.w->state().run_state), QString("WAIT_STAKE"));
    QVERIFY(!r.backend->status().running);
  }

  void start_on_a_worker_then_stop() {
    RunRig r(Json{{"lang", "en"}});
    start_run(r);
    r.tab()->_do_stop();
    QTRY_VERIFY_WITH_TIMEOUT(!r.tab()->busy(), 30000);
    r.settle();
    QCOMPARE(QString::fromStdString(r.w->state().run_state), QString("READY"));
    QTRY_VERIFY_WITH_TIMEOUT(!r.backend->status().running, 30000);
  }

  // Start, Stop, Pause and Restart may wait on the engine and the browser:
  // each runs on the tab's worker while the window goes on, the controls
  // wait for its answer, and a second press meanwhile is no second call.
  void run_controls_call_the_backend_off_the_window_thread_once() {
    using Press = void (screens::RunTab::*)();
    struct Case {
      const char* what;
      const char* state;   // the run state pressed in
      const char* button;  // the footer button pressed
      Press again;         // the same action pressed again
      const char* after;   // the run state once answered
    } cases[] = {
        {"start", "READY", "start", &screens::RunTab::_do_start, "RUNNING"},
        {"stop", "RUNNING", "stop", &screens::RunTab::_do_stop, "READY"},
        {"pause", "RUNNING", "pause", &screens::RunTab::_do_pause, "RUNNING"},
        {"restart", "RUNNING", "restart", &screens::RunTab::_do_restart, "RUNNING"},
    };
    for (const auto& c : cases) {
      ScriptedRig r(c.state);
      auto* button = r.w->tab_footer()->findChild<kit::RoundButton*>(c.button);
      QVERIFY2(button && button->isEnabled(), c.what);
      r.backend.hold(true);
      button->invoke();
      QVERIFY2(!r.backend.called_on_window_thread(), c.what);
      QTRY_COMPARE_WITH_TIMEOUT(r.backend.calls(c.what), 1, 30000);
      testing::settle(r.sched);
      QVERIFY2(r.tab()->busy(), c.what);
      // Every control on screen waits, and no press reaches the backend.
      for (const char* name : {"start", "run_again", "stop", "pause", "restart"})
        if (auto* b = r.w->tab_footer()->findChild<kit::RoundButton*>(name)) {
          QVERIFY2(!b->isEnabled(), name);
          b->invoke();
        }
      (r.tab()->*c.again)();
      r.tab()->_do_start();
      r.tab()->_do_pause();
      r.tab()->_do_restart();
      testing::settle(r.sched);
      r.backend.hold(false);
      r.answered();
      QCOMPARE(r.backend.calls(), 1);
      QVERIFY2(!r.backend.called_on_window_thread(), c.what);
      QCOMPARE(QString::fromStdString(r.w->state().run_state), QString(c.after));
      QVERIFY2(r.warnings.empty(), c.what);
    }
  }

  // Stop pressed while a start or a restart still runs (the team panel's
  // own stop shows then) follows it on the worker, and the run ends stopped.
  void a_stop_pressed_while_a_call_runs_follows_it() {
    struct Case {
      const char* what;
      const char* state;
      void (screens::RunTab::*first)();
    } cases[] = {
        {"start", "READY", &screens::RunTab::_do_start},
        {"restart", "RUNNING", &screens::RunTab::_do_restart},
    };
    for (const auto& c : cases) {
      ScriptedRig r(c.state);
      r.backend.hold(true);
      (r.tab()->*c.first)();
      QTRY_COMPARE_WITH_TIMEOUT(r.backend.calls(c.what), 1, 30000);
      r.tab()->_do_stop();
      r.tab()->_do_stop();
      testing::settle(r.sched);
      QCOMPARE(r.backend.calls("stop"), 0);  // waits for the call before it
      r.backend.hold(false);
      r.answered();
      QCOMPARE(r.backend.calls("stop"), 1);
      QCOMPARE(r.backend.calls(), 2);
      QCOMPARE(QString::fromStdString(r.w->state().run_state), QString("READY"));
      QVERIFY2(!r.backend.called_on_window_thread(), c.what);
    }
  }

  // The tick may see the old engine end while a restart runs; the new one
  // that the restart answers for is shown running.
  void restart_answered_after_the_tick_saw_the_old_engine_end() {
    ScriptedRig r("RUNNING");
    r.backend.hold(true);
    r.tab()->_do_restart();
    QTRY_COMPARE_WITH_TIMEOUT(r.backend.calls("restart"), 1, 30000);
    r.backend.st.running = false;
    r.sched.advance(1000);
    testing::settle(r.sched);
    QCOMPARE(QString::fromStdString(r.w->state().run_state), QString("DONE"));
    r.backend.st.running = true;
    r.backend.hold(false);
    r.answered();
    QCOMPARE(QString::fromStdString(r.w->state().run_state), QString("RUNNING"));
  }

  // The window closes while a stop still waits on the engine: the close
  // waits for it, and its late answer touches nothing.
  void closing_while_a_stop_runs_ends_cleanly() {
    ScriptedRig r("RUNNING");
    r.backend.hold(true);
    r.tab()->_do_stop();
    QTRY_COMPARE_WITH_TIMEOUT(r.backend.calls("stop"), 1, 30000);
    std::thread release(release_soon, &r.backend);
    r.w.reset();
    release.join();
    testing::settle(r.sched);
    QCOMPARE(r.backend.calls(), 1);
  }

  void heartbeat_kicked_clears_the_token() {
    RunRig r(Json{{"lang", "en"}, {"token", "stored"}});
    r.sign_in();
    QVERIFY(r.w->title_label()->text().startsWith("kim"));
    r.tab()->machine()._force_logout("kicked");
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(r.w->state().state_name), QString("LOGIN"), 30000);
    r.settle();
    // The title bar no longer names the signed-out user.
    QVERIFY(!r.w->title_label()->text().contains("kim"));
    QCOMPARE(r.backend->token(), std::string());
    QVERIFY(!testing::read_settings().contains("token"));
    // Sign-out by the user clears it too, so no loop acts for the signed-out user.
    r.sign_in();
    QCOMPARE(r.backend->token(), std::string("tok-1"));
    QVERIFY(r.w->title_label()->text().startsWith("kim"));
    r.tab()->_logout();
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(r.w->state().state_name), QString("LOGIN"), 30000);
    QCOMPARE(r.backend->token(), std::string());
    QVERIFY(!r.w->title_label()->text().contains("kim"));
    QVERIFY(r.backend->user().is_null());
  }

  // Stopping can wait on the engine and the browser for seconds: sign-out
  // stops them on a worker, the window keeps running meanwhile, and the
  // session ends only once the engine has stopped.
  void sign_out_stops_the_engine_off_the_window_thread() {
    struct Case {
      const char* what;
      std::function<void(RunRig&)> sign_out;
    } cases[] = {
        {"the user's sign-out", [](RunRig& r) { r.tab()->_logout(); }},
        {"a heartbeat that was kicked", [](RunRig& r) { r.tab()->machine()._force_logout("kicked"); }},
    };
    for (const auto& c : cases) {
      RunRig r(Json{{"lang", "en"}});
      start_run(r);

      std::mutex m;
      std::condition_variable cv;
      bool go_on = false;
      std::atomic<int> stops{0};
      std::atomic<bool> on_window_thread{false};
      const auto window_thread = std::this_thread::get_id();
      r.on_stop = [&] {  // an engine slow to stop: it waits for the test
        ++stops;
        if (std::this_thread::get_id() == window_thread) {
          on_window_thread = true;  // would freeze the window: fail, never hang
          return;
        }
        std::unique_lock g(m);
        cv.wait_for(g, std::chrono::seconds(60), [&] { return go_on; });
      };
      c.sign_out(r);
      QVERIFY2(!on_window_thread, c.what);
      QTRY_COMPARE_WITH_TIMEOUT(stops.load(), 1, 30000);
      // While the engine stops: still signed in, the run controls wait, and
      // a second sign-out or a start does nothing.
      r.settle();
      QCOMPARE(r.backend->token(), std::string("tok-1"));
      QCOMPARE(QString::fromStdString(r.w->state().state_name), QString("MAIN"));
      QVERIFY2(r.tab()->busy(), c.what);
      r.tab()->_logout();
      r.tab()->_do_start();
      r.settle();
      {
        std::lock_guard g(m);
        go_on = true;
      }
      cv.notify_all();
      QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(r.w->state().state_name), QString("LOGIN"), 30000);
      QCOMPARE(r.backend->token(), std::string());
      QTRY_VERIFY_WITH_TIMEOUT(!r.backend->status().running, 30000);
      QVERIFY2(!r.tab()->busy(), c.what);
      QCOMPARE(stops.load(), 1);
      r.on_stop = nullptr;
    }
  }

  // The room search takes keys as a user's come: through the window to the
  // focused box, or to its list once that is open.
  void setup_steps_room_choice() {
    RunRig r(Json{{"lang", "en"}, {"room_mode", "fixed"}, {"room_list", {"Speed Baccarat A", "Lightning B", "Baccarat C"}}});
    r.sign_in();
    QCOMPARE(r.label("sel_room_lbl"), QString("-"));  // nothing chosen: not the first listed table
    auto* box = qobject_cast<screens::RoomBox*>(r.tab()->room_box());
    QVERIFY(box);
    r.w->show();
    r.w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(r.w.get()));
    QWindow* window = r.w->windowHandle();
    auto type = [&](const QString& text) {
      for (QChar c : text) QTest::keyClick(window, c.toLatin1());
    };
    auto clear = [&] {
      QTest::keyClick(window, Qt::Key_End);
      while (!box->lineEdit()->text().isEmpty()) QTest::keyClick(window, Qt::Key_Backspace);
      box->hidePopup();
    };
    const struct {
      const char* typed;
      const char* listed;  // what the open list holds
    } narrowing[] = {
        {"bacc", "Speed Baccarat A, Baccarat C"},
        {"LIGHT", "Lightning B"},
        {"e", "Speed Baccarat A"},
        {"zzz", "Speed Baccarat A, Lightning B, Baccarat C"},  // nothing matches: every table
    };
    for (const auto& c : narrowing) {
      box->setFocus();
      type(c.typed);
      QCOMPARE(box->lineEdit()->text(), QString(c.typed));  // every key reached the text, the list open or not
      QCOMPARE(box->listed().join(", "), QString(c.listed));
      QVERIFY2(box->list()->isVisible(), c.typed);
      QVERIFY(!testing::read_settings().contains("sel_room") || testing::read_settings()["sel_room"] == "");
      clear();
    }
    // Shift alone changes nothing and opens nothing.
    QTest::keyClick(window, Qt::Key_Shift);
    QVERIFY(!box->list()->isVisible());
    // Return takes an exact name only, the list open or not.
    box->setFocus();
    type("speed baccarat a");
    QTest::keyClick(window, Qt::Key_Return);
    QVERIFY(!testing::read_settings().contains("sel_room") || testing::read_settings()["sel_room"] == "");
    clear();
    box->setFocus();
    type("Speed Baccarat A");
    QTest::keyClick(window, Qt::Key_Return);
    QCOMPARE(testing::read_settings()["sel_room"], Json("Speed Baccarat A"));
    QCOMPARE(r.label("sel_room_lbl"), QString("Speed Baccarat A"));
    QVERIFY(!box->list()->isVisible());
    // A table marked in the open list is taken by Return.
    clear();
    box->setFocus();
    type("bacc");
    QTest::keyClick(window, Qt::Key_Down);
    QTest::keyClick(window, Qt::Key_Down);
    QTest::keyClick(window, Qt::Key_Return);
    QCOMPARE(testing::read_settings()["sel_room"], Json("Baccarat C"));
    QCOMPARE(box->lineEdit()->text(), QString("Baccarat C"));
    QVERIFY(!box->list()->isVisible());
    // Leaving the box with a listed name takes it.
    clear();
    box->setFocus();
    type("Lightning B");
    box->hidePopup();
    box->clearFocus();
    QCOMPARE(testing::read_settings()["sel_room"], Json("Lightning B"));
    // The confirm button takes the text as Return does.
    box->lineEdit()->setText("Speed Baccarat A");
    qobject_cast<kit::RoundButton*>(r.find("confirm_room"))->invoke();
    QCOMPARE(testing::read_settings()["sel_room"], Json("Speed Baccarat A"));
    // shoe "stay" reads as continue; move with fixed warns
    r.w->settings().doc["shoe_end"] = "move";
    r.w->render();
    r.settle();
    QVERIFY(r.find("warn_shoe_move"));
  }

  // The search narrows on every change of its text, however it came: an
  // input method's composition and commit (the events a Korean or Japanese
  // input method sends to the focused object), a paste, a cut, an undo; the
  // list open (opened by F4) or closed.
  void room_search_narrows_on_every_change_of_its_text() {
    RunRig r(Json{{"lang", "ko"}, {"room_mode", "fixed"},
                  {"room_list", {"Speed Baccarat A", "바카라 1", "スピード 2", "Lightning B"}}});
    r.sign_in();
    auto* box = qobject_cast<screens::RoomBox*>(r.tab()->room_box());
    QVERIFY(box);
    r.w->show();
    r.w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(r.w.get()));
    QWindow* window = r.w->windowHandle();
    auto type = [&](const char* text) {
      for (const char* c = text; *c; ++c) QTest::keyClick(window, *c);
    };
    // As the platform's input method delivers: to the object with the focus.
    auto compose = [](const QString& preedit, const QString& commit) {
      QInputMethodEvent e(preedit, {});
      e.setCommitString(commit);
      QVERIFY(QGuiApplication::focusObject());
      QCoreApplication::sendEvent(QGuiApplication::focusObject(), &e);
    };
    auto paste = [&](const QString& text) {
      QGuiApplication::clipboard()->setText(text);
      QTest::keyClick(window, Qt::Key_V, Qt::ControlModifier);
    };
    const struct {
      const char* what;
      std::function<void()> act;
      const char* text;    // the box's text after
      const char* listed;  // the list, open
    } cases[] = {
        {"an input method's commit", [&] { compose("", "바"); }, "바", "바카라 1"},
        {"a composition not yet committed", [&] { compose("바", ""); }, "", "바카라 1"},
        {"a composition after a commit", [&] { compose("", "ス"); compose("ピ", ""); }, "ス", "スピード 2"},
        {"a paste", [&] { paste("lightning"); }, "lightning", "Lightning B"},
        {"a paste by Shift+Insert", [&] {
           QGuiApplication::clipboard()->setText("speed");
           QTest::keyClick(window, Qt::Key_Insert, Qt::ShiftModifier);
         }, "speed", "Speed Baccarat A"},
        {"a cut, then an undo", [&] {
           type("lig");
           QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
           QTest::keyClick(window, Qt::Key_X, Qt::ControlModifier);
           QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
         }, "lig", "Lightning B"},
        {"a word deleted by Ctrl+Backspace", [&] {
           type("speed lig");
           QTest::keyClick(window, Qt::Key_Backspace, Qt::ControlModifier);
         }, "speed ", "Speed Baccarat A"},
    };
    for (bool open : {false, true})
      for (const auto& c : cases) {
        const QString what = QStringLiteral("%1, the list %2").arg(c.what, open ? "open" : "closed");
        box->set_typed("");
        box->hidePopup();
        // The offscreen platform leaves a closed list's window the focused one.
        r.w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(r.w.get()));
        box->setFocus();
        QVERIFY(box->hasFocus());
        if (open) {
          QTest::keyClick(window, Qt::Key_F4);
          QVERIFY2(box->list()->isVisible(), qPrintable(what));
          QCOMPARE(box->listed().size(), qsizetype(4));
        }
        c.act();
        QVERIFY2(box->lineEdit()->text() == c.text, qPrintable(what + ": " + box->lineEdit()->text()));
        QVERIFY2(box->listed().join(", ") == c.listed, qPrintable(what + ": " + box->listed().join(", ")));
        QVERIFY2(box->list()->isVisible(), qPrintable(what));
        if (QString(c.text).trimmed().isEmpty()) compose("", "");  // the composition ends
      }
    box->hidePopup();
  }

  // Tables that reach the lobby while the user searches join the list if
  // they match, the list open; a render builds the box anew with the text
  // typed, its list narrowed by it, and the focus still in it.
  void room_search_keeps_its_text_as_tables_arrive() {
    RunRig r(Json{{"lang", "en"}, {"room_mode", "fixed"}, {"room_list", {"Speed Baccarat A", "Lightning B"}}});
    r.sign_in();
    auto* box = qobject_cast<screens::RoomBox*>(r.tab()->room_box());
    QVERIFY(box);
    r.w->show();
    r.w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(r.w.get()));
    box->setFocus();
    for (char c : std::string("bac")) QTest::keyClick(r.w->windowHandle(), c);
    QCOMPARE(box->listed(), QStringList({"Speed Baccarat A"}));
    r.w->settings().doc["room_list"] = {"Speed Baccarat A", "Lightning B", "Baccarat Squeeze", "Blackjack 1"};
    r.tab()->per_second();
    QVERIFY(box->list()->isVisible());
    QCOMPARE(box->listed(), QStringList({"Speed Baccarat A", "Baccarat Squeeze"}));
    QCOMPARE(box->lineEdit()->text(), QString("bac"));
    box->hidePopup();
    r.w->render();
    r.settle();
    auto* rebuilt = qobject_cast<screens::RoomBox*>(r.tab()->room_box());
    QVERIFY(rebuilt && rebuilt != box);
    QCOMPARE(rebuilt->lineEdit()->text(), QString("bac"));
    QCOMPARE(rebuilt->listed(), QStringList({"Speed Baccarat A", "Baccarat Squeeze"}));
    QVERIFY(rebuilt->hasFocus());
    // Typing goes on in the new box.
    QTest::keyClick(r.w->windowHandle(), 'c');
    QCOMPARE(rebuilt->lineEdit()->text(), QString("bacc"));
    QVERIFY(rebuilt->list()->isVisible());
    rebuilt->hidePopup();
  }

  void refused_start_warns_and_stays_ready() {
    struct Case {
      const char* what;
      std::function<bool()> start;
      const char* key;  // the message the warning shows
    } cases[] = {
        {"false: the last run still ends", [] { return false; }, "start_after_hand"},
        {"a browser-layer error", []() -> bool { throw std::runtime_error("브라우저가 응답하지 않습니다"); }, "err_browser_busy"},
    };
    for (const auto& c : cases) {
      ScriptedRig r("READY");
      r.backend.start = c.start;
      r.backend.st.running = false;
      r.tab()->_do_start();
      r.answered();
      QCOMPARE(QString::fromStdString(r.w->state().run_state), QString("READY"));
      QCOMPARE(r.warnings.size(), std::size_t(1));
      QCOMPARE(r.warnings[0], r.w->i18n().t(c.key));
    }
  }

  void start_judges_the_bet_mode_it_hands_the_engine() {
    RunRig r(Json{{"lang", "en"}});
    r.sign_in();
    r.plan();
    r.w->settings().doc["bet_mode"] = "hunt";  // stale: the ticked ai method bets always
    r.watch();
    r.w->state().run_state = "READY";
    r.w->render();
    r.settle();
    QVERIFY(!r.find("ready_problem"));
    r.tab()->_do_start();
    QVERIFY(r.warnings.empty());
    QTRY_VERIFY_WITH_TIMEOUT(!r.tab()->busy(), 30000);
    r.settle();
    QCOMPARE(QString::fromStdString(r.w->state().run_state), QString("RUNNING"));
  }

  // The settings file edited by hand since the window read it: Start looks
  // at the file first, so the run's first stake is the file's, and the
  // window says it took the edit up (the blackjack Start likewise:
  // bj_screen_test).
  void start_bets_what_the_settings_file_holds() {
    RunRig r(Json{{"lang", "en"}});
    r.sign_in();
    r.plan();
    testing::edit_settings_outside([](Json& s) { s["fixed_amounts"] = Json{5000, 10000, 20000}; });
    r.watch();
    r.w->state().run_state = "READY";
    r.tab()->_do_start();
    QTRY_VERIFY_WITH_TIMEOUT(!r.tab()->busy(), 30000);
    r.settle();
    QCOMPARE(QString::fromStdString(r.w->state().run_state), QString("RUNNING"));
    auto eng = r.backend->engine();
    QVERIFY(eng);
    QCOMPARE(eng->status()["next_bet"], nlohmann::json(5000.0));
    QCOMPARE(r.w->settings().doc["fixed_amounts"], (Json{5000, 10000, 20000}));
    QVERIFY(r.w->findChild<QMessageBox*>());  // "The changed settings have been read and are now in use"
  }

  void status_widgets_kept_and_log_bounded() {
    ScriptedRig r("RUNNING");
    QPointer<QWidget> net = r.w->status_refs()["net"], log = r.w->status_refs()["log"];
    r.backend.st.pnl = -12.5;
    r.backend.events(5);
    r.tab()->_refresh_status();
    r.backend.st.pnl = 0;
    r.backend.events(3);
    r.tab()->_refresh_status();
    QCOMPARE(r.w->status_refs()["net"], net);  // updated in place, never rebuilt
    QCOMPARE(r.w->status_refs()["log"], log);
    QVERIFY(qobject_cast<QLabel*>(net.data())->text().startsWith("+"));
    QCOMPARE(r.log_lines().size(), 8);
    // newest on top, within a second's lines too
    for (int i = 0; i < 8; ++i)
      QVERIFY(r.log_lines()[i].contains(QString::fromStdString(r.tab()->_ev_line(r.backend.st.events[std::size_t(7 - i)]))));
    // 90 new with 60 held: the 60 come in
    r.backend.events(90);
    r.tab()->_refresh_status();
    QCOMPARE(r.log_lines().size(), 68);
    // the cap: past 2,000 lines only 1,499 remain, the newest on top
    for (int i = 0; i < 40; ++i) {
      r.backend.events(60);
      r.tab()->_refresh_status();
    }
    QVERIFY(r.log_lines().size() < 2000);
    QVERIFY(r.log_lines().size() >= 1499);
    QVERIFY(r.log_lines().first().contains(QString::fromStdString(r.tab()->_ev_line(r.backend.st.events.back()))));
    // clear, then three new events: exactly three lines
    r.tab()->_clear_log();
    r.backend.events(3, "lose");
    r.tab()->_refresh_status();
    QCOMPARE(r.log_lines().size(), 3);
    // a new engine (its count starts again) empties the log first
    r.backend.st.events.clear();
    r.backend.st.event_total = 0;
    r.backend.events(2);
    r.tab()->_refresh_status();
    QCOMPARE(r.log_lines().size(), 2);
  }

  void log_view_stays_where_the_user_left_it() {
    // At the top the newest line stays in view; scrolled down, the lines in
    // view stay there as new ones come in above them and old ones are cut
    // off below (the cap is crossed on the way).
    for (const bool scrolled : {false, true}) {
      ScriptedRig r("RUNNING");
      kit::LogView* log = r.tab()->log_view();
      for (int i = 0; i < 30; ++i) {
        r.backend.events(60);
        r.tab()->_refresh_status();
      }
      testing::settle(r.sched);
      QScrollBar* sb = log->verticalScrollBar();
      QVERIFY(sb->maximum() > 200);
      if (scrolled) sb->setValue(150);
      const auto top_line = [&] { return log->line_text(log->line_at(QPoint(4, 4))); };
      const QString seen = top_line();
      for (int i = 0; i < 6; ++i) {
        r.backend.events(60);
        r.tab()->_refresh_status();
        testing::settle(r.sched);
        if (scrolled)
          QCOMPARE(top_line(), seen);
        else
          QCOMPARE(top_line(), r.log_lines().first());
      }
      QVERIFY(r.log_lines().size() < 2000);
      QCOMPARE(sb->value() != 0, scrolled);
    }
  }

  void log_lines_keep_their_colour_in_mixed_seconds() {
    ScriptedRig r("RUNNING");
    // Runs of one colour of several lengths, split across two seconds: a
    // run that ends a second and one that opens the next stay apart.
    const std::vector<std::pair<const char*, int>> first{{"win", 2}, {"bet", 1}, {"lose", 3}, {"win", 1}};
    const std::vector<std::pair<const char*, int>> second{{"win", 2}, {"press_lose", 1}, {"bet", 2}};
    std::vector<std::string> codes;  // oldest first
    for (const auto* part : {&first, &second}) {
      for (const auto& [code, n] : *part) {
        r.backend.events(n, code);
        for (int i = 0; i < n; ++i) codes.push_back(code);
      }
      r.tab()->_refresh_status();
    }
    const QStringList lines = r.log_lines();
    QCOMPARE(lines.size(), int(codes.size()));
    for (int i = 0; i < lines.size(); ++i) {
      const auto& ev = r.backend.st.events[r.backend.st.events.size() - 1 - std::size_t(i)];
      QCOMPARE(ev.code, codes[codes.size() - 1 - std::size_t(i)]);
      QCOMPARE(lines[i], QString::fromStdString(ev.t + "  " + r.tab()->_ev_line(ev)));
      const auto tag = view::log_tag(ev.code);
      const QColor want = kit::qcolor(tag == "win" ? "green_lt" : tag == "lose" ? "neg" : "text3");
      QCOMPARE(r.tab()->log_view()->line_colour(i), want);
    }
  }

  void log_lines_follow_what_their_words_depend_on() {
    // A run repeats its bet lines word for word from second to second; after
    // each change below the same event must be written in the new words.
    ScriptedRig r("RUNNING");
    r.backend.picks = {Json{{"no", 1}, {"name_en", "Anchor"}, {"name_ko", "앵커"}}};
    auto& doc = r.w->settings().doc;
    const Json bet{{"side", "B"}, {"amount", 10.5}, {"step", 1}, {"why", "#ai"}};
    const Json by_pick{{"side", "P"}, {"amount", 10.5}, {"step", 1}, {"why", "#vesk1"}};
    struct Case {
      const char* what;
      Json before, after;  // the event's values before and after the change
      std::function<void()> setup, change;
    } cases[] = {
        {"the language", bet, bet, {}, [&] { r.w->_set_lang("ko"); }},
        {"the casino's currency code under one symbol (its decimals)", bet, bet,
         [&] {
           r.backend.symbol = "X";
           r.backend.currency = "USD";
         },
         [&] { r.backend.currency = "JPY"; }},
        {"the casino's chip symbol", bet, bet, {}, [&] { r.backend.chips_cur = "A"; }},
        {"the chosen display currency", bet, bet, {}, [&] { doc["currency"] = "EUR"; }},
        {"a pick's name", by_pick, by_pick, {}, [&] { r.backend.picks[0]["name_ko"] = "항구"; }},
        {"a whole number sent as a fraction", bet, Json{{"side", "B"}, {"amount", 10.5}, {"step", 1.0}, {"why", "#ai"}},
         {}, [] {}},
    };
    // The event written once more: the line on top of the log, and the line
    // the event reads as now.
    const auto write = [&](const Json& vals) {
      r.backend.st.events.push_back({"12:00:00", "bet", "", vals});
      ++r.backend.st.event_total;
      r.tab()->_refresh_status();
      return std::pair(r.log_lines().first(),
                       QString::fromStdString("12:00:00  " + r.tab()->_ev_line(r.backend.st.events.back())));
    };
    for (const auto& c : cases) {
      qInfo() << c.what;
      if (c.setup) c.setup();
      write(c.before);
      const auto [again, again_now] = write(c.before);
      QCOMPARE(again, again_now);
      c.change();
      const auto [after, after_now] = write(c.after);
      QCOMPARE(after, after_now);
      QVERIFY(after != again);
    }
  }

  void step_buttons_mark_the_runs_step() {
    // The marked button follows the run's step from second to second, and a
    // new build marks its own buttons at once.
    ScriptedRig r("RUNNING");
    const auto marked = [&] {
      std::vector<int> on;
      for (std::size_t i = 0; i < r.tab()->step_buttons().size(); ++i)
        if (r.tab()->step_buttons()[i]->property("current").toBool()) on.push_back(int(i) + 1);
      return on;
    };
    QCOMPARE(int(r.tab()->step_buttons().size()), 3);
    struct Case {
      const char* what;
      std::int64_t step;
      bool rebuild;
    } cases[] = {{"a step", 2, false}, {"another", 3, false}, {"the same", 3, false},
                 {"a new build", 3, true}, {"back to the first", 1, false}, {"no step: the first", 0, true}};
    for (const auto& c : cases) {
      qInfo() << c.what;
      r.backend.st.step = c.step;
      if (c.rebuild) {
        r.w->render();
        testing::settle(r.sched);
      } else {
        r.tab()->_refresh_status();
      }
      QCOMPARE(marked(), std::vector<int>{int(std::max<std::int64_t>(1, c.step))});
    }
  }

  void status_screen_looks_and_odd_values() {
    ScriptedRig r("RUNNING");
    r.backend.st.paused = true;
    r.backend.st.run = service::RunStatus::Run{};
    r.backend.st.run->wait_secs = 100;
    r.backend.st.run->rnd_seq = "PBBP";
    r.backend.st.run->rnd_pos = 2;
    r.w->render();
    testing::settle(r.sched);
    auto* title = r.w->tab_content()->findChild<QLabel*>("status_title");
    QCOMPARE(title->text(), QString::fromStdString(r.w->i18n().t("paused_title")));
    QVERIFY(!r.w->status_refs()["wait_box"]->isVisibleTo(r.w.get()));  // paused: no wait banner
    QVERIFY(r.tab()->rnd_row()->isVisibleTo(r.w.get()));
    auto* pause = qobject_cast<kit::RoundButton*>(r.w->tab_footer()->findChild<QWidget*>("pause"));
    QCOMPARE(pause->text(), QString::fromStdString(r.w->i18n().t("resume")));
    {
      // The control row stays inside the footer and its buttons' cut corners
      // show the footer's colour.
      QWidget* footer = r.w->tab_footer();
      auto* stop = footer->findChild<QWidget*>("stop");
      const QImage shot = footer->grab().toImage();
      const QPoint corner = pause->mapTo(footer, QPoint(0, 0));
      QCOMPARE(shot.pixelColor(corner), footer->palette().color(QPalette::Window));
      QCOMPARE(corner.x(), footer->contentsRect().left() + footer->layout()->contentsMargins().left());
      QVERIFY(stop->mapTo(footer, QPoint(stop->width(), 0)).x() <= footer->width());
    }
    r.backend.st.paused = false;
    r.backend.st.run->wait_secs = 125;
    r.tab()->_refresh_status();
    QVERIFY(r.w->status_refs()["wait_box"]->isVisibleTo(r.w.get()));
    QCOMPARE(qobject_cast<QLabel*>(r.w->status_refs()["wait"].data())->text(),
             QString::fromStdString(r.w->i18n().t("wait_banner", {{"m", 2}, {"s", 5}})));
    // odd event values never break the refresh
    r.backend.st.events.push_back({"12:00:00", "win", "", {{"pnl", "x"}, {"amount", nullptr}, {"why", "#pj|o"}}});
    r.backend.st.events.push_back({"12:00:00", "", "", nullptr});
    r.backend.st.event_total += 2;
    r.tab()->_refresh_status();
    QVERIFY(r.log_lines().size() >= 2);
    // DONE with no reason shows run_done; the graph card is there
    r.backend.st.running = false;
    r.w->state().run_state = "DONE";
    r.w->render();
    testing::settle(r.sched);
    QVERIFY(r.w->tab_content()->findChild<QWidget*>("stop_reason"));
    QVERIFY(r.tab()->graph());
  }

  void a_silent_browser_shows_on_the_status_card_until_it_answers() {
    ScriptedRig r("RUNNING");
    r.backend.st.run = service::RunStatus::Run{};
    struct Step {
      const char* what;
      bool silent, paused;
      bool rebuild;      // a new build instead of the tick's refresh
      const char* key;   // the title's message
      bool failing = false;  // windows one after another took no bet
    } steps[] = {
        {"running", false, false, false, "running"},
        {"silent", true, false, false, "ev_browser_silent"},
        {"silent, a new build", true, false, true, "ev_browser_silent"},
        {"silent while paused", true, true, false, "ev_browser_silent"},
        {"answering, paused", false, true, false, "paused_title"},
        {"answering again", false, false, false, "running"},
        {"bets failing window after window", false, false, false, "bets_failing_title", true},
        {"bets failing, a new build", false, false, true, "bets_failing_title", true},
        {"a bet went in", false, false, false, "running"},
    };
    for (const auto& c : steps) {
      qInfo() << c.what;
      r.backend.st.run->browser_silent = c.silent;
      r.backend.st.run->bets_failing = c.failing;
      r.backend.st.paused = c.paused;
      if (c.rebuild) {
        r.w->render();
        testing::settle(r.sched);
      } else {
        r.tab()->_refresh_status();
      }
      auto* title = r.w->tab_content()->findChild<QLabel*>("status_title");
      QVERIFY(title);
      QCOMPARE(title->text(), QString::fromStdString(r.w->i18n().t(c.key)));
      const bool amber = title->palette().color(QPalette::WindowText) == kit::qcolor("amber");
      QCOMPARE(amber, c.silent || c.paused || c.failing);
    }
  }

  // Start shows where Stop was: it takes no press until the stopping click
  // (and a double click's second one) is over and the stopped engine has
  // ended. The press it refuses reaches no backend.
  void start_waits_out_the_stop_click_and_the_engine() {
    struct Case {
      const char* what;
      bool ends_at_stop;  // the engine has ended when the stop answers
      const char* button;  // the Start the run tab shows once it has ended
    } cases[] = {
        {"ended at once", true, "start"},
        {"still busy", false, "run_again"},
    };
    const int hold = kit::start_hold_ms();
    for (const auto& c : cases) {
      qInfo() << c.what;
      ScriptedRig r("RUNNING");
      if (c.ends_at_stop) r.backend.st.running = false;
      r.w->tab_footer()->findChild<kit::RoundButton*>("stop")->invoke();
      r.answered();
      QVERIFY(r.tab()->start_held());
      auto press_start = [&] {
        for (const char* name : {"start", "run_again"})
          if (auto* b = r.w->tab_footer()->findChild<kit::RoundButton*>(name)) {
            QVERIFY2(!b->isEnabled(), name);
            b->invoke();
          }
        testing::settle(r.sched);
      };
      press_start();  // the double click's second click
      r.sched.advance(hold - 1);
      testing::settle(r.sched);
      press_start();
      if (!c.ends_at_stop) {
        r.sched.advance(1500);  // the engine still runs: the run shows so, then ends
        testing::settle(r.sched);
        press_start();
        r.backend.st.running = false;
        r.sched.advance(1000);
        testing::settle(r.sched);
      } else {
        r.sched.advance(1);
        testing::settle(r.sched);
      }
      r.sched.advance(screens::RunTab::ENDED_CHECK_MS);
      testing::settle(r.sched);
      QCOMPARE(r.backend.calls("start"), 0);
      QVERIFY(!r.tab()->start_held());
      auto* start = r.w->tab_footer()->findChild<kit::RoundButton*>(c.button);
      QVERIFY(start && start->isEnabled());
      start->invoke();
      QTRY_COMPARE_WITH_TIMEOUT(r.backend.calls("start"), 1, 30000);
      r.answered();
    }
  }

  // Pause, Restart and Stop show where Start was: none of them takes the
  // second click of a double click on Start.
  void the_run_controls_wait_out_the_start_click() {
    ScriptedRig r("READY");
    r.backend.st.running = false;
    r.w->render();
    testing::settle(r.sched);
    auto* start = r.w->tab_footer()->findChild<kit::RoundButton*>("start");
    QVERIFY(start && start->isEnabled());
    r.backend.st.running = true;
    start->invoke();
    r.answered();
    QCOMPARE(QString::fromStdString(r.w->state().run_state), QString("RUNNING"));
    auto press_all = [&](bool enabled) {
      for (const char* name : {"pause", "restart", "stop"}) {
        auto* b = r.w->tab_footer()->findChild<kit::RoundButton*>(name);
        QVERIFY2(b, name);
        QCOMPARE(b->isEnabled(), enabled);
        if (!enabled) b->invoke();
      }
      testing::settle(r.sched);
    };
    press_all(false);  // the double click's second click
    r.sched.advance(kit::start_hold_ms() - 1);
    testing::settle(r.sched);
    press_all(false);
    QCOMPARE(r.backend.calls("stop") + r.backend.calls("pause") + r.backend.calls("restart"), 0);
    r.sched.advance(1);
    testing::settle(r.sched);
    press_all(true);
    r.w->tab_footer()->findChild<kit::RoundButton*>("stop")->invoke();
    QTRY_COMPARE_WITH_TIMEOUT(r.backend.calls("stop"), 1, 30000);
    r.answered();
  }

  void stop_with_a_busy_engine() {
    ScriptedRig r("RUNNING");
    r.tab()->_do_stop();  // the engine is still busy: it keeps running
    r.answered();
    QCOMPARE(QString::fromStdString(r.w->state().run_state), QString("READY"));
    r.sched.advance(1500);
    testing::settle(r.sched);
    QCOMPARE(QString::fromStdString(r.w->state().run_state), QString("RUNNING"));
    r.backend.st.running = false;
    r.backend.events(1, "engine_stop");
    r.sched.advance(1000);
    testing::settle(r.sched);
    QCOMPARE(QString::fromStdString(r.w->state().run_state), QString("DONE"));
  }

  // Stop with a stake standing: the run shows its hand being finished, with
  // nothing to press, until the engine has ended, and then stopped as any
  // run (never READY with a Start meanwhile). The same when the finishing
  // began elsewhere (a restart waiting for the hand).
  void a_hand_finished_after_stop_holds_every_control_until_the_engine_ends() {
    const QString finishing = "RUNNING Finishing the hand\u2026 stop(off)";
    struct Case {
      const char* what;
      bool own_stop;
      QStringList screens;  // each step's run state, title and footer buttons, repeats dropped
    } cases[] = {
        {"its own stop", true,
         {"RUNNING Running pause restart stop", "RUNNING Running pause(off) restart(off) stop(off)", finishing,
          "DONE Stopped run_again"}},
        {"a stop from elsewhere", false, {"RUNNING Running pause restart stop", finishing, "DONE Stopped run_again"}},
    };
    for (const auto& c : cases) {
      ScriptedRig r("RUNNING");
      QStringList seen;
      auto look = [&] {
        testing::settle(r.sched);
        QString v = QString::fromStdString(r.w->state().run_state);
        if (auto* t = r.w->findChild<QLabel*>("status_title")) v += " " + t->text();
        for (const char* name : {"start", "run_again", "pause", "restart", "stop"})
          if (auto* b = r.w->tab_footer()->findChild<kit::RoundButton*>(name))
            v += QString(" ") + name + (b->isEnabled() ? "" : "(off)");
        if (seen.isEmpty() || seen.last() != v) seen << v;
      };
      look();
      if (c.own_stop) {
        r.backend.hold(true);
        r.tab()->_do_stop();
        QTRY_COMPARE_WITH_TIMEOUT(r.backend.calls("stop"), 1, 30000);
        look();
        r.backend.st.finishing = true;  // the stop found a stake standing
        r.backend.hold(false);
        r.answered();
      } else {
        r.backend.st.finishing = true;
        r.sched.advance(1000);
      }
      look();
      r.sched.advance(1500);  // Stop's second look at the engine
      look();
      r.sched.advance(1000);
      look();
      r.backend.st.finishing = false;
      r.backend.st.running = false;
      r.backend.events(1, "engine_stop");
      r.sched.advance(1000);
      look();
      QCOMPARE(seen.join(" | "), c.screens.join(" | "));
      QVERIFY2(r.warnings.empty(), c.what);
    }
  }

  // Log out while a stake stands: the hand is finished first, on the run
  // tab, which says the session ends after it; signed out once the engine
  // has ended, not before.
  void log_out_with_a_stake_standing_signs_out_once_the_hand_is_booked() {
    ScriptedRig r("RUNNING");
    r.w->state().tab = "bet";
    r.w->render();
    testing::settle(r.sched);
    r.backend.st.finishing = true;  // the stop finds a stake standing
    r.tab()->_logout();
    QTRY_COMPARE_WITH_TIMEOUT(r.backend.calls("stop"), 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(r.w->tab_content() && r.w->tab_content()->findChild<QWidget*>("logout_after_hand"), 30000);
    for (int second = 0; second < 3; ++second) {
      QCOMPARE(QString::fromStdString(r.w->state().state_name), QString("MAIN"));
      QCOMPARE(QString::fromStdString(r.w->state().tab), QString("run"));
      QCOMPARE(QString::fromStdString(r.w->state().run_state), QString("RUNNING"));
      auto* stop = r.w->tab_footer()->findChild<kit::RoundButton*>("stop");
      QVERIFY(stop && !stop->isEnabled());
      QCOMPARE(stop->text(), QString::fromStdString(r.w->i18n().t("stop_under_way")));
      r.tab()->_logout();  // a second press changes nothing
      r.sched.advance(1000);
      testing::settle(r.sched);
    }
    QCOMPARE(r.backend.calls("stop"), 1);
    r.backend.st.finishing = false;
    r.backend.st.running = false;
    r.backend.events(1, "engine_stop");
    r.sched.advance(1000);
    testing::settle(r.sched);
    QCOMPARE(QString::fromStdString(r.w->state().state_name), QString("LOGIN"));
  }

  void wait_stake_content_and_footer() {
    struct Case {
      const char* what;
      std::string step, error;
      const char* content;  // object name in the tab content
      const char* button;   // object name in the footer
    } cases[] = {
        {"progress", "open_lobby", "", "entry_steps", "start_wait"},
        {"an entry error", "error", "탭 연결 실패", "enter_failed", "recheck"},
        {"casino sign-in missing", "need_login", "", "need_login", "recheck"},
        {"DB address unreachable", "db_unreach_addr", "", "db_unreach", "open_stake"},
    };
    for (const auto& c : cases) {
      ScriptedRig r("WAIT_STAKE");
      r.backend.step = c.step;
      r.backend.error = c.error;
      r.w->render();
      testing::settle(r.sched);
      QVERIFY2(r.w->tab_content()->findChild<QWidget*>(c.content), c.what);
      QVERIFY2(r.w->tab_footer()->findChild<QWidget*>(c.button), c.what);
      QVERIFY2(r.w->tab_footer()->findChild<QWidget*>("go_back"), c.what);
    }
    // The Korean browser message shows in the user's language.
    ScriptedRig r("WAIT_STAKE");
    r.backend.error = "브라우저 탭 연결 실패";
    r.w->render();
    testing::settle(r.sched);
    QStringList texts;
    for (auto* l : r.w->tab_content()->findChildren<QLabel*>()) texts << l->text();
    QVERIFY(texts.contains(QString::fromStdString(r.w->i18n().t("err_tab_connect"))));
  }

  // The graph shows what a whole drawing of the same state shows, whatever
  // came before: new hands, each frame of a slide (painted again only from
  // the last hand on when nothing else moved), a new high, a new session,
  // the window switched, a resize, another currency, the hands' bars, a
  // scale or a language change, the tab built again.
  void pnl_graph_never_shows_a_stale_picture() {
    ScriptedRig r("RUNNING");
    r.w->resize(1000, 900);  // shown and laid out: a graph narrower than 120 px draws nothing
    r.w->show();
    testing::settle(r.sched);
    for (int i = 0; i < 40; ++i) graph_hand(r, 40 * std::sin(i / 3.0), i % 2 ? "win" : "lose");
    r.tab()->_refresh_status();
    testing::settle(r.sched);
    graph_same_as_whole(r, "forty hands");
    // The tab built again: its new graph takes the old one's picture only
    // when it is the same drawing, at rest.
    r.sched.advance(30 * 11 + 450);
    graph_same_as_whole(r, "forty hands at rest");
    r.w->render();
    testing::settle(r.sched);
    graph_same_as_whole(r, "the tab built again");
    QCOMPARE(r.tab()->graph_adopted(), 1);
    r.w->settings().doc["pnl_high_mark"] = "star";
    r.w->render();
    testing::settle(r.sched);
    graph_same_as_whole(r, "another high mark");
    QCOMPARE(r.tab()->graph_adopted(), 0);

    graph_hand(r, 5);  // inside the range: the slide's later frames paint the last hand only
    r.tab()->_refresh_status();
    QVERIFY(graph_slide(r, "a hand inside the range") >= 10);
    graph_hand(r, -7, "lose");
    r.tab()->_refresh_status();
    QVERIFY(graph_slide(r, "a loss inside the range") >= 10);
    graph_hand(r, 90);  // a new high moves the scale: every frame is whole
    r.tab()->_refresh_status();
    QVERIFY(graph_slide(r, "a new high") <= 1);  // the end of the flash may paint the last hand alone

    r.tab()->_toggle_pnl_window();  // the whole session
    testing::settle(r.sched);
    graph_same_as_whole(r, "the window switched");
    graph_hand(r, 12);
    r.tab()->_refresh_status();
    graph_slide(r, "the whole session");

    graph_hand(r, 0, "day_start");  // a new session: the series starts over
    graph_hand(r, 3);
    r.tab()->_refresh_status();
    graph_slide(r, "a new session");

    r.w->resize(r.w->width() + 37, r.w->height());
    testing::settle(r.sched);
    graph_same_as_whole(r, "a resize");
    // The same graph, its axis written in other currencies: the amounts
    // beside the grid change, the grid and the line stay.
    for (const char* currency : {"EUR", "JPY", "USD"}) {
      r.w->settings().doc["currency"] = currency;
      r.tab()->_refresh_status();
      testing::settle(r.sched);
      graph_same_as_whole(r, currency);
    }
    for (const auto& [key, value] :
         {std::pair<const char*, Json>{"pnl_bars", true}, {"ui_scale", 150}, {"lang", "ja"}}) {
      r.w->settings().doc[key] = value;
      r.w->render();
      testing::settle(r.sched);
      graph_hand(r, -10, "lose");
      r.tab()->_refresh_status();
      testing::settle(r.sched);
      graph_same_as_whole(r, key);
      graph_hand(r, -4);  // inside the range, a smaller step than the one before
      r.tab()->_refresh_status();
      QVERIFY2(graph_slide(r, key) >= 5, key);
    }
  }

  // A pulse frame paints only its strip of the graph: the strip painted
  // over the frame before shows what a whole paint of the new frame shows,
  // through a whole cycle of the rings, the bend of the tail and the
  // blinking bet mark, at each scale.
  void pnl_pulse_paints_its_strip_alone() {
    for (const int scale : {100, 150}) {
      ScriptedRig r("RUNNING");
      r.w->settings().doc["ui_scale"] = scale;
      r.w->resize(1000, 900);
      r.w->show();
      r.w->render();
      testing::settle(r.sched);
      for (int i = 0; i < 40; ++i) graph_hand(r, 40 * std::sin(i / 3.0), i % 2 ? "win" : "lose");
      graph_hand(r, 0, "bet");  // a stake on the table: the blinking mark beside the end point
      r.tab()->_refresh_status();
      r.sched.advance(30 * 11 + 450);  // the slide over: only the pulse moves
      testing::settle(r.sched);
      QVERIFY(r.tab()->pnl().pending());
      auto* g = r.w->findChild<QWidget*>("pnl_cv");
      QVERIFY(g);
      QImage shown = g->grab().toImage().convertToFormat(QImage::Format_RGB32);
      for (int i = 0; i < 40; ++i) {
        r.sched.advance(70);  // the next pulse frame
        const QRect strip = r.tab()->graph_pulse_strip();
        QVERIFY(strip.width() < g->width() / 2);
        QImage part = shown;
        g->render(&part, strip.topLeft(), QRegion(strip));
        shown = g->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QVERIFY2(part == shown, qPrintable(QStringLiteral("scale %1, frame %2").arg(scale).arg(i)));
      }
    }
  }

  // The numbers under the hand ticks are laid out once and kept from one
  // drawing to the next: a graph whose ticks moved on to other hands shows
  // what a graph built afresh for the same hands shows.
  void pnl_tick_numbers_follow_the_hands() {
    ScriptedRig r("RUNNING");
    r.w->resize(1000, 900);
    r.w->show();
    testing::settle(r.sched);
    int hand = 0;
    for (const int more : {8, 17, 35, 60}) {  // each time other numbers at other places
      for (int i = 0; i < more; ++i, ++hand) graph_hand(r, 30 * std::sin(hand / 4.0), hand % 3 ? "win" : "lose");
      r.tab()->_refresh_status();
      r.sched.advance(30 * 11 + 450);  // the slide over: the picture at rest
      testing::settle(r.sched);
      const QImage kept = r.tab()->graph_shown();
      r.w->render();  // a new graph, nothing kept
      testing::settle(r.sched);
      QImage fresh = r.tab()->graph_blank();
      r.tab()->draw_graph_into(fresh);
      QVERIFY2(!kept.isNull() && kept == fresh, qPrintable(QStringLiteral("after %1 hands").arg(hand)));
    }
  }

  // More hands than pixel columns: the fill and the line are written pixel
  // by pixel on the widget's own kind of picture; on any other the painter
  // fills them, and the two show the same.
  void pnl_graph_of_many_hands_written_as_painted() {
    ScriptedRig r("RUNNING");
    r.w->settings().doc["pnl_window"] = 0;  // the whole session
    r.w->resize(700, 900);
    r.w->show();
    r.w->render();
    testing::settle(r.sched);
    int hand = 0;
    for (int round = 0; round < 14; ++round) {
      for (int i = 0; i < 60; ++i, ++hand) {
        const double pnl = 25 * std::sin(hand / 40.0) + (hand % 3 ? 6 : -6);  // crosses zero, and rises and falls in each column
        graph_hand(r, pnl, pnl >= 0 ? "win" : "lose");
      }
      r.tab()->_refresh_status();
    }
    r.sched.advance(30 * 11 + 450);
    testing::settle(r.sched);
    QImage written = r.tab()->graph_blank();
    QVERIFY(!written.isNull() && written.width() < hand);
    r.tab()->draw_graph_into(written);
    QImage painted(written.size(), QImage::Format_RGB888);
    r.tab()->draw_graph_into(painted);
    painted = painted.convertToFormat(QImage::Format_RGB32);
    // Antialiased edges and texts blend a level or two apart on the other
    // kind of picture; a pixel of the fill or the line written apart from
    // the painter's own differs by far more.
    int apart = 0;
    for (int y = 0; y < written.height(); ++y)
      for (int x = 0; x < written.width(); ++x) {
        const QRgb a = written.pixel(x, y), b = painted.pixel(x, y);
        apart += std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))}) > 3;
      }
    QCOMPARE(apart, 0);
  }

  // Amounts no real session reaches: a flat series too large for 1 to move
  // it still draws its line, and amounts whose texts leave the graph no
  // room (their range past what a double holds) leave an empty card, never
  // a drawing that fails.
  void pnl_graph_draws_any_amount() {
    struct Case {
      const char* what;
      std::vector<double> pnl;  // each hand's P&L, in turn, until 60 hands
      bool line;                // the line shows; else the card stays empty
    } cases[] = {
        {"flat past 2^53", {1e17}, true},
        {"half the largest double each way", {1e308, -1e308}, false},
    };
    for (const auto& c : cases) {
      ScriptedRig r("RUNNING");
      r.w->resize(1000, 900);
      r.w->show();
      testing::settle(r.sched);
      for (int i = 0; i < 60; ++i) graph_hand(r, c.pnl[std::size_t(i) % c.pnl.size()]);
      r.tab()->_refresh_status();
      r.sched.advance(30 * 11 + 450);  // the slide ends: the picture at rest
      testing::settle(r.sched);
      QImage drawn = r.tab()->graph_blank();
      r.tab()->draw_graph_into(drawn);  // throws where the drawing fails
      const QImage shown = r.tab()->graph_shown();
      QCOMPARE(shown, drawn);
      // The fill under a rising line is written pixel by pixel: its colour is exact.
      const QRgb fill = kit::qcolor(view::_mix(std::string(config::col("card")), std::string(config::col("green_lt")), 0.14)).rgb();
      int card = 0, filled = 0;
      for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
          const QRgb px = shown.pixel(x, y);
          card += px == kit::qcolor("card").rgb();
          filled += px == fill;
        }
      if (c.line)
        QVERIFY2(filled >= shown.width() * 10, c.what);
      else
        QVERIFY2(card == shown.width() * shown.height(), c.what);
    }
  }

  // The ladder box starts each build from the last box's width budget: at
  // another width or scale it shows what a first build there shows.
  void ladder_follows_the_width_of_each_build() {
    auto ladder_at = [](int width, int scale, ScriptedRig* kept) {
      std::unique_ptr<ScriptedRig> fresh;
      ScriptedRig* r = kept;
      if (!r) {
        fresh = std::make_unique<ScriptedRig>("RUNNING");
        r = fresh.get();
      }
      r->backend.plan.clear();
      for (int i = 0; i < 24; ++i) r->backend.plan.push_back(1000.0 * (i + 1));
      r->w->settings().doc["ui_scale"] = scale;
      r->w->resize(width, 900);
      r->w->show();
      r->w->state().tab = "bet";
      r->w->render();
      testing::settle(r->sched);
      r->w->state().tab = "run";
      r->w->render();
      testing::settle(r->sched);
      auto* box = r->w->tab_content()->findChild<QPlainTextEdit*>("ladder");
      return box ? std::pair(box->toPlainText(), box->height()) : std::pair(QString(), 0);
    };
    // First builds, each in a window of its own (one rig at a time: they share the data folder).
    const auto narrow_first = ladder_at(640, 100, nullptr), large_first = ladder_at(900, 150, nullptr);
    ScriptedRig r("RUNNING");
    const auto wide = ladder_at(1100, 100, &r);
    QVERIFY(wide.first.count('\n') < narrow_first.first.count('\n'));  // the width decides the lines
    QCOMPARE(ladder_at(640, 100, &r), narrow_first);
    QCOMPARE(ladder_at(1100, 100, &r), wide);
    QCOMPARE(ladder_at(900, 150, &r), large_first);
  }

  // The run tab built again in a page that needs the scroll bar is never
  // laid out at the wider page without the bar first (a second layout of
  // the whole tab, and a frame at the wrong width).
  void tab_built_again_keeps_the_page_width() {
    ScriptedRig r("RUNNING");
    r.w->resize(760, 520);
    r.w->show();
    testing::settle(r.sched);
    auto* area = qobject_cast<QScrollArea*>(r.w->tab_content()->parentWidget()->parentWidget()->parentWidget());
    QVERIFY(area && area->verticalScrollBar()->isVisible());  // the page is longer than the window
    struct Widths : QObject {
      std::vector<int> seen;
      bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Resize) seen.push_back(static_cast<QResizeEvent*>(e)->size().width());
        return false;
      }
    };
    for (const char* tab : {"run", "bet", "run"}) {
      r.w->state().tab = tab;
      r.w->render();
      Widths widths;
      QPointer<QWidget> content = r.w->tab_content();
      content->installEventFilter(&widths);
      testing::settle(r.sched);
      QVERIFY(content);
      content->removeEventFilter(&widths);
      for (int w : widths.seen) QVERIFY2(w <= content->width(), tab);
    }
  }

  void pnl_card_folds_and_switches_its_window() {
    ScriptedRig r("RUNNING");
    r.backend.events(80);
    r.tab()->_refresh_status();
    QCOMPARE(r.tab()->pnl().hands(), std::int64_t(60));  // the status held the last 60
    QCOMPARE(r.tab()->_pnl_window(), 50);
    r.tab()->_toggle_pnl_window();
    QCOMPARE(r.tab()->_pnl_window(), 0);
    QCOMPARE(testing::read_settings()["pnl_window"], Json(0));
    r.tab()->_toggle_pnl_window();
    QCOMPARE(testing::read_settings()["pnl_window"], Json(50));
    QVERIFY(r.w->status_refs()["pnl_cv"]);
    r.tab()->_toggle_pnl_graph();  // folded: the header and its count only
    testing::settle(r.sched);
    QVERIFY(!r.w->status_refs()["pnl_cv"]);
    QVERIFY(!r.tab()->graph());
    QCOMPARE(qobject_cast<QLabel*>(r.w->status_refs()["pnl_cnt"].data())->text(),
             QString::fromStdString(view::session_caption(r.w->i18n(), 60)));
    QCOMPARE(r.tab()->pnl().hands(), std::int64_t(60));  // the series outlives the card
  }

  void unsaved_amounts_are_named() {
    ScriptedRig r("READY");
    QVERIFY(!r.w->tab_content()->findChild<QWidget*>("unsaved_bet"));
    r.w->settings().doc["fixed_amounts"] = Json{1, 2, 4};  // what the run plans: nothing to say
    r.w->render();
    testing::settle(r.sched);
    QVERIFY(!r.w->tab_content()->findChild<QWidget*>("unsaved_bet"));
    r.w->settings().doc["fixed_amounts"] = Json{5, 10};  // edited, not saved as the table in use
    r.w->render();
    testing::settle(r.sched);
    QVERIFY(r.w->tab_content()->findChild<QWidget*>("unsaved_bet"));
  }

  void entry_screen_lights_steps() {
    RunRig r(Json{{"lang", "en"}});
    r.sign_in();
    r.w->state().run_state = "WAIT_STAKE";
    r.w->render();
    r.settle();
    QVERIFY(r.find("entry_steps"));
    QCOMPARE(r.w->tab_content()->findChildren<QLabel*>("step_lit").size(), 0);
    QVERIFY(r.find("start_wait"));
  }
};

BRISQUEL_QT_TEST(run_tab_test, RunTabTest)

}  // namespace run_tab_test

#include "run_tab_test.moc"
