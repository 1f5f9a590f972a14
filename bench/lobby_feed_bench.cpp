// The lobby feed's work in the program: turning the feed state into rows
// (every scan, every board draw) and merging one poll answer (every second).
// `rows_us` is a live lobby's: before each call (untimed) a share of the
// tables changes as between two polls (bench::LobbyChurn); `rows_same_us`
// is the same lobby unchanged.
// The rows are also built for 30 and 3,000 tables, as the yardstick of the
// other providers' feeds (the same figures). Last line:
//   lobby_feed rows_us=<300 tables, changing> rows_same_us=<unchanged> merge_us=.. per_table_ns_30=.. cpu_per_table_ns_30=..
//     allocs_per_table_30=.. (and 300, 3000)
// FEED_TABLES_ONLY=<tables> runs nothing but the rows of that many tables
// for 5 s (for a profiler; and the mean time per table at any size).

#include <benchmark/benchmark.h>

#include "count_allocs.h"
#include "median_us.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "providers/evo_lobby_feed.h"

using namespace brisquel;
using bench::median_us;
using chrome::json;

namespace {

constexpr int TABLES = 300;

json full_history(int i, int hands = 72) {
  json r = json::array();
  for (int k = 0; k < hands; ++k) {
    json e = {{"c", (i * 7 + k * 3) % 5 < 2 ? "B" : "P"}};
    if ((i + k) % 11 == 0) e["ties"] = 1;
    r.push_back(e);
  }
  return {{"results", r}};
}

std::string id_of(int i) { return "table" + std::to_string(100000 + i); }

chrome::FeedState full_state(int tables = TABLES) {
  chrome::FeedState st;
  for (int i = 0; i < tables; ++i) {
    st.cfg.put(id_of(i), chrome::FeedCfg::from_json({{"title", "Speed Baccarat " + std::to_string(i)},
                                                      {"gt", "baccarat"},
                                                      {"bl", {{"min", 1}, {"max", 5000}}}}));
    st.his.put(id_of(i), chrome::feed_seq(full_history(i)));
    st.at[id_of(i)] = 1000.0 + i;
  }
  for (int i = 0; i < tables; i += 10) st.mylist.push_back(id_of(i));
  st.on = true;
  st.last = 1000;
  return st;
}

// One poll answer carrying one updated table.
std::string one_update() {
  json a = {{"g", 1.5}, {"n", 301}, {"now", 5000000}, {"last", 4999000}, {"st", 1}, {"ncfg", TABLES},
            {"mylist", nullptr}};
  a["his"][id_of(42)] = full_history(43);
  a["at"][id_of(42)] = 4999000;
  return a.dump();
}

// Changes the state as a live lobby between two polls; added tables get
// ids past `tables`, a removed one loses its history (no row).
struct Churn {
  chrome::FeedState& st;
  bench::LobbyChurn c;
  int added = 0;
  void operator()() {
    c.step(
        [&](int i, int call) {
          std::string seq = *st.his.find(id_of(i));
          seq.push_back(call % 2 ? 'P' : 'B');
          if (seq.size() > 80) seq.erase(0, 1);
          st.his.put(id_of(i), std::move(seq));
          st.at[id_of(i)] = 2000.0 + call;
        },
        [&](int i, int call) {
          st.his.put(id_of(i), chrome::feed_seq(full_history(i, 1)));
          st.at[id_of(i)] = 2000.0 + call;
        },
        [&](int) {
          const int id = c.tables + added++;
          st.cfg.put(id_of(id), chrome::FeedCfg::from_json({{"title", "Speed Baccarat " + std::to_string(id)},
                                                           {"gt", "baccarat"},
                                                           {"bl", {{"min", 1}, {"max", 5000}}}}));
          st.his.put(id_of(id), chrome::feed_seq(full_history(id)));
        },
        [&](int call) { st.his.put(id_of((call * 31) % c.tables), std::string()); });
  }
};

void merge_once(chrome::FeedState& st, chrome::PollCursor& cur, const std::string& text) {
  json ans = json::parse(text, nullptr, false);
  chrome::merge_poll(st, cur, ans, 2000.0);
}

void BM_FeedRows(benchmark::State& state) {
  auto st = full_state();
  for (auto _ : state) benchmark::DoNotOptimize(chrome::feed_rows(st, false, 2000.0));
}
BENCHMARK(BM_FeedRows)->Unit(benchmark::kMicrosecond);

void BM_PollMergeOne(benchmark::State& state) {
  auto st = full_state();
  chrome::PollCursor cur{300, 1.5};
  const std::string text = one_update();
  for (auto _ : state) merge_once(st, cur, text);
}
BENCHMARK(BM_PollMergeOne)->Unit(benchmark::kMicrosecond);


}  // namespace

int main(int argc, char** argv) {
  if (const char* only = std::getenv("FEED_TABLES_ONLY")) {
    const int tables = std::atoi(only);
    auto st = full_state(tables);
    const auto loop = bench::timed_loop([&] { benchmark::DoNotOptimize(chrome::feed_rows(st, false, 2000.0)); }, tables);
    std::printf("lobby_feed tables=%d calls=%zu per_table_ns_mean=%.0f per_table_ns_first=%.0f per_table_ns_last=%.0f\n",
                tables, loop.calls, loop.mean_ns, loop.first_ns, loop.last_ns);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto st = full_state();
  const double rows_same = median_us([&] { benchmark::DoNotOptimize(chrome::feed_rows(st, false, 2000.0)); });
  double rows = 0;
  {
    auto live = full_state();
    Churn churn{live, {TABLES}};
    rows = bench::median_us_after(churn, [&] { benchmark::DoNotOptimize(chrome::feed_rows(live, false, 2000.0)); });
  }
  chrome::PollCursor cur{300, 1.5};
  const std::string text = one_update();
  double merge = median_us([&] { merge_once(st, cur, text); });
  double per_table[3], per_table_cpu[3], allocs[3];
  const int sizes[3] = {30, 300, 3000};
  for (int i = 0; i < 3; ++i) {
    auto si = full_state(sizes[i]);
    auto step = [&] { benchmark::DoNotOptimize(chrome::feed_rows(si, false, 2000.0)); };
    per_table[i] = median_us(step, 101) * 1000 / sizes[i];
    per_table_cpu[i] = bench::median_cpu_us(step, 101) * 1000 / sizes[i];
    allocs[i] = double(bench::allocations_of(step)) / sizes[i];
  }
  std::printf("lobby_feed rows_us=%.1f rows_same_us=%.1f merge_us=%.1f per_table_ns_30=%.0f per_table_ns_300=%.0f per_table_ns_3000=%.0f"
              " cpu_per_table_ns_30=%.0f cpu_per_table_ns_300=%.0f cpu_per_table_ns_3000=%.0f"
              " allocs_per_table_30=%.2f allocs_per_table_300=%.2f allocs_per_table_3000=%.2f\n",
              rows, rows_same, merge, per_table[0], per_table[1], per_table[2], per_table_cpu[0], per_table_cpu[1],
              per_table_cpu[2], allocs[0], allocs[1], allocs[2]);
  return 0;
}
