// The engine plays one Pragmatic hand on Stake in a real headless Chromium:
// it scans the lobby feed, opens the fixed table by its public number,
// waits for the betting window, places chips with real clicks and settles
// on the result. One timeline in this test drives both the room (its window
// and result) and the lobby socket (the change carrying that result), so
// the road the engine reads and the money on the table agree.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "browser/chrome.h"
#include "browser/tabs.h"
#include "core/cfgmap.h"
#include "core/config.h"
#include "core/fileio.h"
#include "core/site_adapter.h"
#include "engine/engine.h"
#include "providers/pp_adapter.h"
#include "providers/pp_feed.h"
#include "providers/pp_room.h"
#include "providers_pp/pp_site.h"
#include "support/browser/test_browser.h"
#include "support/engine_e2e.h"
#include "support/journal_rows.h"
#include "support/service/test_ca.h"
#include "support/temp_dir.h"

namespace brisquel::testing {
namespace {

const char* const TABLE = "Baccarat 402";

template <class F>
bool wait_real(F f, double secs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(secs);
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return f();
}

std::vector<json> ledger(const char* what) {
  std::vector<json> out;
  for (auto& r : site().server().in_page_order("/ledger", "t"))
    if (jx::text(r, "what").rfind(what, 0) == 0) out.push_back(std::move(r));
  return out;
}

// The Pragmatic adapter wired in and the lobby entered on the Stake page,
// the room's window shut in round `round` until the test's timeline opens
// it. The caller has pointed config back at the browser and then set its
// own base folder.
std::shared_ptr<pp_adapter::PpAdapter> open_lobby(int round) {
  auto& b = TestBrowser::get();
  b.reset_tabs();
  config::set_casino_hosts(site().origin(CASINO), "evo.test");
  site_adapter::reset();
  auto adapter = pp_adapter::install();
  EXPECT_EQ(site_adapter::set_site("stake", "pp_baccarat"), "pragmatic");
  pp_feed::set_ca_file(site().server().ca_file().string());
  pp_feed::configure(site().feed_url(), CASINO_ID, site().origin(LOBBY));
  pp_feed::set_currency("USD");
  site().faults({"timeline"});
  site().set_timeline({{"round", round}, {"phase", "closed"}});
  b.open(site().origin(CASINO) + pp_adapter::LOBBY_PATH);
  EXPECT_NO_THROW(adapter->chrome_side().enter_evolution(40));
  return adapter;
}

TEST(PpEndToEnd, ScansEntersBetsSettlesAndStops) {
  site();
  TestBrowser::get().restore();
  ScopedBase base(source_resources());
  auto adapter = open_lobby(1);
  ASSERT_TRUE(adapter->chrome_side().feed_alive());

  auto settings = config::default_settings();
  auto cfg = cfgmap::build(settings);
  e2e_plan(cfg.map, 1.0, TABLE);
  site_adapter::configure_run(settings);
  EXPECT_TRUE(adapter->armed());

  E2eSink sink;
  engine::Engine e(cfg.map, sink.fn());
  sink.watch_phases(e);  // SCAN may last only a few ms
  ASSERT_TRUE(e.start());

  // The timeline: once the engine reads the room, a betting window; once a
  // chip stands (or the window ran out), the result P on the room and on
  // the lobby socket.
  EXPECT_TRUE(wait_real([] { return pp_room::table_code(pp_room::state()) == "c402"; }, 60)) << "never entered";
  for (int left = 20; left >= 3; --left) {
    site().set_timeline({{"round", 1}, {"phase", "open"}, {"left", left}});
    if (!ledger("spot:").empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  }
  // The engine waits for the result once its chip stands.
  EXPECT_TRUE(sink.wait_phase(engine::phases::RESULT, 30)) << sink.phases_text();
  site().set_timeline({{"round", 1}, {"phase", "closed"}, {"result", "P"}});
  site().push_change({{"tableId", "402"}, {"gameResult", json::array({{{"winner", "PLAYER_WIN"}, {"gameId", "g-1"}}})}});
  sink.wait_record(60);

  // Still at work after the settled hand; Stop ends the thread and disarms.
  EXPECT_NE(e.phase.get(), engine::phases::STOPPED);
  e.stop();
  site_adapter::disarm();
  EXPECT_TRUE(e.join(30));
  EXPECT_EQ(e.phase.get(), engine::phases::STOPPED);
  EXPECT_FALSE(adapter->armed());

  const std::vector<std::string> phases = sink.phases();
  std::string evs;
  for (const auto& ev : e.events()) evs += ev.code + " " + ev.vals.dump() + "\n";
  SCOPED_TRACE("phases: " + sink.phases_text() + "\nevents:\n" + evs);
  EXPECT_TRUE(in_order(phases, {engine::phases::SCAN, engine::phases::ENTER, engine::phases::WATCH,
                                engine::phases::RESULT, engine::phases::STOPPED}));
  EXPECT_EQ(phases.empty() ? std::string() : phases.back(), engine::phases::STOPPED);

  ASSERT_EQ(sink.size(), 1u);
  const json rec = sink.first();
  // The room's ledger: one chip of 1 on Banker, settled by the Player win.
  // The page posts its settlement on a request of its own, which can still
  // be on its way when the record is booked.
  wait_real([] { return !ledger("settle").empty(); }, 30);
  auto settles = ledger("settle");
  ASSERT_EQ(settles.size(), 1u);
  for (const auto& spot : ledger("spot:")) EXPECT_EQ(jx::text(spot, "what"), "spot:B");
  const double staked = jx::num(settles[0], "staked", -1), back = jx::num(settles[0], "back", -1);
  EXPECT_DOUBLE_EQ(staked, 1.0);
  EXPECT_DOUBLE_EQ(back, 0.0);

  auto rows = journal_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].find(std::string(",") + TABLE + ",1,Banker,1.0,"), std::string::npos) << rows[0];
  EXPECT_NE(rows[0].find(",P,-1.0,"), std::string::npos) << rows[0];
  EXPECT_EQ(rec.value("room", ""), TABLE) << rec.dump();
  EXPECT_EQ(rec.value("side", ""), "Banker") << rec.dump();
  EXPECT_EQ(rec.value("res", ""), "P") << rec.dump();
  EXPECT_DOUBLE_EQ(rec.value("amt", 0.0), staked) << rec.dump();
  EXPECT_DOUBLE_EQ(rec.value("pnl", 0.0), back - staked) << rec.dump();
  const double pnl = e.pnl;
  EXPECT_DOUBLE_EQ(pnl, back - staked);

