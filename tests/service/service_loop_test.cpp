// The heartbeat, the service socket, team sync and operator control against
// the fake service on loopback. Threaded cases run on a fast clock, so a
// minute of service time passes in well under a second.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/cfgmap.h"
#include "core/config.h"
#include "core/site_adapter.h"
#include "engine/engine.h"
#include "service/api.h"
#include "service/backend.h"
#include "service/service_ws.h"
#include "support/engine/engine_probe.h"
#include "support/fast_clock.h"
#include "support/latch.h"
#include "support/manual_clock.h"
#include "support/service/fake_ws.h"
#include "service_env.h"

namespace brisquel::testing {
namespace {

using nlohmann::json;
using service::Backend;
using service::BackendWiring;
using brisquel::LobbySide;
using brisquel::RoomSide;

// How much faster than real time a test's service clock runs. The bounds
// below leave about 0.1 s of real time for a busy machine; a sanitizer
// build runs everything slower, so its clocks run slower too.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr double SLOWER = 4;
#else
constexpr double SLOWER = 1;
#endif
constexpr double speed(double x) { return x / SLOWER; }

ScriptedSocket::Script answering(bool ok) {
  ScriptedSocket::Script s;
  s.auth = ok;
  return s;
}
ScriptedSocket::Script stalling(double seconds) {
  ScriptedSocket::Script s;
  s.stall = seconds;
  return s;
}
ScriptedSocket::Script pushing(std::vector<std::string> text, std::vector<std::string> binary = {}) {
  ScriptedSocket::Script s;
  s.push = std::move(text);
  s.push_binary = std::move(binary);
  return s;
}

const json JOINED = {{"name", "T"}, {"team_id", "t1"}, {"members", json::array()}};

class LinkTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    core::set_clock(fast);
    opt.clock = fast.get();
    opt.outbox.run_thread = false;
    fake.on("/api/heartbeat", FakeResponse::json({{"ok", true}}));
    fake.on("/api/team/status", FakeResponse::json({{"ok", true}, {"team", nullptr}}));
  }
  void TearDown() override {
    backend.reset();
    ServiceTest::TearDown();
  }
  Backend& make(bool threads = true) {
    opt.service_threads = threads;
    backend = std::make_unique<Backend>(wiring, opt);
    return *backend;
  }
  // A backend with its threads, signed in, its service loop started.
  Backend& signed_in() {
    auto& b = make();
    b.set_token("tok");
    b.start_heartbeat(60);
    return b;
  }
  // Service-clock times of the heartbeats so far.
  std::vector<double> hb_times() {
    std::vector<double> out;
    for (const auto& r : fake.requests("/api/heartbeat")) out.push_back(r.at);
    return out;
  }
  std::vector<json> hb_bodies() {
    std::vector<json> out;
    for (const auto& r : fake.requests("/api/heartbeat")) out.push_back(r.json);
    return out;
  }
  // Answers heartbeats with `reply` (ok true added) from now on.
  void hb_reply(json reply) {
    reply["ok"] = true;
    fake.on("/api/heartbeat", FakeResponse::json(reply));
  }

  // Time stands still from here on, until the test steps it: for tests
  // whose verdict is a period. Before make().
  ManualClock& stand_still() {
    manual = std::make_shared<ManualClock>();
    core::set_clock(manual);
    opt.clock = manual.get();
    return *manual;
  }

  // In a team with a new report on every pass: a second passes and that
  // pass's report has come over the link, so the clock never runs ahead of
  // the link's thread (a ping it cannot answer in time drops the link).
  bool pass_reported(ScriptedSocket& sock, Backend& b, int pass) {
    const std::size_t reports = sock.frames("report").size();
    b.set_team_info({{"pass", pass}});
    return manual->step(1) && eventually([&] { return sock.frames("report").size() > reports; });
  }

  std::shared_ptr<FastClock> fast = std::make_shared<FastClock>(speed(100));
  std::shared_ptr<ManualClock> manual;
  BackendWiring wiring;
  Backend::Options opt;
  std::unique_ptr<Backend> backend;
};

// ---------------------------------------------------------------- Heartbeat

using Heartbeat = LinkTest;

