// A member runs on what the leader assigned. The real backend against the
// fake service and the fake casino: the leader's ladder and start reach the
// member by the heartbeat, the member's engine gets the assigned amounts
// although he had picked a saved table of his own, and the member's plan
// comes back once the team is over. A team start that cannot be carried out
// says why on the member's window and in the acknowledgement. The leader's
// pick menu describes each kind of saved method from its own data.

#include <QtTest>

#include "app/screens/team_panel.h"
#include "app/view/methods.h"
#include "app/view/team_cards_view.h"
#include "app/view/team_view.h"
#include "run_rig.h"
#include "widget_tests.h"

namespace team_runnable_test {

using namespace brisquel;
using json = nlohmann::json;
using testing::FakeResponse;
using testing::Json;
using testing::RunRig;

namespace {

json member_team() {
  json members = json::array({{{"user_id", "boss"}, {"status", "joined"}, {"leader", true}, {"alive", true}},
                              {{"user_id", "kim"}, {"status", "joined"}, {"me", true}, {"alive", true}}});
  return {{"name", "alpha"}, {"leader", false}, {"members", members}, {"sum_pct", 0}, {"sum_cur", "usd"}};
}

// A member who had picked his own saved table (second of two) before joining.
Json own_plan() {
  return Json{{"lang", "en"},
              {"team_panel_collapsed", false},
              {"bet_tables", Json::array({Json{{"name", "A"}, {"method", "fixed"}, {"raw", {1, 2}}},
                                          Json{{"name", "B"}, {"method", "fixed"}, {"raw", {3, 6, 12}}}})},
              {"active_bet", 1}};
}

struct Member {
  RunRig r{own_plan()};
  screens::TeamPanel& panel() { return screens::TeamPanel::of(*r.w); }

  Member() {
    r.sign_in();
    view::Methods m({&r.w->settings().doc, &r.w->i18n(), [this] { return r.backend->get_picks(); }, {}});
    m._ai_select();
    r.w->settings().save();
    r.fake.on("/api/team/status", FakeResponse::json({{"ok", true}, {"team", member_team()}}));
  }
  // The service's next answer, read as the heartbeat thread would, then one window tick.
  void beat(json reply) {
    reply["ok"] = true;
    r.fake.on("/api/heartbeat", FakeResponse::json(reply));
    r.backend->heartbeat();
    panel()._team_refresh();
    r.settle();
  }
  json last_report() { return r.fake.requests("/api/heartbeat").back().json; }
  void answered() {
    QTRY_VERIFY_WITH_TIMEOUT(!r.tab()->busy(), 30000);
    r.settle();
  }
  QString message() { return panel().last_msg() ? QString::fromStdString(view::team_msg_text(panel().last_msg(), r.w->i18n())) : QString(); }
};

std::vector<double> numbers(const json& v) {
  std::vector<double> out;
  if (v.is_array())
    for (const auto& x : v) out.push_back(x.get<double>());
  return out;
}

}  // namespace

class TeamRunnable : public QObject {
  Q_OBJECT

