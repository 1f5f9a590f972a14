// The Pragmatic lobby feed against a scripted lobby socket on loopback
// (real sockets, ws and wss with the certificate checked): the Origin, the
// opening "available", one subscription, pings and pongs, renewal of a
// silent connection, and a currency restart. The clock stands still until
// the test steps it, so a minute of socket time passes in as many steps and
// a busy machine only makes a test slower.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "core/clock.h"
#include "core/jsonx.h"
#include "platform/process.h"
#include "providers/pp_feed.h"
#include "support/manual_clock.h"
#include "support/service/fake_service.h"
#include "support/build_paths.h"

namespace brisquel::testing {
namespace {

using json = nlohmann::json;
namespace jx = core::jsonx;

// How long a start may take, in clock seconds (the clock stands while the
// handshakes run, so only the failing starts ever use it up).
constexpr double START_WITHIN = 30;

template <class F>
bool eventually(F f, double secs = 15) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(secs);
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return f();
}

// A lobby socket that answers "available" with the table keys (twice when
// asked), then, after "subscribe", one snapshot per key in the subscribed
// currency; afterwards it answers pings with pongs, or stays silent, or
// keeps streaming changes. It keeps every message and each link's Origin.
// Its state belongs to the service's handler as much as to the test: a
// link still served while the test's objects go keeps it alive.
class LobbySocket {
 public:
  enum class After { pong, silent, stream };
  struct Link {
    std::string origin;
    double opened = 0;  // clock seconds
    std::vector<json> got;
  };

  explicit LobbySocket(FakeService& fake, int tables = 10) : st_(std::make_shared<State>()) {
    st_->tables = tables;
    fake.on_ws("/ws", [st = st_](FakeWsConn& c) { st->serve(c); });
  }
  void after(After a) { st_->after = a; }
  void double_keys(bool on) { st_->double_keys = on; }
  // After the snapshots, one change message of this many bytes (0: none).
  void oversize(std::size_t bytes) { st_->oversize = bytes; }

  std::vector<Link> links() const {
    std::lock_guard g(st_->m);
    return st_->links;
  }
  std::vector<json> sent(const std::string& type) const {
    std::vector<json> out;
    for (const auto& l : links())
      for (const auto& j : l.got)
        if (jx::text(j, "type") == type) out.push_back(j);
    return out;
  }
  // When the first link sent its tables.
  double last_table_at() const { return st_->last_table_at.load(); }
  // Pongs written so far (each is on the wire once counted).
  std::size_t pongs() const { return st_->pongs.load(); }

 private:
  struct State {
    int tables = 10;
    std::atomic<After> after{After::pong};
    std::atomic<bool> double_keys{false};
    std::atomic<std::size_t> oversize{0};
    std::atomic<double> last_table_at{0};
    std::atomic<std::size_t> pongs{0};
    mutable std::mutex m;
    std::vector<Link> links;

    json snapshot(int i, const std::string& cur) const {
      // each currency has tables of its own, so a stray old one stays visible
      const int min = cur == "EUR" ? 2 : 1, base = cur == "EUR" ? 500 : 400;
      return {{"tableId", std::to_string(base + i)},
              {"tableName", "Baccarat " + std::to_string(i)},
              {"tableType", "BACCARAT"},
              {"currency", cur},
              {"tableLimits", {{"minBet", min}, {"maxBet", 100}}},
              {"statistics", json::array({json::array({"BN", "---", "---", "---", "---", "---"})})}};
    }