TEST_F(Heartbeat, RepliesMapToStatesAndOnlyATrueOkIsTaken) {
  struct Case {
    const char* what;
    FakeResponse reply;
    const char* state;
    const char* version;  // latest_version afterwards
  } cases[] = {
      {"taken", FakeResponse::json({{"ok", true}, {"latest_version", "2.0.0"}}), "ok", "2.0.0"},
      {"no_token", FakeResponse::json({{"ok", false}, {"reason", "no_token"}}), "kicked", ""},
      {"session_lost", FakeResponse::json({{"ok", false}, {"reason", "session_lost"}}), "kicked", ""},
      {"blocked", FakeResponse::json({{"ok", false}, {"reason", "blocked"}}), "kicked", ""},
      {"bad_token", FakeResponse::json({{"ok", false}, {"reason", "bad_token"}}), "kicked", ""},
      {"unlisted reason", FakeResponse::json({{"ok", false}, {"reason", "maintenance"}}), "offline", ""},
      {"http 500", FakeResponse::html(500), "offline", ""},
      {"ok as text", FakeResponse::json({{"ok", "true"}, {"latest_version", "3.0"}}), "offline", ""},
      {"update", FakeResponse::json({{"ok", false}, {"reason", "update_required"}, {"latest_version", "9.9.9"}}),
       "update", "9.9.9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake.on("/api/heartbeat", c.reply);
    auto& b = make(false);
    b.set_token("tok");
    auto [state, user] = b.heartbeat();
    EXPECT_EQ(state, c.state);
    EXPECT_EQ(user.has_value(), std::string(c.state) == "ok");
    EXPECT_EQ(b.latest_version(), c.version);
  }
}

TEST_F(Heartbeat, SignedOutSendsNothingAndIsKicked) {
  auto& b = make(false);
  EXPECT_EQ(b.heartbeat().first, "kicked");
  EXPECT_EQ(fake.count("/api/heartbeat"), 0u);
}

TEST_F(Heartbeat, AFailedHeartbeatKeepsTheLastState) {
  auto& b = make(false);
  b.set_token("tok");
  hb_reply({{"user", {{"user_id", "ann"}, {"days", 3}}}, {"latest_version", "1.5"}});
  ASSERT_EQ(b.heartbeat().first, "ok");
  const double ok_at = b.last_ok();
  fake.on("/api/heartbeat", FakeResponse::html(502));
  EXPECT_EQ(b.heartbeat().first, "offline");
  EXPECT_EQ(b.user()["days"], 3);
  EXPECT_EQ(b.latest_version(), "1.5");
  EXPECT_EQ(b.last_ok(), ok_at);
}

TEST_F(Heartbeat, RepliesWithFieldsOfTheWrongKindChangeNothing) {
  cfgmap::set_pick_rules(json::array({{{"no", 2}, {"rule", {{"kind", "road"}, {"n", 1}}}}}));
  auto& b = make(false);
  b.set_token("tok");
  b.set_user({{"user_id", "ann"}});
  b.set_latest_version("1.0");
  hb_reply({{"team", "T"}, {"ctl", json::array({1})}, {"pick_rules", json::array({1})}, {"sites", 5},
            {"latest_version", 5}, {"user", "nobody"}, {"cmd", "stop"}});
  EXPECT_EQ(b.heartbeat().first, "ok");
  EXPECT_FALSE(b.team_state());
  EXPECT_EQ(b.latest_version(), "1.0");
  EXPECT_EQ(b.user()["user_id"], "ann");
  EXPECT_EQ((*cfgmap::pick_rule(2))["n"], 1);
  EXPECT_FALSE(b.team_report_fields().contains("cmd_ack"));
  EXPECT_FALSE(hb_bodies().back().contains("ctl_ack"));
}

TEST_F(Heartbeat, PickRulesChangeTheRuleObjectARunningEngineHolds) {
  cfgmap::set_pick_rules(json::array({{{"no", 2}, {"rule", {{"kind", "road"}, {"slots", {1, 2}}, {"n", 1}}}}}));
  const cfgmap::PickRulePtr held = cfgmap::pick_rule(2);
  auto& b = make(false);
  b.set_token("tok");
  hb_reply({{"pick_rules", {{"2", {{"kind", "road"}, {"n", 4}}}, {"7", {{"kind", "flip"}}}}}});
  ASSERT_EQ(b.heartbeat().first, "ok");
  EXPECT_EQ(cfgmap::pick_rule(2), held);
  std::shared_lock g = cfgmap::read_guard();
  EXPECT_FALSE(held->contains("slots"));
  EXPECT_EQ((*held)["n"], 4);
}

TEST_F(Heartbeat, TheRequestCarriesRunTheTeamReportAndTheControlAck) {
  auto& b = make(false);
  b.set_token("tok");
  hb_reply({{"ctl", {{"at", 5}}}});
  b.heartbeat();
  json first = hb_bodies().back();
  EXPECT_EQ(first["token"], "tok");
  EXPECT_EQ(first["ver"], std::string(config::VERSION));
  EXPECT_EQ(first["run"], false);
  EXPECT_FALSE(first.contains("ctl_ack"));
  EXPECT_FALSE(first.contains("state"));  // no team: no report

  service::Backend::CasinoView view;
  view.live = json{{"chrome_alive", true}};
  b.set_casino_view(view);
  hb_reply({{"team", JOINED}});
  b.heartbeat();  // joins
  b.heartbeat();
  json later = hb_bodies().back();
  EXPECT_EQ(later["ctl_ack"], 5);
  EXPECT_EQ(later["run"], true);
  EXPECT_EQ(later["state"], "idle");
  EXPECT_EQ(later["cap"], 0.0);
  EXPECT_EQ(later["step"], 1);
  EXPECT_EQ(later["sess"], "");
}

TEST_F(Heartbeat, ReportSiteUrlSendsOnlyWhileSignedIn) {
  auto& b = make(false);
  json r = b.report_site_url("ayx", "https://m1.example", true, {{"egret", true}});
  EXPECT_EQ(r, (json{{"ok", false}, {"reason", "session_lost"}}));
  EXPECT_EQ(fake.count("/api/sites/report"), 0u);

  fake.on("/api/sites/report", FakeResponse::json({{"ok", true}, {"status", "pending"}}));
  b.set_token("tok");
  // The provider dispatch reaches this backend through the registered reporter.
  r = site_adapter::reporter()("ayx", "https://m1.example", true, {{"egret", true}});
  EXPECT_EQ(r["status"], "pending");
  json body = fake.requests("/api/sites/report").back().json;
  EXPECT_EQ(body, (json{{"token", "tok"}, {"site", "ayx"}, {"url", "https://m1.example"}, {"verified", true},
                        {"fingerprint", {{"egret", true}}}}));
  b.report_site_url("ayx", "https://m2.example");
  EXPECT_TRUE(fake.requests("/api/sites/report").back().json["fingerprint"].is_null());
}

TEST_F(Heartbeat, FirstBeatWithinAPassThenEveryFiveSecondsWithoutASocket) {
  auto& service_time = stand_still();
  auto& b = make();
  b.start_heartbeat(60);
  ASSERT_TRUE(service_time.wait_asleep(2));  // the service loop, and the link waiting for a token
  ASSERT_TRUE(service_time.step_seconds(3));
  const double signed_in = service_time.now();
  b.set_token("tok");
  ASSERT_TRUE(service_time.step_until([&] { return fake.count("/api/heartbeat") >= 5; }, 40));
  auto t = hb_times();
  EXPECT_EQ(t[0] - signed_in, 1);  // the next pass, after its team read
  for (std::size_t i = 1; i < 5; ++i) EXPECT_EQ(t[i] - t[i - 1], 5) << i;
  EXPECT_FALSE(b.ws_connected());
}

TEST_F(Heartbeat, EverySixtySecondsOnceTheSocketIsAuthenticated) {
  // In a team with a new report on every pass: each step waits for its
  // report on the link, and so for the link's thread to have read the
  // answer to any ping it sent before (unanswered, it drops the link 10 s on).
  fake.on("/api/team/status", FakeResponse::json({{"ok", true}, {"team", JOINED}}));
  auto& service_time = stand_still();
  ScriptedSocket sock(fake);
  auto& b = signed_in();
  ASSERT_TRUE(eventually([&] { return b.ws_connected(); }));
  const std::size_t links = sock.count();
  ASSERT_TRUE(service_time.wait_asleep(1));
  for (int pass = 0; pass < 200 && fake.count("/api/heartbeat") < 3; ++pass) ASSERT_TRUE(pass_reported(sock, b, pass));
  auto t = hb_times();
  ASSERT_GE(t.size(), 3u);
  // Whatever went out before the socket answered, the beats after it are a minute apart.
  EXPECT_EQ(t[2] - t[1], 60);
  EXPECT_TRUE(b.ws_connected());
  EXPECT_EQ(sock.count(), links);  // the link never dropped
  EXPECT_EQ(b.hb_every(60), 60);
}

TEST_F(Heartbeat, ResultIsHandedOutOnce) {
  fast->set_speed(speed(5));
  auto& b = make();
  EXPECT_FALSE(b.heartbeat_result());
  hb_reply({{"user", {{"user_id", "ann"}}}});
  b.set_token("tok");
  b.start_heartbeat(60);
  std::optional<service::HeartbeatResult> first;
  ASSERT_TRUE(eventually([&] { return (first = b.heartbeat_result()).has_value(); }));
  EXPECT_EQ(first->state, "ok");
  EXPECT_EQ((*first->user)["user_id"], "ann");
  EXPECT_FALSE(b.heartbeat_result());
}

// ---------------------------------------------------------------- ServiceSocket

using ServiceSocket = LinkTest;

TEST_F(ServiceSocket, UrlFollowsTheBaseScheme) {
  EXPECT_EQ(service::ServiceSocket::url_for("https://api.example.app/"), "wss://api.example.app/ws");
  EXPECT_EQ(service::ServiceSocket::url_for("http://127.0.0.1:8080"), "ws://127.0.0.1:8080/ws");
}

TEST_F(ServiceSocket, AuthCarriesTheTokenAndTheUpgradeTheUserAgent) {
  auto& service_time = stand_still();
  ScriptedSocket sock(fake);
  auto& b = make();
  b.set_token("tok-a");
  b.start_heartbeat(60);
  ASSERT_TRUE(eventually([&] { return b.ws_connected(); }));
  ASSERT_TRUE(service_time.wait_asleep(1));
  ASSERT_TRUE(service_time.step(1));  // the service loop's first pass sees the token
  ASSERT_TRUE(service_time.wait_asleep(1));
  // A sign-in opens one link: the first pass must not cut it short.
  auto links = sock.links();
  ASSERT_EQ(links.size(), 1u);
  EXPECT_TRUE(b.ws_connected());
  for (const auto& link : links) EXPECT_EQ(link.user_agent, service::api::ua());
  EXPECT_EQ(sock.frames("auth").back()["token"], "tok-a");

  // A new session closes the link; the next one authenticates with it at
  // once (the service loop notices the token within its one-second pass),
  // not after a back-off as if the link had failed.
  // A back-off would wait for the clock, which moves by that one pass only.
  ASSERT_TRUE(service_time.wait_asleep(1));
  const double changed = service_time.now();
  const std::size_t auths = sock.frames("auth").size(), opened = sock.count();
  b.set_token("tok-b");
  ASSERT_TRUE(service_time.step(1));
  ASSERT_TRUE(eventually([&] { return sock.frames("auth").size() == auths + 1; }));
  EXPECT_EQ(sock.frames("auth").back()["token"], "tok-b");
  EXPECT_EQ(sock.links().at(opened).opened - changed, 1);
}

// Signing in while the program runs: the socket thread and the service
// loop both see the new token in the same second; only one link may open.
// (Refused here, so the link goes back to sleep and the clock can be stepped.)
TEST_F(ServiceSocket, ASignInOpensOneLink) {
  auto& service_time = stand_still();
  ScriptedSocket sock(fake);
  sock.script(answering(false));
  auto& b = make();
  b.start_heartbeat(60);
  ASSERT_TRUE(service_time.wait_asleep(2));  // the service loop, and the link waiting for a token
  b.set_token("tok");
  // The link's thread opens on its own time; a step does not wait for it.
  ASSERT_TRUE(eventually([&] { return sock.count() >= 1; }));
  ASSERT_TRUE(service_time.step(1));
  ASSERT_TRUE(service_time.step(1));
  ASSERT_TRUE(service_time.wait_asleep(2));  // the loop, and the link in its back-off
  EXPECT_EQ(sock.count(), 1u);  // the next one only after the back-off
  EXPECT_FALSE(b.ws_connected());
}

// Signed out, the link's thread sleeps until a token is handed over: the
// clock moving on wakes it no more, and a sign-in opens the link at once.
TEST_F(ServiceSocket, SignedOutTheLinkSleepsUntilATokenIsHandedOver) {
  auto& service_time = stand_still();
  ScriptedSocket sock(fake);
  std::mutex m;
  std::string token;
  std::atomic<int> looks{0};
  service::ServiceSocket link({[&] {
                                 ++looks;
                                 std::lock_guard g(m);
                                 return token;
                               },
                               [](const json&) {}, &service_time});
  link.start();
  ASSERT_TRUE(service_time.wait_asleep(1));
  const int before = looks.load();
  ASSERT_TRUE(service_time.step_seconds(30));
  EXPECT_EQ(looks.load(), before);
  {
    std::lock_guard g(m);
    token = "tok";
  }
  const double signed_in = service_time.now();
  link.token_changed();
  ASSERT_TRUE(eventually([&] { return link.connected(); }));
  EXPECT_EQ(sock.frames("auth").back()["token"], "tok");
  EXPECT_EQ(sock.links().at(0).opened, signed_in);  // the clock never moved for it
}

TEST_F(ServiceSocket, RefusedAuthReconnectsFourSecondsLater) {
  auto& service_time = stand_still();
  ScriptedSocket sock(fake);
  sock.script(answering(false));
  auto& b = signed_in();
  ASSERT_TRUE(service_time.wait_asleep(2));  // the service loop, and the link in its back-off
  ASSERT_EQ(sock.count(), 1u);
  ASSERT_TRUE(service_time.step_until([&] { return sock.count() >= 2; }, 20));
  auto links = sock.links();
  EXPECT_EQ(links[1].opened - links[0].opened, 4);  // not the 8 s of a second failure
  EXPECT_FALSE(b.ws_connected());
}

// A service frame past the size limit ends the link before anything after
// it is read; the link comes back after the back-off of a failed link.
using EdgesServiceSocket = LinkTest;
TEST_F(EdgesServiceSocket, AFrameOverTheLimitDropsTheLinkAndItReopensAfterTheBackOff) {
  ScriptedSocket sock(fake);
  const std::string huge = R"({"t":"notice","id":"big","text":")" +
                           std::string(service::ServiceSocket::MAX_FRAME, 'x') + R"("})";
  sock.script(pushing({huge, R"({"t":"notice","id":"n1","text":"after"})"}));
  fast->set_speed(speed(25));
  auto& b = signed_in();
  ASSERT_TRUE(eventually([&] { return sock.count() >= 2; }));
  auto links = sock.links();
  EXPECT_GE(links[1].opened - links[0].opened, 3.95);  // a loaded machine only makes it later
  EXPECT_FALSE(b.notice());
}

