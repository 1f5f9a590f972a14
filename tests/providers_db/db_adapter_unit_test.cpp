// The DB adapter without a browser: its seams are fakes, time is a fake
// clock. Card time, mirror order and hosts, mirror report throttles, table
// rules, naming, the room state, the bet gate and the Banker payout.

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <thread>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/config.h"
#include "core/site_adapter.h"
#include "core/sites.h"
#include "support/temp_dir.h"
#include "providers/db_adapter.h"
#include "support/db_road.h"

namespace brisquel {
namespace {

using db_adapter::DbAdapter;
using db_adapter::json;

// A table snapshot at table 812 with the given bet points (own amounts) and chips.
json table_snap(const json& spots, std::vector<int> chips = {10, 20, 50, 100}, int tid = 812) {
  json cs = json::array();
  // Each chip becomes an object holding its value under v, so {50, 10, 0} gives three entries. The
  // zero is passed on as it is, which lets the room state test show that the adapter drops it.
  for (int c : chips) cs.push_back({{"v", c}});
  return {{"route", {{"type", 2001}, {"tid", tid}}}, {"tid", tid},   {"tab", {{"st", 2}, {"left", 9000}}},
          {"spots", spots},                             {"chips", cs}, {"bal", 1000}};
}

// Builds the spots object with the ids as string keys and an own amount of 0 on each. A test that
// needs money on the table overwrites "mine" afterwards.
json points(std::initializer_list<int> ids) {
  json s = json::object();
  for (int id : ids) s[std::to_string(id)] = {{"mine", 0}};
  return s;
}

// The state behind the fake table control. The Rig and each Conn share one instance, so a test can
// swap the snapshot or result between calls and read the placements after the connection is gone.
struct FakeRoom {
  json snap;
  json road = {{"paper", ""}, {"layout", "main"}, {"glyph", nullptr}};
  // The default is a success with 0 placed, which Conn::place turns into the full amount asked
  // for.
  db_room::Placement result{true, 0, "완료", {"done"}};
  std::vector<std::pair<int, std::int64_t>> placed;  // (point, amount)
};

class Conn final : public db_adapter::RoomConn {
 public:
  explicit Conn(std::shared_ptr<FakeRoom> r) : r_(std::move(r)) {}
  json snap() override { return r_->snap; }
  json road(std::int64_t) override { return r_->road; }
  db_room::Placement place(int point, const std::string&, std::int64_t amount) override {
    // The call is recorded before the result is looked at, so a placement that fails still leaves
    // an entry. The gate test relies on this to tell a bet the control turned down from one the
    // adapter never sent.
    r_->placed.emplace_back(point, amount);
    auto res = r_->result;
    // Only a success with no amount is filled in: {true, 0} for 50 reports 50, while {false, 30}
    // stays a partial 30 and {false, 0} stays 0.
    if (res.placed == 0 && res.ok) res.placed = static_cast<double>(amount);
    return res;
  }

 private:
  std::shared_ptr<FakeRoom> r_;
};

// A lobby row as the feed would hand it over. The number stands both in the name, behind a prefix,
// and alone in extra["no"]; an empty number makes a table without one.
LobbyRow row(std::int64_t id, const std::string& no, const std::string& profile = "standard",
             json rules = json::array(), json payout = json::object()) {
  LobbyRow r;
  r.name = "百家乐 " + no;
  r.extra = json{{"provider", "db"}, {"id", id},       {"no", no},         {"rule_profile", profile},
             {"rules", rules},   {"payout", payout}, {"phase", "betting"}, {"partial", false}};
  return r;
}

// Fakes for every seam: no browser, nothing on the page.
struct Rig {
  std::shared_ptr<core::FakeClock> clock = std::make_shared<core::FakeClock>();
  std::shared_ptr<FakeRoom> room = std::make_shared<FakeRoom>();
  std::vector<LobbyRow> rows;
  testing::ScopedBase base;  // the chips log of the missing-name line lands here
  std::vector<chrome::DevToolsTarget> pages;
  std::optional<db_feed::DbFrameTarget> frame;
  std::function<std::optional<db_feed::DbFrameTarget>()> frame_fn;  // set: answers instead
  bool feed_alive = false;
  int feed_starts = 0;
  json room_state;  // what the table control's state() answers
  std::function<json()> room_state_fn;  // set: answers instead
  // One entry per enter_table call: the table id and the type id, which is empty when the adapter
  // did not know it.
  std::vector<std::pair<std::int64_t, std::optional<int>>> entered;
  // Guards log, because the adapter also works on its own threads, the ones the tests wait for
  // with join_workers().
  std::mutex log_m;
  std::vector<std::string> log;
  std::unique_ptr<DbAdapter> a;