    void serve(FakeWsConn& c) {
      std::size_t me;
      {
        std::lock_guard g(m);
        auto o = c.request().headers.find("origin");
        links.push_back({o == c.request().headers.end() ? "" : o->second, core::clock().now(), {}});
        me = links.size() - 1;
      }
      auto keep = [&](const std::string& raw) {
        json j = jx::parse(raw);
        std::lock_guard g(m);
        links[me].got.push_back(j);
        return j;
      };
      std::string cur;
      while (auto msg = c.read()) {
        json j = keep(*msg);
        const std::string type = jx::text(j, "type");
        if (type == "available") {
          json keys = json::array();
          for (int i = 0; i < tables; ++i) keys.push_back(400 + i);  // numbers: sent back as text
          c.write(json{{"tableKey", keys}}.dump());
          if (double_keys) c.write(json{{"tableKey", keys}}.dump());
        } else if (type == "subscribe") {
          cur = jx::text(j, "currency");
          // the first link's tables; noted before they go, since the test
          // may move the clock once they are in
          if (me == 0) last_table_at = core::clock().now();
          for (int i = 0; i < tables; ++i) c.write(snapshot(i, cur).dump());
          if (const std::size_t n = oversize) {
            json big = snapshot(0, cur);
            big["tableName"] = "";
            big["tableName"] = std::string(n - big.dump().size(), 'x');
            c.write(big.dump());
          }
          if (after == After::stream) {
            // changes for as long as the client listens
            for (int n = 0; c.write(snapshot(n % tables, cur).dump()); ++n)
              std::this_thread::sleep_for(std::chrono::microseconds(200));
            return;
          }
        } else if (type == "ping" && after == After::pong) {
          c.write(json{{"pongTime", jx::num(j, "pingTime", 0)}}.dump());
          ++pongs;
        }
      }
    }
  };
  std::shared_ptr<State> st_;
};

class PpSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    core::set_clock(clock_);
    pp_feed::set_currency("");
    pp_feed::set_ca_file("");
  }
  void TearDown() override {
    pp_feed::feed_stop();
    core::set_clock(nullptr);
  }
  static std::string ws_of(const FakeService& f) {
    std::string u = f.url();
    return (u.rfind("https", 0) == 0 ? "wss" + u.substr(5) : "ws" + u.substr(4)) + "/ws";
  }
  // feed_start waits on the clock, so it runs beside the test: once the
  // tables are in (real time, however slow the handshakes) and the start
  // sleeps, a quarter second passes and it answers.
  bool start() {
    return start_once([] { return pp_feed::feed_tables().size() >= 10; }, START_WITHIN, 0.25);
  }
  // A start that cannot succeed: its limit passes once the feed said why.
  bool start_failing(double within) {
    return start_once([] { return !pp_feed::last_error().empty(); }, within, within);
  }
  // Once `in` holds and the start sleeps, `then` seconds pass (the whole
  // `within` when `in` never held).
  template <class F>
  bool start_once(F in, double within, double then) {
    std::atomic<std::thread::id> starter{};
    auto started = std::async(std::launch::async, [&] {
      starter = std::this_thread::get_id();
      return pp_feed::feed_start(within);
    });
    auto answered = [&] { return started.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    // asleep, the start has put the last start's tables and error away
    eventually([&] { return answered() || clock_->asleep(starter.load()); }, 30);
    const bool held = eventually(in, 30);
    if (!answered()) clock_->advance(held ? then : within);
    return started.get();
  }
  // A second passes and the feed's read loop goes a whole turn at the new
  // time (or sleeps), so no ping or stale check skips a second. `feed_`:
  // the loop's thread, found by its reads once the feed started.
  bool second_seen() {
    if (feed_ == std::thread::id()) feed_ = clock_->next_busy_reader();
    return feed_ != std::thread::id() && clock_->step_seen_by(feed_, 1);
  }
  // Seconds pass until the feed's loop sleeps before its next connection;
  // the deadline of that sleep, or nothing after `max_seconds`.
  std::optional<double> seconds_until_the_feed_sleeps(int max_seconds) {
    for (int i = 0; i < max_seconds; ++i) {
      if (!second_seen()) return std::nullopt;
      if (clock_->last_deadline() > clock_->now()) return clock_->last_deadline();
    }
    return std::nullopt;
  }
  // The clock moves to `deadline` a second at a time and stands there: a
  // link opened then carries that time.
  bool wake_at(double deadline) {
    while (clock_->now() < deadline - 1)
      if (!clock_->step(1)) return false;
    clock_->advance(deadline - clock_->now());
    return true;
  }
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::thread::id feed_;
};

