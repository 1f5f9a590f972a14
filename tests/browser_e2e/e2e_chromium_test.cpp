// The engine against a fixture casino in a real headless Chromium: it enters
// the fixed table from the lobby, places chips with real clicks, reads the
// result from the bead road, journals the hand, and stops on request. The
// table keeps its own ledger, which must agree with the journal.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "browser/devtools.h"
#include "browser/shown.h"
#include "providers/evo_wiring.h"
#include "providers/evo_room.h"
#include "browser/tabs.h"
#include "core/cfgmap.h"
#include "core/config.h"
#include "core/fileio.h"
#include "core/site_adapter.h"
#include "core/text.h"
#include "engine/engine.h"
#include "support/browser/test_browser.h"
#include "support/engine_e2e.h"
#include "support/journal_rows.h"
#include "support/temp_dir.h"

namespace brisquel {
namespace {

using chrome::CDPError;
using chrome::json;
using testing::TestBrowser;
using testing::journal_rows;

const char* const TABLE = "E2E Baccarat";

json table_ledger() {
  try {
    auto evo = chrome::evo_tab();
    if (!evo) return json();
    chrome::Page p(evo);
    auto v = chrome::eval_in_frames(
        p, "(() => { const l = document.getElementById('ledger'); return l ? {settled: +l.dataset.settled, "
           "pnl: +l.dataset.pnl, hands: +l.dataset.hands, balance: +l.dataset.balance} : null; })()");
    return v ? *v : json();
  } catch (const CDPError&) {
    return json();
  }
}

// Evolution on Stake, and the casino page on the fixture lobby whose table
// gets `query` (its switches); false when the lobby's tiles do not show.
bool open_lobby(const std::string& query) {
  auto& b = TestBrowser::get();
  chrome::install_evolution();
  site_adapter::set_site("stake", "evo_baccarat");
  roomctl::forget_ctx();
  b.reset_tabs();
  b.open(b.stake("e2e/stake.html?" + query), 1);
  return TestBrowser::wait_until([] {
    try {
      chrome::Page p(chrome::evo_tab());
      return chrome::eval_in_frames(p, "!!document.querySelector('[data-role=\"tile-name\"]')").has_value();
    } catch (const CDPError&) {
      return false;
    }
  }, 15);
}

TEST(EndToEnd, EntersBetsSettlesAndStops) {
  auto& b = TestBrowser::get();
  b.restore();
  testing::ScopedBase base(testing::source_resources());
  // The table deals Player for every hand; the engine always bets Banker.
  ASSERT_TRUE(open_lobby("deal=P&dealafter=2500&chips=100,500,1K,5K")) << "lobby did not come up";

  auto cfg = cfgmap::build(config::default_settings());
  testing::e2e_plan(cfg.map, 1000.0, TABLE);
  testing::E2eSink sink;
  engine::Engine e(cfg.map, sink.fn());
  testing::run_until_record(e, sink, 60);
  // Still at work after the settled hand; Stop ends the thread.
  EXPECT_NE(e.phase.get(), engine::phases::STOPPED);
  e.stop();
  EXPECT_TRUE(e.join(20));
  EXPECT_EQ(e.phase.get(), engine::phases::STOPPED);

  const std::vector<std::string> phases = sink.phases();
  std::string evs;
  for (const auto& ev : e.events()) evs += ev.code + " " + ev.vals.dump() + "\n";
  SCOPED_TRACE("phases: " + sink.phases_text() + "\nevents:\n" + evs);

  // The engine went the whole way: scan, enter, watch, result, and at Stop
  // its end.
  EXPECT_TRUE(testing::in_order(phases, {engine::phases::SCAN, engine::phases::ENTER, engine::phases::WATCH,
                                         engine::phases::RESULT, engine::phases::STOPPED}));
  EXPECT_EQ(phases.empty() ? std::string() : phases.back(), engine::phases::STOPPED);

  ASSERT_EQ(sink.size(), 1u);
  const json rec = sink.first();
  auto rows = journal_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].find(std::string(",") + TABLE + ",1,Banker,1000.0,"), std::string::npos) << rows[0];

  // The table's own ledger agrees with the journal: one hand of 1,000 lost.
  json l = table_ledger();
  EXPECT_EQ(l.value("hands", -1), 1) << l.dump();
  EXPECT_DOUBLE_EQ(l.value("settled", -1.0), 1000) << l.dump();
  EXPECT_DOUBLE_EQ(l.value("pnl", 0.0), -1000) << l.dump();
  EXPECT_NE(rows[0].find(",P,-1000.0,"), std::string::npos) << rows[0];
  EXPECT_EQ(e.pnl, l.value("pnl", 0.0));
  // The record handed to the sink is the journaled hand.
  EXPECT_EQ(rec.value("room", ""), TABLE) << rec.dump();
  EXPECT_EQ(rec.value("side", ""), "Banker") << rec.dump();
  EXPECT_EQ(rec.value("res", ""), "P") << rec.dump();
  EXPECT_DOUBLE_EQ(rec.value("amt", 0.0), l.value("settled", -1.0)) << rec.dump();
  EXPECT_DOUBLE_EQ(rec.value("pnl", 0.0), l.value("pnl", 0.0)) << rec.dump();
  // The journal keeps the balance the betting window opened with.
  EXPECT_EQ(rec.value("bal", json()), json(l.value("balance", 0.0) - l.value("pnl", 0.0))) << rec.dump();

