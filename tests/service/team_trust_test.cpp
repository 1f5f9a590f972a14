// A team as it plays: a leader and two members, three backends with data
// folders of their own, against a fake service that keeps the team record
// as the service does (the last team command, stamped commands and
// assignments sent again until acknowledged, liveness by the dead time).
// Each member's engine plays the hands the test deals it; the test plays
// each program's window step (the pending work, as the team panel takes it:
// an assignment judged by the window's own rule against the member's
// balance, refused with its reason or applied to the member's plan).
// The service's clock is the test's: a minute passes without sleeping.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/view/team_cards_view.h"
#include "app/view/team_view.h"
#include "core/config.h"
#include "core/jsonx.h"
#include "core/site_adapter.h"
#include "engine/engine.h"
#include "i18n/i18n.h"
#include "service/backend.h"
#include "service_env.h"
#include "support/engine/engine_probe.h"
#include "support/fast_clock.h"
#include "support/latch.h"
#include "support/manual_clock.h"
#include "support/service/fake_team.h"
#include "support/temp_dir.h"

namespace brisquel::testing {
namespace {

using nlohmann::json;
using service::Backend;
using engine::testing::probe;
namespace jx = core::jsonx;

class StayLobby final : public LobbySide {
 public:
  std::string goto_lobby(double) override { return "ok"; }
  bool close_pip(int) override { return true; }
  bool board_open() override { return true; }

 protected:
  void missing(const char*) override {}
};

class StayRoom final : public RoomSide {
 public:
  bool in_room() override { return true; }
  bool leave() override { return true; }

 protected:
  void missing(const char*) override {}
};

// One member's program: its backend, its data folder and the table its
// engine plays at. A hand dealt with `held` stands until the test settles it.
struct Program {
  std::string id;
  TempDir folder;
  std::unique_ptr<Backend> be;
  std::vector<std::string> told;  // the stops its window was told of, by code, and "too_old" starts
  // The window's plan, where assignments are applied.
  config::Settings plan = {{"bet_method", "fixed"}, {"fixed_amounts", {10, 20}}, {"bet_base", 10}};

  struct Hand {
    double net;
    std::shared_ptr<Latch> held;
  };
  std::mutex m;
  std::deque<Hand> hands;
  int booked = 0;
  bool standing = false;
  bool capital_known = true;  // a new run reads its start balance only once this is set

  void deal(double net, std::shared_ptr<Latch> held = nullptr) {
    std::lock_guard g(m);
    hands.push_back({net, std::move(held)});
  }
  int booked_now() {
    std::lock_guard g(m);
    return booked;
  }
  bool stands() {
    std::lock_guard g(m);
    return standing;
  }
  // One pass of its engine: the next hand dealt is placed, waits for its
  // result when held, and is booked.
  bool pass(engine::Engine& self) {
    auto& p = probe(self);
    std::optional<Hand> h;
    {
      std::lock_guard g(m);
      if (capital_known && !self.start_balance.get()) self.start_balance.set(1000.0);
      if (!hands.empty()) {
        h = hands.front();
        hands.pop_front();
      }
    }
    if (h) {
      if (!p._hold_hand()) return false;
      {
        std::lock_guard g(m);
        standing = true;
      }
      if (h->held) h->held->wait();
      self.pnl = self.pnl.load() + h->net;
      ++self.count;
      {
        std::lock_guard g(m);
        standing = false;
        ++booked;
      }
      p._release_hand();
    }
    return p._sleep(0.01);
  }
  double pnl() { return be->status().pnl; }
  json report() { return be->team_report_fields(); }
};

class TeamTrust : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    core::set_clock(time);
    site_adapter::set_evolution(std::make_shared<StayLobby>(), std::make_shared<StayRoom>());
    team = std::make_unique<FakeTeam>(fake, FakeTeam::Options{[t = time] { return t->now(); }, 60, "stop", 0, 10});
    for (const char* id : {"boss", "kim", "lee"}) {
      auto p = std::make_unique<Program>();
      p->id = id;
      team->user(token(*p), id);
      progs.push_back(std::move(p));
    }
    team->form("boss", {"kim", "lee"});
    for (auto& p : progs) open(*p);
    beat();
  }
  void TearDown() override {
    for (auto& p : progs) close(*p);
    progs.clear();
    site_adapter::reset();
    ServiceTest::TearDown();
  }

