// The blackjack screen in the window against a stub backend: every tab
// builds, the run tab follows the entry step, readiness and the engine with
// rebuilds only on a new signature, the automatic start after Open, the
// in-place refresh that writes only what changed, field commits and the
// sign-out of the settings tab.

#include <QtTest>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/kit/kit.h"
#include "app/kit/round_widgets.h"
#include "app/offline_backend.h"
#include "app/screens/bj_main.h"
#include "app/screens/fund.h"
#include "app/screens/screens.h"
#include "app/velmora.h"
#include "support/temp_dir.h"
#include "widget_tests.h"
#include "window_fixture.h"

namespace bj_screen_test {

using namespace brisquel;
using json = nlohmann::json;
using Json = nlohmann::ordered_json;

namespace {

// The blackjack facade as stored values the test sets; counts the calls.
class BjStub final : public app::OfflineBackend {
 public:
  mutable std::mutex m;
  std::string step, error;
  bool ready = false;
  std::atomic<bool> running{false};
  json st = nullptr, snap = json::object();
  std::vector<json> rows;
  int opened = 0, applied = 0;
  std::atomic<int> stopped{0};
  std::atomic<int> started{0};
  std::string open_kind;
  json open_step1;

  json live(const std::string& key, json def) const override {
    std::lock_guard g(m);
    if (key == "bj_ready") return ready;
    if (key == "bj") return snap;
    return def;
  }
  bool bj_running() const override { return running; }
  // A hand stands: a Stop leaves the engine running until `running` is cleared.
  std::atomic<bool> finishing{false};
  bool bj_finishing() const override { return running && finishing; }
  bool bj_open(const std::string& kind, const std::optional<std::string>&, const json& step1) override {
    ++opened;
    open_kind = kind;
    open_step1 = step1;
    return true;
  }
  std::string bj_step() const override {
    std::lock_guard g(m);
    return step;
  }
  std::string bj_error() const override {
    std::lock_guard g(m);
    return error;
  }
  // What a fresh read of the table answers.
  std::atomic<bool> screen_now{true};
  bool bj_screen_now() override { return screen_now; }
  json start_cfg;  // what the last Start handed the engine
  bool bj_start(const json& cfg) override {
    pass();
    {
      std::lock_guard g(m);
      start_cfg = cfg;
    }
    ++started;
    running = true;
    return true;
  }
  bool bj_stop() override {
    pass();
    ++stopped;
    if (!finishing) running = false;
    return true;
  }
  // Start and stop come through here on the thread that makes them, and
  // are held there while `held` is set, as a slow engine would.
  const std::thread::id window_thread = std::this_thread::get_id();
  std::atomic<bool> on_window_thread{false};
  std::mutex gate_m;
  std::condition_variable gate_cv;
  bool held = false;
  void pass() {
    std::unique_lock g(gate_m);
    if (std::this_thread::get_id() == window_thread) {
      on_window_thread = true;  // would freeze the window: fail, never hang
      return;
    }
    gate_cv.wait_for(g, std::chrono::seconds(60), [&] { return !held; });
  }
  void hold(bool on) {
    {
      std::lock_guard g(gate_m);
      held = on;
    }
    gate_cv.notify_all();
  }
  json bj_status() const override {
    std::lock_guard g(m);
    return st;
  }
  bool bj_apply(const json&) override {
    ++applied;
    return true;
  }
  std::vector<json> bj_watch_rows() const override {
    std::lock_guard g(m);
    return rows;
  }
};

struct Rig {
  std::unique_ptr<testing::ScopedBase> base = std::make_unique<testing::ScopedBase>(testing::source_resources());
  BjStub stub;
  app::ManualScheduler sched;
  std::unique_ptr<app::Brisquel> w;