  auto chips = core::read_file(config::data_path("chips.log")).value_or("");
  EXPECT_NE(chips.find(" ── Banker 1,000 시작 "), std::string::npos) << chips;
  EXPECT_NE(chips.find("── 끝: 실제 1,000 "), std::string::npos) << chips;
}

// Tables whose total-bet display is late or never moves while the chips
// land: the money the table took is the bet's `placed`, the journal row and
// the record, whatever the display showed when the placement ended.
TEST(EndToEnd, AHandOnALateOrFrozenDisplayIsBookedOnTheMoneyTheTableTook) {
  struct Case {
    const char* name;
    const char* query;  // the table's display switches
  } cases[] = {
      {"total that never moves", "frozentotal=1"},
      {"total 3 s late, spots at once", "totallag=3000"},
      {"total and spots 3 s late", "spotlag=3000"},
  };
  auto& b = TestBrowser::get();
  b.restore();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedBase base(testing::source_resources());
    // Player every hand against the engine's Banker; the deal waits until
    // well after the placement has looked at its last chip.
    ASSERT_TRUE(open_lobby(std::string("deal=P&dealafter=9000&chips=1K&") + c.query)) << "lobby did not come up";

    auto cfg = cfgmap::build(config::default_settings());
    testing::e2e_plan(cfg.map, 2000.0, TABLE);
    testing::E2eSink sink;
    engine::Engine e(cfg.map, sink.fn());
    testing::run_until_record(e, sink, 90);
    e.stop();
    EXPECT_TRUE(e.join(20));
    std::optional<double> placed;
    std::string evs;
    for (const auto& ev : e.events()) {
      evs += ev.code + " " + ev.vals.dump() + "\n";
      if (ev.code == "bet" && !placed) placed = ev.vals.value("amount", -1.0);
    }
    SCOPED_TRACE("events:\n" + evs);

    json l = table_ledger();
    EXPECT_EQ(l.value("hands", -1), 1) << l.dump();
    EXPECT_DOUBLE_EQ(l.value("settled", -1.0), 2000) << l.dump();
    // Each row runs whatever the one before found.
    EXPECT_DOUBLE_EQ(placed.value_or(-1.0), l.value("settled", -1.0));
    auto rows = journal_rows();
    EXPECT_EQ(rows.size(), 1u);
    if (!rows.empty()) {
      EXPECT_NE(rows[0].find(std::string(",") + TABLE + ",1,Banker,2000.0,0,P,-2000.0,"), std::string::npos) << rows[0];
    }
    EXPECT_EQ(sink.size(), 1u);
    if (sink.size() > 0) {
      EXPECT_DOUBLE_EQ(sink.first().value("amt", 0.0), l.value("settled", -1.0)) << sink.first().dump();
    }
  }
}

// The user opens a casino tab of their own in the program's browser: it
// comes to the front, and the program's table is now a tab behind it. A
// stake of two chips still goes down whole in one hand and is one row.
TEST(OwnTab, AStakeOfTwoChipsBehindTheUsersTabGoesIntoOneHand) {
  auto& b = TestBrowser::get();
  b.restore();
  testing::ScopedBase base(testing::source_resources());
  // The table deals 4 s after the last chip: time enough for two chips of a
  // page that answers, not for a page that takes seconds a click.
  ASSERT_TRUE(open_lobby("deal=P&dealafter=4000&chips=1K")) << "lobby did not come up";
  const auto own = chrome::evo_tab();
  ASSERT_TRUE(own);
  auto user = TestBrowser::new_tab(b.stake("tabs/plain.html"));
  ASSERT_TRUE(user);
  // The program's page is hidden behind the user's.
  auto shown = [&] {
    chrome::Page p(chrome::evo_tab());
    return p.eval("document.visibilityState").get<std::string>();
  };
  ASSERT_TRUE(TestBrowser::wait_until([&] { return shown() == "hidden"; }, 10));

  auto cfg = cfgmap::build(config::default_settings());
  testing::e2e_plan(cfg.map, 2000.0, TABLE);
  testing::E2eSink sink;
  engine::Engine e(cfg.map, sink.fn());
  testing::run_until_record(e, sink, 120);
  e.stop();
  EXPECT_TRUE(e.join(20));
  std::string evs;
  for (const auto& ev : e.events()) evs += ev.code + " " + ev.vals.dump() + "\n";
  SCOPED_TRACE("events:\n" + evs + "chips.log:\n" + core::read_file(config::data_path("chips.log")).value_or(""));

  json l = table_ledger();
  EXPECT_EQ(l.value("hands", -1), 1) << l.dump();
  EXPECT_DOUBLE_EQ(l.value("settled", -1.0), 2000) << l.dump();
  auto rows = journal_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].find(std::string(",") + TABLE + ",1,Banker,2000.0,0,P,-2000.0,"), std::string::npos) << rows[0];
  // The user's tab is still there and still in front: the program's page
  // was kept shown where it lies, never brought forward.
  chrome::forget_targets_cache();
  auto users = chrome::pick_tab([&](const chrome::DevToolsTarget& t) { return t.id == *user; });
  ASSERT_TRUE(users);
  chrome::Page up(users);
  EXPECT_EQ(up.eval("document.visibilityState").get<std::string>(), "visible");
  chrome::keep_shown_end();
}

}  // namespace
}  // namespace brisquel