  static std::string token(const Program& p) { return "tok-" + p.id; }
  Program& boss() { return *progs[0]; }
  Program& kim() { return *progs[1]; }
  Program& lee() { return *progs[2]; }

  // The program starts (again) on its data folder and signs in.
  void open(Program& p) {
    Backend::Options opt;
    opt.clock = time.get();
    opt.outbox.run_thread = false;
    opt.service_threads = false;
    opt.board_loop = false;
    opt.team_tally_file = p.folder.path() / "team_tally.json";
    service::BackendWiring wiring;
    wiring.make_engine = [this, &p](engine::EngineConfig cfg) {
      auto e = std::make_shared<engine::testing::EngineProbe>(std::move(cfg), engine::BetSink{}, engine_time);
      e->set_pass([&p](engine::Engine& self) { return p.pass(self); });
      return e;
    };
    p.be = std::make_unique<Backend>(wiring, opt);
    p.be->set_token(token(p));
  }
  // The program ends (a hand still standing is settled first).
  void close(Program& p) {
    if (!p.be) return;
    if (auto e = p.be->engine()) {
      e->stop();
      ASSERT_TRUE(e->join(30));
    }
    p.be.reset();
  }

  // One service loop pass and one window tick of every program: the
  // heartbeat, the link's watch, then the pending work as the panel takes
  // it (a stop first and alone; an assignment and a start acknowledged).
  void beat() {
    for (auto& p : progs) {
      if (!p->be) continue;
      p->be->heartbeat();
      p->be->team_watch_link();
      service::TeamPending w = p->be->team_pending();
      if (w.stopped) {
        p->told.push_back(*w.stopped);
        continue;
      }
      if (w.assign) {
        const json& a = w.assign->first;
        core::StakeRoom room;
        if (const auto st = p->be->status(); st.running) room.balance = st.current;
        if (auto why = view::team_assign_refusal(a, room)) {
          p->be->team_refuse_assign(w.assign->second, *why, a);
        } else {
          p->be->team_ack(std::nullopt, w.assign->second);
          view::BetFields fields = view::bet_fields_of(p->plan);
          view::team_apply_assign(p->plan, fields, en, a);
        }
      }
      if (w.start_stale) p->told.push_back("too_old");
      if (w.start) {
        p->be->team_ack(*w.start);
        if (!p->be->bot_running()) start(*p);
      }
    }
  }
  // Two passes: the members' reports go out, then the leader's program reads them.
  void settle() {
    beat();
    beat();
  }
  // `seconds` of service time in heartbeats 5 s apart (the period while
  // the service socket is down).
  void pass(double seconds) {
    for (double t = 0; t < seconds; t += 5) {
      time->advance(5);
      beat();
    }
  }
  void start(Program& p) {
    ASSERT_TRUE(p.be->start_bot(5, config::Settings{{"bet_method", "martin"}, {"bet_base", 10}, {"room_mode", "fixed"}}));
  }
  // The leader's verb, as his panel sends it.
  void leader(const std::string& verb, json body) {
    json reply;
    boss().be->team_call(verb, body, [&](const json& r) { reply = r; });
    ASSERT_TRUE(jx::flag(reply, "ok")) << verb << " " << reply.dump();
  }
  void all_running(bool want) {
    for (auto& p : progs) EXPECT_EQ(p->be->bot_running(), want) << p->id;
  }
  // The leader's Start all, taken by every program.
  void start_all() {
    leader("cmd", {{"cmd", "start"}});
    beat();
    all_running(true);
  }
  static void ended(Program& p) {
    auto e = p.be->engine();
    ASSERT_TRUE(e);
    ASSERT_TRUE(e->join(30)) << p.id;
  }
  // The hands dealt to `p` booked, and the status read after them.
  static void booked(Program& p, int n) {
    ASSERT_TRUE(eventually([&] { return p.booked_now() >= n; })) << p.id;
  }
  // The member's entry in the record the leader's program holds.
  json card(const std::string& id) {
    auto tm = boss().be->team_state();
    if (!tm) return nullptr;
    for (const auto& m : tm->value("members", json::array()))
      if (jx::text(m, "user_id") == id) return m;
    return nullptr;
  }

