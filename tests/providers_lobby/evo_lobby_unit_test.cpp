// The lobby feed's pure pieces: roads from history records, the poll merge,
// the feed rows and the scan stamps.

#include <gtest/gtest.h>

#include "providers/evo_lobby_feed.h"
#include "providers/evo_lobby_view.h"

namespace brisquel::chrome {
namespace {

struct SeqCase {
  const char* results;
  const char* seq;
};

TEST(FeedSeq, ColoursAndTies) {
  const SeqCase cases[] = {
      {R"([{"c":"B","ties":2},{"c":"P"}])", "PTTB"},
      {R"([{"c":"B"},{"c":"R"},{"c":"X","ties":0}])", "PBB"},
      {R"([5,"B",null,{"c":"B"}])", "P"},  // entries that are not maps add nothing
      {R"([{"ties":1}])", "BT"},           // no colour: the other side
      {R"([{"c":"P","ties":"3"}])", "BTTT"},
      {R"([{"c":"P","ties":1.7}])", "BT"},  // ties taken as a whole number
      {R"([{"c":"P","ties":-2}])", "B"},
      {R"([])", ""},
  };
  for (const auto& c : cases) {
    json rec = {{"results", json::parse(c.results)}};
    EXPECT_EQ(feed_seq(rec), c.seq) << c.results;
  }
  EXPECT_EQ(feed_seq(json::object()), "");
  EXPECT_EQ(feed_seq(json{{"results", "PB"}}), "");
}

json hist(std::initializer_list<const char*> cs) {
  json r = json::array();
  for (const char* c : cs) r.push_back({{"c", c}});
  return {{"results", r}};
}

json cfg_of(const std::string& title, const std::string& gt = "baccarat", double min = 1, double max = 500) {
  return {{"title", title}, {"gt", gt}, {"bl", {{"min", min}, {"max", max}}}};
}

TEST(MergePoll, FirstAnswerThenUpdates) {
  FeedState st;
  st.cfg.put("t1", FeedCfg::from_json(cfg_of("Old title")));
  st.last = 100;
  PollCursor cur;
  // Page clock 5000 ms at local 1000 s: offset 995 s.
  json a = {{"g", 42.5},
            {"n", 2},
            {"now", 5000},
            {"last", 4000},
            {"st", 1},
            {"his", {{"t1", hist({"B", "P"})}, {"t2", hist({"P"})}, {"bad", 3}}},
            {"at", {{"t1", 0}, {"t2", 3000}}},
            {"mylist", {"t2"}},
            {"cfg", {{"t1", cfg_of("New title")}, {"t2", cfg_of("Two")}, {"junk", 1}}}};
  EXPECT_FALSE(merge_poll(st, cur, a, 1000.0));
  EXPECT_EQ(cur.since, 2);
  EXPECT_EQ(st.cfg.find("t1")->title, "Old title");  // a known table is not replaced
  EXPECT_EQ(st.cfg.find("t2")->title, "Two");
  EXPECT_FALSE(st.cfg.contains("junk"));
  EXPECT_EQ(*st.his.find("t1"), "PB");
  EXPECT_FALSE(st.his.contains("bad"));
  EXPECT_EQ(st.at.count("t1"), 0u);  // the snapshot has no arrival time
  EXPECT_DOUBLE_EQ(st.at.at("t2"), 998.0);
  EXPECT_DOUBLE_EQ(st.last, 999.0);
  EXPECT_EQ(st.mylist, std::vector<std::string>{"t2"});

  // An update: same object, socket closed; `last` stays, mylist null keeps.
  json b = {{"g", 42.5}, {"n", 3}, {"now", 9000}, {"last", 8000}, {"st", 3},
            {"his", {{"t1", hist({"B", "P", "P"})}}}, {"at", {{"t1", 8500}}}, {"mylist", nullptr}};
  EXPECT_FALSE(merge_poll(st, cur, b, 1004.0));
  EXPECT_EQ(cur.since, 3);
  EXPECT_EQ(*st.his.find("t1"), "PBB");
  EXPECT_EQ(st.his.keys().front(), "t1");  // keeps its first place
  EXPECT_DOUBLE_EQ(st.at.at("t1"), 1003.5);
  EXPECT_DOUBLE_EQ(st.last, 999.0);
  EXPECT_EQ(st.mylist, std::vector<std::string>{"t2"});

  // An older `last` never lowers it.
  json c = {{"g", 42.5}, {"n", 3}, {"now", 9000}, {"last", 1000}, {"st", 1}, {"his", json::object()}};
  merge_poll(st, cur, c, 1004.0);
  EXPECT_DOUBLE_EQ(st.last, 999.0);
}

TEST(MergePoll, ReplacedPageObjectIsReadFromTheStart) {
  FeedState st;
  PollCursor cur;
  merge_poll(st, cur, {{"g", 1}, {"n", 7}, {"now", 0}, {"his", {{"t1", hist({"P"})}}}, {"at", {{"t1", 5}}}}, 10);
  ASSERT_EQ(cur.since, 7);
  // A new object whose serials start again: histories so far are dropped and
  // the next poll asks from serial 0, even though its n is larger.
  json fresh = {{"g", 2}, {"n", 9}, {"now", 0}, {"his", {{"t2", hist({"B"})}}}};
  EXPECT_TRUE(merge_poll(st, cur, fresh, 11));
  EXPECT_EQ(cur.since, 0);
  EXPECT_FALSE(st.his.contains("t1"));
  EXPECT_TRUE(st.at.empty());
  EXPECT_EQ(*st.his.find("t2"), "P");
  // The next answer of the same object moves the serial on.
  EXPECT_FALSE(merge_poll(st, cur, {{"g", 2}, {"n", 9}, {"now", 0}, {"his", json::object()}}, 12));
  EXPECT_EQ(cur.since, 9);
}

TEST(FeedRows, WhichTablesAndFields) {
  FeedState st;
  st.cfg.put("a", FeedCfg::from_json(cfg_of("Alpha", "baccarat", 0.5, 2000)));
  st.cfg.put("b", FeedCfg::from_json(cfg_of("Beta")));
  st.cfg.put("r", FeedCfg::from_json(cfg_of("Roulette", "roulette")));
  st.cfg.put("u", FeedCfg::from_json({{"gt", "baccarat"}}));  // no title
  st.cfg.put("n", FeedCfg::from_json({{"title", "No limits"}, {"gt", "baccarat"}}));
  st.his.put("b", "PB");
  st.his.put("a", "");  // a history with an empty road
  st.his.put("u", "P");
  st.his.put("r", "BB");
  st.at["b"] = 90.0;
  st.mylist = {"b"};

  auto some = feed_rows(st, false, 100.04);
  ASSERT_EQ(some.size(), 2u);  // in the order histories were stored
  EXPECT_EQ(some[0].name, "Beta");
  EXPECT_EQ(some[0].seq, "PB");
  EXPECT_TRUE(some[0].fav);
  EXPECT_EQ(some[0].since, 10.0);
  EXPECT_EQ(some[0].age, 0.0);
  EXPECT_EQ(some[1].name, "Roulette");
  EXPECT_FALSE(some[1].since.has_value());  // no update since the subscription

  auto all = feed_rows(st, true, 100.0);
  ASSERT_EQ(all.size(), 3u);  // configuration order, baccarat with a title only
  EXPECT_EQ(all[0].name, "Alpha");
  EXPECT_EQ(all[0].seq, "");
  EXPECT_EQ(all[0].min_bet, 0.5);
  EXPECT_EQ(all[0].max_bet, 2000.0);
  EXPECT_FALSE(all[0].fav);
  EXPECT_EQ(all[1].name, "Beta");
  EXPECT_EQ(all[2].name, "No limits");
  EXPECT_EQ(all[2].min_bet, 0.0);
  EXPECT_EQ(all[2].max_bet, 0.0);
}

LobbyRow tile(const std::string& name, const std::string& seq, bool vis) {
  LobbyRow r;
  r.name = name;
  r.seq = seq;
  r.vis = vis;
  return r;
}

TEST(ScanStamps, AgeAndSince) {
  ScanStamps s;
  std::vector<LobbyRow> rows{tile("On", "PB", true), tile("Off", "B", false)};
  s.stamp(rows, 100.0);
  EXPECT_EQ(rows[0].age, 0.0);
  EXPECT_FALSE(rows[0].since.has_value());  // first sight only records the road
  EXPECT_FALSE(rows[1].age.has_value());    // never seen on screen

  rows = {tile("On", "PB", false), tile("Off", "B", true)};
  s.stamp(rows, 103.26);
  EXPECT_EQ(rows[0].age, 3.3);  // off screen now: the age grows
  EXPECT_FALSE(rows[0].since.has_value());
  EXPECT_EQ(rows[1].age, 0.0);

  rows = {tile("On", "PBB", false)};
  s.stamp(rows, 110.0);
  EXPECT_EQ(rows[0].age, 10.0);
  EXPECT_EQ(rows[0].since, 0.0);
  rows = {tile("On", "PBB", false)};
  s.stamp(rows, 112.5);
  EXPECT_EQ(rows[0].since, 2.5);
}

TEST(TileRows, FromTheScript) {
  json a = json::parse(R"([{"name":" T1 ","seq":"PB","fav":true,"min_bet":2.5,"vis":true},
                           {"name":"","seq":"P"}, 7,
                           {"name":"T2","seq":"","vis":false}])");
  auto rows = tile_rows(a);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, " T1 ");
  EXPECT_TRUE(rows[0].fav);
  EXPECT_EQ(rows[0].min_bet, 2.5);
  EXPECT_FALSE(rows[0].max_bet.has_value());  // tile rows carry no maximum
  EXPECT_FALSE(rows[1].vis);
}

