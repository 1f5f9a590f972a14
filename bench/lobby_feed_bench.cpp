// The lobby feed's work in the program: turning the feed state into rows
// (every scan, every board draw) and merging one poll answer (every second).

#include <benchmark/benchmark.h>

#include "median_us.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "providers/evo_lobby_feed.h"

using namespace brisquel;
using bench::median_us;
using chrome::json;

namespace {

constexpr int TABLES = 300;

json full_history(int i) {
  json r = json::array();
  for (int k = 0; k < 72; ++k) {
    json e = {{"c", (i * 7 + k * 3) % 5 < 2 ? "B" : "P"}};
    if ((i + k) % 11 == 0) e["ties"] = 1;
    r.push_back(e);
  }
  return {{"results", r}};
}

std::string id_of(int i) { return "table" + std::to_string(100000 + i); }

chrome::FeedState full_state() {
  chrome::FeedState st;
  for (int i = 0; i < TABLES; ++i) {
    st.cfg.put(id_of(i), chrome::FeedCfg::from_json({{"title", "Speed Baccarat " + std::to_string(i)},
                                                      {"gt", "baccarat"},
                                                      {"bl", {{"min", 1}, {"max", 5000}}}}));
    st.his.put(id_of(i), chrome::feed_seq(full_history(i)));
    st.at[id_of(i)] = 1000.0 + i;
  }
  for (int i = 0; i < TABLES; i += 10) st.mylist.push_back(id_of(i));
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
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto st = full_state();
  double rows = median_us([&] { benchmark::DoNotOptimize(chrome::feed_rows(st, false, 2000.0)); });
  chrome::PollCursor cur{300, 1.5};
  const std::string text = one_update();
  double merge = median_us([&] { merge_once(st, cur, text); });
  std::printf("lobby_feed rows_us=%.1f merge_us=%.1f\n", rows, merge);
  return 0;
}