  std::shared_ptr<ManualClock> time = std::make_shared<ManualClock>();
  std::shared_ptr<FastClock> engine_time = std::make_shared<FastClock>();
  std::unique_ptr<FakeTeam> team;
  std::vector<std::unique_ptr<Program>> progs;
  i18n::I18n en{"en"};
};

// After Stop all, a member's own Start and the leader's Start for one
// member keep running through many repeats of the team record, whose last
// team command is still the stop, and the leader's panel says they run; a
// new Stop all stops them.
TEST_F(TeamTrust, AStartAfterStopAllIsNotUndoneByTheOldStop) {
  start_all();
  leader("cmd", {{"cmd", "stop"}});
  beat();
  all_running(false);
  for (auto& p : progs) {
    EXPECT_EQ(p->told, std::vector<std::string>{"leader"}) << p->id;
    ended(*p);
  }
  beat();  // the stops acknowledged

  start(kim());  // "Start mine"
  leader("mcmd", {{"user_id", "lee"}, {"cmd", "start"}});
  beat();
  ASSERT_TRUE(lee().be->bot_running());
  pass(30);
  EXPECT_TRUE(kim().be->bot_running());
  EXPECT_TRUE(lee().be->bot_running());
  EXPECT_FALSE(boss().be->bot_running());
  EXPECT_EQ(kim().told.size(), 1u);
  EXPECT_EQ(lee().told.size(), 1u);
  EXPECT_EQ(jx::text(card("kim"), "state"), "run");
  // The leader's line does not say everyone stopped while two run.
  EXPECT_EQ(view::team_stop_msg(boss().be->team_state().get(), en, std::nullopt),
            "■ " + en.t("team_stop_still_running", {{"who", "kim, lee"}}));

  leader("cmd", {{"cmd", "stop"}});
  beat();
  EXPECT_FALSE(kim().be->bot_running());
  EXPECT_FALSE(lee().be->bot_running());
}