TEST(LobbyFit, ZoomStepsStopAtTheBound) {
  struct Case {
    double z, next;
  };
  for (auto c : {Case{1.0, 0.9}, Case{0.9, 0.81}, Case{0.729, 0.656}, Case{0.334, 0.301}, Case{0.333, 0.3},
                 Case{0.31, 0.3}})
    EXPECT_DOUBLE_EQ(next_fit_zoom(c.z), c.next) << c.z;
  // From no zoom the search reaches the bound within its sixteen steps.
  double z = 1;
  int steps = 0;
  while (z > FIT_MIN && steps < 16) z = next_fit_zoom(z), ++steps;
  EXPECT_EQ(z, FIT_MIN);
  EXPECT_LT(steps, 16);
}

TEST(LobbyFit, AnswerFromTheScript) {
  auto f = parse_lobby_fit(R"({"z":0.59,"tiles":40,"vis":38,"fit":false})");
  ASSERT_TRUE(f);
  EXPECT_DOUBLE_EQ(f->z, 0.59);
  EXPECT_EQ(f->tiles, 40);
  EXPECT_EQ(f->vis, 38);
  EXPECT_FALSE(f->fit);
  EXPECT_TRUE(parse_lobby_fit(R"({"z":1,"tiles":3,"vis":3,"fit":true})")->fit);
  for (const json& bad : {json(nullptr), json("null"), json("not json"), json(R"({"z":1,"tiles":3})"),
                          json(R"({"z":"1","tiles":3,"vis":3})"), json(json::object({{"z", 1}, {"tiles", 3}, {"vis", 3}}))})
    EXPECT_FALSE(parse_lobby_fit(bad)) << bad.dump();
}

}  // namespace
}  // namespace brisquel::chrome