TEST_F(ServiceSocket, FailingLinksBackOffUpToThirtySeconds) {
  // Nothing answers the upgrade: every attempt fails at once.
  auto& service_time = stand_still();
  signed_in();
  ASSERT_TRUE(service_time.wait_asleep(2));  // the service loop, and the link in its back-off
  // As above: an attempt the first pass cut short may be made again at once.
  const std::size_t first = fake.count("/ws") - 1;
  ASSERT_TRUE(service_time.step_until([&] { return fake.count("/ws") >= first + 6; }, 120));
  auto tries = fake.requests("/ws");
  const double want[] = {4, 8, 16, 30, 30};
  for (std::size_t i = 1; i < 6; ++i) EXPECT_EQ(tries[first + i].at - tries[first + i - 1].at, want[i - 1]) << i;
}

TEST_F(ServiceSocket, ALongLinkThatDropsIsReopenedAfterTwoSeconds) {
  auto& service_time = stand_still();
  ScriptedSocket sock(fake);
  auto& b = signed_in();
  ASSERT_TRUE(eventually([&] { return b.ws_connected(); }));
  ASSERT_TRUE(service_time.wait_asleep(1));
  ASSERT_TRUE(service_time.step(600));  // ten minutes up: a ping, answered
  ASSERT_TRUE(service_time.step(1));
  ASSERT_TRUE(b.ws_connected());
  const double dropped = service_time.now();
  const std::size_t before = sock.count();
  fake.drop_ws();
  ASSERT_TRUE(service_time.wait_asleep(2));  // the link in its back-off
  ASSERT_TRUE(service_time.step(1));
  EXPECT_EQ(sock.count(), before);
  service_time.advance(1);  // the link opens and stays open
  ASSERT_TRUE(eventually([&] { return sock.count() == before + 1; }));
  EXPECT_EQ(sock.links()[before].opened - dropped, 2);  // not the 4 s of a short link
}