  explicit Rig(const Json& settings = Json::object(), const std::string& tab = "run") {
    testing::write_settings(settings);
    w = std::make_unique<app::Brisquel>(app::Brisquel::offscreen(&stub, &sched));
    screens::install_screens(*w);
    screen()->is_pp = [this] { return pp; };
    screen()->lobby_rows = [](bool) { return std::nullopt; };
    w->state().state_name = "BJ_MAIN";
    w->state().bj_tab = tab;
    w->state().user_id = "kim";
    w->resize(520, 900);
    w->render();
    settle();
  }
  bool pp = false;
  screens::BjScreen* screen() { return w->findChild<screens::BjScreen*>("bj_screen"); }
  void settle() { testing::settle(sched); }
  void tick() {
    screen()->_bj_tick(false);
    settle();
  }
  template <class T = QWidget>
  T* find(const char* name) {
    return screen() && screen()->content() ? screen()->content()->findChild<T*>(name) : nullptr;
  }
  QString foot() {
    auto* b = find<kit::RoundButton>("bj_foot_btn");
    return b ? b->text() : QString("<none>");
  }
  void set(const std::function<void(BjStub&)>& f) {
    std::lock_guard g(stub.m);
    f(stub);
  }
  // The entry has ended at a table whose state reads.
  void at_readable_table() {
    set([](BjStub& s) {
      s.step = "lobby_ready";
      s.ready = true;
    });
  }
  // Waits for the start worker's answer to come back to the UI thread.
  void wait_started() {
    QTRY_VERIFY_WITH_TIMEOUT((settle(), !screen()->busy()), 30000);
  }
};

json ev_of(int i, const std::string& code, json vals = json::object()) {
  return {{"t", "12:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i)}, {"code", code}, {"vals", vals}};
}

}  // namespace

class BjScreenTest : public QObject {
  Q_OBJECT

 private slots:
  void every_tab_builds() {
    struct Case {
      const char* tab;
      const char* marker;
    } cases[] = {
        {"run", "bj_entry_note"},
        {"bet", "bj_choice_table_kind"},
        {"rules", "bj_check_insurance"},
        {"settings", "logout"},
        {"foo", "bj_entry_note"},  // not a tab: the run tab
    };
    for (const auto& c : cases) {
      Rig r(Json{{"bj", {{"sizing", "ladder"}, {"cnt_on", true}, {"watch_on", true}, {"bet_behind", true}}}}, c.tab);
      QVERIFY2(r.find(c.marker), c.tab);
      QVERIFY2(!r.find<QLabel>("safe_error"), c.tab);
      QCOMPARE(r.screen()->built_sig()->tab, std::string(std::string(c.tab) == "foo" ? "run" : c.tab));
    }
  }

  // The engine stopped on a journal it could not write: the window's tick
  // tells it in a box that does not hold the window up, once, whatever tab
  // shows; the path is shown as plain text.
  void a_journal_the_run_could_not_write_is_told_in_a_box_once() {
    Rig r(Json{{"lang", "en"}}, "bet");
    r.set([](BjStub& s) {
      s.st = json{{"events", json::array({ev_of(1, "engine_start"), ev_of(2, "stop_journal", {{"file", "bj_bets.csv"}}),
                                          ev_of(3, "engine_stop")})},
                  {"event_total", 3}};
    });
    for (int i = 0; i < 3; ++i) {
      r.sched.advance(1000);
      r.settle();
    }
    const auto boxes = r.w->findChildren<QMessageBox*>();
    QCOMPARE(boxes.size(), qsizetype(1));
    QCOMPARE(boxes[0]->text(), QString::fromStdString(r.w->i18n().t(
                                   "journal_fail_box", {{"path", config::data_path("bj_bets.csv").string()}})));
    QCOMPARE(boxes[0]->textFormat(), Qt::PlainText);
    QCOMPARE(boxes[0]->windowModality(), Qt::NonModal);
    QCOMPARE(boxes[0]->button(QMessageBox::Ok)->text(), QString::fromStdString(r.w->i18n().t("dlg_ok")));
  }

  void the_run_tab_follows_step_readiness_and_the_engine() {
    Rig r;
    const int first = r.screen()->builds();
    QCOMPARE(r.foot(), QString("시작"));  // idle: Open
    r.tick();
    QCOMPARE(r.screen()->builds(), first);  // same signature: no rebuild

    r.set([](BjStub& s) { s.step = "open_lobby"; });
    r.tick();
    QCOMPARE(r.screen()->builds(), first + 1);
    QCOMPARE(r.foot(), QString("<none>"));  // progress: no button
    QVERIFY(r.find("bj_entry_note"));

    r.at_readable_table();
    r.tick();
    QVERIFY(r.find("bj_status_card"));
    QCOMPARE(r.foot(), QString("시작"));

    r.stub.running = true;
    r.tick();
    QCOMPARE(r.foot(), QString("정지"));
    const int built = r.screen()->builds();
    for (int i = 0; i < 3; ++i) r.tick();
    QCOMPARE(r.screen()->builds(), built);
  }

  void a_silent_browser_shows_on_the_status_card_until_it_answers() {
    Rig r;
    r.set([](BjStub& s) {
      s.step = "lobby_ready";
      s.ready = true;
      s.st = {{"running", true}};
    });
    r.stub.running = true;
    r.tick();
    const int built = r.screen()->builds();
    struct Step {
      const char* what;
      bool silent, finishing;
      const char* key;  // the state line's message
      bool failing = false;  // windows one after another took no bet
    } steps[] = {
        {"running", false, false, "bj_running"},
        {"silent", true, false, "ev_browser_silent"},
        {"silent while a hand is played out", true, true, "ev_browser_silent"},
        {"answering, the hand still played out", false, true, "bj_finishing"},
        {"answering again", false, false, "bj_running"},
        {"bets failing window after window", false, false, "bets_failing_title", true},
        {"bets failing and silent", true, false, "ev_browser_silent", true},
        {"a bet went in", false, false, "bj_running"},
    };
    for (const auto& c : steps) {
      qInfo() << c.what;
      r.set([&](BjStub& s) {
        s.st["browser_silent"] = c.silent;
        s.st["bets_failing"] = c.failing;
      });
      r.stub.finishing = c.finishing;
      r.tick();
      auto* state = r.find<QLabel>("bj_run_state");
      QVERIFY(state);
      QCOMPARE(state->text().toStdString(), r.w->i18n().t(c.key));
      QCOMPARE(state->palette().color(QPalette::WindowText) == kit::qcolor("amber"),
               c.silent || c.finishing || c.failing);
    }
    // The silence alone never rebuilds the tab (a field being typed in stays).
    QCOMPARE(r.screen()->builds(), built + 2);  // the two changes of finishing
  }

  void a_hand_played_out_after_stop_holds_start_and_the_window() {
    Rig r;
    r.at_readable_table();
    r.stub.running = true;
    r.stub.finishing = true;
    r.tick();
    auto* state = r.find<QLabel>("bj_run_state");
    QVERIFY(state);
    QCOMPARE(state->text().toStdString(), r.w->i18n().t("bj_finishing"));
    auto* btn = r.find<kit::RoundButton>("bj_foot_btn");
    QVERIFY(btn);
    QCOMPARE(r.foot().toStdString(), r.w->i18n().t("stop_under_way"));  // the stop is under way
    QVERIFY(!btn->isEnabled());  // neither a second Stop nor a Start while the hand plays out

    // Closing keeps the window until the engine has ended; nothing else is asked of it.
    r.w->show();
    QVERIFY(!r.w->close());
    QVERIFY(r.w->isVisible());
    QCOMPARE(r.stub.stopped.load(), 1);
    r.sched.advance(1000);
    r.settle();
    QVERIFY(r.w->isVisible());
    QCOMPARE(r.stub.stopped.load(), 1);
    QCOMPARE(r.stub.started.load(), 0);

    r.stub.running = false;  // the hand is booked, the engine ends
    r.sched.advance(400);
    r.settle();
    QVERIFY(!r.w->isVisible());
    r.tick();
    QCOMPARE(r.foot(), QString("시작"));
  }

  void open_starts_once_the_table_is_ready_unless_the_entry_fails() {
    {
      Rig r(Json{{"bj", {{"sizing", "ladder"}, {"ladder", {0, 2.5, 5}}, {"table_kind", "seat"}}}});
      r.screen()->_bj_do_open();
      r.settle();
      QCOMPARE(r.stub.opened, 1);
      QCOMPARE(r.stub.open_kind, std::string("seat"));
      QCOMPARE(r.stub.open_step1, json(2.5));
      QVERIFY(r.screen()->autostart_armed());
      r.at_readable_table();
      r.tick();
      r.wait_started();
      QCOMPARE(r.stub.started.load(), 1);
      QVERIFY(!r.screen()->autostart_armed());
      r.tick();
      QCOMPARE(r.foot(), QString("정지"));
      QCOMPARE(r.stub.started.load(), 1);
    }
    {
      Rig r;
      r.screen()->_bj_do_open();
      r.set([](BjStub& s) { s.step = "need_login"; });
      r.tick();
      QVERIFY(!r.screen()->autostart_armed());  // log-in needed: the automatic start is off
      r.at_readable_table();
      r.tick();
      r.settle();
      QCOMPARE(r.stub.started.load(), 0);
      QCOMPARE(r.foot(), QString("시작"));  // the user starts by hand
    }
  }

  // A start stands for the press that made it, once: Open's start is spent
  // by any engine that runs and ended by Stop, by a failed entry and by an
  // entry that shows no table; a running engine keeps its Stop while its
  // table cannot be read (never Open beside it); a Start that finds no
  // table says so and starts nothing.
  void a_start_is_made_only_by_its_own_press() {
    {
      Rig r;
      r.screen()->_bj_do_open();
      r.stub.running = true;  // an engine runs, started by another press
      r.tick();
      QVERIFY(!r.screen()->autostart_armed());
      QCOMPARE(r.foot(), QString("정지"));  // no table read yet: still the run's face
      QVERIFY(!r.find("bj_entry_note"));
      r.at_readable_table();
      r.stub.running = false;  // its Stop came from elsewhere
      r.tick();
      r.tick();
      QCOMPARE(r.stub.started.load(), 0);
      QCOMPARE(r.foot(), QString("시작"));
    }
    {
      Rig r;
      r.screen()->_bj_do_open();
      r.set([](BjStub& s) { s.step = "lobby_ready"; });  // the entry ends without a readable table
      for (int i = 0; i < view::bj::AUTO_GRACE_TICKS; ++i) {
        QVERIFY(r.screen()->autostart_armed());
        r.tick();
      }
      QVERIFY(!r.screen()->autostart_armed());
      r.set([](BjStub& s) { s.ready = true; });  // a table shows up later
      r.tick();
      QCOMPARE(r.stub.started.load(), 0);
    }
    {
      Rig r;
      r.screen()->_bj_do_open();
      r.screen()->_bj_do_stop();
      QVERIFY(!r.screen()->autostart_armed());
      r.wait_started();
    }
    {
      Rig r;
      r.at_readable_table();
      r.tick();
      r.stub.screen_now = false;  // the table's tab is gone; the watcher has not seen it yet
      r.find<kit::RoundButton>("bj_foot_btn")->invoke();
      r.wait_started();
      QCOMPARE(r.stub.started.load(), 0);
      auto* why = r.find<QWidget>("bj_refusal");
      QVERIFY(why);
      QVERIFY(!r.screen()->autostart_armed());
    }
  }

  // Between hands Stop ends the engine at once and Start takes its place,
  // and a Start that finds the table shows Stop there at once: the button
  // takes no press until the click that changed it (and a double click's
  // second one) is over.
  void the_button_waits_out_the_click_that_changed_it() {
    struct Case {
      const char* what;
      bool running;       // the engine runs when the button is first pressed
      const char* after;  // the button's word once the press took effect
    } cases[] = {{"stop, then start", true, "시작"}, {"start, then stop", false, "정지"}};
    for (const auto& c : cases) {
      Rig r;
      r.at_readable_table();
      r.stub.running = c.running;
      r.tick();
      r.find<kit::RoundButton>("bj_foot_btn")->invoke();
      r.wait_started();
      r.tick();
      QVERIFY2(r.stub.running == !c.running, c.what);
      QCOMPARE(r.foot(), QString(c.after));
      const int starts = r.stub.started.load(), stops = r.stub.stopped.load();
      for (int at : {0, kit::start_hold_ms() - 1}) {
        r.sched.advance(at);
        r.settle();
        auto* again = r.find<kit::RoundButton>("bj_foot_btn");
        QVERIFY2(again && !again->isEnabled(), c.what);
        again->invoke();
        r.settle();
      }
      r.sched.advance(1);
      r.settle();
      QCOMPARE(r.stub.started.load(), starts);
      QCOMPARE(r.stub.stopped.load(), stops);
      QVERIFY2(r.stub.running == !c.running, c.what);
      auto* again = r.find<kit::RoundButton>("bj_foot_btn");
      QVERIFY2(again && again->isEnabled(), c.what);
      again->invoke();
      r.wait_started();
      QCOMPARE(r.stub.started.load() + r.stub.stopped.load(), starts + stops + 1);
    }
  }

  // Start and Stop may wait on the engine: each runs on the screen's worker,
  // the button waits for its answer, and a second press meanwhile is no
  // second call.
  // The settings file edited by hand since the window read it: Start looks
  // at the file first (as the baccarat Start does), so the run bets what the
  // file holds, the bet tab edits it, and the window says it took it up.
  void start_bets_what_the_settings_file_holds() {
    Rig r(Json{{"lang", "en"}, {"bj", {{"sizing", "flat"}, {"base", 10}}}});
    r.at_readable_table();
    r.tick();
    testing::edit_settings_outside([](Json& s) {
      s["bj"]["base"] = 25;
      s["bj"]["sizing"] = "ladder";
      s["bj"]["ladder"] = Json{25, 50, 100};
    });
    r.screen()->_bj_do_start();
    r.wait_started();
    QCOMPARE(r.stub.started.load(), 1);
    {
      std::lock_guard g(r.stub.m);
      QCOMPARE(r.stub.start_cfg.value("base", 0.0), 25.0);
      QCOMPARE(r.stub.start_cfg.value("sizing", std::string()), std::string("ladder"));
      QCOMPARE(r.stub.start_cfg["ladder"], (json{25, 50, 100}));
    }
    QVERIFY(r.w->findChild<QMessageBox*>());  // "The changed settings have been read and are now in use"
    QCOMPARE(r.w->settings().doc["bj"]["base"], Json(25));
    QCOMPARE(testing::read_settings()["bj"]["ladder"], (Json{25, 50, 100}));  // nothing old written back
    r.w->state().bj_tab = "bet";
    r.screen()->_bj_build_tab();
    r.settle();
    auto* base = r.find<QLineEdit>("bj_entry_base");
    QVERIFY(base);
    QCOMPARE(base->text(), QString("25"));
  }

  void start_and_stop_run_off_the_window_thread_once() {
    struct Case {
      const char* what;
      bool running;  // the engine runs when the button is pressed
      const char* button;
    } cases[] = {{"start", false, "시작"}, {"stop", true, "정지"}};
    for (const auto& c : cases) {
      Rig r;
      r.at_readable_table();
      r.stub.running = c.running;
      r.tick();
      QCOMPARE(r.foot(), QString(c.button));
      r.stub.hold(true);
      r.find<kit::RoundButton>("bj_foot_btn")->invoke();
      QVERIFY2(!r.stub.on_window_thread, c.what);
      r.settle();
      QVERIFY2(r.screen()->busy(), c.what);
      auto* again = r.find<kit::RoundButton>("bj_foot_btn");
      QVERIFY2(again && !again->isEnabled(), c.what);
      again->invoke();
      r.screen()->_bj_do_start();
      r.screen()->_bj_do_stop();
      r.stub.hold(false);
      r.wait_started();
      r.tick();
      QCOMPARE(r.stub.started.load() + r.stub.stopped.load(), 1);
      QCOMPARE(r.stub.stopped.load(), c.running ? 1 : 0);
      QCOMPARE(r.foot(), QString(c.running ? "시작" : "정지"));
      QVERIFY2(!r.stub.on_window_thread, c.what);
    }
  }

  void the_status_card_is_written_only_where_it_changed() {
    Rig r;
    r.set([](BjStub& s) {
      s.step = "lobby_ready";
      s.ready = true;
      s.st = {{"table", "Blackjack 8"}, {"pnl", 2}, {"played", 1},
              {"events", json::array({ev_of(1, "hand_done", {{"res", "win"}, {"net", 2}, {"pnl", 2}, {"n", 1}})})},
              {"event_total", 1}};
    });
    r.tick();
    QCOMPARE(r.screen()->ref("table")->text(), QString("Blackjack 8"));
    QCOMPARE(r.screen()->log_view()->toPlainText().count('\n'), 0);
    const int writes = r.screen()->label_writes();
    r.tick();
    QCOMPARE(r.screen()->label_writes(), writes);  // nothing changed, nothing written
    r.set([](BjStub& s) { s.st["played"] = 2; });
    r.tick();
    QCOMPARE(r.screen()->label_writes(), writes + 1);
    QCOMPARE(r.screen()->ref("bj_hands_played")->text(), QString("2"));
  }

  void the_run_tabs_footer_sits_at_the_bottom() {
    // The scroll area takes the height the content leaves; below the footer only its margins.
    Rig r;
    r.w->show();
    r.settle();
    QWidget* foot = r.screen()->footer();
    QVERIFY(foot && foot->isVisible());
    const int bottom = foot->mapTo(r.w.get(), QPoint(0, foot->height())).y();
    QVERIFY2(r.w->height() - bottom < 40, qPrintable(QString("%1 of %2").arg(bottom).arg(r.w->height())));
  }

  void the_bet_tab_is_rebuilt_on_a_new_step() {
    Rig r(Json::object(), "bet");
    const int first = r.screen()->builds();
    r.tick();
    QCOMPARE(r.screen()->builds(), first);
    r.set([](BjStub& s) { s.step = "launch"; });
    r.tick();
    QCOMPARE(r.screen()->builds(), first + 1);
    QCOMPARE(r.screen()->built_sig()->tab, std::string("bet"));
  }

  void a_field_left_untouched_writes_nothing() {
    Rig r(Json{{"bj", {{"base", 1234567}}}}, "bet");
    auto* base = r.find<QLineEdit>("bj_entry_base");
    QVERIFY(base);
    QCOMPARE(base->text(), QString("1.23457e+06"));
    emit base->editingFinished();  // tabbing through
    QCOMPARE(testing::read_settings()["bj"]["base"], Json(1234567));
    QCOMPARE(r.stub.applied, 0);
    base->setText("2,5");  // no number: nothing stored
    emit base->editingFinished();
    QCOMPARE(testing::read_settings()["bj"]["base"], Json(1234567));
    base->setText("25");
    emit base->editingFinished();
    QCOMPARE(testing::read_settings()["bj"]["base"], Json(25.0));
    QCOMPARE(r.stub.applied, 1);
  }

  void a_ramp_card_keeps_its_row_after_the_ramp_is_resorted() {
    Rig r(Json{{"bj", {{"cnt_on", true}, {"ramp", {{1, 1}, {2, 2}, {3, 4}}}}}}, "bet");
    auto* tc0 = r.find<QLineEdit>("bj_ramp_tc_0");
    auto* mult0 = r.find<QLineEdit>("bj_ramp_mult_0");
    QVERIFY(tc0 && mult0);
    tc0->setText("5");
    emit tc0->editingFinished();
    QCOMPARE(testing::read_settings()["bj"]["ramp"], Json::parse("[[2,2],[3,4],[5,1]]"));
    // The first card still shows its own row and edits it, not [2, 2].
    mult0->setText("2,5");
    emit mult0->editingFinished();
    QCOMPARE(testing::read_settings()["bj"]["ramp"], Json::parse("[[2,2],[3,4],[5,2.5]]"));
    mult0->setText("0");  // refused: the old multiplier shows again
    emit mult0->editingFinished();
    QCOMPARE(mult0->text(), QString("2.5"));
    QCOMPARE(testing::read_settings()["bj"]["ramp"], Json::parse("[[2,2],[3,4],[5,2.5]]"));
  }

  void the_ladder_editor() {
    Rig r(Json{{"bj", {{"sizing", "ladder"}, {"ladder", {1, 2}}, {"base", 0}}}}, "bet");
    auto* step2 = r.find<QLineEdit>("bj_step_2");
    QVERIFY(step2);
    step2->setText("1,000");
    emit step2->editingFinished();
    QCOMPARE(testing::read_settings()["bj"]["ladder"], Json::parse("[1.0,1000.0]"));
    step2->setText("-4");  // no positive amount: the old one shows again
    emit step2->editingFinished();
    QCOMPARE(step2->text(), QString("1000"));

    auto* fill = r.find<kit::RoundButton>("fill_recover");
    QVERIFY(fill);
    QTest::mouseClick(fill, Qt::LeftButton);
    r.settle();
    QCOMPARE(r.find<QLabel>("bj_ladder_msg")->text(), QString("1단계 금액을 먼저 넣어 주세요"));  // need_base, no change
    QCOMPARE(testing::read_settings()["bj"]["ladder"], Json::parse("[1.0,1000.0]"));
  }

  // The bankroll on the blackjack bet tab measures the blackjack plan, not
  // the baccarat one, and sends the user to this screen's own fields.
  void the_bankroll_help_speaks_of_the_blackjack_plan() {
    struct Case {
      const char* name;
      Json bj;
      Json baccarat_amounts;
      const char* key;    // the whole help is this text; null: the measured help
      const char* shows;  // a figure the measured help holds
    } cases[] = {
        {"no base, a baccarat plan", {{"sizing", "flat"}, {"base", 0}}, {10, 20, 40}, "bj_no_amounts", nullptr},
        {"a ladder, no baccarat plan", {{"sizing", "ladder"}, {"ladder", {5, 10, 20}}, {"base", 5}}, Json::array(), nullptr, "35"},
        {"a flat base", {{"sizing", "flat"}, {"base", 7}}, {100, 200}, nullptr, "7"},
    };
    for (const auto& c : cases) {
      Rig r(Json{{"bj", c.bj}, {"fixed_amounts", c.baccarat_amounts}, {"capital", 1000}}, "bet");
      auto* help = r.find<QLabel>("fund_help");
      QVERIFY2(help, c.name);
      const QString text = help->text();
      QVERIFY2(text != QString::fromStdString(r.w->i18n().t("no_amounts")), c.name);
      if (c.key) {
        QCOMPARE(text, QString::fromStdString(r.w->i18n().t(c.key)));
      } else {
        QVERIFY2(text != QString::fromStdString(r.w->i18n().t("bj_no_amounts")), c.name);
        QVERIFY2(text.contains(QLatin1String(c.shows)), qPrintable(QStringLiteral("%1: %2").arg(c.name, text)));
        QVERIFY2(!text.contains(QLatin1String("300")) && !text.contains(QLatin1String("70")), qPrintable(text));
      }
    }
  }

  void the_limit_suggestions_and_recovery_line_measure_the_blackjack_plan() {
    // The baccarat plan (100, 200: one ladder 300) differs from each
    // blackjack plan, so a figure read from the wrong plan shows.
    struct Case {
      const char* name;
      Json bj;
      const char* amounts[4];  // take-profit, stop-loss, trailing arm, give-back: 15, 2, 10, 5 times the plan
      const char* recovery;    // ladder x 3 in the recovery line; null: no recovery card (not a ladder)
    } cases[] = {
        {"a ladder", {{"sizing", "ladder"}, {"ladder", {5, 10, 20}}, {"base", 5}}, {"75", "70", "50", "25"}, "105"},
        {"a flat base", {{"sizing", "flat"}, {"base", 7}}, {"105", "14", "70", "35"}, nullptr},
    };
    for (const auto& c : cases) {
      Rig r(Json{{"bj", c.bj},
                 {"fixed_amounts", {100, 200}},
                 {"capital", 1000},
                 {"tp_on", true},
                 {"sl_on", true},
                 {"tr_on", true},
                 {"recovery_on", true},
                 {"recovery_mult", 3}},
            "bet");
      auto& panel = screens::FundPanel::of(*r.w);
      for (int row = 0; row < 4; ++row) {
        QVERIFY2(panel.amount_field(row), c.name);
        QCOMPARE(panel.amount_field(row)->text(), QString(c.amounts[row]));
      }
      auto* line = r.find<QLabel>("recovery_info");
      QVERIFY2(bool(line) == bool(c.recovery), c.name);
      if (!c.recovery) continue;
      QVERIFY2(line->text().contains(QLatin1String(c.recovery)), qPrintable(line->text()));
      QVERIFY2(!line->text().contains(QLatin1String("300")) && !line->text().contains(QLatin1String("900")),
               qPrintable(line->text()));
      // A new multiplier rewrites the line from the same plan.
      panel.recovery_field()->setText("2");
      QTest::keyClick(panel.recovery_field(), Qt::Key_Return);
      QVERIFY2(line->text().contains(QLatin1String("70")) && !line->text().contains(QLatin1String("600")),
               qPrintable(line->text()));
    }
  }

  void the_rules_tab_per_provider_and_kind() {
    struct Case {
      bool pp;
      const char* kind;
      bool seat, behind;
    } cases[] = {
        {true, "inf", false, false},
        {true, "seat", true, false},
        {false, "inf", true, true},
    };
    for (const auto& c : cases) {
      const std::string trace = std::string(c.pp ? "pp " : "evo ") + c.kind;
      Rig r(Json{{"bj", {{"table_kind", c.kind}}}}, "rules");
      r.pp = c.pp;
      r.screen()->_bj_build_tab();
      r.settle();
      QVERIFY2(r.find("bj_check_surrender"), trace.c_str());
      QVERIFY2(bool(r.find("bj_choice_seat")) == c.seat, trace.c_str());
      QVERIFY2(bool(r.find("bj_check_bet_behind")) == c.behind, trace.c_str());
    }
  }

  void the_settings_tab_signs_out() {
    Rig r(Json::object(), "settings");
    auto* out = r.find<kit::RoundButton>("logout");
    QVERIFY(out);
    QTest::mouseClick(out, Qt::LeftButton);
    // The engines stop on a worker; the sign-in screen follows its answer.
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(r.w->state().state_name), QString("LOGIN"), 30000);
  }
};

}  // namespace bj_screen_test

BRISQUEL_QT_TEST(bj_screen_test, bj_screen_test::BjScreenTest)
#include "bj_screen_test.moc"
