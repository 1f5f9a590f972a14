// Costs of the calls the UI thread makes on every edit and every draw.

#include <benchmark/benchmark.h>

#include <filesystem>

#include "core/config.h"
#include "core/sites.h"
#include "i18n/i18n.h"

using namespace brisquel;

static void BM_SaveSettings(benchmark::State& state) {
  auto dir = std::filesystem::temp_directory_path() / "brisquel-bench-config";
  std::filesystem::create_directories(dir / "data");
  config::set_base_dir(dir);
  config::Settings doc = config::default_settings();
  for (int i = 0; i < 200; ++i) doc["key_" + std::to_string(i)] = "값 " + std::to_string(i);
  for (auto _ : state) config::save_settings(doc);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SaveSettings)->Unit(benchmark::kMicrosecond);

static void BM_NormAddr(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(sites::norm_addr(std::string("Mirror。Example。com：8443/login?x=1")));
}
BENCHMARK(BM_NormAddr);

static void BM_Lookup(benchmark::State& state) {
  i18n::I18n t("ja");
  nlohmann::json vals = {{"name", "x"}};
  for (auto _ : state) benchmark::DoNotOptimize(t.t("game_evo_baccarat", vals));
}
BENCHMARK(BM_Lookup);

BENCHMARK_MAIN();
