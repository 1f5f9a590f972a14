// What a leader sees and sends is what the team does. The leader's card
// sends the ladder typed in its boxes, all of it, whatever keys and clicks
// went between them, and an older report never puts back the ladder it
// replaced; its table menu sends the member's own table even when it was
// built before he reported; it asks before removing a member who bets and
// shows why a member did not start. A member's card (head and graph) holds
// every hand of the team run, the first and the one a stop finished. A start
// for one member says so on his window, and the leader's own program answers
// apart from the team. Cards against the real backend and the fake service;
// the member's window and the panel against a stub backend.

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>

#include "app/offline_backend.h"
#include "app/screens/run_tab.h"
#include "app/screens/team_panel.h"
#include "app/view/team_cards_view.h"
#include "app/view/team_view.h"
#include "core/config.h"
#include "service/backend.h"
#include "run_rig.h"
#include "team_cards_rig.h"
#include "widget_tests.h"
#include "window_fixture.h"

namespace team_trust {

using namespace brisquel;
using json = nlohmann::json;
using testing::FakeResponse;

namespace {

json member(const std::string& id, std::vector<double> lad, std::string state = "run") {
  return json{{"user_id", id},
              {"status", "joined"},
              {"leader", false},
              {"me", false},
              {"alive", true},
              {"state", state},
              {"pnl", 0},
              {"cap", 1000},
              {"step", 1},
              {"info", {{"lad", lad}, {"tbls", json::array()}, {"ser", json::array()}, {"sern", 0}}}};
}

json leader() {
  return json{{"user_id", "boss"}, {"status", "joined"}, {"leader", true}, {"me", true}, {"alive", true}};
}

json team(std::vector<json> members) {
  members.insert(members.begin(), leader());
  return json{{"team_id", "t1"}, {"name", "Crew"}, {"sum_cur", "usd"}, {"sum_pnl", 0}, {"armed", true},
              {"stopped", false}, {"members", members}};
}

std::vector<double> numbers(const json& v) {
  std::vector<double> out;
  if (v.is_array())
    for (const auto& x : v) out.push_back(x.get<double>());
  return out;
}

// The leader's cards in a window that has the focus, with a field outside
// the cards to click to.
struct Leader : testing::TeamCardsRig {
  QLineEdit* elsewhere = nullptr;
  std::vector<std::string> asked;
  std::deque<bool> answers;
  Leader() : TeamCardsRig(true) {
    elsewhere = new QLineEdit(&area);
    elsewhere->setObjectName("elsewhere");
    area.layout()->addWidget(elsewhere);
    host->ask = [this](const std::string& text) {
      asked.push_back(text);
      const bool a = !answers.empty() && answers.front();
      if (!answers.empty()) answers.pop_front();
      return a;
    };
    area.activateWindow();
    [[maybe_unused]] const bool active = QTest::qWaitForWindowActive(&area);
  }
  QLineEdit* box(const char* id, std::size_t i) { return card(id)->boxes().at(i); }
  QStringList texts(const char* id) {
    QStringList out;
    for (auto* b : card(id)->boxes()) out << b->text();
    return out;
  }
  // Clicks into a box and types over what it holds, as a user would.
  void type_into(QLineEdit* b, const char* text) {
    if (!b->hasFocus()) QTest::mouseClick(b, Qt::LeftButton);
    QTest::keyClick(b, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(b, text);
  }
  void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget(), k, mods);
    r.settle();
  }
  // Waits for the replies of the requests sent.
  void replied(const std::string& verb, std::size_t n) {
    QTRY_COMPARE_WITH_TIMEOUT(sent(verb), n, 10000);
    r.settle();
  }
};

// The member's window, its run on a scripted status and its team on a
// stub: the summary it hands over is what the leader's card is drawn from.
struct StubMember : app::OfflineBackend {
  service::RunStatus st;
  json team = nullptr;
  json info;
  service::TeamPending pending;
  service::RunStatus status() const override { return st; }
  service::TeamState team_state() const override {
    return team.is_null() ? nullptr : std::make_shared<const json>(team);
  }
  bool team_loaded() const override { return true; }
  service::TeamPending team_pending() override { return std::exchange(pending, {}); }
  void set_team_info(const json& d) override { info = d; }
  std::vector<double> plan_amounts(const config::Settings& s) const override {
    return service::Backend::planned_amounts(s);
  }
  // The member's team count as its backend keeps it: none while unset.
  std::optional<std::pair<std::string, double>> count;
  std::optional<std::pair<std::string, double>> team_count() const override { return count; }
  std::vector<std::string> verbs;
  void team_call(const std::string& what, const json&, std::function<void(const json&)> done) override {
    verbs.push_back(what);
    if (done) done(json{{"ok", true}});
  }
  void hand(const char* code, double pnl) {
    st.events.push_back({"12:00:00", "bet", "", {{"amount", 1}}});
    st.events.push_back({"12:00:01", code, "", {{"amount", 1}, {"pnl", pnl}}});
    st.event_total += 2;
    st.pnl = pnl;
  }
};

struct StubWindow {
  std::unique_ptr<testing::ScopedBase> base = std::make_unique<testing::ScopedBase>(testing::source_resources());
  StubMember backend;
  app::ManualScheduler sched;
  std::unique_ptr<app::Brisquel> w;
  std::vector<std::string> asked;
  bool answer = false;
  explicit StubWindow(json tm) {
    testing::write_settings(nlohmann::ordered_json{{"lang", "en"}, {"team_panel_collapsed", false}});
    backend.team = std::move(tm);
    backend.user_rec = {{"user_id", "kim"}};
    backend.tok = "tok";
    w = std::make_unique<app::Brisquel>(app::Brisquel::offscreen(&backend, &sched));
    screens::install_screens(*w);
    panel().ask_box = [this](const std::string& t) {
      asked.push_back(t);
      return answer;
    };
    w->state().state_name = "MAIN";
    w->state().tab = "run";
    w->render();
    testing::settle(sched);
  }
  screens::TeamPanel& panel() { return screens::TeamPanel::of(*w); }
  screens::RunTab* run() { return w->findChild<screens::RunTab*>("run_tab"); }
  void tick() {
    sched.advance(1000);
    testing::settle(sched);
  }
};

}  // namespace

