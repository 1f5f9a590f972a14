// Costs on the engine thread (the bet sink) and on the bet sender (the outbox file).

#include <benchmark/benchmark.h>

#include <filesystem>

#include "core/config.h"
#include "service/outbox.h"

using namespace brisquel;

static nlohmann::json bet_row(int i) {
  return {{"t", "12:00:00"}, {"room", "Speed Baccarat A"}, {"side", "B"}, {"amount", 10.0},
          {"result", "win"},  {"pnl", 9.5},                 {"i", i},      {"sess", "0123456789ab"}};
}

// The sink with a full queue: append, drop the oldest, wake the sender.
static void BM_BetPush(benchmark::State& state) {
  service::BetOutbox::Options o;
  o.run_thread = false;
  service::BetOutbox box([] { return std::string(); }, o);
  for (int i = 0; i < 20000; ++i) box.push(bet_row(i));
  int i = 0;
  for (auto _ : state) box.push(bet_row(i++));
}
BENCHMARK(BM_BetPush);

// One save of a full outbox, as the sender makes it after a push or an upload.
static void BM_OutboxSaveFull(benchmark::State& state) {
  auto dir = std::filesystem::temp_directory_path() / "brisquel-bench-outbox";
  std::filesystem::create_directories(dir / "data");
  config::set_base_dir(dir);
  std::vector<nlohmann::json> rows;
  for (int i = 0; i < 20000; ++i) rows.push_back(bet_row(i));
  for (auto _ : state) service::BetOutbox::outbox_save(rows);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_OutboxSaveFull)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