// A member cut off from the service during a team run goes on only for
// the team's dead time: then it finishes the hand that stands, books it,
// stops and tells why. The leader's program sees the others stopped by the
// service, and this member as not answering with its last word a run: its
// card and the panel's line say it may still be betting.
TEST_F(TeamTrust, AMemberCutOffStopsAfterTheDeadTimeAndTheLeaderIsNotToldAllStopped) {
  start_all();
  kim().deal(-40);
  booked(kim(), 1);
  beat();
  auto held = std::make_shared<Latch>();
  kim().deal(-60, held);
  ASSERT_TRUE(eventually([&] { return kim().stands(); }));
  team->cut("kim", true);

  pass(55);  // short of the dead time: still playing
  EXPECT_TRUE(kim().be->bot_running());
  EXPECT_TRUE(kim().told.empty());
  pass(10);
  beat();  // the others' reports since their stop reach the leader
  EXPECT_FALSE(kim().be->bot_running());
  EXPECT_EQ(kim().told, std::vector<std::string>{"unreachable"});
  EXPECT_TRUE(kim().be->status().finishing);  // the hand that stood is played out
  held->open();
  ended(kim());
  EXPECT_EQ(kim().booked_now(), 2);
  EXPECT_DOUBLE_EQ(kim().pnl(), -100);

  // The service stopped the others for the member it lost.
  EXPECT_FALSE(boss().be->bot_running());
  EXPECT_FALSE(lee().be->bot_running());
  EXPECT_EQ(lee().told, std::vector<std::string>{"dead"});
  const json k = card("kim");
  EXPECT_FALSE(jx::flag(k, "alive"));
  EXPECT_EQ(view::team_head(k, en, "USD", [](double v, const std::string&) { return std::to_string(v); }).status,
            en.t("team_lost_run"));
  // Lee's report of his stop is sent at a beat of his own, after his stop
  // has taken effect; the leader reads it at a beat after that.
  std::string line;
  EXPECT_TRUE(eventually([&] {
    beat();
    auto tm = boss().be->team_state();
    line = tm ? view::team_stop_msg(tm.get(), en, std::nullopt) : std::string();
    return !line.empty() && line.find("lee") == std::string::npos;
  })) << line;
  EXPECT_EQ(line.find(en.t("team_stopped_dead")), std::string::npos) << line;
  EXPECT_NE(line.find("kim"), std::string::npos) << line;

  // Back in touch: its report says stopped, and so does the leader's line.
  team->cut("kim", false);
  beat();
  beat();
  EXPECT_EQ(jx::text(card("kim"), "state"), "stopped");
  EXPECT_EQ(view::team_stop_msg(boss().be->team_state().get(), en, std::nullopt), "■ " + en.t("team_stopped_dead"));
}

// A member removed from the team, and every member of a team its leader
// disbanded, finish the hand that stands and stop the team's run.
TEST_F(TeamTrust, ARemovedMemberAndADisbandedTeamStopAfterTheHand) {
  struct Case {
    const char* what;
    const char* verb;
    json body;
    bool others_stop;
  } cases[] = {
      {"removed", "kick", {{"user_id", "kim"}}, false},
      {"disbanded", "leave", json::object(), true},
  };
  bool first = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!first) {
      for (auto& p : progs) close(*p);
      team->form("boss", {"kim", "lee"});
      for (auto& p : progs) {
        p->told.clear();
        p->booked = 0;
        open(*p);
      }
      beat();
    }
    first = false;
    start_all();
    auto held = std::make_shared<Latch>();
    kim().deal(-25, held);
    ASSERT_TRUE(eventually([&] { return kim().stands(); }));

    leader(c.verb, c.body);
    beat();
    EXPECT_FALSE(kim().be->bot_running());
    EXPECT_EQ(kim().told, std::vector<std::string>{"left"});
    EXPECT_FALSE(kim().be->team_state());
    EXPECT_TRUE(kim().be->status().finishing);
    held->open();
    ended(kim());
    EXPECT_EQ(kim().booked_now(), 1);
    EXPECT_DOUBLE_EQ(kim().pnl(), -25);
    EXPECT_EQ(lee().be->bot_running(), !c.others_stop);
    EXPECT_EQ(boss().be->bot_running(), !c.others_stop);
    pass(20);
    EXPECT_FALSE(kim().be->bot_running());
  }
}

