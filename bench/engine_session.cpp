// One engine session of 10,000 hands against the fake casino under the fake
// clock: every wait is free, and the time spent inside the fake casino's
// calls is left out, so the time measured is the engine's own work per hand
// (room reads, decision, placement, settlement, journal, record).
// Last line: engine_session hands_per_s=<n> us_per_hand=<median> p99_us=<p99>
//   casino_us_per_hand=<median of the casino's share, left out>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/clock.h"
#include "core/config.h"
#include "core/fileio.h"
#include "data_folder.h"
#include "core/site_adapter.h"
#include "engine/engine.h"
#include "support/engine/fake_casino.h"

using namespace brisquel;
using Clock = std::chrono::steady_clock;

int main() {
  constexpr int HANDS = 10000;
  setenv("TZ", "UTC", 1);
  bench::DataFolder data;
  // The engine's work, not the disk's: the sync of a stake's mark before its
  // chips is measured on its own (bench_foundation, BM_MarkStake).
  core::set_disk_sync(false);

  auto clk = std::make_shared<core::FakeClock>();
  auto casino = std::make_shared<testing::FakeCasino>(clk, 7);
  for (int i = 0; i < 4; ++i) casino->add_table("Table " + std::to_string(i + 1), "PBBPBPPB");
  casino->balance = 1e7;
  casino->window = 2;
  casino->deal = 1;
  casino->install();
  casino->count_busy = true;

  nlohmann::json cfg = {{"bet_method", "martin"}, {"bet_base", 1.0},     {"martin_mult", 2.0},
                        {"martin_steps", 6},      {"bet_mode", "always"}, {"room_mode", "auto"},
                        {"shoe_end", "continue"}, {"max_box", 55},        {"limit_cap_auto", true},
                        {"patterns", nlohmann::json::array({{{"kind", "seat"}, {"seat", {"Player", "Banker", "Banker"}}}})}};
  std::vector<Clock::time_point> at;
  std::vector<std::int64_t> casino_ns;  // the casino's own time so far, at each record
  at.reserve(HANDS + 1);
  casino_ns.reserve(HANDS + 1);
  engine::Engine* eng = nullptr;
  engine::Engine e(cfg, [&](const nlohmann::json&) {
    at.push_back(Clock::now());
    casino_ns.push_back(casino->busy_ns());
    if (static_cast<int>(at.size()) == HANDS + 1) eng->stop();
    return true;
  }, clk);
  eng = &e;
  e.set_record_sess("0123456789ab");
  e.start();
  e.join(3600);
  site_adapter::reset();

  if (at.size() < 2) {
    std::printf("engine_session hands_per_s=0 us_per_hand=0\n");
    return 1;
  }
  std::vector<double> us, casino_us;
  for (std::size_t i = 1; i < at.size(); ++i) {
    const double hand = std::chrono::duration<double, std::micro>(at[i] - at[i - 1]).count();
    const double theirs = static_cast<double>(casino_ns[i] - casino_ns[i - 1]) / 1000.0;
    us.push_back(hand - theirs);
    casino_us.push_back(theirs);
  }
  const double total = std::chrono::duration<double>(at.back() - at.front()).count() -
                       static_cast<double>(casino_ns.back() - casino_ns.front()) / 1e9;
  std::sort(us.begin(), us.end());
  std::sort(casino_us.begin(), casino_us.end());
  const double median = us[us.size() / 2], p99 = us[us.size() * 99 / 100];
  std::printf("hands=%zu engine_s=%.3f p90_us=%.1f\n", us.size(), total, us[us.size() * 9 / 10]);
  std::printf("engine_session hands_per_s=%.0f us_per_hand=%.1f p99_us=%.1f casino_us_per_hand=%.1f\n",
              static_cast<double>(us.size()) / total, median, p99, casino_us[casino_us.size() / 2]);
  return 0;
}