TEST_F(ServiceSocket, APeerThatStopsAnsweringPingsIsDroppedAndReconnected) {
  auto& service_time = stand_still();
  ScriptedSocket sock(fake);
  sock.script(stalling(300));  // reads nothing after the auth answer, until the test ends
  auto& b = signed_in();
  ASSERT_TRUE(eventually([&] { return b.ws_connected(); }));
  const std::size_t first = sock.count() - 1;  // the link up now
  ASSERT_TRUE(service_time.wait_asleep(1));
  // Each second is seen by the link's thread before the next: ping at 25 s,
  // no pong by 35 s, then the short-link wait of 4 s (its start may see the
  // next second or the one after). The peer never ends the link itself.
  for (int i = 0; i < 60 && b.ws_connected(); ++i) ASSERT_TRUE(service_time.step_seen(1));
  ASSERT_FALSE(b.ws_connected());
  ASSERT_TRUE(service_time.wait_asleep(2));  // the service loop, and the link in its back-off
  const double reopen = service_time.last_deadline();
  while (service_time.now() < reopen - 1) ASSERT_TRUE(service_time.step(1));
  EXPECT_EQ(sock.count(), first + 1);
  service_time.advance(reopen - service_time.now());  // the link opens and stays open
  ASSERT_TRUE(eventually([&] { return sock.count() == first + 2; }));
  auto links = sock.links();
  EXPECT_EQ(links[first + 1].opened, reopen);
  EXPECT_GE(links[first + 1].opened - links[first].opened, 39);
  EXPECT_LE(links[first + 1].opened - links[first].opened, 41);
}

