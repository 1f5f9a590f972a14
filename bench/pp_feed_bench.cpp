// The Pragmatic lobby feed's work in the program: building the rows of 300
// tables with full roads (every board draw, every room read), the lobby
// rows the engine gets from them (`feed_tables` of the lobby side, with its
// currency check against a browser that shows no game) and applying one
// change message as it arrives on the socket (parse included). Both row
// kinds are also built for 30 and 3,000 tables: the cost per table should
// not grow with the lobby. `rows_us` and `feed_tables_us` are a live
// lobby's: before each call (untimed) a share of the tables changes as
// between two polls (bench::LobbyChurn); the `_same_us` figures are the same
// lobby unchanged. Last line:
//   pp_feed rows_us=<300 tables, changing> rows_same_us=<unchanged> apply_us=<one change> per_table_ns_30=.. per_table_ns_300=.. per_table_ns_3000=..
//     cpu_per_table_ns_30=.. (the same in the thread's CPU time, which a loaded machine does not inflate)
//     feed_tables_us=<300 tables, changing> feed_tables_same_us=<unchanged> feed_tables_per_table_ns_30=.. cpu_feed_tables_per_table_ns_30=.. (and 300, 3000)
//     feed_tables_allocs_per_table_30=.. (heap allocations of one call, per table; and 300, 3000)
// FEED_TABLES_ONLY=<tables> runs nothing but `feed_tables` of that many
// tables for 5 s (for a profiler; and the mean time per table at any size).
// LIVE_ONLY=rows (or feed_tables) runs nothing but that call of 300
// changing tables for 5 s, the changes untimed (for a profiler).
#include <benchmark/benchmark.h>

#include "count_allocs.h"
#include "median_us.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "browser/chrome.h"
#include "core/clock.h"
#include "providers/pp_adapter.h"
#include "providers/pp_feed.h"
#include "support/browser/loopback_server.h"

using namespace brisquel;
using json = nlohmann::json;

