// The DB feed's work in the program: turning the feed state into rows
// (every scan, every board draw) over 300 tables with full roads, the lobby
// rows the engine gets from them (`feed_tables` of the lobby side: names
// and rules taken in), and one full poll of 300 tables parsed and applied
// (the first poll of a feed). Both row kinds are also built for 30 and
// 3,000 tables: the cost per table should not grow with the lobby.
// `rows_us` and `feed_tables_us` are a live lobby's: before each call
// (untimed) a poll answer is applied that changes a share of the tables as
// between two polls (bench::LobbyChurn); the `_same_us` figures are the same
// lobby unchanged. Last line:
//   db_feed rows_us=<300 tables, changing> rows_same_us=<unchanged> poll_us=<median> per_table_ns_30=.. per_table_ns_300=.. per_table_ns_3000=..
//     feed_tables_us=<300 tables, changing> feed_tables_same_us=<unchanged> feed_tables_per_table_ns_30=.. (and 300, 3000)
//     cpu_feed_tables_per_table_ns_30=.. (the same in the thread's CPU time; and 300, 3000)
//     feed_tables_allocs_per_table_30=.. (heap allocations of one call, per table; and 300, 3000)
// FEED_TABLES_ONLY=<tables> runs nothing but `feed_tables` of that many
// tables for 5 s (for a profiler; and the mean time per table at any size).

#include <benchmark/benchmark.h>

#include "count_allocs.h"
#include "median_us.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "providers/db_adapter.h"
#include "providers/db_feed.h"
#include "support/db_road.h"

using namespace brisquel;
using bench::median_us;
using db_feed::json;

