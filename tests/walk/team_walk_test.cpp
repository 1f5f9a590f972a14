// A team played as people play it: three copies of the real program, each
// on a screen, a data folder and a casino of its own, signed in as the
// leader and two members of one team that the fake service keeps. The
// leader's Start all and Stop all, a member's own Start after the stop, a
// member cut off from the service, a member removed from the team, and a
// member's stop and start seen in the leader's total. Three browsers and
// three programs take minutes on a busy machine, so it runs only when asked:
//   window_walk --gtest_also_run_disabled_tests --gtest_filter=TeamWalk.*
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/service/fake_team.h"
#include "walk/walk.h"

namespace brisquel::testing {
namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Player {
  std::string id;
  std::unique_ptr<WalkRig> rig;
  std::unique_ptr<Walk> walk;

  std::string token() const { return "tok-" + id; }
  json st() { return rig->state(); }
  std::string run_state() { return st().value("run_state", ""); }
  // The texts of every shown widget named `name`, in order.
  std::vector<std::string> texts(const std::string& name) {
    std::vector<std::string> out;
    const json s = st();
    for (const auto& w : s.value("widgets", json::array()))
      if (w.value("shown", false) && w.value("name", "") == name) out.push_back(w.value("text", ""));
    return out;
  }
  std::string said() {
    std::string out;
    for (const char* n : {"team_msg", "team_gone_msg"})
      for (const auto& t : texts(n)) out += (out.empty() ? "" : " | ") + t;
    return out;
  }
};

// The leader's cards as one line: each member's status, P&L and capital.
std::string cards(Player& p) {
  const auto names = p.texts("team_name"), status = p.texts("team_status"), pnl = p.texts("team_pnl"),
             cap = p.texts("team_capital");
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i)
    out += names[i] + ": " + (i < status.size() ? status[i] : "?") + " " + (i < pnl.size() ? pnl[i] : "?") + " / " +
           (i < cap.size() ? cap[i] : "?") + "; ";
  return out;
}

// What the service holds of a member's last report.
std::string brief(const json& m) {
  json out;
  for (const char* k : {"state", "pnl", "cap", "sess", "alive"})
    if (m.contains(k)) out[k] = m[k];
  return out.dump();
}

class TeamWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto t0 = Clock::now();
    team = std::make_unique<FakeTeam>(FakeTeam::Options{[t0] { return since(t0); }, 20, "stop", 0, 0});
    for (const char* id : {"boss", "kim", "lee"}) {
      auto p = std::make_unique<Player>();
      p->id = id;
      WalkRig::Options o;
      o.exe = brisquel::build_paths::brisquel_exe;
      o.lang = "en";
      p->rig = std::make_unique<WalkRig>(o);
      const std::string tok = p->token(), uid = id;
      p->rig->service().on("/api/login", [tok, uid](const FakeRequest& r) {
        if (r.json.value("user_id", "") == uid && r.json.value("pw", "") == WALK_PASSWORD)
          return FakeResponse::json({{"ok", true}, {"token", tok}, {"user", {{"user_id", uid}}}});
        return FakeResponse::json({{"ok", false}, {"reason", "bad_login"}});
      });
      team->serve(p->rig->service());
      team->user(tok, id);
      p->walk = std::make_unique<Walk>(*p->rig);
      players.push_back(std::move(p));
    }
    team->form("boss", {"kim", "lee"});
  }

  Player& boss() { return *players[0]; }
  Player& kim() { return *players[1]; }
  Player& lee() { return *players[2]; }

  void sign_in_and_open(Player& p) {
    ASSERT_TRUE(p.rig->start_program());
    ASSERT_TRUE(p.walk->click("login_id"));
    ASSERT_TRUE(p.rig->type(p.id));
    ASSERT_TRUE(p.walk->click("login_pw"));
    ASSERT_TRUE(p.rig->type(WALK_PASSWORD));
    ASSERT_TRUE(p.walk->click("login_btn"));
    ASSERT_TRUE(p.walk->wait("the main screen", [](const json& st) { return st.value("state", "") == "MAIN"; }));
    ASSERT_TRUE(p.walk->click("open_stake"));
    ASSERT_TRUE(p.walk->wait("READY", [](const json& st) { return st.value("run_state", "") == "READY"; }, 120));
    // The team panel opened out of its strip.
    ASSERT_TRUE(p.walk->click("team_handle"));
    ASSERT_TRUE(p.walk->wait("the team panel", [](const json& st) { return Walk::find(st, "team_msg"); }));
  }
  bool running(Player& p, bool want, double secs = 60) {
    return p.walk->wait(p.id + (want ? " running" : " stopped"),
                        [&](const json& st) { return (st.value("run_state", "") == "RUNNING") == want; }, secs);
  }

  std::unique_ptr<FakeTeam> team;
  std::vector<std::unique_ptr<Player>> players;
};

