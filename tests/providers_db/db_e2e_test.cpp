// The engine on a DB live table in a real headless Chromium, through the
// provider dispatch and the DB adapter: it scans the feed, enters the fixed
// table, waits for the betting window, places chips with real clicks, reads
// the result from the road, journals the hand and stops on request. The
// table keeps its own ledger, which must agree with the journal.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "browser/devtools.h"
#include "core/cfgmap.h"
#include "core/config.h"
#include "core/fileio.h"
#include "core/site_adapter.h"
#include "core/sites.h"
#include "engine/engine.h"
#include "providers/db_adapter.h"
#include "providers/db_feed.h"
#include "providers/db_room.h"
#include "support/browser/test_browser.h"
#include "support/engine_e2e.h"
#include "support/journal_rows.h"
#include "support/temp_dir.h"

namespace brisquel {
namespace {

using chrome::CDPError;
using chrome::json;
using testing::journal_rows;
using testing::TestBrowser;

const char* const TABLE = "B01";  // table 801, the only one numbered B01

json frame_eval(const std::string& js) {
  try {
    chrome::Page p(db_room::db_target());
    return p.eval(js);
  } catch (const CDPError&) {
    return nullptr;
  }
}

json table_ledger() {
  json l = frame_eval("JSON.stringify(window.__ledger)");
  return l.is_string() ? json::parse(l.get<std::string>()) : json();
}

// A fresh DB adapter wired in, and the game app open on the fixture site
// with `route` served, whose every betting window (5 s) deals `deal`.
// Nothing when the app did not come up. The caller has pointed config back
// at the browser and then set its own base folder.
std::shared_ptr<db_adapter::DbAdapter> open_app(const std::string& route, const std::string& deal) {
  auto& b = TestBrowser::get();
  site_adapter::reset();
  auto adapter = std::make_shared<db_adapter::DbAdapter>();
  site_adapter::set_db_adapter(adapter);
  auto app = [](const testing::HttpRequest&) {
    return testing::HttpReply{200, "text/html; charset=utf-8", TestBrowser::get().fixtures().page("db/app.html")};
  };
  b.fixtures().set_route("/egret_x/hall", app);
  b.fixtures().set_route(route, app);
  sites::apply_server_urls({{"ayx", {{"urls", {b.fixtures().db_site_origin()}}}}});
  EXPECT_EQ(site_adapter::set_site("ayx", "db_baccarat"), "db");
  b.reset_tabs();
  b.open(b.db_site("db/site.html?deal=" + deal + "&window=5&left=5&sendlag=150"), 1);
  if (!TestBrowser::wait_until([] { return frame_eval("!!window.__ledger") == true; }, 15)) return nullptr;
  return adapter;
}

TEST(DbEndToEnd, ScansEntersBetsSettlesAndStops) {
  TestBrowser::get().restore();
  testing::ScopedBase base(testing::source_resources());
  // Every betting window ends in a Player hand; the engine always bets
  // Banker. A window reads as open only with MIN_OPEN_LEFT seconds left:
  // 5 s leave the engine's first look 2.5 s.
  auto adapter = open_app("/egret_x/game/2001/801", "P");
  ASSERT_TRUE(adapter) << "the game app did not come up";

  config::Settings settings = config::default_settings();
  settings["db_rules"] = json::array({"standard"});
  site_adapter::configure_run(settings);
  ASSERT_TRUE(adapter->armed());

  auto cfg = cfgmap::build(settings);
  testing::e2e_plan(cfg.map, 100.0, TABLE);
  testing::E2eSink sink;
  engine::Engine e(cfg.map, sink.fn());
  testing::run_until_record(e, sink, 90);
  // Still at work after the settled hand; Stop ends the thread.
  EXPECT_NE(e.phase.get(), engine::phases::STOPPED);
  // Stop as the backend does: the engine's stop event, then the dispatch disarms.
  e.stop();
  site_adapter::disarm();
  EXPECT_FALSE(adapter->armed());
  EXPECT_TRUE(e.join(30));
  EXPECT_EQ(e.phase.get(), engine::phases::STOPPED);

  const std::vector<std::string> phases = sink.phases();
  std::string evs;
  for (const auto& ev : e.events()) evs += ev.code + " " + ev.vals.dump() + "\n";
  SCOPED_TRACE("phases: " + sink.phases_text() + "\nevents:\n" + evs);
  // The scan of one fixed table lasts a few milliseconds: the recorded
  // changes still hold it, and its event tells the same.
  const auto events = e.events();
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const auto& ev) { return ev.code == "scan_start"; }));
  EXPECT_TRUE(testing::in_order(phases, {engine::phases::SCAN, engine::phases::ENTER, engine::phases::WATCH,
                                         engine::phases::RESULT, engine::phases::STOPPED}));
  EXPECT_EQ(phases.empty() ? std::string() : phases.back(), engine::phases::STOPPED);

  ASSERT_EQ(sink.size(), 1u);
  const json rec = sink.first();
  auto rows = journal_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].find(std::string(",") + TABLE + ",1,Banker,100.0,"), std::string::npos) << rows[0];
  EXPECT_NE(rows[0].find(",P,-100.0,"), std::string::npos) << rows[0];

  // The table's own ledger agrees with the journal: one hand of 100 lost.
  json l = table_ledger();
  EXPECT_EQ(l.value("hands", -1), 1) << l.dump();
  EXPECT_DOUBLE_EQ(l.value("settled", -1.0), 100) << l.dump();
  EXPECT_DOUBLE_EQ(l.value("pnl", 0.0), -100) << l.dump();
  EXPECT_EQ(e.pnl, l.value("pnl", 0.0));
  EXPECT_EQ(rec.value("room", ""), TABLE) << rec.dump();
  EXPECT_EQ(rec.value("side", ""), "Banker") << rec.dump();
  EXPECT_EQ(rec.value("res", ""), "P") << rec.dump();
  EXPECT_DOUBLE_EQ(rec.value("amt", 0.0), 100.0) << rec.dump();
  EXPECT_DOUBLE_EQ(rec.value("pnl", 0.0), -100.0) << rec.dump();

  auto chips = core::read_file(config::data_path("chips.log")).value_or("");
  EXPECT_NE(chips.find(" [DB] "), std::string::npos) << chips;

  adapter->join_workers();
  db_feed::feed_stop();
  site_adapter::reset();
}

