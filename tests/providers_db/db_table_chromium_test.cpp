// The DB live provider against the fixture game app in a real headless
// Chromium: the lobby feed (roads from road paper, glyphs and events; only
// changed tables per poll; hooks that leave the app's own listeners; a
// reload), stakes placed chip by chip (each checked against the table's own
// ledger of clicks and money taken), and moving between hall and tables.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "browser/devtools.h"
#include "browser/frame_context.h"
#include "core/config.h"
#include "core/fileio.h"
#include "core/jsonx.h"
#include "core/site_adapter.h"
#include "providers/db_feed.h"
#include "providers/db_room.h"
#include "support/browser/test_browser.h"
#include "support/scaled_clock.h"

namespace brisquel {
namespace {

using chrome::CDPError;
using chrome::json;
using testing::TestBrowser;

constexpr int TYPES[] = {2001, 2002, 2003, 2004, 2005, 2034, 2038};

class DbTable : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto& b = TestBrowser::get();
    // The game app answers every one of its own paths.
    auto app = [](const testing::HttpRequest&) {
      return testing::HttpReply{200, "text/html; charset=utf-8", TestBrowser::get().fixtures().page("db/app.html")};
    };
    b.fixtures().set_route("/egret_x/hall", app);
    for (int i = 0; i < 24; ++i)
      b.fixtures().set_route("/egret_x/game/" + std::to_string(TYPES[i % 7]) + "/" + std::to_string(801 + i), app);
    // The provider's own pauses, polls and time limits (entry sweeps, the
    // 3 s a chip has to be taken, events held 3 s) pass at a quarter of
    // their length. Every limit that waits for the app still outlasts it:
    // a poll costs its real browser round trip besides the shortened pause.
    core::set_clock(std::make_shared<testing::ScaledClock>(0.25));
  }
  static void TearDownTestSuite() { core::set_clock(nullptr); }
  void SetUp() override {
    b().restore();
    site_adapter::reset();
    db_room::_POS_clear();
    core::atomic_write(config::data_path("chips.log"), "");
  }
  void TearDown() override {
    db_feed::feed_stop();
    site_adapter::reset();
  }
  static TestBrowser& b() { return TestBrowser::get(); }

  // A fresh tab on the site page with the game app in its frame.
  static void open_site(const std::string& query = "") {
    b().reset_tabs();
    b().open(b().db_site("db/site.html?" + query), 1);
    ASSERT_TRUE(TestBrowser::wait_until([] {
      try {
        return frame("!!(window.__ledger && document.querySelector('.vue-recycle-scroller'))") == true;
      } catch (const std::exception&) {
        return false;
      }
    })) << "the game app did not come up: " << query;
  }
  // Runs an expression in the game frame's page.
  static json frame(const std::string& js) {
    chrome::Page p(db_room::db_target());
    return p.eval(js);
  }
  static json ledger() { return json::parse(frame("JSON.stringify(window.__ledger)").get<std::string>()); }
  static std::string chips_log() { return core::read_file(config::data_path("chips.log")).value_or(""); }
  static void deal(int tid, const std::string& r) {
    frame("window.__t.deal(" + std::to_string(tid) + ", " + json(r).dump() + ")");
  }
  static std::string page_road(int tid) {
    std::string r = frame("App.GameTable._gameTableMap[" + std::to_string(tid) + "]._road").get<std::string>();
    for (auto& c : r)
      if (c == 'S') c = 'B';
    return r;
  }
  static std::optional<LobbyRow> row(int tid) {
    for (auto& r : db_feed::feed_tables())
      if (r.extra["id"] == tid) return r;
    return std::nullopt;
  }
  // At table `tid` of a fresh site page, betting open, armed.
  static void at_table(const std::string& query, int tid = 801) {
    open_site(query);
    ASSERT_TRUE(db_room::enter_table(tid)) << query;
    ASSERT_TRUE(TestBrowser::wait_until([] { return db_room::phase(db_room::state()) == "open"; }));
    site_adapter::db_adapter()->set_armed(true);
  }
};

// ---- the feed ----