 private slots:
  // The leader's ladder arrives with his start while the member is READY
  // with a saved table of his own picked: the run starts on exactly the
  // assigned amounts. When the team is over the member's table is back.
  void an_assigned_ladder_runs_and_the_members_plan_comes_back() {
    Member m;
    m.r.watch();
    m.r.tick();
    QCOMPARE(QString::fromStdString(m.r.w->state().run_state), QString("READY"));
    m.beat({{"team", member_team()}});
    // What the leader's card sends for a typed ladder, relayed with his start.
    m.beat({{"team", member_team()},
            {"assign", {{"user_id", "kim"}, {"ladder", {5, 10, 20}}}},
            {"assign_at", "a1"},
            {"cmd", "start"},
            {"cmd_at", "c1"}});
    m.answered();
    QVERIFY2(m.r.warnings.empty(), m.r.warnings.empty() ? "" : m.r.warnings[0].c_str());
    QCOMPARE(QString::fromStdString(m.r.w->state().run_state), QString("RUNNING"));
    auto eng = m.r.backend->engine();
    QVERIFY(eng);
    QCOMPARE(numbers(eng->cfg_snapshot()["fixed_amounts"]), (std::vector<double>{5, 10, 20}));
    QCOMPARE(m.message().toStdString(), m.r.w->i18n().t("ev_team_start"));
    m.beat({{"team", member_team()}});
    const json report = m.last_report();
    QCOMPARE(report.value("assign_ack", json()), json("a1"));
    QCOMPARE(report.value("cmd_ack", json()), json("c1"));
    QVERIFY(!report.value("info", json::object()).contains("cmd_why"));

    // The member leaves while the engine runs: the team's run ends with its
    // hand; the plan under it stays until the window has seen it end.
    m.r.fake.on("/api/team/status", FakeResponse::json({{"ok", true}, {"team", nullptr}}));
    m.r.fake.on("/api/team/leave", FakeResponse::json({{"ok", true}}));
    m.panel()._team_call("leave");
    QTRY_VERIFY_WITH_TIMEOUT((m.r.settle(), !m.r.backend->team_state()), 30000);
    m.panel()._team_refresh();
    m.r.settle();
    QCOMPARE(m.r.w->settings().doc.value("active_bet", -1), -1);
    // Stopped, the next tick gives the member's own table back.
    m.r.tab()->_do_stop();
    QTRY_VERIFY_WITH_TIMEOUT(!m.r.backend->bot_running() && !m.r.tab()->busy(), 30000);
    m.r.settle();
    m.panel()._team_refresh();
    m.r.settle();
    const auto& doc = m.r.w->settings().doc;
    QCOMPARE(doc.value("active_bet", -1), 1);
    QVERIFY(!doc.contains("fixed_amounts"));
    QVERIFY(!doc.contains(view::TEAM_OWN_PLAN));
    QCOMPARE(m.r.w->edit().active_bet, std::int64_t(1));
    QCOMPARE(m.r.backend->planned_amounts(doc), (std::vector<double>{3, 6, 12}));
  }

  // "Start mine" after an assignment: no saved table needs picking.
  void start_mine_runs_on_the_assignment() {
    Member m;
    m.r.watch();
    m.r.tick();
    m.beat({{"team", member_team()}});
    m.beat({{"team", member_team()}, {"assign", {{"user_id", "kim"}, {"ladder", {2, 4}}}}, {"assign_at", "a2"}});
    m.r.w->render();
    m.r.settle();
    QVERIFY(!m.r.find("ready_problem"));
    auto* mine = m.r.w->findChild<QAbstractButton*>("team_my_start");
    QVERIFY(mine);
    mine->click();
    m.answered();
    QVERIFY2(m.r.warnings.empty(), m.r.warnings.empty() ? "" : m.r.warnings[0].c_str());
    QCOMPARE(numbers(m.r.backend->engine()->cfg_snapshot()["fixed_amounts"]), (std::vector<double>{2, 4}));
  }

