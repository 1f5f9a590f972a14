// One engine session of 10,000 hands against the fake casino under the fake
// clock: every wait is free, so the time measured is the engine's own work
// per hand (room reads, decision, placement, settlement, journal, record).
// Last line: engine_session hands_per_s=<n> us_per_hand=<median>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/clock.h"
#include "core/config.h"
#include "core/site_adapter.h"
#include "engine/engine.h"
#include "support/engine/fake_casino.h"

using namespace brisquel;
using Clock = std::chrono::steady_clock;

int main() {
  constexpr int HANDS = 10000;
  setenv("TZ", "UTC", 1);
  auto dir = std::filesystem::temp_directory_path() / ("brisquel-bench-engine-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "data");
  config::set_base_dir(dir);

  auto clk = std::make_shared<core::FakeClock>();
  auto casino = std::make_shared<testing::FakeCasino>(clk, 7);
  for (int i = 0; i < 4; ++i) casino->add_table("Table " + std::to_string(i + 1), "PBBPBPPB");
  casino->balance = 1e7;
  casino->window = 2;
  casino->deal = 1;
  casino->install();

  nlohmann::json cfg = {{"bet_method", "martin"}, {"bet_base", 1.0},     {"martin_mult", 2.0},
                        {"martin_steps", 6},      {"bet_mode", "always"}, {"room_mode", "auto"},
                        {"shoe_end", "continue"}, {"max_box", 55},        {"limit_cap_auto", true},
                        {"patterns", nlohmann::json::array({{{"kind", "seat"}, {"seat", {"Player", "Banker", "Banker"}}}})}};
  std::vector<Clock::time_point> at;
  at.reserve(HANDS + 1);
  engine::Engine* eng = nullptr;
  engine::Engine e(cfg, [&](const nlohmann::json&) {
    at.push_back(Clock::now());
    if (static_cast<int>(at.size()) == HANDS + 1) eng->stop();
  }, clk);
  eng = &e;
  e.set_record_sess("0123456789ab");
  e.start();
  e.join(3600);
  site_adapter::reset();
  std::filesystem::remove_all(dir);

  if (at.size() < 2) {
    std::printf("engine_session hands_per_s=0 us_per_hand=0\n");
    return 1;
  }
  std::vector<double> us;
  for (std::size_t i = 1; i < at.size(); ++i)
    us.push_back(std::chrono::duration<double, std::micro>(at[i] - at[i - 1]).count());
  double total = std::chrono::duration<double>(at.back() - at.front()).count();
  std::sort(us.begin(), us.end());
  double median = us[us.size() / 2];
  std::printf("hands=%zu total_s=%.3f p90_us=%.1f\n", us.size(), total, us[us.size() * 9 / 10]);
  std::printf("engine_session hands_per_s=%.0f us_per_hand=%.1f\n", static_cast<double>(us.size()) / total, median);
  return 0;
}
