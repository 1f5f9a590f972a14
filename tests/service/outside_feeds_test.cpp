// Every socket and page feed that reads casino or service messages takes a
// message nested far too deep to copy as no JSON and goes on with the next
// one: the lobbies (blackjack and baccarat), the Pragmatic and DB feeds and
// the service socket, each fed through its own entry. Text of any length
// from a page is read on a thread with Windows' stack, and a page chooses no
// address the browser opens but a web game's.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "blackjack/bj_contract.h"
#include "blackjack/bj_lobby.h"
#include "blackjack/pp_bj_lobby.h"
#include "browser/chrome.h"
#include "browser/devtools.h"
#include "browser/fake_endpoint.h"
#include "browser/tabs.h"
#include "core/fileio.h"
#include "core/clock.h"
#include "core/config.h"
#include "providers/db_feed.h"
#include "providers/evo_lobby_feed.h"
#include "providers/pp_adapter.h"
#include "providers/pp_feed.h"
#include "providers/table_kit.h"
#include "service/backend.h"
#include "service_env.h"
#include "support/fast_clock.h"
#include "support/service/fake_ws.h"
#include "support/temp_dir.h"
#include "support/expect_in_child.h"
#include "support/small_stack.h"

namespace brisquel::testing {
namespace {

using nlohmann::json;

// 200,000 nested lists: about 400 KB that parse, but whose copy, print or
// comparison recurses once per level, far past any thread's stack.
const std::string& deep() {
  static const std::string d = std::string(200000, '[') + std::string(200000, ']');
  return d;
}
// A JSON object text whose member "x" is the deep list, after `head`.
std::string deep_object(const std::string& head) { return "{" + head + R"("x":)" + deep() + "}"; }

template <class F>
bool eventually(F f, double secs = 20) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(secs);
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return f();
}

// A DevTools network event of a page socket carrying `payload`.
std::string socket_event(const char* method, const std::string& payload) {
  return json{{"method", method},
              {"params", {{"requestId", "1"}, {"timestamp", 1}, {"response", {{"opcode", 1}, {"mask", false}, {"payloadData", payload}}}}}}
      .dump();
}
std::string socket_created(const std::string& url) {
  return json{{"method", "Network.webSocketCreated"}, {"params", {{"requestId", "1"}, {"url", url}}}}.dump();
}

// DevTools pages on the fake endpoint: Runtime.evaluate answers what
// `eval` gives for the target and the count of evaluations on that
// connection so far; every other command answers {}. After answering
// `events_after` a page sends the events `events` holds for it (a command's
// caller skips events that come before its answer); Page.navigate runs
// `on_navigate`. Set everything before the client connects.
struct FakePages {
  ScopedBase base{source_resources()};  // the page scripts
  FakeEndpoint ep;
  std::function<json(const std::string& target, int nth)> eval = [](const std::string&, int) { return json(true); };
  std::map<std::string, std::vector<std::string>> events;
  std::string events_after = "Network.enable";
  std::function<void()> on_navigate;