  // The fake clock goes in before the adapter is built, so the adapter never sees real time. The
  // seams capture this, so a Rig must stay where it is and must outlive the adapter made from it.
  Rig() {
    core::set_clock(clock);
    db_adapter::Seams s;
    s.pages = [this] { return pages; };
    s.all_targets = [this] { return pages; };
    s.json_ok = [] { return true; };
    s.find_frame = [this] { return frame_fn ? frame_fn() : frame; };
    s.feed_alive = [this] { return feed_alive; };
    // Counts the request and reports that the feed did not start, so a test can tell whether the
    // adapter asked for a feed at all.
    s.feed_start = [this](double) {
      ++feed_starts;
      return false;
    };
    s.feed_stop = [] { return true; };
    s.feed_rows = [this](bool) { return rows; };
    s.probe = [](const chrome::DevToolsTarget&) { return std::optional<db_adapter::PlatformSignals>(); };
    s.texts = [](const chrome::DevToolsTarget&) { return std::optional<db_adapter::EntryTexts>(); };
    s.find_text = [](const chrome::DevToolsTarget&, const db_adapter::FindArgs&) {
      return std::optional<db_adapter::TextHit>();
    };
    s.press = [](const chrome::DevToolsTarget&, int, int) { return false; };
    s.navigate = [](const chrome::DevToolsTarget&, const std::string&) { return false; };
    s.translated = [](const chrome::DevToolsTarget&) { return json(); };
    s.reload_untranslated = [](const chrome::DevToolsTarget&) { return false; };
    s.board_off = [](const chrome::DevToolsTarget&) {};
    s.is_running = [] { return true; };
    s.profile_chrome_alive = [] { return true; };
    s.chrome_launch = [](const std::string&) { return true; };
    s.open_url = [](const std::string&) { return std::optional<std::string>("T9"); };
    // This fake answers with a drawn board whatever it is given, so a reply that says not drawn
    // must come from the adapter itself.
    s.board_show = [](const std::vector<LobbyRow>&, const std::optional<std::string>&,
                      const std::optional<std::vector<std::string>>&, const std::optional<json>&, const std::string&,
                      const chrome::DevToolsTarget&, const std::optional<std::string>&) {
      return std::optional<BoardReply>(BoardReply{true, "all", ""});
    };
    s.board_hide = [](const chrome::DevToolsTarget&) { return true; };
    s.board_open = [](const chrome::DevToolsTarget&) { return true; };
    s.board_set_filter = [](const std::string&, const chrome::DevToolsTarget&) { return true; };
    // Each call makes a new connection over the same FakeRoom, so what one connection placed is
    // still there after the next one opens.
    s.open_room = [this]() -> std::unique_ptr<db_adapter::RoomConn> { return std::make_unique<Conn>(room); };
    s.room_state = [this] { return room_state_fn ? room_state_fn() : room_state; };
    // Succeeds for whatever table it is asked for. A false from open_table therefore means the
    // adapter gave up before it got here.
    s.enter_table = [this](const json& tid, double, std::optional<int> type) {
      entered.emplace_back(tid.get<std::int64_t>(), type);
      return true;
    };
    s.leave = [](double) { return true; };
    s.cancel_last = [] { return true; };
    s.log = [this](std::string_view t) {
      std::lock_guard g(log_m);
      log.emplace_back(t);
    };
    a = std::make_unique<DbAdapter>(std::move(s));
  }
  ~Rig() {
    // The adapter must go first, while the fake clock is still installed and the members its seams
    // point to are alive. Left to the member destructors, it would be destroyed only after the
    // clock had been taken away.
    a.reset();
    core::set_clock(nullptr);
  }
  // Counts the lines that contain the text, not its occurrences: a line that has it twice counts
  // once.
  int log_count(std::string_view part) {
    std::lock_guard g(log_m);
    int n = 0;
    for (const auto& l : log) n += l.find(part) != std::string::npos;
    return n;
  }
};

// The expected values share the timeout among at most two cards and never go below 30 s. So 90 s
// over 5 cards is 90 / 2 = 45, 40 s over 2 cards is 20 raised to 30, and no cards at all counts as
// one.
TEST(DbEntryRules, SecondsPerCard) {
  struct Case {
    double timeout;
    std::size_t cards;
    double per;
  } cases[] = {{90, 2, 45}, {90, 1, 90}, {90, 0, 90}, {60, 2, 30}, {40, 2, 30}, {90, 5, 45}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.timeout << "/" << c.cards);
    EXPECT_DOUBLE_EQ(db_adapter::per(c.timeout, c.cards), c.per);
  }
}

// The order starts after the current mirror and wraps round: with b current it is c, a, b.
// Trailing slashes are dropped first, which makes the second b a duplicate, and the empty entry
// disappears. A current address that is not in the list is still tried last; an empty one adds
// nothing.
TEST(DbEntryRules, MirrorsAreTriedAfterTheCurrentOneWhichComesLast) {
  const std::vector<std::string> list = {"https://a.example/", "https://b.example", "https://c.example",
                                         "https://b.example/", ""};
  struct Case {
    const char* current;
    std::vector<std::string> order;
  } cases[] = {
      {"https://b.example", {"https://c.example", "https://a.example", "https://b.example"}},
      {"https://c.example", {"https://a.example", "https://b.example", "https://c.example"}},
      {"https://d.example", {"https://a.example", "https://b.example", "https://c.example", "https://d.example"}},
      {"", {"https://a.example", "https://b.example", "https://c.example"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.current);
    EXPECT_EQ(db_adapter::mirror_order(list, c.current), c.order);
  }
}

// Bad pages here are the browser's error and blank pages, the configured casino address, a host
// below the evo host, and the game hall's own path even when it sits on a platform host. An
// ordinary platform page or a local address is not bad.
TEST(DbEntryRules, BadPagesAreNeverThePlatformTab) {
  // These hosts are process-wide settings, so they are saved here and put back at the end. The
  // loop uses EXPECT and not ASSERT, so a failing case does not skip that.
  const std::string old_stake = config::stake_url(), old_evo = config::evo_host();
  config::set_casino_hosts("https://stake.example", "evo.example");
  struct Case {
    const char* address;
    bool bad;
  } cases[] = {
      {"chrome-error://chromewebdata/", true},
      {"about:blank", true},
      {"https://stake.example/casino", true},
      {"https://games.evo.example/frontend", true},
      {"https://ayx.example/egret_x/hall?t=1", true},
      {"https://ayx.example/game/realbet", false},
      {"http://127.0.0.1:8123/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(db_adapter::is_bad_page(c.address), c.bad);
  }
  config::set_casino_hosts(old_stake, old_evo);
}

// The set differs by purpose. For an entry (false) the user's own address counts as known; for
// reports (true) it is left out, so it is not taken for one already reported. The server's
// addresses are in both, and a port stays part of the host.
TEST(DbEntryRules, KnownHostsKeepTheUsersOwnAddressReportable) {
  Rig rig;
  rig.a->configure("ayx", "db_baccarat");
  sites::apply_server_urls({{"ayx", {{"urls", {"https://m1.example", "https://m2.example:8443"}}}}});
  sites::set_custom("ayx", "https://mine.example");
  auto entry = rig.a->known_hosts(false);
  auto report = rig.a->known_hosts(true);
  EXPECT_TRUE(entry.count("mine.example"));
  EXPECT_FALSE(report.count("mine.example"));
  for (const auto* h : {"m1.example", "m2.example:8443"}) {
    EXPECT_TRUE(entry.count(h)) << h;
    EXPECT_TRUE(report.count(h)) << h;
  }
  EXPECT_EQ(rig.a->own_address(), "https://mine.example");
  // The custom address and the server list are global to the process and would leak into later
  // tests.
  sites::set_custom("ayx", std::nullopt);
  sites::apply_server_urls({{"ayx", {{"urls", json::array()}}}});
}

TEST(DbEntryRules, AMalformedAddressIsSkippedWithOneLine) {
  Rig rig;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(rig.a->norm("https://user:pw@bad.example/?token=abc"));
  EXPECT_FALSE(rig.a->norm("ftp://bad.example"));
  // Four calls give two lines: the same bad address three times logs once, and the ftp one logs
  // once more.
  EXPECT_EQ(rig.log_count("주소 형식이 맞지 않아 건너뜀"), 2);
  EXPECT_EQ(rig.log_count("건너뜀: https://bad.example/"), 1);
  // Neither an address's parameters nor its user name and password are written.
  for (const char* secret : {"token", "user", "pw@"}) EXPECT_EQ(rig.log_count(secret), 0) << secret;
  // A good address is cut down to scheme, host and port; the path /x is gone.
  EXPECT_EQ(rig.a->norm("https://ok.example:8443/x"), "https://ok.example:8443");
}

TEST(DbMirrorReport, ThrottledOnTheClockAndOnceAccepted) {
  Rig rig;
  rig.a->configure("ayx", "db_baccarat");
  // The page id equals the frame's parent_id below. That link is how the check gets from the game
  // frame to the platform page whose address is reported.
  rig.pages = {chrome::DevToolsTarget{"P1", "page", "https://new-mirror.example/game/realbet", "ws://x", ""}};
  db_feed::DbFrameTarget frame;
  frame.id = "F1";
  frame.type = "iframe";
  frame.parent_id = "P1";
  frame._path = "/egret_x/hall?token=secret";
  frame._ver = "1.2.3";
  frame._n = 40;
  // The first offer is refused and the second accepted, so one run covers both the wait after a
  // refusal and the stop after success.
  std::vector<json> replies = {{{"ok", false}, {"reason", "refused"}}, {{"ok", true}, {"status", "new"}}};
  std::vector<std::pair<std::string, json>> calls;
  std::mutex m;
  site_adapter::set_reporter([&](const std::string& site, const std::string& url, bool verified, const json& fp) {
    // The reporter runs on a worker thread while the test reads calls from its own.
    std::lock_guard g(m);
    EXPECT_EQ(site, "ayx");
    EXPECT_TRUE(verified);
    calls.emplace_back(url, fp);
    // calls already holds the present call, hence the minus 1. Calls beyond the list would get the
    // last reply again.
    return replies[std::min(calls.size(), replies.size()) - 1];
  });
  // Moves the clock, runs one check, waits for its worker and returns the total number of reports
  // so far. Without the join the count could be read before the report arrives. The advances add
  // up from one check to the next.
  auto check = [&](bool force, double advance) {
    rig.clock->advance(core::Seconds(advance));
    rig.a->_check_mirror(frame, force);
    rig.a->join_workers();
    std::lock_guard g(m);
    return calls.size();
  };
  EXPECT_EQ(check(false, 0), 1u);    // refused
  // Forcing does not get round the wait: 10 s after a refusal is still too soon.
  EXPECT_EQ(check(true, 10), 1u);    // tried 10 s ago
  EXPECT_EQ(check(false, 31), 1u);   // 41 s after the refusal
  EXPECT_EQ(check(false, 80), 2u);   // 121 s: offered again, accepted
  EXPECT_EQ(check(true, 500), 2u);   // accepted once: never again
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].first, "https://new-mirror.example");
  // The fingerprint is built from the frame: the path without its query, so the token is not sent,
  // the version, and _n as the number of tables.
  EXPECT_EQ(calls[0].second,
            json({{"egret", true}, {"decoder", true}, {"path", "/egret_x/hall"}, {"ver", "1.2.3"}, {"tables", 40},
                  {"platform", true}, {"parent", true}}));
  EXPECT_EQ(rig.log_count("새 주소 보고 new-mirror.example: refused"), 1);
  EXPECT_EQ(rig.log_count("새 주소 보고 new-mirror.example: new"), 1);
  // The reporter holds references to this test's locals, so it must be removed before they go out
  // of scope.
  site_adapter::set_reporter(nullptr);
}

TEST(DbMirrorReport, NoReporterOrAFailingOneOnlyLogs) {
  Rig rig;
  rig.pages = {chrome::DevToolsTarget{"P1", "page", "https://other.example/", "ws://x", ""}};
  db_feed::DbFrameTarget frame;
  frame.parent_id = "P1";
  site_adapter::set_reporter(nullptr);
  rig.a->_check_mirror(frame, true);
  // Read without join_workers(): with no reporter set, the line is expected to be there as soon as
  // the check returns.
  EXPECT_EQ(rig.log_count("새 주소 보고 못 함(보고 통로 없음): other.example"), 1);
  // Long enough for the same host to be offered again; the throttle test sees a new offer 121 s
  // after a failed one.
  rig.clock->advance(core::Seconds(200));
  site_adapter::set_reporter([](const std::string&, const std::string&, bool, const json&) -> json {
    // The exception must be caught on the worker, since one that leaves a thread ends the process.
    // It is expected to come out as a single "exc:" line instead.
    throw std::runtime_error("down");
  });
  rig.a->_check_mirror(frame, true);
  rig.a->join_workers();
  EXPECT_EQ(rig.log_count("새 주소 보고 other.example: exc:"), 1);
  site_adapter::set_reporter(nullptr);
}

// A lightning table, by profile or by its rules, needs lightning chosen. A standard table passes
// when standard is chosen, or when no_commission is chosen and the table offers it. Another
// profile without lightning in its rules does not pass, and with nothing chosen no table here
// does.
TEST(DbRules, Eligibility) {
  struct Case {
    const char* what;
    LobbyRow r;
    std::vector<std::string> rules;
    bool ok;
  } cases[] = {
      {"standard, chosen", row(1, "B01"), {"standard"}, true},
      {"standard, only lightning", row(1, "B01"), {"lightning"}, false},
      {"standard offering no-commission", row(1, "B01", "standard", {"no_commission"}), {"no_commission"}, true},
      {"standard without it", row(1, "B01", "standard", {"commission"}), {"no_commission"}, false},
      {"lightning profile", row(1, "B01", "lightning"), {"lightning"}, true},
      {"lightning in its rules", row(1, "B01", "other", {"lightning"}), {"lightning"}, true},
      {"lightning, only standard", row(1, "B01", "lightning"), {"standard"}, false},
      {"other", row(1, "B01", "other"), {"standard", "no_commission", "lightning"}, false},
      {"none chosen", row(1, "B01"), {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(db_adapter::eligible(c.r, c.rules), c.ok);
  }
}

// A plain string or null leaves standard in force, while an empty list is taken at its word and
// leaves no rules. Unknown names such as turbo and repeats are dropped. The cases share one
// adapter, so each starts from the rules the case before it left.
TEST(DbRules, SetRulesTakesListsAndSetsOnly) {
  Rig rig;
  struct Case {
    json given;
    std::vector<std::string> rules;
  } cases[] = {
      {"lightning", {"standard"}},
      {nullptr, {"standard"}},
      {json::array(), {}},
      {{"lightning", "no_commission", "turbo", "lightning"}, {"lightning", "no_commission"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given.dump());
    rig.a->set_rules(c.given);
    EXPECT_EQ(rig.a->rules(), c.rules);
  }
}

// The largest sum of chips, each usable more than once, that does not exceed the stake. 35.9 with
// 5 and 10 gives 35; 30 with 20 and 50 gives 20, because a second 20 would go over. No chips, or a
// smallest chip above the stake, gives 0.
TEST(DbBet, ComposableAmount) {
  struct Case {
    double stake;
    std::vector<double> chips;
    double placed;
  } cases[] = {
      {57, {10, 20, 50, 100}, 50}, {5, {10}, 0}, {35.9, {5, 10}, 35}, {120, {}, 0}, {30, {20, 50}, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stake);
    EXPECT_DOUBLE_EQ(db_adapter::_composable(c.stake, c.chips), c.placed);
  }
}

// An open table counts as closed when less than 2.5 s are left; exactly 2.5 is still open, and an
// unknown time does not close it. The hall has no betting phase, so it reads as unknown. The plain
// status is used when extra carries no state word.
TEST(DbRoomState, PhaseFromTheStateWordAndTimeLeft) {
  Rig rig;
  struct Case {
    const char* what;
    json extra;
    std::optional<std::string> status;
    const char* phase;
  } cases[] = {
      {"2.4 s left", {{"db_phase", "open"}, {"left", 2.4}}, std::nullopt, "closed"},
      {"2.5 s left", {{"db_phase", "open"}, {"left", 2.5}}, std::nullopt, "open"},
      {"time unknown", {{"db_phase", "open"}, {"left", nullptr}}, std::nullopt, "open"},
      {"hall", {{"db_phase", "hall"}}, std::nullopt, "unknown"},
      {"shuffle", {{"db_phase", "wait"}}, std::nullopt, "wait"},
      {"status only", json::object(), "open", "open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RoomState st;
    st.extra = c.extra;
    EXPECT_EQ(rig.a->room_side().phase(c.status, &st), c.phase);
  }
  // With neither a status nor a room state the phase is unknown, not closed.
  EXPECT_EQ(rig.a->room_side().phase(), "unknown");
}

// Names come from the table number, not the full title. When two tables share a number both get
// their id appended, so neither keeps the bare B04, and a table without a number is named by id
// alone. The adapter keeps lookups both ways, name to id and id to name.
TEST(DbNames, ShareANumberOrMissOneAndTheIdJoins) {
  Rig rig;
  rig.rows = {row(801, "B04"), row(802, "B04"), row(803, "B05"), row(812, "")};
  auto rows = rig.a->chrome_side().feed_tables(true);
  std::vector<std::string> names;
  for (const auto& r : rows) names.push_back(r.name);
  EXPECT_EQ(names, (std::vector<std::string>{"B04#801", "B04#802", "B05", "T#812"}));
  EXPECT_EQ(rows[2].extra["name_raw"], "百家乐 B05");
  auto s = rig.a->snapshot();
  EXPECT_EQ(s.ids.at("B05"), 803);
  EXPECT_EQ(s.names.at(812), "T#812");
}

// The feed keeps each table's row fields between reads and the adapter
// reads a table's rules only from a row it has not seen: a change to one
// table must still show in the next rows, names and rules, while the
// tables the poll left out keep theirs.
TEST(DbNames, AFeedChangeShowsInTheNextRowsNamesAndRules) {
  // Two bet groups for one table: 3001 with the given rate and 3002 at 1, both with the same
  // minimum. The limits and payout case changes the rate and the minimum through this.
  auto bets = [](double banker_rate, double min) {
    auto one = [](int g, int id, json rate, double lo) {
      return json{{"g", g}, {"ids", {id}}, {"rate", rate}, {"min", lo}, {"max", 5000}, {"light", nullptr}};
    };
    return json::array({one(1, 3001, banker_rate, min), one(2, 3002, 1, min)});
  };
  // One table as a poll delivers it. The road is given as letters and encoded here, so the tests
  // can compare a row's seq with the same letters.
  auto feed_table = [&](int id, const std::string& no, const std::string& road) {
    return json{{"id", id},   {"st", 2},         {"boot", 1},        {"rp", testing::encode_road(road)},
                {"rk", "main"}, {"gb", nullptr},  {"open", true},     {"left", 9000},
                {"tot", 15000}, {"onl", 7},       {"cfg", {{"no", no}, {"name", "百家乐 " + no}, {"type", 2001},
                                                           {"bpl", bets(0.95, 10)}, {"modes", {"1"}}}}};
  };
  // Polls key their tables by the id as a string. A poll may hold only some of the tables, which
  // is what the second poll in each case does.
  auto poll_of = [](std::vector<json> tables) {
    json p = {{"tables", json::object()}, {"ev", json::array()}};
    for (auto& t : tables) p["tables"][std::to_string(t["id"].get<int>())] = t;
    return p;
  };
  // Joins the names in row order, so one comparison checks both the names and the sorting: a new
  // B01 must come out ahead of B04 although its id is the highest.
  auto names_of = [](const std::vector<LobbyRow>& rows) {
    std::string out;
    for (const auto& r : rows) out += (out.empty() ? "" : ",") + r.name;
    return out;
  };
  struct Case {
    const char* what;
    std::function<json()> change;  // the tables of the next poll
    std::string names;             // the rows' names after it
    std::function<void(const std::vector<LobbyRow>&, const db_adapter::DbState&)> check;
  } cases[] = {
      {"a result", [&] { return feed_table(801, "B04", "PBP"); }, "B04,B05",
       [](const auto& rows, const auto&) {
         EXPECT_EQ(rows[0].seq, "PBP");
         EXPECT_EQ(rows[0].extra["hand"], 3);
         EXPECT_EQ(rows[1].seq, "B");
       }},
      {"a new number", [&] { return feed_table(802, "B06", "B"); }, "B04,B06",
       [](const auto& rows, const auto& st) {
         EXPECT_EQ(rows[1].extra["name_raw"], "百家乐 B06");
         EXPECT_EQ(st.ids.at("B06"), 802);
         EXPECT_EQ(st.names.at(802), "B06");
       }},
      {"a number shared", [&] { return feed_table(802, "B04", "B"); }, "B04#801,B04#802",
       [](const auto&, const auto& st) { EXPECT_EQ(st.ids.at("B04#802"), 802); }},
      {"new limits and payout",
       [&] {
         json t = feed_table(801, "B04", "PB");
         // Only table 801 gets the new rate and minimum; 802 must keep its 0.95 and 10.
         t["cfg"]["bpl"] = bets(0.9, 20);
         return t;
       },
       "B04,B05",
       [](const auto& rows, const auto& st) {
         EXPECT_EQ(rows[0].min_bet, 20);
         EXPECT_EQ(rows[1].min_bet, 10);
         EXPECT_EQ(st.cfg_by_id.at(801)["payout"]["B"], 0.9);
         EXPECT_EQ(st.cfg_by_id.at(802)["payout"]["B"], 0.95);
       }},
      {"closed",
       [&] {
         json t = feed_table(802, "B05", "B");
         t["open"] = false;
         return t;
       },
       "B04,B05", [](const auto& rows, const auto&) { EXPECT_EQ(rows[1].extra["phase"], "closed"); }},
      {"a new table", [&] { return feed_table(803, "B01", ""); }, "B01,B04,B05",
       [](const auto&, const auto& st) { EXPECT_EQ(st.names.at(803), "B01"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    db_feed::Feed f;
    // Each case starts from a fresh feed holding both tables. The second poll then brings one
    // table only, so the other row has to come from what the feed kept.
    db_feed::_apply(f, poll_of({feed_table(801, "B04", "PB"), feed_table(802, "B05", "B")}), 1000, 0);
    rig.rows = db_feed::rows_of(f, true, 1000);
    // More than a check: this first read makes the adapter learn both rows. Without it the second
    // read would be the first, and nothing kept from earlier could show up as stale.
    ASSERT_EQ(names_of(rig.a->chrome_side().feed_tables(true)), "B04,B05");
    db_feed::_apply(f, poll_of({c.change()}), 1001, 0);
    rig.rows = db_feed::rows_of(f, true, 1001);
    const auto rows = rig.a->chrome_side().feed_tables(true);
    EXPECT_EQ(names_of(rows), c.names);
    // The checks index rows[1], so they are skipped when rows are missing. The comparison of names
    // has already failed by then.
    if (rows.size() >= 2) c.check(rows, rig.a->snapshot());
  }
}

TEST(DbNames, OpenTableByNameOrByTheIdItCarries) {
  Rig rig;
  rig.rows = {row(803, "B05")};
  // The type id travels with the row and must reach enter_table beside the table id.
  rig.rows[0].extra.edit()["type_id"] = 2001;
  // No feed_tables call comes first, so the name can only be learnt by a refresh inside
  // open_table, and that takes a live feed.
  rig.feed_alive = true;
  EXPECT_TRUE(rig.a->chrome_side().open_table("B05"));  // learnt from a feed refresh
  rig.feed_alive = false;
  // T#812 holds the id in its text, so it opens with no row and no feed. Nothing is known of its
  // type, hence the empty type id below.
  EXPECT_TRUE(rig.a->chrome_side().open_table_direct("T#812"));
  EXPECT_FALSE(rig.a->chrome_side().open_table("B99"));
  // Only two entries: the unknown B99 was turned down before the table control was asked.
  ASSERT_EQ(rig.entered.size(), 2u);
  EXPECT_EQ(rig.entered[0], (std::pair<std::int64_t, std::optional<int>>{803, 2001}));
  EXPECT_EQ(rig.entered[1], (std::pair<std::int64_t, std::optional<int>>{812, std::nullopt}));
}

TEST(DbRoomState, TheEnginesShapeOfATableAndOfTheHall) {
  Rig rig;
  rig.rows = {row(812, "B07")};
  // The room snapshot carries only the table id. This refresh gives the adapter the row that turns
  // 812 into B07.
  rig.a->chrome_side().feed_tables(true);
  json spots = points({3001, 3002, 3003, 5751});
  spots["3001"]["mine"] = 20;
  spots["5751"]["mine"] = 10;
  rig.room->snap = table_snap(spots, {50, 10, 0});
  auto st = rig.a->room_side().state();
  EXPECT_EQ(st.extra["db_phase"], "open");
  EXPECT_EQ(st.status, "open");
  EXPECT_TRUE(st.bet_open);
  // The total adds up the own amounts over the bet points: 20 on 3001 and 10 on 5751.
  EXPECT_EQ(st.total_bet, 30);
  EXPECT_EQ(st.balance_text, "¥1000.00");
  EXPECT_EQ(st.extra["name"], "B07");
  // The chips keep the order of the page; only the 0 is dropped.
  EXPECT_EQ(st.extra["chips_v"], json({50, 10}));
  ASSERT_EQ(st.chips.size(), 2u);
  EXPECT_EQ(st.chips[0].label, "50");
  EXPECT_EQ(rig.a->room_side().table_name(), "B07");

  rig.room->snap = {{"route", nullptr}, {"path", "/egret_x/hall"}, {"bal", 5}};
  st = rig.a->room_side().state();
  EXPECT_EQ(st.extra["db_phase"], "hall");
  EXPECT_EQ(st.status, "");
  // In the hall the total is absent, not 0, so it cannot be mistaken for a table without bets.
  EXPECT_FALSE(st.total_bet.has_value());
  EXPECT_EQ(rig.a->room_side().table_name(), "");

  // A page that could not be read throws, which keeps it apart from the hall, where the snapshot
  // exists and only the route is null.
  rig.room->snap = nullptr;
  EXPECT_THROW(rig.a->room_side().state(), PageReadError);
}

// One bet from start to end: result is what the fake table control answers, want is what the
// adapter must make of it. An empty point means the control must not be called at all.
struct BetCase {
  const char* what;
  bool armed;
  std::vector<std::string> rules;
  json snap;
  std::string side;
  double amount;
  db_room::Placement result;  // of the table control
  PlaceBetResult want;
  std::optional<int> point;  // where the chips went
};

// The gate refuses when disarmed, away from a table, or when the layout does not match the chosen
// rules: points without 3001 but with 3013 mean no-commission. Banker goes on 3001 when it is
// there and on 3013 otherwise. The side is matched without regard to case, and a lightning layout
// uses its own ids, so Player goes to 5752.
TEST(DbBet, GateAndSpot) {
  const json nc_only = points({3002, 3003, 3013});
  const json nc_both = points({3001, 3002, 3003, 3013});
  const json standard = points({3001, 3002, 3003});
  const json lightning = points({5751, 5752, 5753});
  const std::vector<std::string> std_rules = {"standard"}, nc_rules = {"no_commission"};
  // In the last cases the control is reached. A stake of 57 is first cut to 50. A control that
  // fails after placing 30 still gives ok with 30, since that money is on the table, and keeps the
  // failure's message and code. A failure with nothing placed stays a failure.
  BetCase cases[] = {
      {"disarmed", false, std_rules, table_snap(standard), "Banker", 50, {}, {false, 0, db_adapter::NOT_ARMED, {"not_armed"}}, {}},
      {"in the hall", true, std_rules, {{"route", nullptr}}, "Banker", 50, {}, {false, 0, db_adapter::NOT_AT_TABLE, {"not_at_table"}}, {}},
      {"no-commission table, standard chosen", true, std_rules, table_snap(nc_only), "Banker", 50, {},
       {false, 0, db_adapter::NC_MODE, {"nc_mode"}}, {}},
      {"normal table, only no-commission chosen", true, nc_rules, table_snap(standard), "Banker", 50, {},
       {false, 0, db_adapter::STD_MODE, {"std_mode"}}, {}},
      {"Banker on 3013 without 3001", true, nc_rules, table_snap(nc_only), "banker", 50, {true, 0, "완료", {"done"}},
       {true, 50, "", {}}, 3013},
      {"Banker on 3001 when both show", true, nc_rules, table_snap(nc_both), "Banker", 50, {true, 0, "완료", {"done"}},
       {true, 50, "", {}}, 3001},
      {"lightning layout, Player", true, {"lightning"}, table_snap(lightning), "Player", 20, {true, 0, "완료", {"done"}},
       {true, 20, "", {}}, 5752},
      {"unknown side", true, std_rules, table_snap(standard), "X", 20, {}, {false, 0, db_adapter::NO_SPOT, {"no_spot"}}, {}},
      {"below the smallest chip", true, std_rules, table_snap(standard, {10}), "Tie", 5, {},
       {false, 0, db_adapter::BELOW_MIN, {"below_min"}}, {}},
      {"57 goes on as 50", true, std_rules, table_snap(standard), "Player", 57, {true, 0, "완료", {"done"}},
       {true, 50, "", {}}, 3002},
      {"30 of 50", true, std_rules, table_snap(standard), "Player", 50, {false, 30, "잔액 확인 실패", {"no_server_ack"}},
       {true, 30, "잔액 확인 실패", {"no_server_ack"}}, 3002},
      {"nothing placed", true, std_rules, table_snap(standard), "Player", 50, {false, 0, "칩 선택 실패", {"chip_not_selected", {{"chip", 50}}}},
       {false, 0, "칩 선택 실패", {"chip_not_selected", {{"chip", 50}}}}, 3002},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.a->set_rules(json(c.rules));
    rig.a->set_armed(c.armed);
    rig.room->snap = c.snap;
    rig.room->result = c.result;
    auto r = rig.a->room_side().place_bet(c.side, c.amount);
    EXPECT_EQ(r.ok, c.want.ok);
    EXPECT_DOUBLE_EQ(r.placed, c.want.placed);
    EXPECT_EQ(r.message, c.want.message);
    EXPECT_EQ(r.rc.code, c.want.rc.code);  // the same reason as a code, for the window
    if (c.point) {
      ASSERT_EQ(rig.room->placed.size(), 1u);
      EXPECT_EQ(rig.room->placed[0].first, *c.point);
    } else {
      EXPECT_TRUE(rig.room->placed.empty());
    }
  }
}

// A refusal must not return while betting is still open. It waits, in fake time, until the table
// control reports the window closed, and gives up after 20 s if that never happens.
TEST(DbBet, ARefusalReturnsOnlyOnceTheWindowClosed) {
  struct Case {
    const char* what;
    double open_for;  // s the betting window stays open, from the call
    double waited;    // s the refusal takes
  } cases[] = {{"closes after 3 s", 3, 3}, {"never closes", 1e9, 20}, {"already closed", 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.a->set_armed(true);  // standard only, on a no-commission table
    rig.room->snap = table_snap(points({3002, 3003, 3013}));
    const double t0 = rig.clock->now();
    // The answer depends on the fake clock, so the window closes by itself as the adapter's
    // waiting moves the time on.
    rig.room_state_fn = [&] {
      const bool open = rig.clock->now() - t0 < c.open_for;
      return json{{"route", {{"tid", 812}}}, {"phase", open ? "open" : "closed"}};
    };
    auto r = rig.a->room_side().place_bet("Banker", 50);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, db_adapter::NC_MODE);
    // The margin leaves room for a wait that looks at the state in steps and so notices the
    // closing a little late.
    EXPECT_NEAR(rig.clock->now() - t0, c.waited, 0.51);
    EXPECT_TRUE(rig.room->placed.empty());
  }
}

// The Banker payout follows the table of the last bet. The second argument is a fallback, returned
// when there was no bet yet or when that table gives no usable payout.
TEST(DbBankerRate, LastBetsTableDecides) {
  Rig rig;
  rig.rows = {row(812, "B07", "standard", {"no_commission"}, {{"B", 0.95}, {"P", 1}}),
              row(813, "B08", "standard", json::array(), {{"B", 0}})};
  rig.a->chrome_side().feed_tables(true);
  rig.a->set_rules(json{"standard", "no_commission"});
  rig.a->set_armed(true);
  EXPECT_DOUBLE_EQ(rig.a->banker_rate(false, 0.93), 0.93);  // before any bet

  rig.room->snap = table_snap(points({3001, 3002, 3003}), {10, 50}, 812);
  ASSERT_TRUE(rig.a->room_side().place_bet("Banker", 50).ok);
  // The table's own 0.95 wins over the fallback of 0.9.
  EXPECT_DOUBLE_EQ(rig.a->banker_rate(false, 0.9), 0.95);

  // The same table, now with the no-commission points. The bet goes on 3013 and the rate stops
  // following the row's 0.95.
  rig.room->snap = table_snap(points({3002, 3003, 3013}), {10, 50}, 812);
  ASSERT_TRUE(rig.a->room_side().place_bet("Banker", 50).ok);
  // After a no-commission bet the flag alone decides: 0.5 when true, 1.0 when false. The fallback
  // plays no part.
  EXPECT_DOUBLE_EQ(rig.a->banker_rate(true, 0.95), 0.5);
  EXPECT_DOUBLE_EQ(rig.a->banker_rate(false, 0.95), 1.0);

  rig.room->snap = table_snap(points({3001, 3002, 3003}), {10, 50}, 813);  // payout B 0: none
  // A Player bet moves the rate to table 813 as well. Its Banker payout of 0 counts as none, so
  // the fallback comes back, and neither table 812's 0.95 nor its no-commission rate is carried
  // over.
  ASSERT_TRUE(rig.a->room_side().place_bet("Player", 50).ok);
  EXPECT_DOUBLE_EQ(rig.a->banker_rate(false, 0.94), 0.94);
}

TEST(DbLobby, NothingDrawnDuringTheEntryAndNoFeedWithoutAFrame) {
  Rig rig;
  rig.a->configure("ayx", "db_baccarat");
  sites::apply_server_urls({{"ayx", {{"urls", {"https://ayx-main.example"}}}}});
  rig.pages = {chrome::DevToolsTarget{"P1", "page", "https://ayx-main.example/", "ws://x", ""}};
  // While the entry flow is on, the adapter must answer for the board itself: not drawn and with
  // an empty text, so the caller has nothing to show.
  rig.a->set_flow(true);
  auto reply = rig.a->chrome_side().board_show({});
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->drawn);
  EXPECT_EQ(reply->text(), "");
  rig.a->set_flow(false);
  reply = rig.a->chrome_side().board_show({});
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->drawn);

  EXPECT_TRUE(rig.a->chrome_side().collect_roads().empty());
  // Without a game frame there is nothing to read from, so the feed must not even be asked to
  // start.
  EXPECT_EQ(rig.feed_starts, 0);
  EXPECT_TRUE(rig.a->chrome_side().lobby_tables().empty());
  EXPECT_FALSE(rig.a->chrome_side().lobby_ready(3.0));
}

TEST(DbEntry, ASecondEntryWaitsItsTimeOutThenIsBusy) {
  Rig rig;
  std::mutex m;
  std::condition_variable cv;
  bool inside = false, release = false;
  db_feed::DbFrameTarget frame;
  frame.id = "F1";
  frame.parent_id = "P1";
  // The first entry finds the frame only when the test lets it.
  auto seams_frame = [&]() -> std::optional<db_feed::DbFrameTarget> {
    std::unique_lock g(m);
    inside = true;
    cv.notify_all();
    cv.wait(g, [&] { return release; });
    return frame;
  };
  rig.frame_fn = seams_frame;
  std::thread first([&] { EXPECT_TRUE(rig.a->chrome_side().enter_evolution(90)); });
  {
    std::unique_lock g(m);
    // The second entry may start only after the first one is in; otherwise either could get there
    // first.
    cv.wait(g, [&] { return inside; });
  }
  const double t0 = rig.clock->now();
  try {
    rig.a->chrome_side().enter_evolution(90);
    ADD_FAILURE() << "a second entry went in";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "DB_ENTER_BUSY");
  }
  // The second entry must use up its whole 90 s before it reports busy. The time is fake, so the
  // test itself does not take that long.
  EXPECT_GE(rig.clock->now() - t0, 90);
  {
    std::lock_guard g(m);
    // Released only after the second entry has given up. It must happen before join(), or the
    // first thread would never finish.
    release = true;
  }
  cv.notify_all();
  first.join();
}

TEST(DbDispatch, TheDispatchReachesTheAdapterAndAMissingNameLogsOnce) {
  auto rig = std::make_unique<Rig>();
  // Only the ownership moves to the shared pointer. The seams still point into the Rig, so the Rig
  // has to stay alive until the adapter is gone.
  std::shared_ptr<DbAdapter> a(rig->a.release());
  site_adapter::set_db_adapter(a);
  // The adapter is registered first, because choosing the site must also configure it;
  // configured() below checks that the pair arrived.
  site_adapter::set_site("ayx", "db_baccarat");
  EXPECT_TRUE(site_adapter::is_db());
  EXPECT_EQ(site_adapter::CH()->game_currency(), "CNY");
  EXPECT_EQ(site_adapter::RC()->view_mode(), "db");
  EXPECT_EQ(a->configured(), (std::pair<std::string, std::string>{"ayx", "db_baccarat"}));
  EXPECT_EQ(site_adapter::max_idle(8), 3);
  a->missing_log()->note("chrome", "zoom_out");
  a->missing_log()->note("chrome", "zoom_out");
  // Noted names are kept per side: zoom_out noted for chrome says nothing about room.
  EXPECT_TRUE(a->missing_log()->logged("chrome", "zoom_out"));
  EXPECT_FALSE(a->missing_log()->logged("room", "zoom_out"));
  // Undoes the global site choice, then lets go of the adapter, both before the Rig's destructor
  // removes the fake clock.
  site_adapter::reset();
  a.reset();
}

}  // namespace
}  // namespace brisquel