class TeamTrust : public QObject {
  Q_OBJECT

 private slots:
  // The leader types a whole ladder over the member's, moving between the
  // boxes by Tab, by clicks or backwards, while the member's reports (made
  // before he applied anything) keep coming: one assignment goes, holding
  // exactly what was typed, and no older report puts the old ladder back.
  void the_typed_ladder_is_what_is_sent() {
    struct Case {
      const char* what;
      std::function<void(Leader&)> type;
    } cases[] = {
        {"Tab between the boxes, Return at the end",
         [](Leader& g) {
           g.type_into(g.box("ann", 0), "1200");
           g.key(Qt::Key_Tab);
           g.fill(team({member("ann", {1000, 2000, 6000})}));
           g.type_into(g.box("ann", 1), "2400");
           g.key(Qt::Key_Tab);
           g.fill(team({member("ann", {1000, 2000, 6000})}));
           g.type_into(g.box("ann", 2), "4800");
           g.key(Qt::Key_Return);
         }},
        {"a click into each box, then a click elsewhere",
         [](Leader& g) {
           g.type_into(g.box("ann", 0), "1200");
           g.fill(team({member("ann", {1000, 2000, 6000})}));
           g.type_into(g.box("ann", 1), "2400");
           g.type_into(g.box("ann", 2), "4800");
           g.fill(team({member("ann", {1000, 2000, 6000})}));
           QTest::mouseClick(g.elsewhere, Qt::LeftButton);
           g.r.settle();
         }},
        {"last box first, Shift+Tab back, Return",
         [](Leader& g) {
           g.type_into(g.box("ann", 2), "4800");
           g.key(Qt::Key_Backtab, Qt::ShiftModifier);
           g.type_into(g.box("ann", 1), "2400");
           g.fill(team({member("ann", {1000, 2000, 6000})}));
           g.key(Qt::Key_Backtab, Qt::ShiftModifier);
           g.type_into(g.box("ann", 0), "1200");
           g.key(Qt::Key_Return);
         }},
    };
    for (const auto& c : cases) {
      Leader g;
      QVERIFY2(QApplication::activeWindow() == &g.area, c.what);
      g.fill(team({member("ann", {1000, 2000, 6000})}));
      QCOMPARE(g.texts("ann"), (QStringList{"1,000", "2,000", "6,000"}));
      c.type(g);
      g.replied("assign", 1);
      QVERIFY2(g.sent("assign") == 1, c.what);
      QCOMPARE(numbers(g.last("assign")["ladder"]), (std::vector<double>{1200, 2400, 4800}));
      QCOMPARE(g.last("assign").value("user_id", ""), std::string("ann"));
      // The focus leaves; the member's next reports still predate the assignment.
      QTest::mouseClick(g.elsewhere, Qt::LeftButton);
      for (int i = 0; i < 2; ++i) g.fill(team({member("ann", {1000, 2000, 6000})}));
      QVERIFY2(g.texts("ann") == (QStringList{"1,200", "2,400", "4,800"}), c.what);
      QCOMPARE(g.sent("assign"), std::size_t(1));
      // He applied it, then picked a ladder of his own: the boxes follow him again.
      g.fill(team({member("ann", {1200, 2400, 4800})}));
      g.fill(team({member("ann", {7, 8})}));
      QVERIFY2(g.texts("ann") == (QStringList{"7", "8"}), c.what);
      QCOMPARE(g.sent("assign"), std::size_t(1));
    }
  }