// A member's P&L counts for the team from the team's start, across his
// stop and start and across his program's restart: the leader's total and
// the team's stop-loss see every hand, and the capital is never 0 while a
// run's capital is known. A new team start counts afresh.
TEST_F(TeamTrust, ARestartKeepsTheEarlierHandsInTheTeamTotal) {
  start_all();
  kim().deal(-100);
  kim().deal(-50);
  booked(kim(), 2);
  settle();
  EXPECT_DOUBLE_EQ(jx::num(card("kim"), "pnl", 0), -150);
  EXPECT_DOUBLE_EQ(jx::num(card("kim"), "cap", 0), 1000);

  // Stop mine, Start mine: the new run has not read its capital yet.
  kim().be->stop_bot();
  ended(kim());
  {
    std::lock_guard g(kim().m);
    kim().capital_known = false;
  }
  start(kim());
  beat();
  EXPECT_DOUBLE_EQ(jx::num(kim().report(), "pnl", 0), -150);
  EXPECT_DOUBLE_EQ(jx::num(kim().report(), "cap", 0), 1000);
  {
    std::lock_guard g(kim().m);
    kim().capital_known = true;
  }
  kim().deal(-30);
  booked(kim(), 3);
  settle();
  EXPECT_DOUBLE_EQ(jx::num(card("kim"), "pnl", 0), -180);

  // Killed and started again on the same folder: idle, then a new run.
  close(kim());
  open(kim());
  beat();  // the team record comes
  settle();
  EXPECT_DOUBLE_EQ(jx::num(card("kim"), "pnl", 0), -180);
  EXPECT_DOUBLE_EQ(jx::num(card("kim"), "cap", 0), 1000);
  EXPECT_EQ(jx::text(card("kim"), "state"), "idle");
  start(kim());
  beat();
  EXPECT_FALSE(boss().be->team_state()->value("stopped", false));

  // The team's stop-loss (10 % of 3,000) counts the earlier runs' hands too.
  kim().deal(-130);
  booked(kim(), 4);
  settle();
  EXPECT_DOUBLE_EQ(jx::num(*boss().be->team_state(), "sum_pnl", 0), -310);
  EXPECT_TRUE(boss().be->team_state()->value("stopped", false));
  EXPECT_EQ(jx::text(*boss().be->team_state(), "stop_why"), "sl");
  all_running(false);
  for (auto& p : progs) ended(*p);
  beat();

  // A new team start counts from 0.
  start_all();
  kim().deal(5);
  booked(kim(), 5);
  settle();
  EXPECT_DOUBLE_EQ(jx::num(card("kim"), "pnl", 0), 5);
  EXPECT_GT(jx::num(card("kim"), "cap", 0), 0);
}

// A hand that stands at Stop all and is booked after the next Start all,
// while the member's new run waits for it: no report goes out between its
// booking and the new run, and it still counts for the team, once; every
// hand of the member's journal is in a team total.
TEST_F(TeamTrust, AHandStandingAtStopAllAndBookedAfterTheNextStartAllCountsOnce) {
  start_all();
  kim().deal(-40);
  booked(kim(), 1);
  settle();
  EXPECT_DOUBLE_EQ(jx::num(card("kim"), "pnl", 0), -40);

  auto held = std::make_shared<Latch>();
  kim().deal(-60, held);
  ASSERT_TRUE(eventually([&] { return kim().stands(); }));
  leader("cmd", {{"cmd", "stop"}});
  beat();
  EXPECT_FALSE(kim().be->bot_running());
  EXPECT_TRUE(kim().be->status().finishing);

  // Start all, 0.8 s later: the start reaches the member while the hand stands.
  time->advance(0.8);
  leader("cmd", {{"cmd", "start"}});
  kim().be->heartbeat();
  service::TeamPending w = kim().be->team_pending();
  ASSERT_TRUE(w.start);
  kim().be->team_ack(*w.start);
  held->open();  // booked as the new run begins, before any report
  ended(kim());
  start(kim());
  EXPECT_EQ(kim().booked_now(), 2);
  settle();
  EXPECT_DOUBLE_EQ(jx::num(card("kim"), "pnl", 0), -60);
  EXPECT_DOUBLE_EQ(jx::num(*boss().be->team_state(), "sum_pnl", 0), -60);
  kim().deal(-5);
  booked(kim(), 3);
  settle();
  EXPECT_DOUBLE_EQ(jx::num(card("kim"), "pnl", 0), -65);
}