// Every way a hand can end for the bet, each on a fresh table page: the
// engine's booked result equals the money the table paid.
TEST(DbEndToEnd, EdgesWinsAndPushesBookWhatTheTablePaid) {
  struct Case {
    const char* what;
    const char* table;  // the fixed table's number
    const char* route;  // its game address
    const char* rule;   // the run's table rule
    const char* side;   // the engine's side
    const char* deal;   // the table's result
    double pnl;         // what 100 on the side brings
  } cases[] = {
      {"Banker wins on a commission table", "B01", "/egret_x/game/2001/801", "standard", "Banker", "B", 95},
      {"Banker wins on a no-commission table", "B09", "/egret_x/game/2002/809", "no_commission", "Banker", "B", 100},
      {"Player wins", "B01", "/egret_x/game/2001/801", "standard", "Player", "P", 100},
      {"a Tie returns the stake", "B01", "/egret_x/game/2001/801", "standard", "Banker", "T", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestBrowser::get().restore();
    testing::ScopedBase base(testing::source_resources());
    auto adapter = open_app(c.route, c.deal);
    ASSERT_TRUE(adapter) << "the game app did not come up";

    config::Settings settings = config::default_settings();
    settings["db_rules"] = json::array({c.rule});
    site_adapter::configure_run(settings);
    auto cfg = cfgmap::build(settings);
    testing::e2e_plan(cfg.map, 100.0, c.table, c.side);
    testing::E2eSink sink;
    engine::Engine e(cfg.map, sink.fn());
    testing::run_until_record(e, sink, 90);
    e.stop();
    site_adapter::disarm();
    EXPECT_TRUE(e.join(30));
    std::string evs;
    for (const auto& ev : e.events()) evs += ev.code + " " + ev.vals.dump() + "\n";
    SCOPED_TRACE("events:\n" + evs);

    ASSERT_EQ(sink.size(), 1u);
    const json rec = sink.first();
    json l = table_ledger();
    EXPECT_EQ(l.value("hands", -1), 1) << l.dump();
    EXPECT_DOUBLE_EQ(l.value("settled", -1.0), 100) << l.dump();
    EXPECT_DOUBLE_EQ(l.value("pnl", -1.0), c.pnl) << l.dump();
    EXPECT_DOUBLE_EQ(e.pnl, c.pnl);
    EXPECT_EQ(rec.value("room", ""), c.table) << rec.dump();
    EXPECT_EQ(rec.value("side", ""), c.side) << rec.dump();
    EXPECT_EQ(rec.value("res", ""), c.deal) << rec.dump();
    EXPECT_DOUBLE_EQ(rec.value("pnl", -1.0), c.pnl) << rec.dump();
    auto rows = journal_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows[0].find(std::string(",") + c.table + ",1," + c.side + ",100.0,"), std::string::npos) << rows[0];

    adapter->join_workers();
    db_feed::feed_stop();
    site_adapter::reset();
  }
}

}  // namespace
}  // namespace brisquel