TEST_F(ServiceSocket, FramesSetTeamAndNoticeAndJunkChangesNothing) {
  ScriptedSocket sock(fake);
  sock.script(pushing({"not json", "[1]", R"({"x":1})", R"({"t":7})", R"({"t":"zzz","team":null})",
                        R"({"t":"notice","id":"n1","text":"maintenance at 3"})",
                        R"({"t":"team","team":{"name":"T","members":[]},"cmd":"start","cmd_at":"s1"})"},
                       {R"({"t":"notice","id":"bin","text":"binary"})"}));
  // The sign-in's own team read may land before or after the frames: it
  // tells the same team.
  fake.on("/api/team/status", FakeResponse::json({{"ok", true}, {"team", {{"name", "T"}, {"members", json::array()}}}}));
  auto& b = signed_in();
  std::optional<service::TeamPending> taken;  // handed out once
  ASSERT_TRUE(eventually([&] {
    if (!taken)
      if (auto p = b.team_pending(); !p.empty()) taken = p;
    // (The service loop's first pass may still be under way: it marks the
    // team read once it has made its own.)
    return b.notice() && b.team_state() && taken && b.team_loaded();
  }));
  EXPECT_EQ(b.notice()->id, "n1");
  EXPECT_EQ(b.notice()->text, "maintenance at 3");
  EXPECT_EQ((*b.team_state())["name"], "T");
  // The start came with the first word after the sign-in: it waited for the
  // user while signed out, and is told, not carried out.
  EXPECT_FALSE(taken->start);
  EXPECT_TRUE(taken->start_stale);
  EXPECT_TRUE(b.ws_connected());

  // Next link: an empty team record changes nothing, an empty notice
  // withdraws it, a null team empties it.
  sock.script(pushing({R"({"t":"team","team":{}})", R"({"t":"notice","id":"n2","text":""})"}));
  fake.drop_ws();
  ASSERT_TRUE(eventually([&] { return !b.notice(); }));
  ASSERT_TRUE(b.team_state());
  EXPECT_EQ((*b.team_state())["name"], "T");
  sock.script(pushing({R"({"t":"team","team":null})"}));
  fake.drop_ws();
  ASSERT_TRUE(eventually([&] { return !b.team_state(); }));
  EXPECT_TRUE(b.team_loaded());
}

TEST_F(ServiceSocket, TheSameReportGoesOutOnceInFifteenSecondsAndAChangeAtOnce) {
  fake.on("/api/team/status", FakeResponse::json({{"ok", true}, {"team", JOINED}}));
  auto& service_time = stand_still();
  ScriptedSocket sock(fake);
  auto& b = signed_in();
  // The first report goes out on the first pass that finds the link up.
  ASSERT_TRUE(eventually([&] { return b.ws_connected(); }));
  ASSERT_TRUE(service_time.wait_asleep(1));
  ASSERT_TRUE(service_time.step(1));
  ASSERT_TRUE(eventually([&] { return sock.frames("report").size() == 1; }));
  auto r = sock.frames("report")[0];
  EXPECT_EQ(r["state"], "idle");
  EXPECT_FALSE(r.contains("info"));

  // Nine passes later, the unchanged report has not gone out again; the
  // change at the tenth second goes out on that pass, long before the 15 s
  // repeat. Frames keep their order on the link, so a repeat sent early
  // would have come before the change.
  ASSERT_TRUE(service_time.step_seconds(9));
  b.set_team_info({{"rooms", 3}});
  ASSERT_TRUE(service_time.step(1));
  ASSERT_TRUE(eventually([&] { return sock.frames("report").size() >= 2; }));
  ASSERT_EQ(sock.frames("report").size(), 2u);
  EXPECT_EQ(sock.frames("report")[1]["info"]["rooms"], 3);

  // Unchanged, it is repeated 15 s after the change went out: not at 14 s,
  // at 15 s.
  ASSERT_TRUE(service_time.step_seconds(14));
  EXPECT_EQ(sock.frames("report").size(), 2u);
  ASSERT_TRUE(service_time.step(1));
  ASSERT_TRUE(eventually([&] { return sock.frames("report").size() == 3; }));
  EXPECT_EQ(sock.frames("report")[2]["info"]["rooms"], 3);
}

TEST_F(ServiceSocket, ALostLinkBringsTheFiveSecondPeriodBackAndKeepsTheRoomNames) {
  fake.on("/api/team/status", FakeResponse::json({{"ok", true}, {"team", JOINED}}));
  auto later = std::make_shared<std::atomic<bool>>(false);
  wiring.get_rooms = [later] {
    std::vector<std::string> names;
    for (int i = 0; i < 130; ++i) names.push_back((*later ? "Later " : "Baccarat ") + std::to_string(i));
    return names;
  };
  auto& service_time = stand_still();
  ScriptedSocket sock(fake);
  auto& b = signed_in();
  ASSERT_TRUE(eventually([&] { return b.ws_connected(); }));
  ASSERT_TRUE(service_time.wait_asleep(1));
  for (int pass = 0; pass < 40 && b.rooms_cached().size() != 120; ++pass) ASSERT_TRUE(pass_reported(sock, b, pass));
  ASSERT_EQ(b.rooms_cached().size(), 120u);
  EXPECT_EQ(b.rooms_cached().front(), "Baccarat 0");

  sock.script(answering(false));  // the link does not come back
  *later = true;
  const std::size_t before = fake.count("/api/heartbeat");
  fake.drop_ws();
  ASSERT_TRUE(eventually([&] { return !b.ws_connected(); }));
  ASSERT_TRUE(service_time.step_until([&] { return fake.count("/api/heartbeat") >= before + 3; }, 40));
  auto t = hb_times();
  EXPECT_EQ(t[before + 2] - t[before + 1], 5);
  EXPECT_EQ(b.rooms_cached().size(), 120u);
  EXPECT_EQ(b.rooms_cached().front(), "Baccarat 0");
}