TEST_F(DbTable, FeedListsEveryTableWithItsRoad) {
  open_site();
  const json before = frame("JSON.stringify(Object.fromEntries(Object.entries(App._notificationCenter.dict)"
                            ".map(([k, v]) => [k, v.length])))");
  ASSERT_TRUE(db_feed::feed_start(10));
  EXPECT_TRUE(db_feed::feed_alive());
  auto rows = db_feed::feed_tables();
  ASSERT_EQ(rows.size(), 24u);  // the table of an unknown game type is not read
  for (const auto& r : rows) {
    int tid = r.extra["id"];
    const std::string src = r.extra["source"];
    if (tid == 806) {
      EXPECT_EQ(src, "empty");
      EXPECT_TRUE(r.extra["partial"].get<bool>());
      continue;
    }
    EXPECT_EQ(r.seq, page_road(tid)) << tid;
    EXPECT_EQ(src, tid == 805 ? "glyph" : "roadpaper") << tid;
  }
  EXPECT_EQ(row(813)->extra["rule_profile"], "lightning");
  EXPECT_NE(row(809)->extra["rules"].dump().find("no_commission"), std::string::npos);
  EXPECT_EQ(row(804)->extra["no"], "B04");

  // Results: by road paper at once, by events after they are 3 s old.
  const int heard = frame("window.__t.heard()");
  deal(801, "S");
  deal(806, "P");
  deal(805, "T");
  ASSERT_TRUE(TestBrowser::wait_until(
      [] { return row(806)->seq == "P" && row(801)->seq == page_road(801) && row(805)->seq == page_road(805); }, 10));
  auto r801 = *row(801);
  EXPECT_EQ(r801.extra["banker_six"].back(), r801.seq.size() - 1);
  EXPECT_EQ(row(806)->extra["source"], "events");
  EXPECT_EQ(frame("window.__t.heard()"), heard + 3);  // the app still hears its own notifications

  EXPECT_TRUE(db_feed::feed_stop());
  EXPECT_EQ(frame("window.__bqdb === undefined"), true);
  const json after = frame("JSON.stringify(Object.fromEntries(Object.entries(App._notificationCenter.dict)"
                           ".map(([k, v]) => [k, v.length])))");
  EXPECT_EQ(after, before);  // the app's own listeners, nothing of ours
  EXPECT_FALSE(db_feed::feed_alive());
}

TEST_F(DbTable, PollsCarryOnlyChangedTables) {
  open_site();
  chrome::Page p(db_room::db_target());
  ASSERT_EQ(p.eval(chrome::script_call("db/feed_hook.js", db_feed::_EV_IDS())), "installed");
  EXPECT_EQ(p.eval(chrome::script_call("db/feed_hook.js", db_feed::_EV_IDS())), "ok");
  auto poll = [&](int since, int full) {
    json a = {{"since", since}, {"full", full}, {"types", db_feed::_TYPES()}};
    return json::parse(p.eval(chrome::script_call("db/feed_poll.js", a, "db/road_lib.js")).get<std::string>());
  };
  json first = poll(0, 1);
  EXPECT_EQ(first["tables"].size(), 24u);
  EXPECT_EQ(first["all"].size(), 24u);
  EXPECT_TRUE(first["tables"]["801"].contains("cfg"));
  EXPECT_TRUE(poll(0, 0)["tables"].empty());
  deal(803, "B");
  json next = poll(first["n"], 0);
  ASSERT_EQ(next["tables"].size(), 1u);
  EXPECT_TRUE(next["tables"].contains("803"));
  EXPECT_FALSE(next["tables"]["803"].contains("cfg"));  // delivered once per hook object
  ASSERT_EQ(next["ev"].size(), 1u);
  EXPECT_EQ(next["ev"][0]["ap"], json({3001}));
  EXPECT_EQ(next["all"].size(), 24u);
  EXPECT_EQ(p.eval(chrome::script_call("db/feed_unhook.js")), "removed");
  EXPECT_EQ(p.eval(chrome::script_call("db/feed_unhook.js")), "none");
  EXPECT_TRUE(p.eval(chrome::script_call("db/feed_poll.js", {{"since", 0}, {"full", 1}, {"types", {2001}}}, "db/road_lib.js")).is_null());
}

TEST_F(DbTable, ReloadReinstallsAndLosesNoResult) {
  open_site();
  ASSERT_TRUE(db_feed::feed_start(10));
  deal(806, "B");
  ASSERT_TRUE(TestBrowser::wait_until([] { return row(806)->seq == "B"; }, 10));
  // The frame reloads and another hook object is made at once; results
  // follow before the feed has looked again.
  frame("window.__old = 1; setTimeout(() => location.reload(), 10); true");
  ASSERT_TRUE(TestBrowser::wait_until(
      [] {
        try {
          chrome::Page p(db_room::db_target());
          if (p.eval("!window.__old && !!window.__t") != true) return false;
          json r = p.eval(chrome::script_call("db/feed_hook.js", db_feed::_EV_IDS()));
          return r == "installed" || r == "ok";
        } catch (const std::exception&) {
          return false;
        }
      },
      10));
  deal(806, "P");
  deal(802, "T");
  ASSERT_TRUE(TestBrowser::wait_until([] { return row(806)->seq == "BP" && row(802)->seq == page_road(802); }, 12))
      << row(806)->seq;
  EXPECT_TRUE(db_feed::feed_alive());
}

