// The bankroll panel and the recovery and bust-stop cards in the window:
// limits that follow the capital, the one 800 ms commit, the switch that
// commits what it shows, a program-set capital that never counts as typed,
// the restart note, and the recovery multiplier's saves.

#include <QtTest>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/fit/fit.h"
#include "app/offline_backend.h"
#include "core/cfgmap.h"
#include "app/kit/round_widgets.h"
#include "app/screens/fund.h"
#include "tab_rig.h"
#include "window_fixture.h"
#include "widget_tests.h"

namespace bankroll_test {

using namespace brisquel;
using testing::Json;
using testing::TabRig;
using testing::FakeResponse;
using testing::FakeService;

// A rig with the panel or the cards built into a column of their own.
struct FundRig : TabRig {
  // Declared in the derived struct, so it is destroyed before the TabRig base: the widgets built
  // into it go while the rig's window still exists.
  QWidget host;
  explicit FundRig(const Json& settings) : TabRig(settings) {
    new QVBoxLayout(&host);
    host.resize(700, 900);
  }
  screens::FundPanel& panel() { return screens::FundPanel::of(*w); }
  // Calling it again builds into the same host, which is how the tests check whether a compact
  // panel was kept or replaced. Any field pointer taken before the call may be dead afterwards.
  void build(bool compact = false) {
    panel()._fund_section(&host, compact);
    settle();
  }
  QString amount(int row) { return panel().amount_field(row) ? panel().amount_field(row)->text() : "<none>"; }
  QString pct(int row) { return panel().pct_field(row) ? panel().pct_field(row)->text() : "<none>"; }
  // Sends real key events, so each key counts as an edit by the user. Selecting everything first
  // makes the first key replace the old text. Empty text needs Backspace, because keyClicks with
  // an empty string would send nothing and leave the field as it was.
  void type_into(QLineEdit* e, const QString& text) {
    QVERIFY(e);
    e->selectAll();
    if (text.isEmpty()) QTest::keyClick(e, Qt::Key_Backspace);
    else QTest::keyClicks(e, text);
  }
};

namespace {

// A backend that keeps what apply_limits was handed, as a running engine would get it.
class LimitsBackend : public app::OfflineBackend {
 public:
  // One copy for each call, in call order: back() is the newest, and the size tells how many times
  // the limits were handed over.
  std::vector<config::Settings> handed;
  // Both start empty: no balance known and no run in progress. Setting engine_start also makes
  // status() report a running engine.
  std::optional<double> live, engine_start;
  std::optional<double> live_balance() const override { return live; }
  std::optional<double> engine_start_balance() const override { return engine_start; }
  // An engine that read its start balance is running (else the tick ends the run).
  service::RunStatus status() const override {
    service::RunStatus s;
    s.running = engine_start.has_value();
    return s;
  }
  bool apply_limits(const config::Settings& s) override {
    handed.push_back(s);
    return true;
  }
};

// The entries apply_limits copies into the engine.
const char* const LIMIT_ENTRIES[] = {
    "tp_amt", "sl_amt", "tp_pct", "sl_pct", "tp_restart", "tp_restart_max", "sl_restart", "sl_restart_max",
    "tr_arm_amt", "tr_back_amt", "tr_restart", "tr_restart_max", "tp_restart_wait", "sl_restart_wait",
    "tr_restart_wait", "sched_start_on", "sched_start", "sched_off_on", "sched_off_from", "sched_off_to",
    "limit_cap", "limit_cap_auto"};

}  // namespace

// Each slot starts from settings of its own and moves time by hand with advance(), so 799 ms and
// 800 ms can be told apart without waiting. Saves are checked by reading the settings file back; a
// check with no advance() before it proves that the save did not wait for the delayed commit.
class BankrollTest : public QObject {
  Q_OBJECT

 private slots:
  void a_stored_percent_follows_the_capital() {
    // Only the percent is stored, so the amount must be worked out from it: 5% of 1000 is 50, and
    // after the capital moves to 1200 it is 60.
    FundRig r(Json{{"capital", 1000}, {"tp_on", true}, {"tp_pct", 5}, {"fixed_amounts", {10, 20, 40}}});
    r.build();
    QCOMPARE(r.amount(0), QString("50"));
    QCOMPARE(r.pct(0), QString("5"));
    r.panel()._set_capital(1200);
    QCOMPARE(r.amount(0), QString("60"));
    QCOMPARE(r.pct(0), QString("5"));
    // Saved at once, percent kept.
    QCOMPARE(testing::read_settings_file()["tp_amount"], Json(60));
    QCOMPARE(testing::read_settings_file()["capital"], Json(1200));
  }