  // A start the member cannot carry out is acknowledged (so it does not
  // come again) with its reason, and his window says why, never "starting".
  void a_team_start_that_cannot_go_says_why() {
    struct Case {
      const char* what;
      bool site_open;
      bool plan;
      std::string why;       // the acknowledgement's reason
      std::string because;   // the key of the reason's text on the window
    } cases[] = {
        {"the casino is not open", false, true, "not_ready", "team_start_why_site"},
        {"no runnable plan", true, false, "no_amounts", "cannot_start_no_amounts"},
    };
    for (const auto& c : cases) {
      Member m;
      if (!c.plan) {
        m.r.w->settings().doc["bet_tables"] = Json::array();
        m.r.w->settings().doc["active_bet"] = -1;
        m.r.w->settings().doc["bet_method"] = "fixed";
        m.r.w->settings().doc["fixed_amounts"] = Json::array();
        m.r.w->settings().save();
      }
      if (c.site_open) {
        m.r.watch();
        m.r.tick();
        QCOMPARE(QString::fromStdString(m.r.w->state().run_state), QString("READY"));
      }
      m.beat({{"team", member_team()}});
      m.beat({{"team", member_team()}, {"cmd", "start"}, {"cmd_at", "c7"}});
      m.answered();
      QVERIFY2(!m.r.backend->bot_running(), c.what);
      QVERIFY2(m.r.questions.empty() && m.r.warnings.empty(), c.what);  // said on the panel, no box
      const QString msg = m.message();
      QVERIFY2(msg.contains(QString::fromStdString(m.r.w->i18n().t(c.because)).left(20)), qPrintable(msg));
      QVERIFY2(msg != QString::fromStdString(m.r.w->i18n().t("ev_team_start")), c.what);
      m.beat({{"team", member_team()}});
      const json report = m.last_report();
      QCOMPARE(report.value("cmd_ack", json()), json("c7"));
      QCOMPARE(report.value("info", json::object()).value("cmd_why", std::string()), c.why);
      if (c.site_open) continue;
      // The casino opened, the member's own start goes: the refusal is gone.
      m.r.watch();
      m.r.tick();
      auto* mine = m.r.w->findChild<QAbstractButton*>("team_my_start");
      QVERIFY(mine);
      mine->click();
      m.answered();
      QCOMPARE(QString::fromStdString(m.r.w->state().run_state), QString("RUNNING"));
      QVERIFY2(m.message() != msg, qPrintable(m.message()));
    }
  }

  // A start that waited for the member while he was signed out comes with
  // the first word after his sign-in: his window says it came too late and
  // nothing starts, though his casino is ready.
  void a_start_waiting_at_sign_in_is_told_not_carried_out() {
    Member m;
    m.r.watch();
    m.r.tick();
    QCOMPARE(QString::fromStdString(m.r.w->state().run_state), QString("READY"));
    m.beat({{"team", member_team()}, {"cmd", "start"}, {"cmd_at", "c1"}});
    m.r.tick();
    QVERIFY(!m.r.backend->bot_running());
    QCOMPARE(QString::fromStdString(m.r.w->state().run_state), QString("READY"));
    QCOMPARE(m.message().toStdString(),
             view::team_t(m.r.w->i18n(), "ev_team_start_no", {{"why", m.r.w->i18n().t("team_why_too_old")}}));
    m.beat({{"team", member_team()}, {"cmd", "start"}, {"cmd_at", "c1"}});  // sent again before the acknowledgement arrived
    QVERIFY(!m.r.backend->bot_running());
    QCOMPARE(m.last_report().value("cmd_ack", json()), json("c1"));
  }

