// The DevTools client's timing and error rules against a fake endpoint.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "browser/chrome.h"
#include "browser/devtools.h"
#include "core/clock.h"
#include "core/worker.h"
#include "fake_endpoint.h"

namespace brisquel {
namespace {

using chrome::CDPError;
using chrome::json;
using testing::FakeEndpoint;
using testing::HttpReply;
using testing::HttpRequest;
using testing::WsPeer;

double elapsed_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

class DevToolsClient : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_shared<core::FakeClock>();
    core::set_clock(clock_);
    chrome::set_port(fake_.server.port());
  }
  void TearDown() override {
    core::set_clock(std::make_shared<core::SystemClock>());
    chrome::set_port(chrome::DEFAULT_PORT);
  }
  std::shared_ptr<core::FakeClock> clock_;
  FakeEndpoint fake_;
};

TEST_F(DevToolsClient, TargetListIsReusedWithinFourTenthsOfASecond) {
  fake_.set_list(json::array({fake_.target_json(fake_.page("A")),
                            fake_.target_json({"F", "iframe", "http://evo.test/", fake_.ws("/f"), "A"}),
                            fake_.target_json({"W", "service_worker", "http://x/", "", ""})}));
  auto first = chrome::targets();
  // a loaded machine can let one fetch run past its real-time limit and try
  // again: what counts is that no fetch follows within the 0.4 s
  const int fetched = fake_.server.hits("/json");
  ASSERT_GE(fetched, 1);
  clock_->advance(core::Seconds(0.3));
  auto second = chrome::targets();
  EXPECT_EQ(fake_.server.hits("/json"), fetched);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first, second);
  EXPECT_EQ(chrome::all_targets().size(), 2u);
  EXPECT_TRUE(chrome::json_ok());
  EXPECT_EQ(fake_.server.hits("/json"), fetched);

  // Past its age the list is fetched again, and its targets are the new ones.
  fake_.set_list(json::array({fake_.target_json(fake_.page("B"))}));
  clock_->advance(core::Seconds(0.2));
  ASSERT_TRUE(chrome::pick_tab());
  EXPECT_EQ(chrome::pick_tab()->id, "B");
  EXPECT_GT(fake_.server.hits("/json"), fetched);
  EXPECT_EQ(chrome::targets().size(), 1u);
  EXPECT_EQ(chrome::all_targets().size(), 1u);
}

// Requests come from short-lived threads (entries, watchers, the engine):
// each thread's end and the handles kept between requests must not trip
// over each other, and a kept connection serves the next asker.
TEST_F(DevToolsClient, RequestsFromThreadsThatEndKeepWorking) {
  fake_.set_list(json::array({fake_.target_json(fake_.page("A"))}));
  const int port = fake_.server.port();
  for (int round = 0; round < 3; ++round) {
    std::atomic<int> ok{0};
    std::vector<std::thread> askers;
    for (int i = 0; i < 6; ++i)
      askers.emplace_back([&] {
        for (int k = 0; k < 3; ++k)
          if (json::parse(chrome::http_get(port, "/json", 5.0)).size() == 1) ++ok;
      });
    for (auto& t : askers) t.join();
    EXPECT_EQ(ok.load(), 18) << "round " << round;
  }
  EXPECT_EQ(json::parse(chrome::http_get(port, "/json", 5.0)).size(), 1u);
}

TEST_F(DevToolsClient, PickTabNeverFallsBackToAnotherTab) {
  fake_.set_list(json::array({fake_.target_json(fake_.page("A", "http://a.test/")),
                            fake_.target_json(fake_.page("B", "http://b.test/"))}));
  EXPECT_EQ(chrome::pick_tab()->id, "A");
  EXPECT_EQ(chrome::pick_tab([](const auto& t) { return t.url.find("b.test") != std::string::npos; })->id, "B");
  EXPECT_FALSE(chrome::pick_tab([](const auto& t) { return t.url.find("c.test") != std::string::npos; }));
}

