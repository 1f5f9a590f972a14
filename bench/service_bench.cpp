// Costs on the engine thread (the bet sink) and on the bet sender (the outbox file).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "data_folder.h"
#include "service/outbox.h"

using namespace brisquel;

static nlohmann::json bet_row(int i) {
  return {{"t", "12:00:00"}, {"room", "Speed Baccarat A"}, {"side", "B"}, {"amount", 10.0},
          {"result", "win"},  {"pnl", 9.5},                 {"i", i},      {"sess", "0123456789ab"}};
}

// The sink as the engine calls it after each hand, with `waiting` records
// already queued (an earlier run's file, taken up first). At 20,000 the
// queue is full: each push also drops the oldest record.
static void BM_BetPush(benchmark::State& state) {
  bench::DataFolder data;
  const int waiting = static_cast<int>(state.range(0));
  std::vector<nlohmann::json> rows;
  for (int i = 0; i < waiting; ++i) rows.push_back(bet_row(i));
  service::BetOutbox::outbox_save(rows);
  service::BetOutbox::Options o;
  o.run_thread = false;
  service::BetOutbox box([] { return std::string(); }, o);
  box.sender_start();
  int i = waiting;
  for (auto _ : state) box.push(bet_row(i++));
}
BENCHMARK(BM_BetPush)->ArgName("waiting")->Arg(0)->Arg(20000)->Unit(benchmark::kMicrosecond);

// One save of a full outbox, as the sender makes it after a push or an upload.
static void BM_OutboxSaveFull(benchmark::State& state) {
  bench::DataFolder data;
  std::vector<nlohmann::json> rows;
  for (int i = 0; i < 20000; ++i) rows.push_back(bet_row(i));
  for (auto _ : state) service::BetOutbox::outbox_save(rows);
}
BENCHMARK(BM_OutboxSaveFull)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