  void an_amount_gets_its_percent_and_one_commit_later() {
    FundRig r(Json{{"sl_on", true}, {"sl_amount", 1000}, {"capital_manual", true}, {"fixed_amounts", {10, 20, 40}}});
    r.build();
    // With no capital stored there is nothing to take a percent of, so the field stays blank
    // instead of showing 0.
    QCOMPARE(r.pct(1), QString(""));
    r.panel()._set_capital(3000);
    // 1000 / 3000 is 33.333...%, shown and later stored with two decimals.
    QCOMPARE(r.pct(1), QString("33.33"));
    QCOMPARE(r.amount(1), QString("1000"));  // the amount stays as the user gave it
    QVERIFY(!testing::read_settings_file().contains("sl_pct"));
    // The two steps add up to exactly 800 ms. The derived percent must still be absent from the
    // file at 799, although setting the capital has already changed what the panel shows.
    r.sched.advance(799);
    QVERIFY(!testing::read_settings_file().contains("sl_pct"));
    r.sched.advance(1);
    QCOMPARE(testing::read_settings_file()["sl_amount"], Json(1000));
    QCOMPARE(testing::read_settings_file()["sl_pct"], Json(33.33));
  }

  // The user's 1000 / 1500 against a capital that follows the balance: kept
  // through the commit, a balance move and the next start (they once became
  // 1000.1 / 1500.14 and then 999.16 / 1,498.73).
  void typed_amounts_stay_while_the_balance_moves() {
    Json saved;
    {
      // The inner scope ends the first window before the second one opens with the saved settings,
      // as a restart would.
      FundRig r(Json{{"capital", 1234.56}, {"tp_on", true}, {"sl_on", true}, {"fixed_amounts", {10, 20}}});
      r.build();
      r.type_into(r.panel().amount_field(0), "1000");
      r.type_into(r.panel().amount_field(1), "1500");
      r.sched.advance(800);
      r.panel()._set_capital(1337.77);
      QCOMPARE(r.amount(0), QString("1000"));
      QCOMPARE(r.amount(1), QString("1500"));
      // 1500 / 1337.77 is 112.127%, rounded to 112.13. Working back from that gives 1500.04, which
      // is why the typed amount must lead and never be recomputed from its own rounded percent.
      QCOMPARE(r.pct(1), QString("112.13"));  // the percent follows the amount
      r.sched.advance(800);
      saved = testing::read_settings_file();
      QCOMPARE(saved["tp_amount"], Json(1000));
      QCOMPARE(saved["sl_amount"], Json(1500));
    }
    // The balance has moved between the two runs. If the stored percent led at the start, 112.13%
    // of 1299.99 would turn the 1500 into about 1457.68.
    saved["capital"] = 1299.99;
    FundRig next(saved);
    next.build();
    QCOMPARE(next.amount(0), QString("1000"));
    QCOMPARE(next.amount(1), QString("1500"));
    next.sched.advance(800);
    QCOMPARE(testing::read_settings_file()["sl_amount"], Json(1500));
    // A percent the user types leads again: the amount follows the capital.
    next.type_into(next.panel().pct_field(0), "10");
    // The percent is committed before the capital moves, so the last check shows the lead has
    // passed from the amount to the percent: 10% of 1500 is 150.
    next.sched.advance(800);
    next.panel()._set_capital(1500);
    QCOMPARE(next.amount(0), QString("150"));
    QCOMPARE(testing::read_settings_file()["tp_amount"], Json(150));
  }

  void typing_links_and_the_last_key_commits() {
    FundRig r(Json{{"capital", 2000}, {"capital_manual", true}, {"tp_on", true}, {"fixed_amounts", {10}}});
    r.build();
    r.type_into(r.panel().amount_field(0), "100");
    // The link works both ways and at once, before any commit: 100 of 2000 is 5%, and the 10%
    // typed below turns the amount into 200.
    QCOMPARE(r.pct(0), QString("5"));
    r.sched.advance(500);
    r.type_into(r.panel().pct_field(0), "10");
    QCOMPARE(r.amount(0), QString("200"));
    // The second edit came 500 ms after the first and restarts the wait. At this point 1299 ms
    // have passed since the first edit, yet 200 must not be stored until a full 800 ms after the
    // last key.
    r.sched.advance(799);
    QVERIFY(testing::read_settings_file().value("tp_amount", Json()) != Json(200));
    r.sched.advance(1);
    QCOMPARE(testing::read_settings_file()["tp_amount"], Json(200));
    QCOMPARE(testing::read_settings_file()["tp_pct"], Json(10));
    // Text that is no number is 0, never a crash.
    r.type_into(r.panel().amount_field(0), "abc");
    r.sched.advance(800);
    QCOMPARE(testing::read_settings_file()["tp_amount"], Json(0));
  }