// ---- lobby questions against a scripted target list (no browser) ----

#include <mutex>

#include "browser/chrome.h"
#include "providers/evo_lobby.h"
#include "browser/tabs.h"
#include "core/clock.h"
#include "core/config.h"
#include "support/browser/loopback_server.h"

namespace brisquel::chrome {
namespace {

class TargetList : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_shared<core::FakeClock>();
    core::set_clock(clock_);
    server_ = std::make_unique<testing::LoopbackServer>([this](const testing::HttpRequest& r) {
      std::lock_guard g(m_);
      if (r.path == "/json") return testing::HttpReply{200, "application/json", list_.dump()};
      return testing::HttpReply{404, "text/plain", "no"};
    });
    old_port_ = port();
    set_port(server_->port());
    config::set_casino_hosts("http://stake.test", "evo.test");
    forget_targets_cache();
    reset_ready_cache();
  }
  void TearDown() override {
    server_->stop();
    set_port(old_port_);
    forget_targets_cache();
    core::set_clock(std::make_shared<core::SystemClock>());
  }
  void set_list(json l) {
    std::lock_guard g(m_);
    list_ = std::move(l);
  }
  int lists() { return server_->hits("/json"); }

  std::shared_ptr<core::FakeClock> clock_;
  std::unique_ptr<testing::LoopbackServer> server_;
  std::mutex m_;
  json list_ = json::array();
  int old_port_ = 0;
};

json target(const std::string& id, const std::string& type, const std::string& url) {
  return {{"id", id}, {"type", type}, {"url", url}};
}

TEST_F(TargetList, LobbyReadingIsCachedForMaxAge) {
  set_list({target("1", "page", "http://stake.test/casino/games/evolution-baccarat-lobby")});
  EXPECT_FALSE(lobby_ready(0));
  const int first = lists();
  EXPECT_GT(first, 0);
  forget_targets_cache();
  EXPECT_FALSE(lobby_ready(3));  // the reading is younger than 3 s
  EXPECT_EQ(lists(), first);
  clock_->advance(core::Seconds(3.1));
  forget_targets_cache();
  EXPECT_FALSE(lobby_ready(3));
  EXPECT_GT(lists(), first);
  const int second = lists();
  forget_targets_cache();
  EXPECT_FALSE(lobby_ready(0));  // max_age 0 always reads
  EXPECT_GT(lists(), second);
}

TEST_F(TargetList, MultiplayAndDeadScreenWithoutTargets) {
  set_list({target("1", "page", "http://stake.test/x"),
            target("2", "iframe", "https://evo.test/frontend/evo/r2/?view=MultiPlay")});
  EXPECT_TRUE(in_multiplay());
  set_list({target("1", "page", "http://stake.test/x")});
  forget_targets_cache();
  EXPECT_FALSE(in_multiplay());
  // No game target and no lobby tab: not dead, and nothing was opened.
  EXPECT_FALSE(evo_failed());
  EXPECT_EQ(server_->ws_attempts(), 0);
  EXPECT_FALSE(lobby_reload_due());
}

}  // namespace
}  // namespace brisquel::chrome
