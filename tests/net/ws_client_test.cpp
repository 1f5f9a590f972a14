// The program's one WebSocket client on loopback: addresses, the caller's
// stop events and wake-ups ending every wait, queued messages and pings,
// frame kinds, and the size limit against a hostile peer.

#include "net/ws_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket.hpp>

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

TEST(WsClient, AStopEventOrAWakeEndsAReadAndTheLinkStaysUsable) {
  FakeService fake;
  std::atomic<bool> speak{false};
  fake.on_ws("/ws", [&](FakeWsConn& c) {
    while (!speak) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    c.write("late");
    while (c.read()) {
    }
  });
  core::StopEvent stop;
  net::WsClient ws;
  net::WsOptions options;
  options.stop_on = {&stop};
  ws.connect(ws_of(fake), 5, options);
  // Each is called from another thread while the read sleeps on the socket.
  const std::function<void()> enders[] = {[&] { stop.set(); }, [&] { ws.wake(); }};
  for (const auto& end : enders) {
    std::thread ender([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      end();
    });
    const auto t0 = steady::now();
    EXPECT_EQ(ws.read(30), std::nullopt);
    ender.join();
    EXPECT_LT(seconds_since(t0), 5);
    stop.clear();
  }
  speak = true;
  EXPECT_EQ(ws.read(5), std::optional<std::string>("late"));
}

TEST(WsClient, AStopEventEndsAnOpeningThatHangs) {
  // A listener that takes the connection and never answers the upgrade.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor mute(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto port = mute.local_endpoint().port();
  core::StopEvent stop;
  net::WsOptions options;
  options.stop_on = {&stop};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.set();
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

// Without stop events an opening waits in one blocking step, with them in
// the event loop: either way a refused port fails at once, and a port whose
// queue of waiting connections is full, or a listener that never answers
// the upgrade, fails at the opening's own deadline.
TEST(WsClient, AnOpeningFailsAtOnceOrAtItsDeadline) {
  namespace ip = boost::asio::ip;
  boost::asio::io_context io;
  const auto loopback = ip::make_address("127.0.0.1");
  std::uint16_t refused = 0;
  {
    ip::tcp::acceptor gone(io, {loopback, 0});
    refused = gone.local_endpoint().port();
  }
  ip::tcp::acceptor mute(io, {loopback, 0});
  // Listening with no room: once the queue holds what it can, the system
  // drops every further request to connect.
  ip::tcp::acceptor full(io);
  full.open(ip::tcp::v4());
  full.bind({loopback, 0});
  full.listen(0);
  std::vector<std::unique_ptr<ip::tcp::socket>> queued;
  for (int i = 0; i < 3; ++i) {
    // Started only (the loop never runs): the request goes out at once.
    auto s = std::make_unique<ip::tcp::socket>(io);
    s->async_connect(full.local_endpoint(), [](const boost::system::error_code&) {});
    queued.push_back(std::move(s));
  }
  auto url = [](std::uint16_t port) { return "ws://127.0.0.1:" + std::to_string(port) + "/ws"; };
  // A refusal gets a long time-out it must not wait out; the others a short
  // one they must. The upper bound is loose: a busy machine may hold a
  // thread back for seconds, while a connect the system itself gives up on
  // takes two minutes.
  struct Case {
    const char* name;
    std::string url;
    const char* error;
    double timeout;
    bool waits;  // the whole time-out
  } cases[] = {
      {"refused", url(refused), "Connection refused", 60, false},
      {"no room", url(full.local_endpoint().port()), "connect timed out", 0.2, true},
      {"no upgrade", url(mute.local_endpoint().port()), "handshake timed out", 0.2, true},
  };
  core::StopEvent never;
  for (bool with_stop : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (with_stop ? ", with a stop event" : ""));
      net::WsOptions options;
      if (with_stop) options.stop_on = {&never};
      net::WsClient ws;
      const auto t0 = steady::now();
      try {
        ws.connect(c.url, c.timeout, options);
        ADD_FAILURE() << "opened";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), c.error);
      }
      const double took = seconds_since(t0);
      if (c.waits) {
        EXPECT_GE(took, c.timeout - 0.01);
      }
      EXPECT_LT(took, 50);
      EXPECT_FALSE(ws.is_open());
    }
  }
}