namespace {

constexpr int TABLES = 300;

// A full shoe as a big-road grid: about 70 hands in runs of one to four.
json full_grid(int i) {
  json cols = json::array();
  int hands = 0;
  for (int c = 0; hands < 70; ++c) {
    const char* w = (c + i) % 2 ? "PN" : "BN";
    const int run = 1 + (c * 7 + i) % 4;
    json col = json::array();
    for (int y = 0; y < 6; ++y) col.push_back(y < run ? ((y + c) % 9 == 0 ? std::string(w) + "1" : w) : "---");
    cols.push_back(col);
    hands += run;
  }
  return cols;
}

json table_message(int i) {
  return {{"tableId", std::to_string(1000 + i)},
                            {"tableName", (i % 3 ? "Baccarat " : "Speed Baccarat ") + std::to_string(i)},
                            {"tableType", "BACCARAT"},
                            {"tableSubtype", i % 3 ? "" : "speed"},
                            {"tableImage", "https://img/snaps/c" + std::to_string(i) + "x/p.jpg"},
                            {"tableLimits", {{"minBet", 1}, {"maxBet", 5000}}},
                            {"statistics", full_grid(i).dump()}};
}

pp_feed::Tables full_state(int tables = TABLES) {
  pp_feed::Tables t;
  for (int i = 0; i < tables; ++i) pp_feed::apply_message(t, table_message(i), 1000.0 + i);
  return t;
}

// Changes the tables as a live lobby's socket does between two polls: a
// result (the next game id) on a share of them, a new shoe (shuffled, an
// empty grid) on one, a table added and one closed now and then.
struct Churn {
  pp_feed::Tables& t;
  bench::LobbyChurn c;
  int added = 0;
  void operator()() {
    const double now = 2000.0 + c.call;
    c.step(
        [&](int i, int call) {
          pp_feed::apply_message(
              t,
              {{"tableId", std::to_string(1000 + i)},
               {"gameResult",
                json::array({{{"winner", (call + i) % 2 ? "PLAYER_WIN" : "BANKER_WIN"}, {"gameId", 7000000 + call}}})}},
              now);
        },
        [&](int i, int) {
          pp_feed::apply_message(t, {{"tableId", std::to_string(1000 + i)}, {"shuffle", true}, {"statistics", "[]"}}, now);
        },
        [&](int) { pp_feed::apply_message(t, table_message(c.tables + added++), now); },
        [&](int call) {
          pp_feed::apply_message(t, {{"tableId", std::to_string(1000 + (call * 31) % c.tables)}, {"tableOpen", false}},
                                 now);
        });
  }
};

std::string one_change(int n) {
  return json{{"tableId", "1042"},
              {"tableOpen", true},
              {"totalSeatedPlayers", 31},
              {"gameResult", json::array({{{"winner", n % 2 ? "PLAYER_WIN" : "BANKER_WIN"}, {"gameId", 9000000 + n}}})}}
      .dump();
}

void BM_PpRows(benchmark::State& state) {
  auto t = full_state();
  for (auto _ : state) benchmark::DoNotOptimize(pp_feed::rows_of(t, 2000.0));
}
BENCHMARK(BM_PpRows)->Unit(benchmark::kMicrosecond);

// One table gets results with rising game ids and never a new shoe: after
// a warm-up past one shoe its road stays at its bound, so every iteration
// costs the same.
void BM_PpApplyChange(benchmark::State& state) {
  auto t = full_state();
  int n = 0;
  for (; n < 1000; ++n) pp_feed::apply_message(t, json::parse(one_change(n)), 2000.0);
  for (auto _ : state) pp_feed::apply_message(t, json::parse(one_change(n++)), 2000.0);
}
BENCHMARK(BM_PpApplyChange)->Unit(benchmark::kMicrosecond);

// The lobby side of an adapter whose feed is `t`. The browser it asks for
// the game's currency lists no tab (the list is read once: the clock stands
// still, so the adapter's cached copy stays fresh as it does between polls).
struct Lobby {
  explicit Lobby(const pp_feed::Tables& t) : tables(t) {
    auto s = pp_adapter::default_seams();
    s.feed_alive = [] { return false; };
    s.room_state = [] { return json(); };
    s.feed_rows = [this](bool all) { return pp_feed::lobby_rows_of(tables, 2000.0, all, true); };
    adapter = std::make_unique<pp_adapter::PpAdapter>(s);
  }
  std::vector<LobbyRow> rows() { return adapter->chrome_side().feed_tables(true); }
  const pp_feed::Tables& tables;
  std::unique_ptr<pp_adapter::PpAdapter> adapter;
};

// The rows (or `feed_tables`) of 300 changing tables, call after call for
// 5 s, each lobby run for as many calls as the figures make (a profiler's
// view of rows_us / feed_tables_us): the medians in wall and CPU time and
// the heap allocations of one call.
void live_only(bool feed) {
  bench::CallSamples s;
  auto allocations = [] { return bench::allocations.load(); };
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5); std::chrono::steady_clock::now() < end;) {
    auto live = full_state();
    Churn churn{live, {TABLES}};
    Lobby lobby(live);
    for (int i = 0; i < 301; ++i) {
      churn();
      if (feed) s.time([&] { benchmark::DoNotOptimize(lobby.rows()); }, allocations);
      else s.time([&] { benchmark::DoNotOptimize(pp_feed::rows_of(live, 2000.0)); }, allocations);
    }
  }
  std::printf("pp_feed live %s calls=%zu median_us=%.1f cpu_median_us=%.1f allocs_median=%.0f\n", feed ? "feed_tables" : "rows",
              s.wall.size(), s.median(s.wall), s.median(s.cpu), s.median(s.counted));
}

}  // namespace

using bench::median_us;