TEST_F(PpSocket, OpensAnnouncesAndSubscribesOnce) {
  FakeService fake;
  LobbySocket lobby(fake);
  lobby.double_keys(true);
  pp_feed::configure(ws_of(fake), "casino-7", "https://client.pp.test");
  pp_feed::set_currency("eur");
  ASSERT_TRUE(start());
  EXPECT_TRUE(pp_feed::feed_alive());
  EXPECT_EQ(pp_feed::feed_currency(), std::optional<std::string>("EUR"));
  EXPECT_EQ(pp_feed::feed_tables().size(), 10u);
  ASSERT_TRUE(eventually([&] { return !lobby.links().empty() && lobby.links()[0].got.size() >= 2; }));

  auto link = lobby.links().at(0);
  EXPECT_EQ(link.origin, "https://client.pp.test");
  EXPECT_EQ(link.got[0], (json{{"type", "available"}, {"casinoId", "casino-7"}}));
  auto subs = lobby.sent("subscribe");
  ASSERT_EQ(subs.size(), 1u);  // the second tableKey is not answered
  EXPECT_EQ(subs[0]["isDeltaEnabled"], true);
  EXPECT_EQ(subs[0]["casinoId"], "casino-7");
  EXPECT_EQ(subs[0]["currency"], "EUR");
  EXPECT_EQ(subs[0]["key"].size(), 10u);
  EXPECT_EQ(subs[0]["key"][0], "400");
}

TEST_F(PpSocket, PingsAndPongsKeepItAlive) {
  FakeService fake;
  LobbySocket lobby(fake);
  pp_feed::configure(ws_of(fake), "c", "https://o.test");
  ASSERT_TRUE(start());
  const double t0 = clock_->now();
  // A minute of nothing but pongs. A ping that is due is waited for, and
  // every ping is answered, before the clock moves on: only the feed's own
  // cadence decides whether the link goes stale.
  // A ping may still be on its way when a second is seen: what the lobby
  // has is looked at by the pings' own times, never by their count.
  auto latest_ping = [&] {
    const auto pings = lobby.sent("ping");
    return pings.empty() ? t0 : pings.back()["pingTime"].get<double>() / 1000 - 1'700'000'000.0;
  };
  double last_ping = t0;
  while (clock_->now() - t0 < 65) {
    if (clock_->now() - last_ping > 13) {
      ASSERT_TRUE(eventually([&] { return latest_ping() > last_ping; }))
          << "no ping by " << clock_->now() - t0 << ", links " << lobby.links().size() << ", error "
          << pp_feed::last_error();
    }
    ASSERT_TRUE(eventually([&] { return lobby.pongs() == lobby.sent("ping").size(); }));
    last_ping = latest_ping();
    ASSERT_TRUE(second_seen());
  }
  EXPECT_TRUE(pp_feed::feed_alive());
  EXPECT_EQ(lobby.links().size(), 1u);
  const auto pings = lobby.sent("ping");
  EXPECT_GE(pings.size(), 5u);
  EXPECT_LE(pings.size(), 6u);
  double prev = t0 - 1;
  for (const auto& p : pings) {
    ASSERT_TRUE(p["pingTime"].is_number_integer());
    // the clock time the ping was made at; every ten seconds, seen a second late at most
    const double at = p["pingTime"].get<double>() / 1000 - 1'700'000'000.0;
    EXPECT_GE(at - prev, 10);
    EXPECT_LE(at - prev, 13);
    prev = at;
  }
}

TEST_F(PpSocket, SilenceRenewsTheConnection) {
  FakeService fake;
  LobbySocket lobby(fake);
  lobby.after(LobbySocket::After::silent);
  pp_feed::configure(ws_of(fake), "c", "https://o.test");
  ASSERT_TRUE(start());
  // 45 s of silence end the link; the feed then waits 3 s to connect again
  const auto reconnect_at = seconds_until_the_feed_sleeps(60);
  ASSERT_TRUE(reconnect_at);
  EXPECT_EQ(lobby.links().size(), 1u);
  ASSERT_TRUE(wake_at(*reconnect_at));
  ASSERT_TRUE(eventually([&] { return lobby.links().size() >= 2; }, 30));
  const double quiet = lobby.links()[1].opened - lobby.last_table_at();
  EXPECT_GT(quiet, 45 + 3);
  EXPECT_LE(quiet, 45 + 3 + 3);
  // the tables stayed while the connection was renewed
  EXPECT_EQ(pp_feed::feed_tables().size(), 10u);
}