// A peer that completes the upgrade and then writes `head` raw onto the
// socket, and stays (reading nothing) until the test ends or `stay` passed.
class RawPeer {
 public:
  explicit RawPeer(std::string head, std::chrono::seconds stay = std::chrono::hours(1))
      : head_(std::move(head)), stay_(stay) {
    thread_ = std::thread([this] {
      namespace websocket = boost::beast::websocket;
      try {
        boost::asio::ip::tcp::socket s(io_);
        acceptor_.accept(s);
        websocket::stream<boost::asio::ip::tcp::socket> ws(std::move(s));
        ws.accept();
        boost::asio::write(ws.next_layer(), boost::asio::buffer(head_));
        std::unique_lock l(m_);
        cv_.wait_for(l, stay_, [this] { return done_; });
      } catch (...) {
        // the client went: nothing left to do
      }
    });
  }
  ~RawPeer() {
    {
      std::lock_guard g(m_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/"; }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_, {boost::asio::ip::make_address("127.0.0.1"), 0}};
  std::string head_;
  std::chrono::seconds stay_;
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// The header of one unmasked binary frame of `size` bytes, the 64-bit form.
std::string frame_header(std::uint64_t size) {
  std::string h = {'\x82', '\x7f'};
  for (int i = 7; i >= 0; --i) h.push_back(static_cast<char>((size >> (8 * i)) & 0xff));
  return h;
}

// One short unmasked text frame.
std::string text_frame(const std::string& text) { return std::string{'\x81', static_cast<char>(text.size())} + text; }

// A reply and the event behind it in one TCP write: once the first is read
// the socket has nothing more to say, and the second must still be read.
TEST(WsClient, MessagesThatCameInOnePacketAreEachRead) {
  RawPeer peer(text_frame(R"({"id":1,"result":{}})") + text_frame(R"({"method":"Page.loadEventFired"})"));
  net::WsClient ws;
  ws.connect(peer.url(), 5);
  EXPECT_EQ(ws.read(5), std::optional<std::string>(R"({"id":1,"result":{}})"));
  EXPECT_EQ(ws.read(5), std::optional<std::string>(R"({"method":"Page.loadEventFired"})"));
}

// Sends go out on the spot only while the kernel takes them whole: to a
// peer that takes nothing, sends, reads and writes still end at their own
// time-outs instead of sleeping until the peer leaves.
TEST(EdgesWsClient, APeerThatTakesNothingHoldsNoSendPastItsTimeOut) {
  // Large messages, and commands small enough to skip the look at the send
  // buffer's size: 8 MB either way, more than the socket holds.
  for (std::size_t size : {std::size_t{1} << 20, std::size_t{1000}}) {
    SCOPED_TRACE(size);
    RawPeer peer("", std::chrono::seconds(20));
    net::WsClient ws;
    ws.connect(peer.url(), 5);
    const auto t0 = steady::now();
    for (std::size_t sent = 0; sent < (8u << 20); sent += size) ws.send(std::string(size, 'a'));
    EXPECT_EQ(ws.read(0.2), std::nullopt);
    try {
      ws.write("b", 0.3);
      ADD_FAILURE() << "written";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "send timed out");
    }
    EXPECT_LT(seconds_since(t0), 10);
  }
}

// Every other way out of a link whose sends are stuck behind a peer that
// takes nothing ends at once too: the socket's end must not wait for them.
TEST(EdgesWsClient, ALinkWithStuckSendsEndsAtOnce) {
  core::StopEvent stop;
  struct Case {
    const char* name;
    std::function<void(std::unique_ptr<net::WsClient>&)> end;
  } cases[] = {
      {"closed", [](auto& ws) { ws->close(); }},
      {"destroyed", [](auto& ws) { ws.reset(); }},
      {"a write stopped",
       [&](auto& ws) {
         stop.set();
         try {
           ws->write("b", 30);
           ADD_FAILURE() << "written";
         } catch (const std::runtime_error& e) {
           EXPECT_STREQ(e.what(), "cancelled");
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stop.clear();
    RawPeer peer("", std::chrono::seconds(20));
    auto ws = std::make_unique<net::WsClient>();
    net::WsOptions options;
    options.stop_on = {&stop};
    ws->connect(peer.url(), 5, options);
    for (int i = 0; i < 8; ++i) ws->send(std::string(1u << 20, 'a'));
    // A read waits while the sends fill the socket: an end that comes only
    // then finds a send held in the system's own queue.
    EXPECT_EQ(ws->read(1), std::nullopt);
    const auto t0 = steady::now();
    c.end(ws);
    EXPECT_LT(seconds_since(t0), 10);
    if (ws) {
      EXPECT_FALSE(ws->is_open());
    }
  }
}

// A hostile peer announces 64 MB, sends a few bytes of it and then neither
// sends the rest nor answers the goodbye: the client gives up on the header
// alone instead of waiting for (and keeping) the rest, and does not wait
// on the mute peer for long.
TEST(EdgesWsClient, AFrameAnnouncedOverTheLimitFailsAtOnce) {
  RawPeer peer(frame_header(64u << 20) + std::string(1024, 'x'));
  net::WsClient ws;
  ws.connect(peer.url(), 5);  // the DevTools defaults
  const auto t0 = steady::now();
  EXPECT_THROW(ws.read(30), std::runtime_error);
  EXPECT_LT(seconds_since(t0), 15);
  EXPECT_FALSE(ws.is_open());
}

TEST(EdgesWsClient, EachConnectionTakesMessagesUpToItsOwnLimit) {
  struct Case {
    std::uint64_t limit;
    std::size_t size;   // of the one text message the peer sends
    bool taken;
  } cases[] = {
      {1000, 1000, true},
      {1000, 1001, false},
      {net::DEVTOOLS_MAX_MESSAGE, 3u << 20, true},  // a large frame tree still reads
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.limit) + " " + std::to_string(c.size));
    FakeService fake;
    fake.on_ws("/ws", [&](FakeWsConn& conn) {
      conn.write(std::string(c.size, 'a'));
      while (conn.read()) {
      }
    });
    net::WsOptions options;
    options.max_message = c.limit;
    net::WsClient ws;
    ws.connect(ws_of(fake), 5, options);
    if (c.taken) {
      auto got = ws.read(10);
      ASSERT_TRUE(got);
      EXPECT_EQ(got->size(), c.size);
    } else {
      EXPECT_THROW(ws.read(10), std::runtime_error);
      EXPECT_FALSE(ws.is_open());
    }
  }
}

}  // namespace
}  // namespace brisquel::testing
