// Costs of the calls the UI thread makes on every edit and every draw.

#include <benchmark/benchmark.h>


#include "core/config.h"
#include "core/sites.h"
#include "core/stake_marks.h"
#include "i18n/i18n.h"

#include "data_folder.h"

using namespace brisquel;

static void BM_SaveSettings(benchmark::State& state) {
  bench::DataFolder data;
  config::Settings doc = config::default_settings();
  for (int i = 0; i < 200; ++i) doc["key_" + std::to_string(i)] = "값 " + std::to_string(i);
  for (auto _ : state) config::save_settings(doc);
}
BENCHMARK(BM_SaveSettings)->Unit(benchmark::kMicrosecond);

// A stake written down before its first chip (synced to the disk), beside
// `state.range(0)` others standing (the watcher's minimums).
static void BM_MarkStake(benchmark::State& state) {
  bench::DataFolder data;
  core::StakeMark m;
  m.journal = "bj_bets.csv";
  m.header = "time,kind,table,round,bet,result,net,pnl,balance,dealer,hand,decision,running,true\r\n";
  m.time = "2026-12-17 01:00:00";
  m.table = "Speed Blackjack 12";
  m.round = "a1b2c3d4e5f6";
  m.stake = 25;
  m.row = "2026-12-17 01:00:00,seat,Speed Blackjack 12,a1b2c3d4e5f6,25.0,unsettled,,-40.0,975.0,,,,0,0.0\r\n";
  for (int i = 0; i < state.range(0); ++i) {
    core::StakeMark other = m;
    other.id = core::new_mark_id();
    core::mark_stake(other);
  }
  for (auto _ : state) {
    m.id = core::new_mark_id();
    core::mark_stake(m);
    state.PauseTiming();
    core::clear_stake(m.id);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_MarkStake)->Arg(0)->Arg(3)->Unit(benchmark::kMicrosecond);

// The last mark crossed off after the stake's row (its file removed).
static void BM_ClearStake(benchmark::State& state) {
  bench::DataFolder data;
  core::StakeMark m;
  m.journal = "bets.csv";
  m.row = "2026-12-17 01:00:00,T1,1,Banker,100.0,0,unsettled,,-40.0,900.0\r\n";
  for (auto _ : state) {
    state.PauseTiming();
    m.id = core::new_mark_id();
    core::mark_stake(m);
    state.ResumeTiming();
    core::clear_stake(m.id);
  }
}
BENCHMARK(BM_ClearStake)->Unit(benchmark::kMicrosecond);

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