  // A refused ladder is not held: the boxes show what the member bets.
  void a_refused_ladder_gives_the_boxes_back_to_the_reports() {
    Leader g;
    g.r.fake.on("/api/team/assign", FakeResponse::json({{"ok", false}, {"reason", "bad_ladder"}}));
    g.fill(team({member("ann", {1, 2})}));
    g.type_into(g.box("ann", 0), "5");
    g.key(Qt::Key_Return);
    g.replied("assign", 1);
    QTRY_COMPARE_WITH_TIMEOUT(g.card("ann")->mark("ladder")->text(), QString("✕"), 10000);
    QTest::mouseClick(g.elsewhere, Qt::LeftButton);
    g.fill(team({member("ann", {1, 2})}));
    QCOMPARE(g.texts("ann"), (QStringList{"1", "2"}));
  }

  // A ladder the member refused leaves his card as soon as his report says
  // so, with the reason beside it: the boxes show what he bets.
  void a_ladder_the_member_refused_leaves_his_card_at_once() {
    Leader g;
    const auto& tr = g.r.w->i18n();
    g.fill(team({member("ann", {1, 2})}));
    g.type_into(g.box("ann", 0), "5000");
    g.key(Qt::Key_Return);
    g.replied("assign", 1);
    QTest::mouseClick(g.elsewhere, Qt::LeftButton);
    g.fill(team({member("ann", {1, 2})}));  // made before he took it
    QCOMPARE(g.texts("ann"), (QStringList{"5,000", "2"}));
    json refused = member("ann", {1, 2});
    refused["info"]["assign_why"] = "over_balance";
    refused["info"]["assign_lad"] = {5000, 2};
    g.fill(team({refused}));
    QCOMPARE(g.texts("ann"), (QStringList{"1", "2"}));
    auto* l = g.card("ann")->findChild<QLabel*>("team_refused");
    QVERIFY(l);
    QCOMPARE(l->text().toStdString(),
             view::team_t(tr, "team_m_assign_refused", {{"why", tr.t("team_err_over_balance")}}));
    QVERIFY(l->isVisibleTo(g.card("ann")));
  }

  // A panel built before the member reported offers the leader's own tables;
  // once he reports his own with the same amounts, the entry sends his index.
  void the_table_menu_sends_the_members_table_from_an_early_panel() {
    Leader g;
    g.r.w->settings().doc["bet_tables"] = testing::Json::array({testing::Json{{"amounts", {5, 10}}}});
    json early = member("ann", {});
    early.erase("info");
    g.fill(team({early}));
    QComboBox* menu = g.card("ann")->table_menu();
    QCOMPARE(menu->count(), 2);
    json reported = member("ann", {1, 2});
    reported["info"]["tbls"] = json::array({{{"a", {5, 10}}, {"i", 3}}});
    g.fill(team({reported}));
    emit menu->activated(1);
    g.replied("assign", 1);
    QCOMPARE(g.last("assign").value("tbl", -1), 3);
    QCOMPARE(numbers(g.last("assign")["ladder"]), (std::vector<double>{5, 10}));
  }