// ---- stakes ----

TEST_F(DbTable, StakeInThreeVerifiedPairs) {
  at_table("");
  const double bal = *db_room::balance(db_room::state());
  auto r = db_room::place_bet("Player", 160);
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.placed, 160);
  EXPECT_EQ(r.message, "완료");
  json l = ledger();
  EXPECT_EQ(l["chip"], 3);
  EXPECT_EQ(l["spot"], 3);
  EXPECT_EQ(l["taken"], 160);
  EXPECT_EQ(l["goodroad"], 0);
  auto st = db_room::state();
  EXPECT_EQ(db_room::_mine(st, 3002), 160);
  EXPECT_NEAR(*db_room::balance(st), bal - 160, 0.001);
  const std::string log = chips_log();
  EXPECT_NE(log.find("[DB] ── P(3002) 160 시작 · 테이블 801"), std::string::npos) << log;
  EXPECT_NE(log.find("칩 [100, 50, 10]"), std::string::npos) << log;
  EXPECT_NE(log.find("── 끝: 목표 160 · 확정 160 · 불확실 False"), std::string::npos) << log;
}

TEST_F(DbTable, StakesThatStopShortOrNeverStart) {
  struct Case {
    const char* what;
    const char* query;
    const char* before;  // a script run in the frame just before the bet
    bool armed;
    const char* side;
    int amount;
    bool ok;
    int placed;
    const char* message;  // the start of the message
    int chips, spots, cancels;
  } cases[] = {
      {"not composable", "chips=10,50", "", true, "P", 25, false, 0, "칩(10,50)으로 25 를 만들 수 없습니다 (남는 5)", 0,
       0, 0},
      {"too little time", "", "window.__t.setLeft(1.9)", true, "B", 160, false, 0, "남은 시간 1.", 0, 0, 0},
      {"not armed", "", "", false, "P", 160, false, 0, "ARMED 가 꺼져 있습니다", 0, 0, 0},
      {"pair point rises too", "pairglitch=2", "", true, "P", 160, false, 100,
       "엉뚱한 변화 {'3002': 50.0, '3005': 50.0} — 물렸습니다", 2, 2, 1},
      {"window closes between chips", "closeafter=1", "", true, "P", 160, false, 100, "배팅 시간이 끝나 100 만", 1, 1, 0},
      {"chip already selected", "held=50", "", true, "T", 50, true, 50, "완료", 0, 1, 0},
      {"each chip shows 2 s late", "showlag=2000&sendlag=2500", "", true, "B", 150, true, 150, "완료", 2, 2, 0},
      {"1000 under the cancel button", "", "", true, "B", 1000, true, 1000, "완료", 1, 1, 0},
      {"the table drifts", "jitter", "", true, "P", 160, false, 0, "칩 100 을 못 누름 (moving)", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    at_table(c.query);
    site_adapter::db_adapter()->set_armed(c.armed);
    if (*c.before) frame(c.before);
    auto r = db_room::place_bet(c.side, c.amount);
    EXPECT_EQ(r.ok, c.ok) << chips_log();
    EXPECT_EQ(r.placed, c.placed);
    EXPECT_EQ(r.message.rfind(c.message, 0), 0u) << r.message;
    json l = ledger();
    EXPECT_EQ(l["chip"], c.chips);
    EXPECT_EQ(l["spot"], c.spots);
    EXPECT_EQ(l["cancel"], c.cancels);
    EXPECT_EQ(l["goodroad"], 0);
    EXPECT_EQ(l["taken"], r.placed);  // the money taken is what the bet reports
  }
  // The pair-point case withdrew the stray chip: nothing of it stays on a spot.
  at_table("pairglitch=1");
  auto r = db_room::place_bet("P", 10);
  EXPECT_FALSE(r.ok);
  auto st = db_room::state();
  EXPECT_EQ(db_room::_mine(st, 3002), 0);
  EXPECT_EQ(db_room::_mine(st, 3005), 0);
  EXPECT_EQ(ledger()["taken"], 0);
}

// A chip that shows on its spot is money on the table even while the
// balance has not confirmed it: the bet stops in doubt but reports it.
TEST_F(DbTable, EdgesChipOnItsSpotStandsWhileTheBalanceLags) {
  struct Case {
    const char* what;
    const char* query;
    int placed;  // what the bet reports as standing
    int taken;   // what the server really took
  } cases[] = {
      {"server took the chip, wallet display late", "ballag=2", 150, 150},
      {"server never took the chip", "nobalance=2", 150, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    at_table(c.query);
    auto r = db_room::place_bet("B", 160);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.placed, c.placed);
    EXPECT_EQ(r.message, "칸에는 놓였지만 서버 확인(잔액 변화)이 없습니다");
    json l = ledger();
    EXPECT_EQ(l["chip"], 2);
    EXPECT_EQ(l["spot"], 2);
    EXPECT_EQ(l["cancel"], 0);
    EXPECT_TRUE(TestBrowser::wait_until([&] { return ledger()["taken"] == c.taken; }, 6)) << ledger().dump();
    EXPECT_EQ(db_room::_mine(db_room::state(), 3001), 150) << "both chips stand on Banker";
    EXPECT_NE(chips_log().find("── 끝: 목표 160 · 확정 150 · 불확실 True"), std::string::npos) << chips_log();
  }
}

TEST_F(DbTable, TwoFramesNoConnection) {
  at_table("");
  b().open(b().db_site("db/site.html?second"), 1);
  ASSERT_TRUE(TestBrowser::wait_until([] { return !db_room::db_target(); }));
  EXPECT_TRUE(db_room::state().is_null());
  auto r = db_room::place_bet("P", 10);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, db_room::NO_FRAME);
  EXPECT_FALSE(db_room::cancel_last());
}