int main(int argc, char** argv) {
  core::set_clock(std::make_shared<core::FakeClock>());
  testing::LoopbackServer browser([](const testing::HttpRequest&) { return testing::HttpReply{200, "application/json", "[]"}; });
  chrome::set_port(browser.port());
  if (const char* only = std::getenv("FEED_TABLES_ONLY")) {
    const int tables = std::atoi(only);
    auto t = full_state(tables);
    Lobby lobby(t);
    const auto loop = bench::timed_loop([&] { benchmark::DoNotOptimize(lobby.rows()); }, tables);
    std::printf("pp_feed tables=%d calls=%zu per_table_ns_mean=%.0f per_table_ns_first=%.0f per_table_ns_last=%.0f\n",
                tables, loop.calls, loop.mean_ns, loop.first_ns, loop.last_ns);
    core::set_clock(nullptr);
    return 0;
  }
  if (const char* what = std::getenv("LIVE_ONLY")) {
    live_only(std::string(what) == "feed_tables");
    core::set_clock(nullptr);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto t = full_state();
  const double rows_same = median_us([&] { benchmark::DoNotOptimize(pp_feed::rows_of(t, 2000.0)); });
  double rows = 0, feed_same = 0;
  {
    auto live = full_state();
    Churn churn{live, {TABLES}};
    rows = bench::median_us_after(churn, [&] { benchmark::DoNotOptimize(pp_feed::rows_of(live, 2000.0)); });
  }
  int n = 0;
  std::vector<std::string> msgs;
  for (int i = 0; i < 301; ++i) msgs.push_back(one_change(i));
  double apply = median_us([&] { pp_feed::apply_message(t, json::parse(msgs[n++ % msgs.size()]), 2000.0); });
  double feed = 0;
  {
    Lobby lobby(t);
    feed_same = median_us([&] { benchmark::DoNotOptimize(lobby.rows()); });
  }
  {
    auto live = full_state();
    Churn churn{live, {TABLES}};
    Lobby lobby(live);
    feed = bench::median_us_after(churn, [&] { benchmark::DoNotOptimize(lobby.rows()); });
  }
  double per_table[3], per_table_cpu[3], feed_per_table[3], feed_per_table_cpu[3], feed_allocs[3];
  const int sizes[3] = {30, 300, 3000};
  for (int i = 0; i < 3; ++i) {
    auto ti = full_state(sizes[i]);
    auto step = [&] { benchmark::DoNotOptimize(pp_feed::rows_of(ti, 2000.0)); };
    per_table[i] = median_us(step, 101) * 1000 / sizes[i];
    per_table_cpu[i] = bench::median_cpu_us(step, 101) * 1000 / sizes[i];
    Lobby lobby(ti);
    auto feed_step = [&] { benchmark::DoNotOptimize(lobby.rows()); };
    feed_per_table[i] = median_us(feed_step, 101) * 1000 / sizes[i];
    feed_per_table_cpu[i] = bench::median_cpu_us(feed_step, 101) * 1000 / sizes[i];
    feed_allocs[i] = double(bench::allocations_of(feed_step)) / sizes[i];
  }
  std::printf("pp_feed rows_us=%.1f rows_same_us=%.1f apply_us=%.1f per_table_ns_30=%.0f per_table_ns_300=%.0f per_table_ns_3000=%.0f"
              " cpu_per_table_ns_30=%.0f cpu_per_table_ns_300=%.0f cpu_per_table_ns_3000=%.0f"
              " feed_tables_us=%.1f feed_tables_same_us=%.1f feed_tables_per_table_ns_30=%.0f feed_tables_per_table_ns_300=%.0f"
              " feed_tables_per_table_ns_3000=%.0f cpu_feed_tables_per_table_ns_30=%.0f"
              " cpu_feed_tables_per_table_ns_300=%.0f cpu_feed_tables_per_table_ns_3000=%.0f"
              " feed_tables_allocs_per_table_30=%.2f feed_tables_allocs_per_table_300=%.2f"
              " feed_tables_allocs_per_table_3000=%.2f\n",
              rows, rows_same, apply, per_table[0], per_table[1], per_table[2], per_table_cpu[0], per_table_cpu[1], per_table_cpu[2],
              feed, feed_same, feed_per_table[0], feed_per_table[1], feed_per_table[2], feed_per_table_cpu[0], feed_per_table_cpu[1],
              feed_per_table_cpu[2], feed_allocs[0], feed_allocs[1], feed_allocs[2]);
  core::set_clock(nullptr);
  return 0;
}