  // Remove while the member bets asks first; an idle member goes at once.
  void removing_a_betting_member_asks_first() {
    struct Case {
      const char* what;
      const char* state;
      std::deque<bool> answers;
      std::size_t questions, kicks;
    } cases[] = {
        {"betting, the leader says no", "run", {false}, 1, 0},
        {"betting, the leader says yes", "run", {true}, 1, 1},
        {"idle", "idle", {}, 0, 1},
    };
    for (const auto& c : cases) {
      Leader g;
      g.answers = c.answers;
      g.fill(team({member("ann", {1}, c.state)}));
      g.card("ann")->kick();
      if (c.kicks) g.replied("kick", c.kicks);
      QVERIFY2(g.asked.size() == c.questions, c.what);
      QVERIFY2(g.sent("kick") == c.kicks, c.what);
      if (c.questions) QVERIFY2(QString::fromStdString(g.asked[0]).contains("ann"), c.what);
    }
  }

  // The question's box runs the window's event loop: a report that comes
  // meanwhile may build the cards anew, and the old card is gone when the
  // leader answers. His yes still removes the member he was asked about.
  void a_yes_removes_the_member_after_the_cards_were_built_anew() {
    Leader g;
    std::unique_ptr<char[]> reused;
    // Set before the first fill: the cards take the host as they are made.
    g.host->ask = [&](const std::string&) {
      json flaky = member("ann", {1});
      flaky["alive"] = false;  // another roster: every card is made again
      g.fill(team({flaky}));
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      // What the loop allocates next takes the old card's memory.
      reused = std::make_unique<char[]>(sizeof(screens::TeamCard));
      std::memset(reused.get(), 0xA5, sizeof(screens::TeamCard));
      return true;
    };
    g.fill(team({member("ann", {1})}));
    QPointer<screens::TeamCard> asked_on = g.card("ann");
    asked_on->kick();
    QVERIFY(!asked_on);
    g.replied("kick", 1);
    QCOMPARE(g.last("kick").value("user_id", ""), "ann");
  }

  // The member's answer to the last start, as his report told the service,
  // shows on his card until he runs.
  void a_members_refusal_shows_on_his_card() {
    Leader g;
    const auto& tr = g.r.w->i18n();
    struct Case {
      const char* why;
      const char* state;
      std::string shown;
    } cases[] = {
        {"not_ready", "idle", view::team_t(tr, "team_m_refused", {{"why", tr.t("team_why_not_ready")}})},
        {"running", "stopped", view::team_t(tr, "team_m_refused", {{"why", tr.t("team_start_why_running")}})},
        {"no_amounts", "idle", view::team_t(tr, "team_m_refused", {{"why", tr.t("team_why_plan")}})},
        {"not_ready", "run", ""},
        {"", "idle", ""},
    };
    for (const auto& c : cases) {
      json m = member("ann", {1}, c.state);
      if (*c.why) m["info"]["cmd_why"] = c.why;
      g.fill(team({m}));
      auto* l = g.card("ann")->findChild<QLabel*>("team_refused");
      QVERIFY(l);
      QCOMPARE(l->text().toStdString(), c.shown);
      QCOMPARE(l->isVisibleTo(g.card("ann")), !c.shown.empty());
    }
  }

  // Disband while members bet asks the leader; with none betting it goes.
  void disbanding_with_members_betting_asks_first() {
    struct Case {
      const char* what;
      std::vector<const char*> states;
      bool answer;
      std::size_t questions, leaves;
    } cases[] = {
        {"two betting, no", {"run", "run"}, false, 1, 0},
        {"one betting, yes", {"idle", "run"}, true, 1, 1},
        {"none betting", {"idle", "stopped"}, false, 0, 1},
    };
    for (const auto& c : cases) {
      std::vector<json> ms;
      for (std::size_t i = 0; i < c.states.size(); ++i) ms.push_back(member("m" + std::to_string(i), {1}, c.states[i]));
      json tm = team(ms);
      tm["leader"] = true;
      StubWindow sw(tm);
      sw.answer = c.answer;
      auto* leave = sw.w->findChild<QWidget*>("team_leave");
      QVERIFY2(leave, c.what);
      sw.panel()._team_leave();
      testing::settle(sw.sched);
      QVERIFY2(sw.asked.size() == c.questions, c.what);
      QVERIFY2(std::size_t(std::count(sw.backend.verbs.begin(), sw.backend.verbs.end(), "leave")) == c.leaves, c.what);
      if (c.questions) QVERIFY2(QString::fromStdString(sw.asked[0]).contains(c.answer ? "1" : "2"), c.what);
    }
  }