// ---- entering and leaving ----

TEST_F(DbTable, EnteringFindsTheCard) {
  struct Case {
    const char* what;
    const char* query;
    int tid;
    bool ok;
    std::vector<int> cards;  // cards clicked
    int navs;
    const char* log;  // a line the entry writes ("" none)
  } cases[] = {
      {"far card by the list jump", "", 823, true, {823}, 0, ""},
      {"far card by the sweep", "nocomp", 823, true, {823}, 0, "입장: 점프 안 됨 (no_scroller) → 훑기"},
      {"only under 全部游戏", "tab=good", 815, true, {815}, 1, ""},
      {"card with bet controls", "betcard=803", 803, false, {}, 0, "입장: 카드 803 못 누름 (card_has_bet_ui)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    core::atomic_write(config::data_path("chips.log"), "");
    open_site(c.query);
    EXPECT_EQ(db_room::enter_table(c.tid, 8.0), c.ok);
    json l = ledger();
    EXPECT_EQ(l["card"], json(c.cards));
    EXPECT_EQ(l["nav"], c.navs);
    if (*c.log) {
      EXPECT_NE(chips_log().find(c.log), std::string::npos) << chips_log();
    }
    if (c.ok) {
      EXPECT_EQ(db_room::table_id(db_room::state()), c.tid);
    }
  }
}

TEST_F(DbTable, AtTheTableNoClickAndLeavingInTheHall) {
  open_site();
  EXPECT_TRUE(db_room::leave());  // in the hall already
  ASSERT_TRUE(db_room::enter_table(801));
  EXPECT_TRUE(db_room::enter_table("801"));
  json l = ledger();
  EXPECT_EQ(l["card"], json({801}));
  EXPECT_EQ(l["back"], 0);
  EXPECT_TRUE(db_room::in_room(db_room::state()));
}

TEST_F(DbTable, RouteEntryOnceAPresenterIsKept) {
  struct Case {
    const char* what;
    const char* query;
    std::vector<int> cards;
    const char* log;
  } cases[] = {
      {"the route", "", {801}, "입장(길): 808 바로 들어감"},
      {"route without data, then the card", "nodata", {801, 808}, "입장(길): 808 방 자료가 안 왔다 → 카드로"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    core::atomic_write(config::data_path("chips.log"), "");
    open_site(c.query);
    // Before any table was open there is no presenter: the card, silently.
    ASSERT_TRUE(db_room::enter_table(801, 8.0, 2001));
    EXPECT_EQ(chips_log().find("입장(길)"), std::string::npos);
    ASSERT_TRUE(db_room::leave());
    EXPECT_EQ(ledger()["back"], 1);
    ASSERT_TRUE(db_room::enter_table(808, 8.0, 2001));
    EXPECT_EQ(ledger()["card"], json(c.cards));
    EXPECT_NE(chips_log().find(c.log), std::string::npos) << chips_log();
    EXPECT_EQ(db_room::table_id(db_room::state()), 808);
  }
}

TEST_F(DbTable, CoveredBackTriesSixTimesThenTheRouter) {
  open_site("coverback");
  ASSERT_TRUE(db_room::enter_table(801));
  EXPECT_TRUE(db_room::leave());
  json l = ledger();
  EXPECT_EQ(l["back"], 0);
  EXPECT_EQ(l["cover"], 0);
  EXPECT_NE(chips_log().find("나가기: 返回 hit_other:DIV.cover → 길로 (back)"), std::string::npos) << chips_log();
  EXPECT_EQ(db_room::phase(db_room::state()), "hall");
}

}  // namespace
}  // namespace brisquel