// Nothing listening means no browser: the answer comes at once, without
// the waits a browser that breaks off gets.
TEST_F(DevToolsClient, RefusedPortFailsAtOnceAndABrokenAnswerAfterThreeTries) {
  struct Case {
    const char* name;
    bool refused;
    double waited;
  };
  for (const Case& c : {Case{"refused", true, 0.0}, Case{"broken off", false, 1.8}}) {  // 0.3 + 0.6 + 0.9
    SCOPED_TRACE(c.name);
    chrome::set_port(c.refused ? testing::refused_port() : fake_.server.port());
    fake_.drop_list = !c.refused;
    const double before = clock_->now();
    auto t0 = std::chrono::steady_clock::now();
    try {
      chrome::local_request("/json");
      FAIL() << "no error";
    } catch (const chrome::NetError& e) {
      EXPECT_EQ(e.kind == chrome::NetError::Kind::refused, c.refused);
    }
    EXPECT_NEAR(clock_->now() - before, c.waited, 1e-9);
    EXPECT_LT(elapsed_since(t0), 1.7);  // the waits went through the fake clock
    EXPECT_TRUE(chrome::targets().empty());
    EXPECT_FALSE(chrome::json_ok());
  }
}

// A worker being stopped (a window closing) must not wait out the back-off
// of a pass that asks a browser that breaks off; a running loop still does.
TEST_F(DevToolsClient, RetryWaitsEndWithTheWorkerLoopThatMakesThem) {
  fake_.drop_list = true;
  for (const bool ended : {false, true}) {
    SCOPED_TRACE(ended);
    core::Worker w;
    const auto gen = w.next();
    if (ended) w.end(gen);
    std::atomic<bool> loop_saw_event{false}, failed{false}, done{false};
    const double before = clock_->now();
    w.run(gen, [&](const core::Worker::Run&) {
      loop_saw_event = core::Worker::loop_ended() != nullptr;
      try {
        chrome::local_request("/json");
      } catch (const chrome::NetError&) {
        failed = true;
      }
      done = true;
    });
    // The pass ends by itself (fake waits) before the worker is stopped.
    for (int i = 0; i < 2000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    w.stop();
    EXPECT_TRUE(loop_saw_event);
    EXPECT_TRUE(failed);
    EXPECT_NEAR(clock_->now() - before, ended ? 0.0 : 1.8, 1e-9);
  }
  EXPECT_EQ(core::Worker::loop_ended(), nullptr);  // not inside a loop here
}

TEST_F(DevToolsClient, BodyThatIsNotJsonFailsAtOnce) {
  fake_.set_list_body("<html>busy</html>");
  const double before = clock_->now();
  EXPECT_THROW(chrome::local_request("/json"), std::runtime_error);
  EXPECT_EQ(fake_.server.hits("/json"), 1);
  EXPECT_EQ(clock_->now(), before);
  EXPECT_FALSE(chrome::json_ok());
}

TEST_F(DevToolsClient, OpeningNeedsATargetWithASocket) {
  for (const auto& t : {std::optional<chrome::DevToolsTarget>{},
                        std::optional<chrome::DevToolsTarget>{chrome::DevToolsTarget{"A", "page", "u", "", ""}}}) {
    try {
      chrome::Page p(t);
      FAIL() << "opened";
    } catch (const CDPError& e) {
      EXPECT_STREQ(e.what(), "연결할 탭이 없습니다.");
    }
  }
  EXPECT_EQ(fake_.server.ws_attempts(), 0);
}

TEST_F(DevToolsClient, GoneTargetStopsAtOnceOtherRefusalsAreRetried) {
  struct Case {
    int status;
    std::string body;
    int attempts;
    double waited;
  };
  for (const Case& c : {Case{500, "No such target id: A", 1, 0.0}, Case{404, "gone", 1, 0.0},
                        Case{503, "busy", 3, 1.8}}) {
    SCOPED_TRACE(c.status);
    testing::FakeEndpoint fake;
    fake.gate = [&](const HttpRequest&) { return HttpReply{c.status, "text/plain", c.body}; };
    const double before = clock_->now();
    try {
      chrome::Page p(fake.page("A"));
      FAIL() << "opened";
    } catch (const CDPError& e) {
      std::string text = e.what();
      EXPECT_EQ(text.rfind("탭 연결 실패: ", 0), 0u) << text;
      EXPECT_NE(text.find(std::to_string(c.status)), std::string::npos) << text;
    }
    EXPECT_EQ(fake.server.ws_attempts(), c.attempts);
    EXPECT_NEAR(clock_->now() - before, c.waited, 1e-9);
  }
}

TEST_F(DevToolsClient, SocketIsOpenedWithoutOriginHeader) {
  fake_.on_socket = [](const HttpRequest&, WsPeer& p) { p.read(); };
  chrome::Page p(fake_.page("A"));
  auto upgrade = fake_.last_upgrade();
  ASSERT_TRUE(upgrade);
  EXPECT_EQ(upgrade->headers.count("origin"), 0u);
  EXPECT_EQ(upgrade->path, "/devtools/page/A");
}

// Answers each command after `before` (messages sent first) with `reply`.
void answer(WsPeer& peer, const std::function<std::vector<json>(const json& cmd)>& script) {
  while (auto text = peer.read()) {
    json cmd = json::parse(*text);
    for (const auto& m : script(cmd))
      if (!peer.send(m.dump())) return;
  }
}

TEST_F(DevToolsClient, EventsAndLateRepliesBeforeTheReplyAreSkipped) {
  fake_.on_socket = [](const HttpRequest&, WsPeer& peer) {
    answer(peer, [](const json& cmd) {
      long id = cmd["id"];
      return std::vector<json>{
          {{"method", "Runtime.executionContextCreated"}, {"params", {{"context", {{"id", 1}}}}}},
          {{"id", id + 100}, {"result", {{"stale", true}}}},
          {{"method", "Page.frameNavigated"}, {"params", json::object()}},
          {{"id", id}, {"result", {{"echo", cmd["method"]}, {"params", cmd["params"]}}}}};
    });
  };
  chrome::Page p(fake_.page("A"));
  json r1 = p.send("Page.enable");
  EXPECT_EQ(r1["echo"], "Page.enable");
  EXPECT_EQ(r1["params"], json::object());
  json r2 = p.send("Page.navigate", {{"url", "http://x/"}});
  EXPECT_EQ(r2["params"]["url"], "http://x/");
}

TEST_F(DevToolsClient, ErrorRepliesAndMissingResults) {
  fake_.on_socket = [](const HttpRequest&, WsPeer& peer) {
    answer(peer, [](const json& cmd) {
      long id = cmd["id"];
      if (cmd["method"] == "Bad.method") return std::vector<json>{{{"id", id}, {"error", {{"code", -32601}, {"message", "'Bad.method' wasn't found"}}}}};
      if (cmd["method"] == "Runtime.evaluate") {
        if (cmd["params"]["expression"] == "throw") return std::vector<json>{{{"id", id}, {"result", {{"result", {{"type", "object"}}}, {"exceptionDetails", {{"text", "Uncaught"}}}}}}};
        if (cmd["params"]["expression"] == "throw-bare") return std::vector<json>{{{"id", id}, {"result", {{"exceptionDetails", json::object()}}}}};
        if (cmd["params"]["expression"] == "fn") return std::vector<json>{{{"id", id}, {"result", {{"result", {{"type", "function"}}}}}}};
        return std::vector<json>{{{"id", id}, {"result", {{"result", {{"type", "number"}, {"value", 2}}}}}}};
      }
      return std::vector<json>{{{"id", id}}};
    });
  };
  chrome::Page p(fake_.page("A"));
  try {
    p.send("Bad.method");
    FAIL();
  } catch (const CDPError& e) {
    EXPECT_STREQ(e.what(), "Bad.method: 'Bad.method' wasn't found");
  }
  EXPECT_EQ(p.send("Page.enable"), json::object());
  EXPECT_EQ(p.eval("1+1"), 2);
  EXPECT_TRUE(p.eval("fn").is_null());
  for (auto [expr, text] : {std::pair{"throw", "Uncaught"}, std::pair{"throw-bare", "JS 오류"}}) {
    try {
      p.eval(expr);
      FAIL() << expr;
    } catch (const CDPError& e) {
      EXPECT_STREQ(e.what(), text);
    }
  }
}

TEST_F(DevToolsClient, EndlessEventsEndInTimeOut) {
  fake_.on_socket = [](const HttpRequest&, WsPeer& peer) {
    peer.read();
    while (!peer.stopping() && peer.send(json{{"method", "Network.dataReceived"}}.dump()))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  chrome::Page p(fake_.page("A"));
  auto t0 = std::chrono::steady_clock::now();
  try {
    p.send("Network.enable", json::object(), 0.4);
    FAIL();
  } catch (const CDPError& e) {
    EXPECT_STREQ(e.what(), "Network.enable: 응답 시간 초과");
  }
  EXPECT_GE(elapsed_since(t0), 0.39);
  EXPECT_LT(elapsed_since(t0), 6.0);  // the events never reset the time-out
}

TEST_F(DevToolsClient, NestingTooDeepIsNotJson) {
  // A crash would end the test program: each case runs in a child that runs
  // this test again from the start, fake endpoint included.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  struct Case {
    const char* name;
    std::function<bool()> refused;  // the caller's answer for bad JSON came
  } cases[] = {
      {"target list",
       [&] {
         fake_.set_list_body(R"([{"id":"A","type":"page","x":)" + deep + "}]");
         try {
           chrome::local_request("/json");
         } catch (const std::runtime_error&) {
           return true;
         }
         return false;
       }},
      {"command reply",
       [&] {
         fake_.on_socket = [&](const HttpRequest&, WsPeer& peer) {
           while (auto text = peer.read()) {
             long id = json::parse(*text)["id"];
             peer.send(R"({"id":)" + std::to_string(id) + R"(,"result":{"result":{"type":"object","value":)" + deep +
                       "}}}");
           }
         };
         chrome::Page p(fake_.page("A"));
         try {
           p.eval("x");
         } catch (const CDPError&) {
           return true;
         }
         return false;
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(std::_Exit(c.refused() ? 0 : 1), ::testing::ExitedWithCode(0), "");
  }
}

TEST_F(DevToolsClient, TextCutInsideASurrogatePairStillReads) {
  // The browser escapes text as UTF-16 and sends an unpaired half as it is.
  struct Case {
    const char* sent;      // the JSON string literal as the browser writes it
    std::string expected;  // UTF-8
  } cases[] = {
      {R"("a\ud83d")", "a\xEF\xBF\xBD"},
      {R"("\ude00x")", "\xEF\xBF\xBDx"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\ud83d\u0041")", "\xEF\xBF\xBD" "A"},
      {R"("\\ud83d")", "\\ud83d"},  // a backslash and "ud83d" as text
      {R"("\ud55c\uae00\ud83d")", "\xED\x95\x9C\xEA\xB8\x80\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    const std::string sent = c.sent;
    fake_.on_socket = [sent](const HttpRequest&, WsPeer& peer) {
      while (auto text = peer.read()) {
        long id = json::parse(*text)["id"];
        // An event carrying such text comes first and must not end the command.
        peer.send(R"({"method":"Runtime.consoleAPICalled","params":{"args":[{"value":"\udc00"}]}})");
        peer.send(R"({"id":)" + std::to_string(id) + R"(,"result":{"result":{"type":"string","value":)" + sent +
                  "}}}");
      }
    };
    chrome::Page p(fake_.page("A"));
    EXPECT_EQ(p.eval("x"), c.expected);
  }
}

TEST_F(DevToolsClient, DroppedConnectionEndsTheCommand) {
  fake_.on_socket = [](const HttpRequest&, WsPeer& peer) { peer.read(); };  // then closes
  chrome::Page p(fake_.page("A"));
  try {
    p.send("Page.enable");
    FAIL();
  } catch (const CDPError& e) {
    std::string text = e.what();
    EXPECT_EQ(text.rfind("Page.enable: 연결 끊김 (", 0), 0u) << text;
  }
}

TEST_F(DevToolsClient, LongCommandTimeOutIsNotCutAtTheConnectionTimeOut) {
  // The reply comes later than the connection's own 8 s; the caller asked
  // for 15 s and gets it.
  fake_.on_socket = [](const HttpRequest&, WsPeer& peer) {
    auto text = peer.read();
    if (!text) return;
    long id = json::parse(*text)["id"];
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(8600);
    while (!peer.stopping() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    peer.send(json{{"id", id}, {"result", {{"late", true}}}}.dump());
    peer.read();
  };
  chrome::Page p(fake_.page("A"));
  EXPECT_EQ(p.send("Runtime.evaluate", {{"expression", "slow()"}}, 15.0)["late"], true);
}

TEST_F(DevToolsClient, TimedOutReadLeavesTheConnectionUsable) {
  fake_.on_socket = [](const HttpRequest&, WsPeer& peer) {
    auto first = peer.read();
    if (!first) return;
    long id1 = json::parse(*first)["id"];
    auto second = peer.read();  // the first is answered only after the second arrives
    if (!second) return;
    long id2 = json::parse(*second)["id"];
    peer.send(json{{"id", id1}, {"result", {{"n", 1}}}}.dump());
    peer.send(json{{"id", id2}, {"result", {{"n", 2}}}}.dump());
    peer.read();
  };
  chrome::Page p(fake_.page("A"));
  EXPECT_THROW(p.send("One.first", json::object(), 0.2), CDPError);
  EXPECT_EQ(p.send("Two.second")["n"], 2);
}

// A page whose script answers more than any real result is cut off at the
// connection's limit: the command fails with the link, and a new page
// connection works again.
using EdgesDevToolsClient = DevToolsClient;
// A target list far larger than any browser's is refused like a port that
// does not answer, not read into memory.
TEST_F(EdgesDevToolsClient, AnOversizedTargetListIsNoList) {
  fake_.set_list(json::array({fake_.target_json(fake_.page("A", "http://x.test/" + std::string(9u << 20, 'a')))}));
  EXPECT_TRUE(chrome::targets().empty());
  EXPECT_FALSE(chrome::json_ok());
  fake_.set_list(json::array({fake_.target_json(fake_.page("B"))}));
  chrome::forget_targets_cache();
  EXPECT_EQ(chrome::targets().size(), 1u);
}

TEST_F(EdgesDevToolsClient, AReplyOverTheLimitEndsTheCommandNotTheProgram) {
  fake_.on_socket = [](const HttpRequest&, WsPeer& peer) {
    auto text = peer.read();
    if (!text) return;
    const json cmd = json::parse(*text);
    const std::size_t size = cmd["params"]["expression"] == "huge()" ? net::DEVTOOLS_MAX_MESSAGE + 1 : 10;
    // Spelled out, not dumped: escaping 32 MB through the JSON writer cost
    // more than a loaded machine gave the read.
    peer.send(R"({"id":)" + cmd["id"].dump() + R"(,"result":{"result":{"type":"string","value":")" +
              std::string(size, 'x') + R"("}}})");
    peer.read();
  };
  {
    chrome::Page p(fake_.page("A"));
    try {
      // Time enough to read it all, were it read, even on a loaded machine:
      // the command must end at the limit, never at its deadline.
      p.eval("huge()", 600);
      ADD_FAILURE() << "a reply over the limit was read";
    } catch (const CDPError& e) {
      std::string text = e.what();
      EXPECT_NE(text.find("연결 끊김"), std::string::npos) << text;
    }
  }
  chrome::Page again(fake_.page("A"));
  EXPECT_EQ(again.eval("small()"), json(std::string(10, 'x')));
}

}  // namespace
}  // namespace brisquel
