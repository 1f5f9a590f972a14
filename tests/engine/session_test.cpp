// Whole sessions on the engine thread against a random shoe: the journal,
// the bet records and the casino's own ledger must agree hand by hand, and
// the engine must stop exactly at its limits.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>

#include "core/config.h"
#include "core/fileio.h"
#include "core/num.h"
#include "core/text.h"
#include "engine_fixture.h"

using namespace brisquel;
using namespace brisquel::engine;
using namespace brisquel::engine::testing;

namespace {

// One journal line cut down to the columns the tests compare. Rows keep file order, so row i can
// be set against entry i of the casino's ledger and of the captured records.
struct Row {
  std::string table, side, result;
  long long step = 0;
  double bet = 0, change = 0, pnl = 0;
};

// Reads the journal back from disk. A file that can't be read gives an empty vector, just as an
// empty journal does, so callers must check the row count before they trust a loop over it. The
// first non-blank line is dropped as the header.
std::vector<Row> journal() {
  std::vector<Row> rows;
  auto text = core::read_file(config::data_path("bets.csv"));
  if (!text) return rows;
  bool header = true;
  for (auto& line : core::split(*text, '\n')) {
    line = core::trim(line);
    if (line.empty()) continue;
    if (header) {
      header = false;
      continue;
    }
    auto f = core::split(line, ',');
    // Reports the short line without ending the test, then skips it, so the indexing below stays
    // in range.
    if (f.size() < 10) {  // the stake's key and note may follow
      ADD_FAILURE() << line;
      continue;
    }
    Row r;
    r.table = f[1];
    r.step = *core::parse_integer(f[2]);
    r.side = f[3];
    r.bet = *core::parse_number(f[4]);
    r.result = f[6];
    r.change = *core::parse_number(f[7]);
    r.pnl = *core::parse_number(f[8]);
    rows.push_back(r);
  }
  return rows;
}

json session_cfg(const json& over) {
  json c = {{"bet_mode", "always"},
            {"patterns", json::array({{{"kind", "seat"}, {"seat", {"Player", "Banker", "Banker"}}}})},
            {"bet_base", 1.0},
            {"martin_steps", 6}};
  // Replaces whole top-level keys: an override of "patterns" drops the default list instead of
  // adding to it, while a new key such as "tp_amt" is simply added.
  for (auto it = over.begin(); it != over.end(); ++it) c[it.key()] = it.value();
  return c;
}

}  // namespace

class Session : public EngineTest {
 protected:
  brisquel::testing::NoDiskSync fast_disk;
  // Acts on whichever casino the fixture points at now, so call it again after swapping the
  // casino. The opening balance of 1e7 is what the ledger test subtracts to get the net result.
  void tables(int n) {
    for (int i = 0; i < n; ++i) casino->add_table("Table " + std::to_string(i + 1), "PBBPBPPB");
    casino->balance = 1e7;
    casino->window = 2;
    casino->deal = 1;
  }
};

TEST_F(Session, TenThousandRandomHandsAgreeRowForRow) {
  constexpr long long HANDS = 10000;
  tables(4);
  std::atomic<long long> records{0};
  std::vector<json> recs;
  // The callback is built before the engine exists, so it captures this pointer by reference; it
  // must be set before start().
  EngineProbe* eng = nullptr;
  auto e = make(session_cfg({}), [&](const json& r) {
    recs.push_back(r);
    // The test for equality asks for the stop once, at record 10000; the size checks below then
    // fail if even one more hand is played.
    if (++records == HANDS) eng->stop();
    return true;
  });
  eng = e.get();
  e->set_record_sess("0123456789ab");
  ASSERT_TRUE(e->start());
  ASSERT_TRUE(e->join(280));  // inside the program's time-out, so a hang says where
  EXPECT_EQ(e->phase.get(), "STOPPED");

  auto rows = journal();
  // All three sizes must match first, because the loop uses one index for all of them.
  ASSERT_EQ(static_cast<long long>(rows.size()), HANDS);
  ASSERT_EQ(recs.size(), rows.size());
  ASSERT_EQ(casino->ledger.size(), rows.size());
  double sum = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    const auto& l = casino->ledger[i];
    ASSERT_EQ(r.table, l.table) << i;
    ASSERT_EQ(r.side, l.side) << i;
    ASSERT_EQ(r.result, l.result) << i;
    ASSERT_NEAR(r.bet, l.amount, 1e-9) << i;
    ASSERT_NEAR(r.change, l.change, 1e-6) << i;
    ASSERT_EQ(recs[i]["seq"], static_cast<long long>(i + 1));
    ASSERT_EQ(recs[i]["res"], r.result);
    sum += r.change;
    // The journal's running total may differ from the rounded sum by one cent (0.01 < 0.011) but
    // not by two.
    ASSERT_NEAR(r.pnl, core::round2(sum), 0.011) << i;
  }
  EXPECT_NEAR(e->pnl, sum, 1e-6);
  EXPECT_NEAR(casino->balance - 1e7, sum, 1e-6);
  EXPECT_EQ(e->count, HANDS);
  // Ties are counted from the journal, since they are neither wins nor losses; the three together
  // must account for every hand.
  EXPECT_EQ(e->wins + e->losses + std::count_if(rows.begin(), rows.end(), [](const Row& r) { return r.result == "T"; }),
            HANDS);
}