  void switching_on_commits_what_the_panel_shows() {
    FundRig r(Json{{"fixed_amounts", {10, 20, 40}}});
    r.build();
    QVERIFY(r.host.findChild<QLabel*>("limit_both_off"));
    r.panel()._toggle_tp();
    // Read without advancing the clock: a switch commits at once, together with the amounts that
    // had only been suggestions until then.
    const Json file = testing::read_settings_file();
    QCOMPARE(file["tp_on"], Json(true));
    QCOMPARE(file["tp_amount"], Json(150));  // 15 x step 1, now in force
    // Two ladders: 2 x (10 + 20 + 40) = 140. The stop-loss is still off, but its amount is stored
    // with the rest.
    QCOMPARE(file["sl_amount"], Json(140));  // every row is written
    QCOMPARE(file["tr_arm_amount"], Json(100));
  }

  void a_program_set_capital_never_counts_as_typed() {
    FundRig r(Json{{"fixed_amounts", {10}}});
    r.build();
    r.panel()._set_capital(1234.5678);
    // Only the display is rounded to cents; the file keeps the full 1234.5678, as the next check
    // shows.
    QCOMPARE(r.panel().capital_field()->text(), QString("1234.57"));
    const Json file = testing::read_settings_file();
    QCOMPARE(file["capital"], Json(1234.5678));
    QVERIFY(!file.value("capital_manual", false));
    // The user's edit switches to typed; clearing stores 0.
    r.type_into(r.panel().capital_field(), "");
    QCOMPARE(testing::read_settings_file()["capital"], Json(0.0));
    QCOMPARE(testing::read_settings_file()["capital_manual"], Json(true));
  }

  // The compact panel (the run tab's) is kept through a build only while it
  // shows what a new one would; a kept one still writes the settings.
  void the_compact_panel_is_kept_only_while_it_shows_the_same() {
    FundRig r(Json{{"capital", 1000}, {"tp_on", true}, {"tp_pct", 5}, {"fixed_amounts", {10, 20, 40}}});
    r.w->i18n().set("en");
    r.build(true);
    // Reads the first spin box of the first picker found, which holds the hour; -1 stands for no
    // picker, so a missing one fails the comparison instead of crashing.
    const auto start_hour = [&r] {
      auto* picker = r.host.findChild<QWidget*>("time_picker");
      return picker ? picker->findChild<QSpinBox*>()->value() : -1;
    };
    // The cases run in order on one rig and build on each other, so the expected values carry
    // over: the capital of 1200 keeps the amount at 60 (5%) from the second case on, and the
    // stop-loss shows 140 once its switch is on. Moving or removing a case changes what the later
    // ones must expect.
    struct Case {
      const char* what;
      std::function<void()> change;
      bool kept;
      QString amount0, amount1;  // take-profit and stop-loss amounts shown
      int start_hour;            // the first picker's hour
    } cases[] = {
        {"nothing", [] {}, true, "50", "<none>", 12},
        {"a capital set by the program", [&] { r.panel()._set_capital(1200); }, true, "60", "<none>", 12},
        {"a time picked", [&] { r.host.findChild<QWidget*>("time_picker")->findChild<QSpinBox*>()->setValue(7); }, true,
         "60", "<none>", 7},
        {"typed, not yet committed", [&] { r.type_into(r.panel().amount_field(0), "70"); }, false, "60", "<none>", 7},
        {"a time stored elsewhere", [&] { r.w->settings().doc["sched_start"] = "08:30"; }, false, "60", "<none>", 8},
        {"a switch", [&] { r.panel()._toggle_sl(); }, false, "60", "140", 8},
        {"a language", [&] { r.w->i18n().set("ko"); }, false, "60", "140", 8},
        {"a scale", [&] { r.w->_apply_ui_scale(150, false); }, false, "60", "140", 8},
        {"the full panel built and gone between",
         [&] {
           // This widget is destroyed when the lambda returns and takes the full panel with it.
           // The compact build that follows must make fresh fields.
           QWidget other;
           new QVBoxLayout(&other);
           r.panel()._fund_section(&other, false);
         },
         false, "60", "140", 8},
    };
    for (const auto& c : cases) {
      qInfo() << c.what;
      // A QPointer turns null when its widget is deleted. With a raw pointer, a new field
      // allocated at the old address would pass for a kept one.
      QPointer<QLineEdit> before = r.panel().capital_field();
      c.change();
      r.build(true);
      QCOMPARE(r.panel().capital_field() == before.data(), c.kept);
      int shown = 0;
      // isVisibleTo asks whether the card would show if the host did, so nothing has to be on
      // screen. Exactly one visible card means that a replaced panel does not linger beside the
      // new one.
      for (QWidget* card : r.host.findChildren<QWidget*>("fund_panel_card")) shown += card->isVisibleTo(&r.host);
      QCOMPARE(shown, 1);
      QVERIFY(r.panel().capital_field()->isVisibleTo(&r.host));
      QCOMPARE(r.panel().capital_field()->text(), QString::fromStdString(r.panel().capital_text()));
      QCOMPARE(r.amount(0), c.amount0);
      QCOMPARE(r.amount(1), c.amount1);
      QCOMPARE(start_hour(), c.start_hour);
      // Checked in every case for the sake of the scale change: a panel kept by mistake would
      // still carry the font of the old scale.
      QCOMPARE(r.panel().capital_field()->font(), r.w->kit().mono(config::FS_EMPH, true));
    }
    // A kept panel still commits what is typed into it.
    QPointer<QLineEdit> before = r.panel().capital_field();
    r.build(true);
    QCOMPARE(r.panel().capital_field(), before.data());
    r.type_into(r.panel().amount_field(1), "90");
    r.sched.advance(800);
    QCOMPARE(testing::read_settings_file()["sl_amount"], Json(90));
  }