TEST_F(ServiceSocket, UiReadsTeamCallsAndBothThreadsAtOnce) {
  fake.on("/api/team/status", FakeResponse::json({{"ok", true}, {"team", JOINED}}));
  hb_reply({{"team", JOINED}, {"cmd", "start"}, {"cmd_at", "s1"}, {"ctl", {{"at", 1}, {"exclude_rooms", {"a"}}}}});
  wiring.get_rooms = [] { return std::vector<std::string>{"Baccarat A"}; };
  wiring.set_exclude_rooms = [](const std::vector<std::string>&) {};
  ScriptedSocket sock(fake);
  sock.script(pushing({R"({"t":"notice","id":"n","text":"hi"})",
                        R"({"t":"team","team":{"name":"T","members":[]},"cmd":"start","cmd_at":"s2"})",
                        R"({"t":"team","team":null})", R"({"t":"team","team":{"name":"U"}})"}));
  auto& b = signed_in();
  std::atomic<int> answered{0};
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
  int i = 0;
  while (std::chrono::steady_clock::now() < end) {
    // What the window reads every second, here as fast as it can.
    (void)b.heartbeat_result();
    (void)b.team_state();
    (void)b.team_loaded();
    (void)b.notice();
    (void)b.rooms_cached();
    (void)b.ws_connected();
    (void)b.hb_every(60);
    (void)b.team_pending();
    b.set_team_info({{"i", i}});
    b.team_ack(json("s1"));
    if (i % 50 == 0) b.team_call("leave", json::object(), [&](const json&) { ++answered; });
    if (i % 100 == 0) fake.drop_ws();
    ++i;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // A busy machine may not have answered a call within the burst.
  EXPECT_TRUE(eventually([&] { return answered.load() > 0; }));
  backend.reset();  // every thread and worker ends here
}

TEST(ServiceSocketTls, AuthenticatesOverWssWithTheTestAuthorityOnly) {
  for (bool trusted : {false, true}) {
    SCOPED_TRACE(trusted);
    ScopedBase base;
    FakeService tls(FakeService::Options{.tls = true});
    auto fast = std::make_shared<FastClock>(speed(100));
    core::set_clock(fast);
    service::api::set_builtin_servers(tls.url(), FakeService::unreachable_url());
    service::api::reset_active();
    service::api::set_ca_file(trusted ? tls.ca_file().string() : "");
    tls.on("/api/heartbeat", FakeResponse::json({{"ok", true}}));
    ScriptedSocket sock(tls);
    {
      Backend::Options opt;
      opt.clock = fast.get();
      opt.outbox.run_thread = false;
      Backend b({}, opt);
      b.set_token("tok");
      b.start_heartbeat(60);
      if (trusted) {
        EXPECT_TRUE(eventually([&] { return b.ws_connected(); }));
      } else {
        // An unknown authority ends the link before any upgrade is sent.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_FALSE(b.ws_connected());
        EXPECT_EQ(sock.count(), 0u);
      }
    }
    service::api::set_ca_file("");
    service::api::reset_active();
    core::set_clock(nullptr);
  }
}

// ---------------------------------------------------------------- TeamSync

// The casino answers nothing; the engine never asks it for more.
class QuietLobby final : public LobbySide {
 protected:
  void missing(const char*) override {}
};
class QuietRoom final : public RoomSide {
 protected:
  void missing(const char*) override {}
};

// A backend whose runs are engines on a fast clock that only sleep, so the
// run flag, stops and step resets can be watched.
class TeamTest : public LinkTest {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    site_adapter::set_evolution(std::make_shared<QuietLobby>(), std::make_shared<QuietRoom>());
    wiring.make_engine = [this](engine::EngineConfig cfg) {
      auto e = std::make_shared<engine::testing::EngineProbe>(std::move(cfg), engine::BetSink{}, eclock);
      e->set_pass([](engine::Engine& self) { return engine::testing::probe(self)._sleep(0.05); });
      std::lock_guard g(m);
      made.push_back(e);
      return e;
    };
  }
  void TearDown() override {
    backend.reset();
    for (auto& e : made) {
      e->stop();
      e->join(10);
    }
    site_adapter::reset();
    LinkTest::TearDown();
  }
  void run(Backend& b, config::Settings s = {{"room_mode", "fixed"}}) {
    ASSERT_TRUE(b.start_bot(5, s));
    ASSERT_TRUE(eventually([&] { return b.engine() && b.engine()->running(); }));
  }
  // One heartbeat whose reply carries `fields`.
  void deliver(Backend& b, json fields) {
    hb_reply(std::move(fields));
    ASSERT_EQ(b.heartbeat().first, "ok");
  }
  std::int64_t engine_step(Backend& b) { return b.get_status()["step"].get<std::int64_t>(); }

  std::shared_ptr<FastClock> eclock = std::make_shared<FastClock>(speed(100));
  std::mutex m;
  std::vector<std::shared_ptr<engine::Engine>> made;  // as EngineProbe
};

using TeamSync = TeamTest;

json with(json base, const json& extra) {
  for (auto& [k, v] : extra.items()) base[k] = v;
  return base;
}