  FakePages() {
    ep.on_socket = [this](const HttpRequest& r, WsPeer& peer) {
      const std::string id = r.path.substr(r.path.rfind('/') + 1);
      int nth = 0;
      while (auto text = peer.read()) {
        const json cmd = json::parse(*text);
        const std::string method = cmd.value("method", "");
        json result = json::object();
        if (method == "Runtime.evaluate") {
          result = {{"result", {{"type", "object"}, {"value", eval(id, nth++)}}}};
        }
        if (method == "Page.navigate" && on_navigate) on_navigate();
        if (!peer.send(json{{"id", cmd["id"]}, {"result", result}}.dump())) return;
        if (method == events_after)
          for (const auto& e : events[id]) peer.send(e);
      }
    };
    chrome::set_port(ep.server.port());
  }
  ~FakePages() { chrome::set_port(chrome::DEFAULT_PORT); }
  // A frame inside the page `parent` (a browser lists none without one).
  chrome::DevToolsTarget frame(const std::string& id, const std::string& url, const std::string& parent = "") const {
    auto t = ep.page(id, url);
    t.type = "iframe";
    t.parent_id = parent;
    return t;
  }
};

class OutsideInput : public ServiceTest {
 protected:
  void SetUp() override {
    // Each case runs again in a child from the start, fakes included; a
    // forked copy of this process would lack their threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ServiceTest::SetUp();
    core::set_clock(nullptr);  // the feeds wait in real time here
  }
};

using brisquel::testing::expect_in_child;

TEST_F(OutsideInput, NestingTooDeepInAFeedIsSkippedAndTheFeedGoesOn) {
  struct Case {
    const char* name;
    std::function<std::string()> run;  // "" when the feed took the deep message as none and went on
  } cases[] = {
      {"blackjack lobby",
       [] {
         FakePages pages;
         pages.events["L"] = {
             socket_event("Network.webSocketFrameReceived", R"({"type":"lobby.configs","args":{"configs":{"t1":)" + deep() + "}}}"),
             socket_event("Network.webSocketFrameReceived",
                          json{{"type", "lobby.configs"},
                               {"args", {{"configs", {{"t2", {{"title", "Blackjack 2"}, {"gt", "blackjack"}}}}}}}}
                              .dump())};
         // The scan listens for its whole time: long enough for both frames on a busy machine.
         const auto rows = blackjack::BjLobby().scan_tab(pages.ep.page("L"), 5.0, false);
         return rows.size() == 1 && rows[0].id == "t2" ? "" : "the lobby after the deep message was not read";
       }},
      {"baccarat lobby (Evolution)",
       [] {
         FakePages pages;
         const auto stake = pages.ep.page("S", "https://" + config::stake_host() + "/casino");
         const auto frame = pages.frame("E", "https://" + config::evo_host() + "/frontend/evo/r2/", "S");
         pages.ep.set_list(json::array({pages.ep.target_json(stake)}));
         pages.on_navigate = [&] {
           pages.ep.set_list(json::array({pages.ep.target_json(stake), pages.ep.target_json(frame)}));
         };
         json configs = json::object();
         for (int i = 0; i < 60; ++i)
           configs["b" + std::to_string(i)] = {{"title", "Baccarat " + std::to_string(i)}, {"gt", "baccarat"}};
         pages.events["E"] = {
             socket_created("wss://" + config::evo_host() + "/public/lobby/socket/v2/x"),
             socket_event("Network.webSocketFrameReceived", R"({"type":"lobby.configs","args":{"configs":{"b0":)" + deep() + "}}}"),
             socket_event("Network.webSocketFrameReceived", json{{"type", "lobby.configs"}, {"args", {{"configs", configs}}}}.dump())};
         const bool started = chrome::feed_start(5);
         const auto seen = chrome::feed_configs().size();
         chrome::feed_stop();
         if (!started) return std::string("the feed did not start");
         return seen >= 60 ? std::string() : "the configurations after the deep message were not read";
       }},
      {"Pragmatic lobby page",
       [] {
         FakePages pages;
         const auto casino = pages.ep.page("S", "https://" + config::stake_host() + "/casino/games/pragmatic");
         const auto lobby = pages.frame("P", "https://pp.example/apps/lobby/index.html", "S");
         pages.ep.set_list(json::array({pages.ep.target_json(casino), pages.ep.target_json(lobby)}));
         pages.events_after = "Runtime.evaluate";  // the frame reloads itself, then listens
         pages.events["P"] = {
             socket_event("Network.webSocketFrameSent", deep_object(R"("casinoId":"c0",)")),
             socket_created("wss://pp.example/ws"),
             socket_event("Network.webSocketFrameSent", R"({"casinoId":"c1"})")};
         pp_adapter::PpAdapter a;
         if (!a._discover_ws(2.0)) return std::string("the lobby socket was not found");
         return pp_feed::conf().casino == "c1" ? std::string() : "casino " + pp_feed::conf().casino;
       }},
      {"Pragmatic lobby feed",
       [this] {
         // The socket answers "available" and the subscription each with a
         // deep message first, then what the feed waits for.
         fake.on_ws("/ws", [](FakeWsConn& c) {
           while (auto msg = c.read()) {
             const std::string type = core::jsonx::text(core::jsonx::parse(*msg), "type");
             if (type == "available") {
               c.write(deep_object(R"("tableKey":["400"],)"));
               json keys = json::array();
               for (int i = 0; i < 10; ++i) keys.push_back(400 + i);
               c.write(json{{"tableKey", keys}}.dump());
             } else if (type == "subscribe") {
               c.write(deep_object(R"("tableId":"400","tableType":"BACCARAT",)"));
               for (int i = 0; i < 10; ++i)
                 c.write(json{{"tableId", std::to_string(400 + i)},
                              {"tableName", "Baccarat " + std::to_string(i)},
                              {"tableType", "BACCARAT"},
                              {"currency", core::jsonx::text(core::jsonx::parse(*msg), "currency")},
                              {"tableLimits", {{"minBet", 1}, {"maxBet", 100}}}}
                             .dump());
             }
           }
         });
         std::string ws = fake.url();
         ws.replace(0, 4, "ws");
         pp_feed::configure(ws + "/ws", "c1", "https://pp.example");
         const bool started = pp_feed::feed_start(10);
         pp_feed::feed_stop();
         return started ? "" : "the tables after the deep messages were not read";
       }},
      {"DB feed",
       [] {
         FakePages pages;
         const auto frame = pages.frame("D", "https://db.example/egret1/hall/index.html");
         pages.ep.set_list(json::array({pages.ep.target_json(frame)}));
         std::atomic<int> polls{0};
         // The first connection is the probe, the second the feed: its hook
         // is put in, then every poll answers the deep text.
         std::atomic<int> connections{0};
         json tables = json::object();
         for (int i = 1; i <= 10; ++i) tables[std::to_string(i)] = {{"cfg", {{"no", std::to_string(i)}, {"name", "T"}}}};
         pages.eval = [&](const std::string&, int nth) -> json {
           if (nth == 0) ++connections;
           if (connections == 1) return {{"ok", true}};
           if (nth == 0) return "ok";
           ++polls;
           // Every other poll is the deep text; the others carry the tables.
           if (nth % 2) return deep_object(R"("n":1,)");
           return json{{"n", nth}, {"tables", tables}}.dump();
         };
         if (!db_feed::feed_start(5)) return std::string("the feed did not start");
         const bool went_on = eventually([&] { return polls >= 4; });
         const bool alive = db_feed::feed_alive();
         db_feed::feed_stop();
         return went_on && alive ? std::string() : "the feed stopped polling";
       }},
      {"service socket",
       [this] {
         auto fast = std::make_shared<FastClock>(100);
         core::set_clock(fast);
         fake.on("/api/heartbeat", FakeResponse::json({{"ok", true}}));
         fake.on("/api/team/status", FakeResponse::json({{"ok", true}, {"team", nullptr}}));
         ScriptedSocket sock(fake);
         ScriptedSocket::Script s;
         s.push = {deep_object(R"("t":"notice","id":"deep","text":"deep",)"), R"({"t":"notice","id":"n1","text":"after"})"};
         sock.script(s);
         service::Backend::Options opt;
         opt.clock = fast.get();
         opt.outbox.run_thread = false;
         service::BackendWiring wiring;
         service::Backend b(wiring, opt);
         b.set_token("tok");
         b.start_heartbeat(60);
         const bool after = eventually([&] {
           auto n = b.notice();
           return n && n->id == "n1";
         });
         return after ? std::string() : "the notice after the deep frame never came";
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_in_child(c.run);
  }
}

TEST_F(OutsideInput, AMillionCharactersOfPageTextAreReadOnAOneMegabyteStack) {
  const std::string million(1000000, 'x');
  auto row = [](const std::string& id, const std::string& name) {
    blackjack::BJLobbyRow r;
    r.id = id;
    r.name = name;
    r.extra = {{"type", "ONEBJ"}, {"open", true}};
    return r;
  };
  struct Case {
    const char* name;
    std::function<std::string()> run;  // "" when the reader answered as it should
  } cases[] = {
      {"DB frame search among every frame the browser lists",
       [&]() -> std::string {
         FakePages pages;
         // Any script in any tab can make a frame of such an address.
         const auto long_host = pages.frame("H", "https://" + million + "/egret/hall/");
         const auto long_query = pages.frame("Q", "https://dbgame.example/egret/game/?" + million);
         const auto game = pages.frame("D", "https://db.example/egret1/hall/index.html");
         pages.ep.set_list(json::array(
             {pages.ep.target_json(long_host), pages.ep.target_json(long_query), pages.ep.target_json(game)}));
         pages.eval = [](const std::string&, int) { return json{{"ok", true}}; };
         const auto found = db_feed::find_db_frame();
         if (!found) return "no frame was found";
         return found->id == "D" ? "" : "the frame found was " + found->id;
       }},
      {"table chips log",
       [&]() -> std::string {
         const std::string masked = table_kit::mask_session("open ?ssid=" + million + "&table=7");
         return masked == "open ?ssid=***&table=7" ? "" : "masked to " + masked.substr(0, 60);
       }},
      {"blackjack chips log",
       [&]() -> std::string {
         const std::string masked = blackjack::mask_secrets(R"(reply {"token": ")" + million + R"(", "ok": true})");
         return masked == R"(reply {"token": "***", "ok": true})" ? "" : "masked to " + masked.substr(0, 60);
       }},
      {"Pragmatic blackjack table names",
       [&]() -> std::string {
         // A name that long is no numbered table: it goes after the numbered ones.
         const auto rooms = blackjack::PpBjLobby::one_rooms(
             {row("L", "One Blackjack " + std::string(1000000, '9')), row("10", "One Blackjack 10"),
              row("2", "One  blackjack 2")});
         std::string ids;
         for (const auto& r : rooms) ids += r.id + " ";
         return ids == "2 10 L " ? "" : "rooms in the order " + ids;
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_in_child([&] {
      std::string why;
      run_on_stack(WINDOWS_STACK, [&] { why = c.run(); });
      return why;
    });
  }
}

TEST_F(OutsideInput, OnlyHttpsLaunchAddressesFromThePageAreOpened) {
  FakePages pages;
  const auto stake = pages.ep.page("S", "https://" + config::stake_host() + "/casino/home");
  pages.ep.set_list(json::array({pages.ep.target_json(stake)}));
  std::string answer;
  pages.eval = [&](const std::string&, int) { return json(answer); };
  struct Case {
    std::string address;  // what the casino page answers as the game's launch address
    bool opened;
  } cases[] = {
      {"https://games.example/gs2c/game/load?ssid=s1", true},
      {"HTTPS://games.example:8443/frontend/?x=1", true},
      // plain http only on the casino's own hosts
      {"http://" + config::evo_host() + ":8080/frontend/evo/", true},
      {"http://" + config::stake_host() + "/casino/games/x", true},
      {"http://games.example/gs2c/game/load", false},
      {"http://" + config::evo_host() + ".evil.example/frontend/", false},
      {"file:///C:/Windows/System32/calc.exe", false},
      {"file://server/share/x.exe", false},
      {"chrome://settings/", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<script>alert(1)</script>", false},
      {"https://user@games.example/", false},
      {"https://games.example/a b", false},
      {"https:///path", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    answer = json{{"ok", true}, {"url", c.address}, {"src", "usd"}}.dump();
    const auto [url, why] = chrome::fetch_launch_url("slug", stake);
    EXPECT_EQ(url.has_value(), c.opened) << why;
    if (!c.opened) {
      EXPECT_EQ(why.rfind(chrome::LAUNCH_REFUSED, 0), 0u) << why;
    }
  }
  // The refusals are in the browser's log, by scheme (the address may hold a session).
  const std::string log = core::read_file(config::data_path("chrome.log")).value_or("");
  EXPECT_NE(log.find("launch address refused (file)"), std::string::npos) << log;
  EXPECT_NE(log.find("launch address refused (chrome)"), std::string::npos) << log;
  EXPECT_EQ(log.find("calc.exe"), std::string::npos) << log;
}

}  // namespace
}  // namespace brisquel::testing