  void the_restart_note_names_the_worst_case() {
    FundRig r(Json{{"sl_on", true}, {"sl_amount", 50}, {"sl_restart", true}, {"sl_restart_max", 3}, {"fixed_amounts", {10}}});
    r.w->i18n().set("en");
    r.build();
    QVERIFY(r.panel().help_label());
    // The first loss and three restarts that lose as well: 50 x (1 + 3) = 200.
    QVERIFY2(r.panel().help_label()->text().contains("200"), qPrintable(r.panel().help_label()->text()));
  }

  void counts_and_times_commit_clamped() {
    // Values out of range or off the grid, as a settings file edited by hand could hold. The two
    // times are never touched in the panel, yet the commit of the count writes them back cleaned
    // up.
    FundRig r(Json{{"tp_on", true}, {"tp_restart_max", 0}, {"sched_start", "12:07"}, {"sched_off_to", "25:00"}, {"fixed_amounts", {10}}});
    r.build();
    auto* count = r.host.findChild<QLineEdit*>("count_0");
    r.type_into(count, "150");
    // Typing alone neither presses Return nor moves the focus, so the signal is raised by hand to
    // end the edit and commit it.
    count->editingFinished();
    const Json file = testing::read_settings_file();
    // 150 is cut to the highest count, 99. 12:07 lands on the five-minute step 12:05, and in 25:00
    // the hour is held at 23 while the minutes stay.
    QCOMPARE(file["tp_restart_max"], Json(99));
    QCOMPARE(file["sched_start"], Json("12:05"));
    QCOMPARE(file["sched_off_to"], Json("23:00"));
  }