  // The member runs; the team is stopped; the hand the stop finished is
  // booked after the run tab left its running screen. The summary his
  // window hands over holds it, and his card on the leader's panel (team
  // started when his series held only its 0) draws every hand, the first
  // among them, and ends where its head P&L stands.
  void head_and_graph_hold_every_hand() {
    json info;
    double pnl = 0;
    {
      json me = member("kim", {1, 2, 4});
      me["me"] = true;
      me.erase("info");
      json tm = team({me});
      tm["members"][0]["me"] = false;
      StubWindow sw(tm);
      sw.backend.st.running = true;
      sw.w->state().run_state = "RUNNING";
      sw.w->render();
      testing::settle(sw.sched);
      sw.tick();
      sw.backend.hand("win", 5);  // the first hand
      sw.tick();
      sw.backend.hand("lose", -5);
      sw.tick();
      // The leader stops everyone with a stake standing.
      sw.backend.pending.stopped = "leader";
      sw.tick();
      QCOMPARE(QString::fromStdString(sw.w->state().run_state), QString("READY"));
      sw.backend.hand("lose", -25);  // booked as the engine ends
      sw.backend.st.running = false;
      sw.tick();
      sw.tick();
      info = sw.backend.info;
      pnl = sw.backend.st.pnl;
    }
    QCOMPARE(numbers(info["ser"]), (std::vector<double>{0, 5, -5, -25}));
    QCOMPARE(info.value("sern", 0), 4);

    // His card on the leader's panel.
    testing::TeamCardsRig g(true);
    json m = member("kim", {1, 2, 4}, "stopped");
    m["pnl"] = pnl;
    m["base_sern"] = 1;
    m["info"] = info;
    g.fill(team({m}));
    const QString head = g.card("kim")->findChild<QLabel*>("team_pnl")->text();
    QCOMPARE(head, QString("-25.00"));
    QString end;
    for (const auto& p : g.card("kim")->mini())
      if (p.kind == view::Prim::text) end = QString::fromStdString(p.label);
    QCOMPARE(end, head);
    QCOMPARE(view::team_rebase(m), (std::vector<double>{0, 5, -5, -25}));
  }

  // A member with a ladder longer than the old summary carried: his card
  // shows every step, and one amount typed in box 1 sends all of them with
  // only that box changed. A ladder longer than a member takes is said on
  // his card, and no edit there cuts it.
  void a_long_ladder_is_edited_whole() {
    struct Case {
      const char* what;
      int steps;
      bool sent;
    } cases[] = {{"18 steps", 18, true}, {"25 steps", 25, false}};
    for (const auto& c : cases) {
      std::vector<double> ladder;
      for (int i = 0; i < c.steps; ++i) ladder.push_back(100 * (i + 1));
      json info;
      {
        json me = member("kim", {});
        me["me"] = true;
        me.erase("info");
        json tm = team({me});
        tm["members"][0]["me"] = false;
        StubWindow sw(tm);
        sw.w->settings().doc["bet_method"] = "fixed";
        sw.w->settings().doc["fixed_amounts"] = ladder;
        sw.w->settings().doc["martin_steps"] = c.steps;
        sw.tick();
        info = sw.backend.info;
      }
      Leader g;
      json m = member("kim", {});
      m["info"] = info;
      g.fill(team({m}));
      const std::size_t shown = std::min<std::size_t>(c.steps, 20);
      QVERIFY2(g.card("kim")->boxes().size() == shown, c.what);
      auto* note = g.card("kim")->findChild<QLabel*>("team_lad_note");
      QVERIFY(note);
      g.type_into(g.box("kim", 0), "150");
      g.key(Qt::Key_Return);
      if (c.sent) {
        g.replied("assign", 1);
        std::vector<double> want = ladder;
        want[0] = 150;
        QCOMPARE(numbers(g.last("assign")["ladder"]), want);
        QVERIFY2(note->isHidden(), c.what);
      } else {
        g.r.settle();
        QCOMPARE(g.sent("assign"), std::size_t(0));
        QCOMPARE(g.card("kim")->mark("ladder")->text(), QString("✕"));
        QVERIFY2(!note->isHidden(), c.what);
        QCOMPARE(note->text().toStdString(), view::team_ladder_why_text("cut", g.r.w->i18n(), 25, 20));
      }
    }
  }