TEST_F(TeamWalk, DISABLED_ALeaderAndTwoMembers) {
  for (auto& p : players) {
    sign_in_and_open(*p);
    if (HasFatalFailure()) return;
  }
  std::cout << "all three signed in, casino open" << std::endl;

  // Start all, a hand each, Stop all.
  ASSERT_TRUE(boss().walk->click("team_start_all"));
  for (auto& p : players) ASSERT_TRUE(running(*p, true)) << p->id;
  for (auto& p : players)
    ASSERT_TRUE(p->walk->wait("a hand", [&](const json&) { return p->rig->ledger().hands >= 1; }, 120)) << p->id;
  std::cout << "leader's cards while all run: " << cards(boss()) << std::endl;
  ASSERT_TRUE(boss().walk->click("team_stop_all"));
  for (auto& p : players) ASSERT_TRUE(running(*p, false)) << p->id;
  std::cout << "after Stop all, kim says: " << kim().said() << std::endl;

  // The member's own start after Stop all holds.
  ASSERT_TRUE(kim().walk->click("team_my_start"));
  ASSERT_TRUE(running(kim(), true));
  const auto started = Clock::now();
  const bool undone = kim().walk->quietly([&] { return running(kim(), false, 25); });
  EXPECT_FALSE(undone) << "Start mine was undone after " << since(started) << " s";
  std::cout << "Start mine after Stop all: still running after " << since(started) << " s; the leader's panel: "
            << boss().said() << std::endl;

  // Kim cut off from the service while she runs.
  team->cut("kim", true);
  const auto cut = Clock::now();
  EXPECT_TRUE(running(kim(), false, 90));
  EXPECT_TRUE(kim().walk->wait("why", [&](const json&) { return kim().said().find("service") != std::string::npos; }, 15));
  std::cout << "kim cut off: stopped after " << since(cut) << " s; her panel says: " << kim().said() << std::endl;
  std::cout << "the leader's panel: " << boss().said() << "; cards: " << cards(boss()) << std::endl;
  team->cut("kim", false);
  std::this_thread::sleep_for(std::chrono::seconds(12));
  std::cout << "kim back; the leader's panel: " << boss().said() << "; cards: " << cards(boss()) << std::endl;

  // Start all again; lee is removed while running.
  ASSERT_TRUE(boss().walk->click("team_start_all"));
  for (auto& p : players) ASSERT_TRUE(running(*p, true)) << p->id;
  team->remove("lee");
  const auto removed = Clock::now();
  EXPECT_TRUE(running(lee(), false, 60));
  const double lee_stopped = since(removed);
  EXPECT_TRUE(lee().walk->wait("why", [](const json& st) { return Walk::find(st, "team_gone_msg"); }, 15));
  std::cout << "lee removed: stopped after " << lee_stopped << " s; his panel says: " << lee().said() << std::endl;

  // Kim's stop and start: the leader's total keeps her earlier hands.
  ASSERT_TRUE(kim().walk->wait("another hand", [&](const json&) { return kim().rig->ledger().hands >= 3; }, 120));
  ASSERT_TRUE(kim().walk->click("team_my_stop"));
  ASSERT_TRUE(running(kim(), false));
  std::this_thread::sleep_for(std::chrono::seconds(7));
  const Ledger before = kim().rig->ledger();
  std::cout << "kim stopped: her table's ledger " << before.pnl << "; her report " << brief(team->member("kim"))
            << "; leader: " << cards(boss())
            << " total " << boss().texts("team_usd").front() << std::endl;
  ASSERT_TRUE(kim().walk->click("team_my_start"));
  ASSERT_TRUE(running(kim(), true));
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::seconds(4));
    std::cout << "kim's new run +" << 4 * (i + 1) << " s: table ledger " << kim().rig->ledger().pnl
              << "; her report " << brief(team->member("kim")) << "; leader: " << cards(boss()) << " total "
              << boss().texts("team_usd").front() << std::endl;
  }
}

}  // namespace
}  // namespace brisquel::testing
