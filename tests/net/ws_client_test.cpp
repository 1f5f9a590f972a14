// The program's one WebSocket client on loopback: addresses, the caller's
// stop test ending every wait, queued messages and pings, frame kinds.

#include "net/ws_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "support/service/fake_service.h"

namespace brisquel::testing {
namespace {

using net::WsAddress;
using steady = std::chrono::steady_clock;

double seconds_since(steady::time_point t0) { return std::chrono::duration<double>(steady::now() - t0).count(); }

std::string ws_of(const FakeService& f) { return "ws" + f.url().substr(4) + "/ws"; }

TEST(WsAddressSplit, SchemesPortsAndTargets) {
  struct Case {
    const char* url;
    std::optional<WsAddress> expected;  // tls, host, port, target
  } cases[] = {
      {"ws://127.0.0.1:9222/devtools/page/AB", WsAddress{false, "127.0.0.1", "9222", "/devtools/page/AB"}},
      {"wss://lobby.example.test/ws?x=1", WsAddress{true, "lobby.example.test", "443", "/ws?x=1"}},
      {"ws://host.test", WsAddress{false, "host.test", "80", "/"}},
      {"wss://host.test:8443", WsAddress{true, "host.test", "8443", "/"}},
      {"ws://[::1]/ws", WsAddress{false, "[::1]", "80", "/ws"}},  // no port taken out of the brackets
      {"ws:///ws", std::nullopt},
      {"wss://:443/ws", std::nullopt},
      {"http://host.test/ws", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(net::split_ws_url(c.url), c.expected);
  }
  EXPECT_TRUE(net::is_ip_literal("127.0.0.1"));
  EXPECT_TRUE(net::is_ip_literal("::1"));
  EXPECT_FALSE(net::is_ip_literal("localhost"));
}

// What the fake's socket saw, in order.
struct Seen {
  std::mutex m;
  std::vector<std::string> got;
  std::vector<std::string> snapshot() {
    std::lock_guard g(m);
    return got;
  }
};

TEST(WsClient, QueuedMessagesAndPingsLeaveInOrder) {
  FakeService fake;
  Seen seen;
  fake.on_ws("/ws", [&](FakeWsConn& c) {
    while (auto m = c.read()) {
      std::lock_guard g(seen.m);
      seen.got.push_back(*m);
    }
  });
  net::WsClient ws;
  ws.connect(ws_of(fake), 5);
  ws.send("a");
  ws.ping();
  ws.send("b");
  EXPECT_TRUE(ws.sending());
  ws.write("c", 5);  // waits for everything before it too
  EXPECT_FALSE(ws.sending());
  const auto t0 = steady::now();
  while (ws.pongs() == 0 && seconds_since(t0) < 5) ws.read(0.05);
  EXPECT_EQ(ws.pongs(), 1u);
  while (seen.snapshot().size() < 3 && seconds_since(t0) < 5) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(seen.snapshot(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(WsClient, FrameKindsAndTextThatIsNoUtf8) {
  FakeService fake;
  fake.on_ws("/ws", [](FakeWsConn& c) {
    c.write_binary("\x01\x02");
    c.write("text");
    c.write("\xff\xfe");  // the protocol library refuses it on reading
    while (c.read()) {
    }
  });
  net::WsClient ws;
  ws.connect(ws_of(fake), 5);
  EXPECT_EQ(ws.read(5), std::optional<std::string>("\x01\x02"));
  EXPECT_FALSE(ws.last_was_text());
  EXPECT_EQ(ws.read(5), std::optional<std::string>("text"));
  EXPECT_TRUE(ws.last_was_text());
  EXPECT_THROW(ws.read(5), std::runtime_error);
  EXPECT_FALSE(ws.is_open());
}

TEST(WsClient, TheStopTestEndsAReadAndTheLinkStaysUsable) {
  FakeService fake;
  std::atomic<bool> speak{false};
  fake.on_ws("/ws", [&](FakeWsConn& c) {
    while (!speak) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    c.write("late");
    while (c.read()) {
    }
  });
  std::atomic<bool> go{true};
  net::WsClient ws;
  net::WsOptions options;
  options.keep_going = [&] { return go.load(); };
  ws.connect(ws_of(fake), 5, options);
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    go = false;
  });
  const auto t0 = steady::now();
  EXPECT_EQ(ws.read(30), std::nullopt);
  stopper.join();
  EXPECT_LT(seconds_since(t0), 5);
  go = true;
  speak = true;
  EXPECT_EQ(ws.read(5), std::optional<std::string>("late"));
}

TEST(WsClient, TheStopTestEndsAnOpeningThatHangs) {
  // A listener that takes the connection and never answers the upgrade.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor mute(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto port = mute.local_endpoint().port();
  std::atomic<bool> go{true};
  net::WsOptions options;
  options.keep_going = [&] { return go.load(); };
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    go = false;
  });
  net::WsClient ws;
  const auto t0 = steady::now();
  try {
    ws.connect("ws://127.0.0.1:" + std::to_string(port) + "/ws", 30, options);
    ADD_FAILURE() << "opened";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "cancelled");
  }
  stopper.join();
  EXPECT_LT(seconds_since(t0), 5);
  EXPECT_FALSE(ws.is_open());
}

}  // namespace
}  // namespace brisquel::testing