// The same team where a member's own bounds are met: what she cannot bet or
// was never meant to start is refused, and the leader reads why on her card
// through what the service keeps of her reports (her summary).
class TeamBounds : public TeamTrust {
 protected:
  // Every program stopped and its run ended, the stops acknowledged.
  void stop_all() {
    leader("cmd", {{"cmd", "stop"}});
    beat();
    for (auto& p : progs)
      if (p->be && p->be->engine()) ended(*p);
    beat();
  }
};

// An assignment whose amounts the member cannot bet as typed is refused
// whole before any stake: her plan stays as it was, she goes on running,
// and the leader's card says why. One she can bet is applied.
TEST_F(TeamBounds, AnAssignmentTheMemberCannotBetIsRefusedAndTheLeaderSeesWhy) {
  struct Case {
    const char* what;
    json assign;      // beside user_id
    const char* why;  // the refusal's code; nullptr: applied
  } cases[] = {
      {"a step far above her balance", {{"ladder", {1e12}}}, "over_balance"},
      {"steps at and below 0", {{"ladder", {0, -5}}}, "bad_ladder"},
      {"a base no table places", {{"ladder", {10, 20}}, {"base", 1e18}}, "bad_base"},
      {"a ladder she can bet", {{"ladder", {20, 40}}}, nullptr},
  };
  start_all();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const config::Settings before = kim().plan;
    json body = c.assign;
    body["user_id"] = "kim";
    leader("assign", body);
    beat();    // she takes it
    settle();  // her report reaches the service, then the leader
    EXPECT_TRUE(kim().be->bot_running());
    const json k = card("kim");
    if (c.why) {
      EXPECT_EQ(kim().plan, before);
      EXPECT_EQ(view::team_assign_refusal_text(k, en),
                en.t("team_m_assign_refused", {{"why", en.t(std::string("team_err_") + c.why)}}));
    } else {
      EXPECT_EQ(kim().plan["fixed_amounts"], config::Settings({20, 40}));
      EXPECT_EQ(view::team_assign_refusal_text(k, en), "");
    }
    // Acknowledged either way: the service sends it no more.
    EXPECT_FALSE(kim().be->team_pending().assign);
  }
}

// A team start that waited for a member while she was away is not carried
// out when it reaches her, neither at her sign-in nor when her link comes
// back after the team's dead time: her window is told it came too late,
// and so is the leader's card. One that reaches her in touch is carried out.
TEST_F(TeamBounds, AStartThatWaitedWhileTheMemberWasAwayIsNotCarriedOut) {
  struct Case {
    const char* what;
    std::function<void()> away, back;
    bool starts;
  } cases[] = {
      {"signed out; signs in a minute after Start all", [this] { close(kim()); },
       [this] {
         time->advance(60);
         open(kim());
       },
       false},
      {"cut off past the dead time",
       [this] {
         team->cut("kim", true);
         pass(65);
       },
       [this] { team->cut("kim", false); }, false},
      {"cut off for 20 s", [this] { team->cut("kim", true); },
       [this] {
         pass(20);
         team->cut("kim", false);
       },
       true},
  };
  leader("settings", {{"on_dead", "drop"}});  // the others play on while she is away
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kim().told.clear();
    c.away();
    leader("cmd", {{"cmd", "start"}});
    beat();
    EXPECT_TRUE(lee().be->bot_running());
    c.back();
    beat();  // the start reaches her
    EXPECT_EQ(kim().be->bot_running(), c.starts);
    if (!c.starts) {
      EXPECT_EQ(kim().told, std::vector<std::string>{"too_old"});
      settle();
      EXPECT_EQ(view::team_refusal_text(card("kim"), en),
                en.t("team_m_refused", {{"why", en.t("team_why_too_old")}}));
      pass(30);  // acknowledged: it does not come again
      EXPECT_FALSE(kim().be->bot_running());
    }
    stop_all();
  }
}

}  // namespace
}  // namespace brisquel::testing