TEST_F(PpSocket, CurrencyRestartLeavesNoOldTable) {
  FakeService fake;
  LobbySocket lobby(fake);
  lobby.after(LobbySocket::After::stream);
  pp_feed::configure(ws_of(fake), "c", "https://o.test");
  for (int round = 0; round < 5; ++round) {
    pp_feed::set_currency("USD");
    ASSERT_TRUE(start());
    pp_feed::feed_stop();
    pp_feed::set_currency("EUR");
    ASSERT_TRUE(start());
    // the old loop may still be streaming when the new one subscribed
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    for (const auto& r : pp_feed::feed_tables()) ASSERT_EQ(r->min_bet, 2) << "round " << round << " table " << r->id;
    ASSERT_EQ(pp_feed::feed_tables().size(), 10u) << "round " << round;
    pp_feed::feed_stop();
  }
}

// A lobby message past the size limit fails the connection like any other
// failure: the tables stay, the error says why, and the feed connects again
// after its wait.
using EdgesPpSocket = PpSocket;
TEST_F(EdgesPpSocket, AMessageOverTheLimitRenewsTheConnection) {
  FakeService fake;
  LobbySocket lobby(fake);
  lobby.oversize(pp_feed::MAX_MESSAGE + 1);
  pp_feed::configure(ws_of(fake), "c", "https://o.test");
  ASSERT_TRUE(start());
  // The failed link's wait before the next. Reading 4 MB and closing the
  // link take half a minute and more on a loaded machine; a hang never sleeps.
  ASSERT_TRUE(clock_->wait_asleep(1, 300));
  EXPECT_FALSE(pp_feed::last_error().empty());  // the limit's text, or the goodbye's on a slow peer
  const double reconnect_at = clock_->last_deadline();
  ASSERT_TRUE(wake_at(reconnect_at - 0.5));
  EXPECT_EQ(lobby.links().size(), 1u);
  ASSERT_TRUE(wake_at(reconnect_at));
  ASSERT_TRUE(eventually([&] { return lobby.links().size() >= 2; }, 30));
  EXPECT_GE(lobby.links()[1].opened - lobby.last_table_at(), 3);
  EXPECT_EQ(pp_feed::feed_tables().size(), 10u);
  for (const auto& r : pp_feed::feed_tables()) EXPECT_LT(r->name.size(), 100u);
}

TEST_F(PpSocket, SecureSocketChecksTheCertificate) {
  FakeService fake(FakeService::Options{true});
  LobbySocket lobby(fake);
  pp_feed::configure(ws_of(fake), "c", "https://o.test");
  // an authority we do not trust: no connection
  EXPECT_FALSE(start_failing(2));
  EXPECT_TRUE(lobby.links().empty());
  EXPECT_NE(pp_feed::last_error().find("TLS"), std::string::npos) << pp_feed::last_error();
  pp_feed::feed_stop();

  pp_feed::set_ca_file(fake.ca_file().string());
  ASSERT_TRUE(start());
  EXPECT_EQ(pp_feed::feed_tables().size(), 10u);
  EXPECT_EQ(lobby.links().at(0).origin, "https://o.test");
}

TEST_F(PpSocket, RefusedConnectionIsRetriedAndStartAnswersFalse) {
  pp_feed::configure("ws://" + FakeService::unreachable_url().substr(7) + "/ws", "c", "https://o.test");
  EXPECT_FALSE(start_failing(5));
  EXPECT_FALSE(pp_feed::feed_alive());
  EXPECT_FALSE(pp_feed::last_error().empty());
}

// A program that ends with the feed still streaming ends at once: the
// feed's loop stops with its worker instead of holding the exit.
TEST_F(PpSocket, TheProcessEndsWhileTheFeedStillRuns) {
  FakeService fake;
  LobbySocket lobby(fake);
  lobby.after(LobbySocket::After::stream);
  const std::string url = ws_of(fake);
  auto rc = platform::run_hidden(brisquel::build_paths::pp_exit_probe_exe, {url}, {}, 30000);
  ASSERT_TRUE(rc.has_value()) << "the program did not end";
  EXPECT_EQ(*rc, 0);
  EXPECT_FALSE(lobby.sent("subscribe").empty());
}

}  // namespace
}  // namespace brisquel::testing