TEST_F(Session, StopsExactlyAtItsLimits) {
  struct Case {
    double tp, sl;
    std::uint64_t seed;
  } cases[] = {{30, 60, 1}, {30, 60, 2}, {200, 20, 3}, {5, 500, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seed);
    // Leaves only this case's rows to be read back below.
    std::filesystem::remove(config::data_path("bets.csv"));
    casino = std::make_shared<brisquel::testing::FakeCasino>(clk, c.seed);
    casino->install();
    tables(3);
    auto e = make(session_cfg({{"tp_amt", c.tp}, {"sl_amt", c.sl}, {"limit_cap_auto", false}}));
    ASSERT_TRUE(e->start());
    ASSERT_TRUE(e->join(300));
    auto rows = journal();
    ASSERT_FALSE(rows.empty());
    // Leaves out the last row: with a target of 30, a row at exactly 30 must be the final one.
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
      ASSERT_LT(rows[i].pnl, c.tp) << i;
      ASSERT_GT(rows[i].pnl, -c.sl) << i;
    }
    const double last = rows.back().pnl;
    EXPECT_TRUE(last >= c.tp || last <= -c.sl) << last;
    auto stop = last_vals(*e, "limit_stop");
    ASSERT_TRUE(stop.is_object());
    EXPECT_EQ(stop["kind"], last >= c.tp ? "tp" : "sl");
    EXPECT_EQ(e->events().back().code, "engine_stop");
    EXPECT_EQ(casino->ledger.size(), rows.size());
  }
}

TEST_F(Session, EveryErrorPathEndsInARetry) {
  tables(2);
  std::atomic<int> hands{0};
  EngineProbe* eng = nullptr;
  auto e = make(session_cfg({}), [&](const json&) {
    if (++hands == 30) eng->stop();
    return true;
  });
  eng = e.get();
  // The browser is down at start, two openings fail, the first room read
  // escapes as a plain error, later reads fail with DevTools errors.
  casino->chrome_running = false;
  casino->lobby_alive = false;
  casino->open_fail = 2;
  casino->state_crashes = 1;
  int tests = 0;
  casino->on_session_test = [&] {
    // Arms two more read failures on the 5th, 10th, 15th test and so on, so errors keep coming
    // while hands are played.
    if (++tests % 5 == 0) casino->with([](auto& c) { return c.state_errors = 2; });
  };
  ASSERT_TRUE(e->start());
  ASSERT_TRUE(e->join(300));
  auto cs = codes(*e);
  auto has = [&](const char* c) { return std::find(cs.begin(), cs.end(), c) != cs.end(); };
  EXPECT_EQ(hands.load(), 30);
  EXPECT_TRUE(has("chrome_reopen"));
  EXPECT_TRUE(has("no_table"));
  EXPECT_TRUE(has("err_retry"));
  EXPECT_EQ(last_vals(*e, "err_retry")["why"], "bad state reply");
  EXPECT_FALSE(has("give_up"));
  EXPECT_EQ(casino->calls["launch"], 1);
  EXPECT_EQ(cs.back(), "engine_stop");
}

TEST_F(Session, TheFifthFailedOpeningInARowGivesUp) {
  tables(1);
  // Brackets the threshold: after four failures the next opening succeeds and one hand is played;
  // after five the engine gives up with no hand, so it ends without the callback's stop.
  for (int fails : {4, 5}) {
    SCOPED_TRACE(fails);
    casino->open_fail = fails;
    EngineProbe* eng = nullptr;
    auto e = make(session_cfg({}), [&](const json&) {
      eng->stop();
      return true;
    });
    eng = e.get();
    ASSERT_TRUE(e->start());
    ASSERT_TRUE(e->join(300));
    auto cs = codes(*e);
    EXPECT_EQ(std::count(cs.begin(), cs.end(), "no_table"), fails);
    EXPECT_EQ(std::count(cs.begin(), cs.end(), "give_up"), fails == 5 ? 1 : 0);
    EXPECT_EQ(e->count, fails == 5 ? 0 : 1);
  }
}