  void a_switch_and_a_typed_amount_reach_the_engine() {
    testing::ScopedBase base(testing::source_resources());
    testing::write_settings(Json{{"capital", 1000}, {"capital_manual", true}, {"fixed_amounts", {10, 20}}});
    // Declared before the window, like the scheduler, because the window holds pointers to both;
    // locals are destroyed in reverse order, so both outlive it.
    LimitsBackend backend;
    app::ManualScheduler sched;
    app::Brisquel w(app::Brisquel::offscreen(&backend, &sched));
    screens::install_screens(w);
    w.state().state_name = "MAIN";
    QWidget host;
    new QVBoxLayout(&host);
    auto& panel = screens::FundPanel::of(w);
    panel._fund_section(&host, true);
    testing::settle(sched);
    // Drops whatever building the panel may have handed over, so the checks below see only what
    // the switch caused.
    backend.handed.clear();
    panel._toggle_sl();
    QVERIFY(!backend.handed.empty());
    auto cfg = cfgmap::build(backend.handed.back());
    // Goes through cfgmap::build, so it covers the path from the saved settings to the engine's
    // entries; a key missing there would leave the engine without that limit.
    for (const char* key : LIMIT_ENTRIES) QVERIFY2(cfg.map.contains(key), key);
    QCOMPARE(cfg.map["sl_amt"], nlohmann::json(60.0));  // 2 ladders of 30, now in force
    // A typed amount reaches it with the commit.
    panel._fund_section(&host, true);
    testing::settle(sched);
    backend.handed.clear();
    QLineEdit* amount = panel.amount_field(1);
    QVERIFY(amount);
    amount->selectAll();
    QTest::keyClicks(amount, "250");
    // Three keys were typed and nothing was handed over yet; after the wait there is exactly one
    // call, not one for each key.
    QVERIFY(backend.handed.empty());
    sched.advance(800);
    QCOMPARE(backend.handed.size(), std::size_t(1));
    cfg = cfgmap::build(backend.handed.back());
    QCOMPARE(cfg.map["sl_amt"], nlohmann::json(250.0));
    // 250 of the capital of 1000. The percent is derived in the same commit, so the engine never
    // gets an amount and a percent that disagree.
    QCOMPARE(cfg.map["sl_pct"], nlohmann::json(25.0));
    QCOMPARE(cfg.map["limit_cap"], nlohmann::json(1000.0));
    QCOMPARE(cfg.map["limit_cap_auto"], nlohmann::json(false));
  }

  void the_capital_follows_each_second() {
    // `want` is the capital after one tick, starting from 1000, and `redrawn` tells whether the
    // tab was built anew. In the running case the engine's start balance wins over the live 5000
    // and is rounded to cents; in the last case a difference of 0.004 is too small to count.
    struct Case {
      const char* name;
      bool manual;
      const char* run_state;
      std::optional<double> live, engine_start;
      double want;
      bool redrawn;
    } cases[] = {
        {"ready: follows, redrawn", false, "READY", 1200, std::nullopt, 1200, true},
        {"done: follows, redrawn", false, "DONE", 1200, std::nullopt, 1200, true},
        {"logged in: follows", false, "LOGGED_IN", 1200, std::nullopt, 1200, false},
        {"typed: stays", true, "READY", 1200, std::nullopt, 1000, false},
        {"running: the engine's start", false, "RUNNING", 5000, 1100.256, 1100.26, false},
        {"under a cent: stays", false, "READY", 1000.004, std::nullopt, 1000, false},
    };
    for (const auto& c : cases) {
      testing::ScopedBase base(testing::source_resources());
      testing::write_settings(Json{{"capital", 1000}, {"capital_manual", c.manual}, {"fixed_amounts", {10}}});
      LimitsBackend backend;
      backend.live = c.live;
      backend.engine_start = c.engine_start;
      app::ManualScheduler sched;
      app::Brisquel w(app::Brisquel::offscreen(&backend, &sched));
      screens::install_screens(w);
      w.state().state_name = "MAIN";
      w.state().tab = "run";
      w.state().run_state = c.run_state;
      w.render();
      testing::settle(sched);
      // A part every build makes anew (the tab's holder may stay for a kept part).
      QPointer<QWidget> before;
      // Ends with the last direct child that is not marked as kept. Any rebuild deletes that
      // child, so the QPointer being null after the tick is the sign of a redraw.
      for (QWidget* k : w.tab_content()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!k->property(app::Shell::KEPT_PART).toBool()) before = k;
      QVERIFY2(before, c.name);
      sched.advance(1000);  // one tick
      testing::settle(sched);
      QVERIFY2(w.settings().doc["capital"] == Json(c.want), c.name);
      QVERIFY2(testing::read_settings()["capital"] == Json(c.want), c.name);
      QVERIFY2(before.isNull() == c.redrawn, c.name);
      // Following the balance must not mark the capital as typed, or it would stop following at
      // the next tick.
      QVERIFY2(!w.settings().doc.value("capital_manual", false) == !c.manual, c.name);
    }
  }