  // An assignment a running member cannot bet as typed is refused whole
  // before any stake: the engine and the settings keep the ladder he runs,
  // his window says why, and his report's summary carries the reason the
  // leader's card shows.
  void an_assignment_the_running_member_cannot_bet_is_refused() {
    struct Case {
      const char* what;
      json assign;      // beside user_id
      const char* why;  // the refusal's code
    } cases[] = {
        {"a step far above his balance of 1,000", {{"ladder", {1e12}}}, "over_balance"},
        {"steps at and below 0", {{"ladder", {0, -5}}}, "bad_ladder"},
        {"a base no table places", {{"base", 1e18}}, "bad_base"},
    };
    Member m;
    const auto& tr = m.r.w->i18n();
    m.r.watch();
    m.r.tick();
    m.beat({{"team", member_team()}});
    m.beat({{"team", member_team()},
            {"assign", {{"user_id", "kim"}, {"ladder", {5, 10, 20}}}},
            {"assign_at", "a1"},
            {"cmd", "start"},
            {"cmd_at", "c1"}});
    m.answered();
    QCOMPARE(QString::fromStdString(m.r.w->state().run_state), QString("RUNNING"));
    int n = 1;
    for (const auto& c : cases) {
      json a = c.assign;
      a["user_id"] = "kim";
      const std::string at = "a" + std::to_string(++n);
      m.beat({{"team", member_team()}, {"assign", a}, {"assign_at", at}});
      m.r.tick();  // the running engine takes the settings it is handed each tick
      QVERIFY2(m.r.backend->bot_running(), c.what);
      QCOMPARE(numbers(m.r.backend->engine()->cfg_snapshot()["fixed_amounts"]), (std::vector<double>{5, 10, 20}));
      QCOMPARE(numbers(m.r.w->settings().doc["fixed_amounts"]), (std::vector<double>{5, 10, 20}));
      QCOMPARE(m.r.w->settings().doc.value("bet_base", 0.0), 5.0);
      QCOMPARE(m.message().toStdString(), view::team_msg_text(view::team_assign_refused(tr, c.why), tr));
      m.beat({{"team", member_team()}});
      const json report = m.last_report();
      QCOMPARE(report.value("assign_ack", json()), json(at));
      const json entry = {{"user_id", "kim"}, {"status", "joined"}, {"state", "run"}, {"alive", true},
                          {"info", report.value("info", json::object())}};
      QCOMPARE(view::team_assign_refusal_text(entry, tr),
               view::team_t(tr, "team_m_assign_refused", {{"why", tr.t(std::string("team_err_") + c.why)}}));
    }
  }

  // A run that has not read its balance yet (its table does not open)
  // cannot judge a leader's amounts: a step far above any balance is
  // neither applied nor acknowledged, and once a balance is known the same
  // assignment, sent again, is refused with its reason.
  void an_assignment_waits_for_the_runs_balance() {
    Member m;
    // The lobby shows no balance (the run reads it at its table) and the
    // table does not open yet.
    m.r.casino->balance = 0;
    m.r.casino->open_fail = 1000000;
    m.r.watch();
    m.r.tick();
    QCOMPARE(QString::fromStdString(m.r.w->state().run_state), QString("READY"));
    m.beat({{"team", member_team()}});
    m.beat({{"team", member_team()},
            {"assign", {{"user_id", "kim"}, {"ladder", {5, 10, 20}}}},
            {"assign_at", "a1"},
            {"cmd", "start"},
            {"cmd_at", "c1"}});
    m.answered();
    QCOMPARE(QString::fromStdString(m.r.w->state().run_state), QString("RUNNING"));
    const json absurd = {{"team", member_team()}, {"assign", {{"user_id", "kim"}, {"ladder", {1e12}}}}, {"assign_at", "a2"}};
    m.beat(absurd);
    m.r.tick();
    QCOMPARE(numbers(m.r.w->settings().doc["fixed_amounts"]), (std::vector<double>{5, 10, 20}));
    QVERIFY(m.message().toStdString() != m.r.w->i18n().t("ev_team_assign"));
    m.beat({{"team", member_team()}});
    QCOMPARE(m.last_report().value("assign_ack", json()), json("a1"));
    // The casino shows a balance of 1,000.
    m.r.casino->with([](auto& c) { c.balance = 1000; });
    m.r.watch();
    m.beat(absurd);
    m.r.tick();
    QCOMPARE(numbers(m.r.w->settings().doc["fixed_amounts"]), (std::vector<double>{5, 10, 20}));
    QCOMPARE(m.message().toStdString(), view::team_msg_text(view::team_assign_refused(m.r.w->i18n(), "over_balance"), m.r.w->i18n()));
    m.beat({{"team", member_team()}});
    QCOMPARE(m.last_report().value("assign_ack", json()), json("a2"));
    QCOMPARE(m.last_report().value("info", json::object()).value("assign_why", json()), json("over_balance"));
  }