TEST_F(TeamSync, CommandsBecomeActionsOrPendingItemsOnce) {
  const json stopped_tp = with(JOINED, {{"stopped", true}, {"stop_why", "tp"}});
  struct Case {
    const char* what;
    json held;        // team record before the message
    bool running;     // run flag when it arrives
    json cmd_ack;     // command stamp acknowledged before (null: none)
    json assign_ack;  // assignment stamp acknowledged before (null: none)
    json msg;         // heartbeat reply fields
    // afterwards:
    std::optional<std::string> stopped;
    json start;   // pending start stamp (null: none)
    json assign;  // pending assignment stamp (null: none)
    bool still_running;
    json acked;   // cmd_ack of the next report (null: absent)
  } cases[] = {
      {"member stop while running", JOINED, true, nullptr, nullptr,
       {{"team", JOINED}, {"cmd", "stop"}, {"cmd_who", "member"}, {"cmd_at", "c1"}},
       "member", nullptr, nullptr, false, "c1"},
      {"member stop while idle, record already stopped", with(JOINED, {{"stopped", true}}), false, nullptr, nullptr,
       {{"team", stopped_tp}, {"cmd", "stop"}, {"cmd_who", "member"}, {"cmd_at", "c2"}},
       std::nullopt, nullptr, nullptr, false, "c2"},
      {"team turns stopped for take-profit while idle", JOINED, false, nullptr, nullptr,
       {{"team", stopped_tp}, {"cmd", "stop"}}, "tp", nullptr, nullptr, false, nullptr},
      {"the same turn under another command", JOINED, false, nullptr, nullptr,
       {{"team", stopped_tp}, {"cmd", "reset"}}, std::nullopt, nullptr, nullptr, false, nullptr},
      {"team stop while running, no reason given", JOINED, true, nullptr, nullptr,
       {{"team", JOINED}, {"cmd", "stop"}, {"cmd_at", "c3"}}, "stop", nullptr, nullptr, false, "c3"},
      {"the record turns stopped while running", JOINED, true, nullptr, nullptr,
       {{"team", with(stopped_tp, {{"cmd", "stop"}, {"stop_why", "sl"}})}}, "sl", nullptr, nullptr, false, nullptr},
      {"the stopped record's last stop, a run started since", with(stopped_tp, {{"cmd", "stop"}}), true, nullptr,
       nullptr, {{"team", with(stopped_tp, {{"cmd", "stop"}})}}, std::nullopt, nullptr, nullptr, true, nullptr},
      {"a stop already acknowledged, a run started since", stopped_tp, true, "c4", nullptr,
       {{"team", stopped_tp}, {"cmd", "stop"}, {"cmd_at", "c4"}}, std::nullopt, nullptr, nullptr, true, "c4"},
      {"start already acknowledged", JOINED, false, "s1", nullptr,
       {{"team", JOINED}, {"cmd", "start"}, {"cmd_at", "s1"}}, std::nullopt, nullptr, nullptr, false, "s1"},
      {"a new start", JOINED, true, "s1", nullptr, {{"team", JOINED}, {"cmd", "start"}, {"cmd_at", "s2"}},
       std::nullopt, "s2", nullptr, true, "s1"},
      {"assignment already acknowledged", JOINED, false, nullptr, "a1",
       {{"team", JOINED}, {"assign", {{"pick", 3}}}, {"assign_at", "a1"}}, std::nullopt, nullptr, nullptr, false,
       nullptr},
      {"a new assignment under any command", JOINED, false, nullptr, "a1",
       {{"team", JOINED}, {"cmd", "reset"}, {"assign", {{"pick", 4}}}, {"assign_at", "a2"}}, std::nullopt, nullptr,
       "a2", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto& b = make(false);
    b.set_token("tok");
    deliver(b, {{"team", c.held}});
    if (!c.cmd_ack.is_null()) b.team_ack(c.cmd_ack);
    if (!c.assign_ack.is_null()) b.team_ack(std::nullopt, c.assign_ack);
    if (c.running) run(b);
    b.team_pending();

    deliver(b, c.msg);
    auto p = b.team_pending();
    EXPECT_EQ(p.stopped, c.stopped);
    EXPECT_EQ(p.start.value_or(nullptr), c.start);
    EXPECT_EQ(p.assign ? p.assign->second : json(), c.assign);
    if (p.assign) {
      EXPECT_EQ(p.assign->first, c.msg["assign"]);
    }
    EXPECT_TRUE(b.team_pending().empty());  // handed out once
    EXPECT_EQ(b.bot_running(), c.still_running);
    if (c.running && !c.still_running) {
      EXPECT_TRUE(eventually([&] { return !b.engine()->running(); }));
    }
    json report = b.team_report_fields();
    EXPECT_EQ(report.value("cmd_ack", json()), c.acked);
    if (!c.acked.is_null()) {
      b.heartbeat();
      EXPECT_EQ(hb_bodies().back()["cmd_ack"], c.acked);
    }
    backend.reset();
  }
}

TEST_F(TeamSync, AStepCommandResetsTheRunOncePerStamp) {
  auto& b = make(false);
  b.set_token("tok");
  run(b, {{"room_mode", "fixed"}, {"martin_steps", 6}});
  ASSERT_TRUE(b.set_step(4));
  ASSERT_EQ(engine_step(b), 4);
  deliver(b, {{"team", JOINED}, {"cmd", "step"}, {"cmd_at", "k1"}});
  EXPECT_EQ(engine_step(b), 1);
  ASSERT_TRUE(b.set_step(3));
  deliver(b, {{"team", JOINED}, {"cmd", "step"}, {"cmd_at", "k1"}});
  EXPECT_EQ(engine_step(b), 3);
  EXPECT_EQ(b.team_report_fields()["cmd_ack"], "k1");
  EXPECT_TRUE(b.bot_running());
}

TEST_F(TeamSync, TheReportDescribesTheBaccaratRun) {
  wiring.game_currency_seen = [] { return std::string("usdtether"); };
  auto& b = make(false);
  json idle = b.team_report_fields();
  EXPECT_EQ(idle, (json{{"cap", 0.0}, {"pnl", 0.0}, {"state", "idle"}, {"pick", ""}, {"step", 1}, {"sess", ""},
                        {"cur", ""}}));

  b.set_team_info({{"rooms", 2}});
  run(b, {{"room_mode", "fixed"},
          {"patterns", json::array({{{"type", "ai"}, {"on", false}},
                                    {{"type", "shape"}, {"name", "Dragon tail after three banker"},
                                     {"seq", {2, 2, 2}}, {"bet", 2}}})}});
  json running = b.team_report_fields();
  EXPECT_EQ(running["state"], "run");
  EXPECT_EQ(running["pick"], "Dragon tail after th");
  EXPECT_EQ(running["cur"], "USDTETHE");
  EXPECT_EQ(running["sess"], b.sess());
  EXPECT_EQ(running["sess"].get<std::string>().size(), 12u);
  EXPECT_EQ(running["info"], (json{{"rooms", 2}}));

  b.stop_bot(false);
  EXPECT_TRUE(eventually([&] { return b.team_report_fields()["state"] == "stopped"; }));
  b.set_team_info("not a map");
  EXPECT_FALSE(b.team_report_fields().contains("info"));
}

TEST_F(TeamSync, PicksForTheLeadersMenus) {
  fake.on("/api/login",
          FakeResponse::json({{"ok", true},
                              {"token", "tok"},
                              {"user", {{"user_id", "ann"}}},
                              {"picks", json::array({{{"no", 3}, {"name_en", "Three"}, {"name_ko", "셋"}},
                                                     {{"name_en", "no number"}},
                                                     {{"no", 0}, {"name_ko", "영"}},
                                                     {{"no", -2}},
                                                     {{"no", "x"}},
                                                     {{"no", 2.5}, {"name_en", "half"}},
                                                     {{"no", "7"}, {"name_en", "Seven"}}})}}));
  auto& b = make(false);
  ASSERT_TRUE(b.login("ann", "pw").ok);
  using P = std::pair<std::int64_t, std::string>;
  EXPECT_EQ(b.team_picks(), (std::vector<P>{{3, "Three"}, {0, "영"}, {-2, "-2"}, {7, "Seven"}}));
}

TEST_F(TeamSync, AVerbPostsItsBodyRereadsTheTeamAndBringsTheHeartbeatForward) {
  fake.on("/api/team/status", FakeResponse::json({{"ok", true}, {"team", JOINED}}));
  fake.on("/api/team/invite", FakeResponse::json({{"ok", false}, {"reason", "no_such_user"}}));
  auto& service_time = stand_still();
  auto& b = signed_in();
  ASSERT_TRUE(fake.wait_for("/api/heartbeat", 1));
  ASSERT_TRUE(eventually([&] { return b.team_loaded() && b.team_state(); }));
  ASSERT_TRUE(service_time.wait_asleep(2));  // the service loop, and the link in its back-off
  const std::size_t reads = fake.count("/api/team/status");

  std::promise<json> answered;
  b.team_call("invite", {{"user_id", "bob"}}, [&](const json& r) { answered.set_value(r); });
  auto fut = answered.get_future();
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(fut.get()["reason"], "no_such_user");
  auto verb = fake.requests("/api/team/invite").at(0);
  EXPECT_EQ(verb.json, (json{{"token", "tok"}, {"user_id", "bob"}}));
  EXPECT_GT(fake.count("/api/team/status"), reads);

  // The next heartbeat comes on the next pass, not after the 5 s period.
  const std::size_t beats = fake.count("/api/heartbeat");
  ASSERT_TRUE(service_time.step(1));
  ASSERT_EQ(fake.count("/api/heartbeat"), beats + 1);
  EXPECT_EQ(hb_times().back() - verb.at, 1);
}

// ---------------------------------------------------------------- OperatorControl

using OperatorControl = TeamTest;

TEST_F(OperatorControl, EachControlIsAppliedOnceAndAcknowledged) {
  std::vector<std::vector<std::string>> excluded;
  std::vector<bool> fav;
  wiring.set_exclude_rooms = [&](const std::vector<std::string>& f) { excluded.push_back(f); };
  wiring.set_fav_only = [&](bool on) { fav.push_back(on); };
  using V = std::vector<std::vector<std::string>>;
  struct Case {
    const char* what;
    json ctl;
    V excluded;  // calls of the lobby's exclusions seen by this control
    json ack;    // ctl_ack of the next heartbeat
  } cases[] = {
      {"trimmed, lower-cased, empties dropped", {{"at", 5}, {"exclude_rooms", {"  Speed ", "", "VIP Room", 7}}},
       V{{"speed", "vip room", "7"}}, 5},
      {"the same stamp again", {{"at", 5}, {"exclude_rooms", {"other"}}}, V{}, 5},
      {"null lifts them", {{"at", 6}, {"exclude_rooms", nullptr}}, V{{}}, 6},
      {"no stamp", {{"exclude_rooms", {"x"}}}, V{}, 6},
      {"an empty stamp", {{"at", ""}, {"exclude_rooms", {"x"}}}, V{}, 6},
      {"stop while idle", {{"at", "s7"}, {"stop", true}}, V{}, "s7"},
      {"exclusions that are no list", {{"at", 8}, {"exclude_rooms", "speed"}}, V{}, 8},
  };
  auto& b = make(false);
  b.set_token("tok");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    excluded.clear();
    deliver(b, {{"ctl", c.ctl}});
    EXPECT_EQ(excluded, c.excluded);
    hb_reply({});
    b.heartbeat();
    EXPECT_EQ(hb_bodies().back()["ctl_ack"], c.ack);
  }
  EXPECT_TRUE(fav.empty());
}