  // What a member would refuse is never sent from his card, and the leader
  // reads why under the boxes: an amount at or below 0 typed in a box, a
  // table whose base is not above 0. A ladder the member takes goes, and
  // the line goes with the refusal.
  void the_card_refuses_what_a_member_would() {
    Leader g;
    json m = member("ann", {10, 20});
    m["info"]["tbls"] = json::array({{{"a", {5, 10}}, {"i", 0}, {"b", -5}}});
    g.fill(team({m}));
    auto* note = g.card("ann")->findChild<QLabel*>("team_lad_note");
    QVERIFY(note);
    g.type_into(g.box("ann", 1), "0");
    g.key(Qt::Key_Return);
    QCOMPARE(g.card("ann")->mark("ladder")->text(), QString("✕"));
    const std::string zero = view::team_ladder_why_text("zero", g.r.w->i18n());
    QCOMPARE(note->text().toStdString(), zero);
    QVERIFY(!note->isHidden());
    emit g.card("ann")->table_menu()->activated(1);
    g.r.settle();
    QCOMPARE(g.card("ann")->mark("table")->text(), QString("✕"));
    QCOMPARE(note->text().toStdString(), zero);
    QCOMPARE(g.sent("assign"), std::size_t(0));
    g.type_into(g.box("ann", 1), "30");
    g.key(Qt::Key_Return);
    g.replied("assign", 1);
    QCOMPARE(numbers(g.last("assign")["ladder"]), (std::vector<double>{5, 30}));
    QVERIFY(note->isHidden());
  }

  // A member's head and his graph count the same hands: every hand since
  // the team's start, across his program's restart, and nothing of an
  // earlier team once he is in a new one; the card says what they count.
  void head_and_graph_agree_across_a_restart_and_a_new_team() {
    json me = member("kim", {1, 2, 4});
    me["me"] = true;
    me.erase("info");
    json tm = team({me});
    tm["members"][0]["me"] = false;
    auto play = [&](StubWindow& sw, double pnl, double count) {
      sw.backend.st.running = true;
      sw.backend.hand(pnl < sw.backend.st.pnl ? "lose" : "win", pnl);
      sw.backend.count->second = count;
      sw.tick();
    };
    json info;
    {
      StubWindow sw(tm);  // the first run of the team
      sw.backend.count = std::make_pair("t1\nc1", 0.0);
      sw.tick();
      play(sw, -100, -100);
      play(sw, -150, -150);
    }
    {
      StubWindow sw(tm);  // killed and started again: a new run, the team's count goes on
      sw.backend.count = std::make_pair("t1\nc1", -150.0);
      sw.tick();
      play(sw, -30, -180);
      info = sw.backend.info;
    }
    testing::TeamCardsRig g(true);
    auto head_and_end = [&](const json& m) {
      g.fill(team({m}));
      const QString head = g.card("kim")->findChild<QLabel*>("team_pnl")->text();
      QString end;
      for (const auto& p : g.card("kim")->mini())
        if (p.kind == view::Prim::text) end = QString::fromStdString(p.label);
      return std::make_pair(head, end);
    };
    json m = member("kim", {1, 2, 4});
    m["pnl"] = -180;
    m["base_sern"] = 3;  // where the first run stood at the team's start
    m["info"] = info;
    auto [head, end] = head_and_end(m);
    QCOMPARE(head, QString("-180.00"));
    QCOMPARE(end, head);
    auto* since = g.card("kim")->findChild<QLabel*>("team_pnl_since");
    QVERIFY(since && !since->isHidden());
    QCOMPARE(since->text().toStdString(), g.r.w->i18n().t("team_pnl_since_start"));

    // A new team: his run goes on, the new team's count is empty.
    {
      StubWindow sw(tm);
      sw.backend.count = std::make_pair("t2\nnull", 0.0);
      sw.backend.st.running = true;
      sw.backend.hand("lose", -1100);
      sw.tick();
      sw.tick();
      info = sw.backend.info;
    }
    m["pnl"] = 0;
    m["base_sern"] = 0;
    m["info"] = info;
    std::tie(head, end) = head_and_end(m);
    QCOMPARE(head, QString("+0.00"));
    QCOMPARE(end, QString());  // no point yet: the dashed line alone
  }