  // A member removed from the team while he bets ends ready to start again,
  // as the others do, whichever the window saw first, the run's end or the
  // stop; the leader's next Start all, once he is back in the team, starts him.
  void a_removed_member_starts_again_at_the_next_start_all() {
    Member m;
    m.r.backend->team_call("status");  // the team read the service loop makes after sign-in
    m.r.watch();
    m.r.tick();
    m.beat({{"team", member_team()}});
    m.beat({{"team", member_team()},
            {"assign", {{"user_id", "kim"}, {"ladder", {5, 10, 20}}}},
            {"assign_at", "a1"},
            {"cmd", "start"},
            {"cmd_at", "c1"}});
    m.answered();
    QCOMPARE(QString::fromStdString(m.r.w->state().run_state), QString("RUNNING"));
    // Removed with no hand standing: the run ends at once, and the window's
    // tick may meet its end before its team step takes the stop (the step
    // first draws the panel for "no team"): the run tab is DONE then.
    m.r.fake.on("/api/team/status", FakeResponse::json({{"ok", true}, {"team", nullptr}}));
    m.r.fake.on("/api/heartbeat", FakeResponse::json({{"ok", true}, {"team", nullptr}}));
    m.r.backend->heartbeat();
    QTRY_VERIFY_WITH_TIMEOUT(!m.r.backend->status().running, 30000);
    m.r.tab()->machine().set_state("DONE");
    for (int i = 0; i < 3; ++i) m.r.tick();
    QCOMPARE(QString::fromStdString(m.r.w->state().run_state), QString("READY"));
    m.r.fake.on("/api/team/status", FakeResponse::json({{"ok", true}, {"team", member_team()}}));
    m.beat({{"team", member_team()}});
    m.beat({{"team", member_team()}, {"cmd", "start"}, {"cmd_at", "c2"}});
    m.answered();
    QCOMPARE(QString::fromStdString(m.r.w->state().run_state), QString("RUNNING"));
    QCOMPARE(m.message().toStdString(), m.r.w->i18n().t("ev_team_start"));
  }

  // Each kind of saved method is described from the keys it keeps its data
  // under, as the leader's pick menu shows it.
  void the_pick_menu_describes_every_method_type() {
    i18n::I18n en("en");
    config::Settings doc{{"patterns", Json::array({
                                           Json{{"type", "shape"}, {"seq", {1, 2, 2}}, {"bet", 1}, {"on", true}},
                                           Json{{"type", "pj"}, {"pj", {"o", "s", "o"}}, {"advance", "win"}},
                                           Json{{"type", "seat"}, {"seat", {1, 2, 1, 1}}},
                                           Json{{"type", "vesk"}, {"pick", 7}},
                                           Json{{"type", "ai"}},
                                       })}};
    view::MyInfoSources src;
    src.settings = &doc;
    const json info = view::team_my_info(src);
    view::TeamPickTexts tx;
    tx.tr = &en;
    tx.pj_label = [](std::string_view t) { return std::string(t == "o" ? "Opp" : "Same"); };
    tx.pick_name = [](const json& no) { return "pick " + no.dump(); };
    const auto picks = view::_team_member_picks(json{{"info", info}}, tx);
    struct Case {
      std::size_t row;
      std::string ends;  // the description the label ends with; empty: none
    } cases[] = {{0, "PBB→P"}, {1, "Opp · Same · Opp"}, {2, "PBPP"}, {3, ""}, {4, ""}};
    QVERIFY(picks.size() >= 5);
    for (const auto& c : cases) {
      const std::string& label = picks[c.row].label;
      QVERIFY2(label.find('{') == std::string::npos, label.c_str());
      if (c.ends.empty()) {
        QVERIFY2(label.find("   ") == std::string::npos, label.c_str());
      } else {
        QVERIFY2(label.size() >= c.ends.size() && label.compare(label.size() - c.ends.size(), c.ends.size(), c.ends) == 0,
                 label.c_str());
      }
    }
  }
};

BRISQUEL_QT_TEST(team_runnable_test, TeamRunnable)

}  // namespace team_runnable_test

#include "team_runnable_test.moc"