TEST_F(OperatorControl, FavouritesOnlyReachesTheBoardAndTheSettingsFile) {
  std::vector<bool> fav;
  wiring.set_fav_only = [&](bool on) { fav.push_back(on); };
  std::filesystem::create_directories(config::settings_file().parent_path());
  config::Settings s = config::load_settings();
  s["fav_only"] = false;
  s["lang"] = "en";
  config::save_settings(s);
  // the window's store already holds the document when the control comes
  core::settings_store().reload();
  core::settings_store().get();
  auto& b = make(false);
  b.set_token("tok");
  deliver(b, {{"ctl", {{"at", 9}, {"fav_only", true}}}});
  EXPECT_EQ(fav, std::vector<bool>{true});
  core::settings_store().set("lang", "ko");  // a later change of the window
  config::Settings saved = config::load_settings();
  EXPECT_EQ(saved["fav_only"], true);
  EXPECT_EQ(saved["lang"], "ko");
  core::settings_store().reload();
}

TEST_F(OperatorControl, StopEndsARun) {
  auto& b = make(false);
  b.set_token("tok");
  run(b);
  deliver(b, {{"ctl", {{"at", 1}, {"stop", true}}}});
  EXPECT_FALSE(b.bot_running());
  EXPECT_TRUE(eventually([&] { return !b.engine()->running(); }));
}

}  // namespace
}  // namespace brisquel::testing
