// A Stop while the stake stands and the browser has stopped answering: the
// engine ends within its bound counted from the Stop, on its own clock, and
// the stake is written down as unsettled. The fake casino's calls wait out
// their time-outs on that clock as a frozen browser's do.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/config.h"
#include "core/journal_read.h"
#include "engine_fixture.h"

namespace brisquel::engine::testing {
namespace {

using brisquel::testing::FakeCasino;

class RecordsAndClocks : public EngineTest {};

TEST_F(RecordsAndClocks, AStopWithTheBrowserFrozenEndsWithinTheBoundAndWritesTheStakeDown) {
  struct Case {
    const char* name;
    double hung;  // seconds the placement still took after the Stop
  } cases[] = {
      {"frozen as the chips landed, Stop at once", 0},
      {"the placement hung past the Stop", 30},
      {"the placement hung most of the bound", 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    std::filesystem::remove(config::data_path("bets.csv"), ec);
    casino = std::make_shared<FakeCasino>(clk);
    casino->install();
    auto e = make({{"bet_mode", "always"},
                   {"patterns", json::array({{{"kind", "seat"}, {"seat", {"Banker"}}}})},
                   {"bet_base", 100.0},
                   {"room_mode", "fixed"},
                   {"sel_room", "T1"}});
    seat("T1", "PBPBPB");
    e->room.set("T1");
    e->_we_left = false;
    double stop_at = 0;
    casino->with([&](FakeCasino& fc) {
      fc.balance = 1000;
      fc.tables["T1"].script = "P";
      fc.on_placed = [&] {
        e->stop();
        stop_at = clk->now();
        fc.frozen_call_sec = 10;  // what a page's read waits before it gives up
        clk->advance(core::Seconds(c.hung));
      };
      return 0;
    });
    e->set_pass([&](Engine&) {
      e->_one_round();
      return false;
    });
    ASSERT_TRUE(e->start());
    ASSERT_TRUE(e->join(60));
    ASSERT_GT(stop_at, 0) << "no stake was placed";
    // One poll's pause past the bound at most.
    EXPECT_LE(clk->now() - stop_at, Engine::FINISH_SEC + 2);
    const auto rows = core::read_journal("bets.csv");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("result"), "unsettled");
    EXPECT_EQ(rows[0].at("bet"), "100.0");
  }
}

}  // namespace
}  // namespace brisquel::engine::testing