  // A member whose summary carries 10,000 ladder amounts, 10,000 rooms and
  // points and a megabyte of text: the leader's window builds his card from
  // what a card shows (20 boxes, the ladder's length said), logs the cut
  // once, and Stop all is there to press.
  void a_members_oversized_summary_is_cut_before_the_window_reads_it() {
    json lad = json::array(), rooms = json::array(), ser = json::array();
    for (int i = 0; i < 10000; ++i) {
      lad.push_back(100 + i);
      rooms.push_back("Room " + std::to_string(i));
      ser.push_back(i);
    }
    json m = member("bob", {});
    m["info"] = {{"lad", lad}, {"rooms", rooms}, {"ser", ser}, {"sern", 10000}, {"room_now", std::string(1 << 20, 'x')}};
    json tm = team({m});
    tm["leader"] = true;
    StubWindow sw(tm);
    auto* card = sw.w->findChild<screens::TeamCard*>();
    QVERIFY(card);
    QCOMPARE(card->boxes().size(), std::size_t(20));
    auto* note = card->findChild<QLabel*>("team_lad_note");
    QVERIFY(note && !note->isHidden());
    QVERIFY(note->text().startsWith("10000 steps, 20 shown"));
    QVERIFY(card->findChild<QLabel*>("team_room_now")->text().size() <= 40);
    auto* stop_all = sw.w->findChild<QWidget*>("team_stop_all");
    QVERIFY(stop_all && stop_all->isEnabled());
    sw.tick();
    sw.tick();
    std::ifstream log(config::data_path("error.log"));
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    QVERIFY(text.find("member bob: lad held 10000 items; cut to 20") != std::string::npos);
    // Told once, however many times the record comes.
    QCOMPARE(text.find("lad held"), text.rfind("lad held"));
  }

  // A start the leader sent this member alone says so, as does the leader's
  // own program under his start of everyone; a start of everyone says it was.
  void a_start_says_whom_it_was_for() {
    struct Case {
      const char* what;
      json extra;        // beside the command in the service's answer
      bool i_lead;
      const char* key;   // the refusal's text (the casino is not open)
    } cases[] = {
        {"this member alone", {{"cmd_who", "member"}}, false, "ev_team_start_one_no"},
        {"everyone", json::object(), false, "ev_team_start_no"},
        {"everyone, seen from the leader's own program", json::object(), true, "ev_team_start_lead_no"},
    };
    for (const auto& c : cases) {
      testing::RunRig r(testing::Json{{"lang", "en"}, {"team_panel_collapsed", false}});
      r.sign_in();
      json members = json::array({{{"user_id", "boss"}, {"status", "joined"}, {"leader", true}, {"me", c.i_lead}, {"alive", true}},
                                  {{"user_id", "kim"}, {"status", "joined"}, {"me", !c.i_lead}, {"alive", true}}});
      json tm = {{"name", "alpha"}, {"leader", c.i_lead}, {"members", members}, {"sum_cur", "usd"}};
      r.fake.on("/api/team/status", FakeResponse::json({{"ok", true}, {"team", tm}}));
      auto& panel = screens::TeamPanel::of(*r.w);
      auto beat = [&](json reply) {
        reply["ok"] = true;
        r.fake.on("/api/heartbeat", FakeResponse::json(reply));
        r.backend->heartbeat();
        panel._team_refresh();
        r.settle();
      };
      beat({{"team", tm}});  // the panel shows the team first
      json reply = {{"team", tm}, {"cmd", "start"}, {"cmd_at", "c1"}};
      reply.update(c.extra);
      beat(reply);
      QVERIFY2(panel.last_msg(), c.what);
      const std::string msg = view::team_msg_text(panel.last_msg(), r.w->i18n());
      const std::string want = view::team_t(r.w->i18n(), c.key, {{"why", r.w->i18n().t("team_start_why_site")}});
      QVERIFY2(msg == want, (std::string(c.what) + ": " + msg).c_str());
    }
  }
};

BRISQUEL_QT_TEST(team_trust, TeamTrust)

}  // namespace team_trust

#include "team_trust.moc"