namespace {

constexpr int TABLES = 300;
constexpr int TYPES[] = {2001, 2002, 2003, 2004, 2005, 2034, 2038};

std::string road_of(int i, int hands = 66) {
  std::string r;
  for (int k = 0; k < hands; ++k) r += "PBBTPS"[(i * 7 + k * 3) % 6];
  return r;
}

json group(int g, std::vector<int> ids, json rate, double min, double max) {
  return {{"g", g}, {"ids", ids}, {"rate", rate}, {"min", min}, {"max", max}, {"light", nullptr}};
}

// One table as a poll answer carries it.
json table_of(int i, const std::string& road, int boot = 7, bool open = true) {
  {
    const int id = 1000 + i, type = TYPES[i % 7];
    const bool light = type == 2034;
    json cfg = {{"no", "B" + std::to_string(i)},
                {"name", "百家乐 B" + std::to_string(i)},
                {"tname", "百家乐"},
                {"type", type},
                {"hall", "DB厅"},
                {"hall_id", 11},
                {"names", {{"en", "Baccarat"}}},
                {"lim", {{"min", 10}, {"max", 5000}}},
                {"maint", 0},
                {"os", 1},
                {"bpl", light ? json{group(1, {5751}, "0.95", 20, 8000), group(2, {5752}, 1, 20, 8000),
                                     group(3, {5753}, "5~8", 20, 800)}
                              : json{group(1, {3001}, 0.95, 10, 5000), group(2, {3002}, 1, 10, 5000),
                                     group(3, {3003}, 8, 10, 500), group(4, {3004, 3005}, 11, 10, 500)}},
                {"modes", {"1", "2"}}};
    json t = {{"id", id},
              {"st", 2},
              {"rid", "R" + std::to_string(id)},
              {"rno", static_cast<int>(road.size())},
              {"boot", boot},
              {"rpv", 66},
              {"cd", 1700000010000LL},
              {"tot", 15000},
              {"left", 9000},
              {"bet", false},
              {"pause", false},
              {"open", open},
              {"onl", 40},
              {"rp", testing::encode_road(road, light)},
              {"rk", light ? "lightning" : "main"},
              {"gb", nullptr},
              {"cfg", cfg}};
    return t;
  }
}

json poll_head() {
  return {{"g", 1700000000000LL},     {"n", 0},
          {"now", 1700000000000LL},   {"ver", "3.2.9"},
          {"path", "/egret_x/hall"},  {"ev", json::array()},
          {"tables", json::object()}, {"all", json::array()}};
}

// One full poll answer as the page sends it.
std::string full_poll(int tables = TABLES) {
  json p = poll_head();
  for (int i = 0; i < tables; ++i) {
    p["tables"][std::to_string(1000 + i)] = table_of(i, road_of(i));
    p["all"].push_back(1000 + i);
  }
  return p.dump();
}

// Applies, before each timed call, a poll answer that changes the feed as
// a live lobby between two polls: a road one hand longer on a share of the
// tables, a new shoe (the next boot, one hand) on one, a table added and
// one closed now and then.
struct Churn {
  db_feed::Feed& f;
  bench::LobbyChurn c;
  std::vector<std::string> roads;
  std::vector<int> boots;
  void operator()() {
    if (roads.empty())
      for (int i = 0; i < c.tables; ++i) {
        roads.push_back(road_of(i));
        boots.push_back(7);
      }
    json p = poll_head();
    json& tables = p["tables"];
    c.step(
        [&](int i, int call) {
          roads[i] += "PB"[call % 2];
          if (roads[i].size() > 80) roads[i].erase(0, 1);
          tables[std::to_string(1000 + i)] = table_of(i, roads[i], boots[i]);
        },
        [&](int i, int) {
          roads[i] = road_of(i, 1);
          tables[std::to_string(1000 + i)] = table_of(i, roads[i], ++boots[i]);
        },
        [&](int) {
          const int i = static_cast<int>(roads.size());
          roads.push_back(road_of(i));
          boots.push_back(7);
          tables[std::to_string(1000 + i)] = table_of(i, roads[i]);
        },
        [&](int call) {
          const int i = (call * 31) % c.tables;
          tables[std::to_string(1000 + i)] = table_of(i, roads[i], boots[i], false);
        });
    for (std::size_t i = 0; i < roads.size(); ++i) p["all"].push_back(1000 + static_cast<int>(i));
    p["n"] = c.call;
    db_feed::_apply(f, p, 1700000000.0 + c.call, 0);
    db_feed::_check_events(f, 1700000000.0 + c.call);
  }
};

db_feed::Feed applied(const std::string& text) {
  db_feed::Feed f;
  f.on = true;
  f.last = 1700000000.0;
  json p = json::parse(text);
  db_feed::_apply(f, p, 1700000000.0, 0);
  db_feed::_check_events(f, 1700000000.0);
  return f;
}

void BM_DbFeedRows(benchmark::State& state) {
  auto f = applied(full_poll());
  for (auto _ : state) benchmark::DoNotOptimize(db_feed::rows_of(f, true, 1700000005.0));
}
BENCHMARK(BM_DbFeedRows)->Unit(benchmark::kMicrosecond);

void BM_DbFullPoll(benchmark::State& state) {
  const std::string text = full_poll();
  for (auto _ : state) benchmark::DoNotOptimize(applied(text));
}
BENCHMARK(BM_DbFullPoll)->Unit(benchmark::kMicrosecond);

// The lobby side of an adapter whose feed is `f`.
struct Lobby {
  explicit Lobby(const db_feed::Feed& f) : feed(f) {
    auto s = db_adapter::default_seams();
    s.feed_rows = [this](bool all) { return db_feed::rows_of(feed, all, 1700000005.0); };
    adapter = std::make_unique<db_adapter::DbAdapter>(s);
  }
  std::vector<LobbyRow> rows() { return adapter->chrome_side().feed_tables(true); }
  const db_feed::Feed& feed;
  std::unique_ptr<db_adapter::DbAdapter> adapter;
};

// The rows (or `feed_tables`) of 300 changing tables, call after call for
// 5 s, each lobby run for as many calls as the figures make (a profiler's
// view of rows_us / feed_tables_us): the medians in wall and CPU time and
// the heap allocations of one call.
void live_only(bool feed) {
  const std::string text = full_poll();
  bench::CallSamples s;
  auto allocations = [] { return bench::allocations.load(); };
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5); std::chrono::steady_clock::now() < end;) {
    auto live = applied(text);
    Churn churn{live, {TABLES}};
    Lobby lobby(live);
    for (int i = 0; i < 301; ++i) {
      churn();
      if (feed) s.time([&] { benchmark::DoNotOptimize(lobby.rows()); }, allocations);
      else s.time([&] { benchmark::DoNotOptimize(db_feed::rows_of(live, true, 1700000005.0)); }, allocations);
    }
  }
  std::printf("db_feed live %s calls=%zu median_us=%.1f cpu_median_us=%.1f allocs_median=%.0f\n", feed ? "feed_tables" : "rows",
              s.wall.size(), s.median(s.wall), s.median(s.cpu), s.median(s.counted));
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* only = std::getenv("FEED_TABLES_ONLY")) {
    const int tables = std::atoi(only);
    auto f = applied(full_poll(tables));
    Lobby lobby(f);
    const auto loop = bench::timed_loop([&] { benchmark::DoNotOptimize(lobby.rows()); }, tables);
    std::printf("db_feed tables=%d calls=%zu per_table_ns_mean=%.0f per_table_ns_first=%.0f per_table_ns_last=%.0f\n",
                tables, loop.calls, loop.mean_ns, loop.first_ns, loop.last_ns);
    return 0;
  }
  if (const char* what = std::getenv("LIVE_ONLY")) {
    live_only(std::string(what) == "feed_tables");
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const std::string text = full_poll();
  auto f = applied(text);
  const double rows_same = median_us([&] { benchmark::DoNotOptimize(db_feed::rows_of(f, true, 1700000005.0)); });
  double rows = 0, feed_same = 0;
  {
    auto live = applied(text);
    Churn churn{live, {TABLES}};
    rows = bench::median_us_after(churn, [&] { benchmark::DoNotOptimize(db_feed::rows_of(live, true, 1700000005.0)); });
  }
  double poll = median_us([&] { benchmark::DoNotOptimize(applied(text)); });
  double feed = 0;
  {
    Lobby lobby(f);
    feed_same = median_us([&] { benchmark::DoNotOptimize(lobby.rows()); });
  }
  {
    auto live = applied(text);
    Churn churn{live, {TABLES}};
    Lobby lobby(live);
    feed = bench::median_us_after(churn, [&] { benchmark::DoNotOptimize(lobby.rows()); });
  }
  double per_table[3], feed_per_table[3], feed_per_table_cpu[3], feed_allocs[3];
  const int sizes[3] = {30, 300, 3000};
  for (int i = 0; i < 3; ++i) {
    auto fi = applied(full_poll(sizes[i]));
    per_table[i] =
        median_us([&] { benchmark::DoNotOptimize(db_feed::rows_of(fi, true, 1700000005.0)); }, 101) * 1000 / sizes[i];
    Lobby lobby(fi);
    auto feed_step = [&] { benchmark::DoNotOptimize(lobby.rows()); };
    feed_per_table[i] = median_us(feed_step, 101) * 1000 / sizes[i];
    feed_per_table_cpu[i] = bench::median_cpu_us(feed_step, 101) * 1000 / sizes[i];
    feed_allocs[i] = double(bench::allocations_of(feed_step)) / sizes[i];
  }
  std::printf("db_feed rows_us=%.0f rows_same_us=%.0f poll_us=%.0f per_table_ns_30=%.0f per_table_ns_300=%.0f per_table_ns_3000=%.0f"
              " feed_tables_us=%.0f feed_tables_same_us=%.0f feed_tables_per_table_ns_30=%.0f feed_tables_per_table_ns_300=%.0f"
              " feed_tables_per_table_ns_3000=%.0f cpu_feed_tables_per_table_ns_30=%.0f"
              " cpu_feed_tables_per_table_ns_300=%.0f cpu_feed_tables_per_table_ns_3000=%.0f"
              " feed_tables_allocs_per_table_30=%.2f feed_tables_allocs_per_table_300=%.2f"
              " feed_tables_allocs_per_table_3000=%.2f\n",
              rows, rows_same, poll, per_table[0], per_table[1], per_table[2], feed, feed_same, feed_per_table[0], feed_per_table[1],
              feed_per_table[2], feed_per_table_cpu[0], feed_per_table_cpu[1], feed_per_table_cpu[2], feed_allocs[0],
              feed_allocs[1], feed_allocs[2]);
  return 0;
}