  // The ladder's sum is read every second while the settings are edited in
  // place: each edit that changes the plan shows at the next read.
  void the_ladder_amount_follows_every_edit_of_the_plan() {
    FundRig r(Json{{"bet_tables", {Json{{"name", "A"}, {"method", "fixed"}, {"raw", {5, 10, 25}}, {"tie", {1, 2, 3}}},
                                   Json{{"name", "B"}, {"method", "fixed"}, {"raw", {100}}, {"tie", {7}}}}},
                   {"active_bet", 0},
                   {"tie_on", false}});
    // A reference to the live document: the edits below reach it without any call to the panel, so
    // _ladder_amount() has to notice them by itself.
    auto& doc = r.w->settings().doc;
    struct Case {
      const char* name;
      std::function<void()> edit;
      double want;
    };
    // Each case edits what the previous one left. The sum is the active table's steps, plus its
    // tie stakes while ties are on: 5 + 10 + 25 = 40, then 65 with a last step of 50, 71 with ties
    // 1 + 2 + 3, and 73 once the middle tie is 4. Table B gives 100 + 7, whatever happens to table
    // A.
    const Case cases[] = {
        {"as loaded", [] {}, 40},
        {"a step of the active table", [&] { doc["bet_tables"][0]["raw"][2] = 50; }, 65},
        {"ties switched on", [&] { doc["tie_on"] = true; }, 71},
        {"a tie stake", [&] { doc["bet_tables"][0]["tie"][1] = 4; }, 73},
        {"another table made active", [&] { doc["active_bet"] = 1; }, 107},
        {"the inactive table edited", [&] { doc["bet_tables"][0]["raw"][0] = 1000; }, 107},
        {"the active one's step after a read", [&] { doc["bet_tables"][1]["raw"][0] = 200; }, 207},
        {"a whole document taken", [&] { doc = Json{{"fixed_amounts", {3, 4}}, {"bet_method", "fixed"}}; }, 7},
    };
    for (const Case& c : cases) {
      c.edit();
      QVERIFY2(r.panel()._ladder_amount() == c.want, c.name);
      // The second read guards against a remembered sum that is right only just after an edit.
      QVERIFY2(r.panel()._ladder_amount() == c.want, c.name);  // read again, unchanged
    }
  }

  void recovery_multiplier_saves() {
    FundRig r(Json{{"recovery_on", true}, {"recovery_also_profit", true}, {"fixed_amounts", {10}}});
    r.panel()._recovery_box(&r.host);
    r.panel()._bust_stop_box(&r.host);
    r.settle();
    QLineEdit* m = r.panel().recovery_field();
    QVERIFY(m);
    // No multiplier is stored, so the field shows the default of 2.
    QCOMPARE(m->text(), QString("2"));
    r.type_into(m, "1.5");
    // The document and the line of text change with the key, while the file waits 500 ms, a
    // shorter delay than the 800 ms of the limits.
    QCOMPARE(r.w->settings().doc["recovery_mult"], Json(1.5));
    QVERIFY(r.panel().recovery_line()->text().contains("1.5"));
    QVERIFY(!testing::read_settings_file().contains("recovery_mult"));
    r.sched.advance(500);
    QCOMPARE(testing::read_settings_file()["recovery_mult"], Json(1.5));
    // Too small, empty, or not a number with a decimal point: each is ignored, and the last good
    // value of 1.5 stays in force.
    for (const char* bad : {"0.5", "", "1,5"}) {
      // The whole text at once: typed key by key, "1,5" passes through a valid "1".
      m->setText(bad);
      // setText does not emit textEdited, so the signal is sent by hand to make the change count
      // as the user's.
      emit m->textEdited(m->text());
      r.sched.advance(500);
      QCOMPARE(r.w->settings().doc["recovery_mult"], Json(1.5));
    }
    r.type_into(m, "3");
    // Return saves at once; the clock is not advanced before the file is read.
    QTest::keyClick(m, Qt::Key_Return);
    QCOMPARE(testing::read_settings_file()["recovery_mult"], Json(3));
    // Recovery off clears also-in-profit.
    auto* on = r.host.findChild<fit::BigCheck*>("recovery_on");
    QVERIFY(on);
    QTest::mouseClick(on, Qt::LeftButton);
    const Json file = testing::read_settings_file();
    QCOMPARE(file["recovery_on"], Json(false));
    QCOMPARE(file["recovery_also_profit"], Json(false));
    auto* bust = r.host.findChild<fit::BigCheck*>("bust_stop_on");
    QVERIFY(bust);
    QTest::mouseClick(bust, Qt::LeftButton);
    QCOMPARE(testing::read_settings_file()["bust_stop"], Json(true));
  }
};

BRISQUEL_QT_TEST(bankroll_test, BankrollTest)

}  // namespace bankroll_test

#include "bankroll_test.moc"