  const std::string chips = core::read_file(config::data_path("chips.log")).value_or("");
  EXPECT_NE(chips.find("[PP] ── B 1"), std::string::npos) << chips;
  EXPECT_EQ(chips.find("sess-"), std::string::npos);
  adapter->join_workers();
  pp_feed::feed_stop();
  site_adapter::reset();
}

// One hand of the engine on a fresh entry to table 402: it bets 1 on `side`,
// the timeline deals `result` in round `round` (on the room and, as game
// `game_id`, on the lobby socket). What the engine booked and what the room
// settled.
struct PpHand {
  std::vector<json> records;
  std::vector<json> settles;  // the room's settlements
  std::vector<json> spots;    // the room's spot clicks
  double pnl = 0;             // the engine's
  std::string events;
};

PpHand play_hand(const std::string& side, const std::string& result, const std::string& winner, int round,
                 const std::string& game_id) {
  PpHand out;
  site().reset();
  TestBrowser::get().restore();
  ScopedBase base(source_resources());
  auto adapter = open_lobby(round);

  auto settings = config::default_settings();
  auto cfg = cfgmap::build(settings);
  e2e_plan(cfg.map, 1.0, TABLE, side);
  site_adapter::configure_run(settings);
  E2eSink sink;
  engine::Engine e(cfg.map, sink.fn());
  sink.watch_phases(e);
  EXPECT_TRUE(e.start());
  EXPECT_TRUE(wait_real([] { return pp_room::table_code(pp_room::state()) == "c402"; }, 60)) << "never entered";
  for (int left = 20; left >= 3; --left) {
    site().set_timeline({{"round", round}, {"phase", "open"}, {"left", left}});
    if (!ledger("spot:").empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  }
  EXPECT_TRUE(sink.wait_phase(engine::phases::RESULT, 30)) << sink.phases_text();
  site().set_timeline({{"round", round}, {"phase", "closed"}, {"result", result}});
  site().push_change({{"tableId", "402"}, {"gameResult", json::array({{{"winner", winner}, {"gameId", game_id}}})}});
  sink.wait_record(60);
  e.stop();
  site_adapter::disarm();
  EXPECT_TRUE(e.join(30));
  out.pnl = e.pnl;
  {
    std::lock_guard g(sink.m);
    out.records = sink.records;
  }
  for (const auto& ev : e.events()) out.events += ev.code + " " + ev.vals.dump() + "\n";
  wait_real([] { return !ledger("settle").empty(); }, 30);  // posted on its own request
  out.settles = ledger("settle");
  out.spots = ledger("spot:");
  adapter->join_workers();
  pp_feed::feed_stop();
  site_adapter::reset();
  return out;
}

// A win on either side and a Tie: the engine books what the room paid.
TEST(PpEndToEnd, EdgesWinsAndPushesBookWhatTheRoomPaid) {
  site();
  struct Case {
    const char* what;
    const char* side;    // the engine's side
    const char* result;  // the room's result letter
    const char* winner;  // the same on the lobby socket
    double pnl;          // what 1 on the side brings
  } cases[] = {
      {"Banker wins (commission)", "Banker", "B", "BANKER_WIN", 0.95},
      {"Player wins", "Player", "P", "PLAYER_WIN", 1.0},
      {"a Tie returns the stake", "Banker", "T", "TIE", 0.0},
  };
  int round = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ++round;
    PpHand h = play_hand(c.side, c.result, c.winner, round, "g-edge-" + std::to_string(round));
    SCOPED_TRACE("events:\n" + h.events);
    ASSERT_EQ(h.records.size(), 1u);
    ASSERT_EQ(h.settles.size(), 1u);
    for (const auto& spot : h.spots) EXPECT_EQ(jx::text(spot, "what"), std::string("spot:") + c.side[0]);
    const double staked = jx::num(h.settles[0], "staked", -1), back = jx::num(h.settles[0], "back", -1);
    EXPECT_DOUBLE_EQ(staked, 1.0);
    EXPECT_NEAR(back - staked, c.pnl, 1e-9);
    EXPECT_NEAR(h.pnl, back - staked, 1e-9);
    const json& rec = h.records[0];
    EXPECT_EQ(rec.value("side", ""), c.side) << rec.dump();
    EXPECT_EQ(rec.value("res", ""), c.result) << rec.dump();
    EXPECT_NEAR(rec.value("pnl", -1.0), back - staked, 1e-9) << rec.dump();
  }
}

}  // namespace
}  // namespace brisquel::testing
