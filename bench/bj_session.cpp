// One blackjack session of 10,000 hands on the fake table under the fake
// clock, every wait free, while another thread reads status() as fast as it
// can. us_per_tick is the engine's own work per pass of its loop (snapshot,
// tick, publish); status_us is one status() read.
// Last line: bj_session hands_per_s=<n> us_per_tick=<median> status_us=<median>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "blackjack/bj_engine.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/fileio.h"
#include "data_folder.h"
#include "support/blackjack/fake_bj.h"

using namespace brisquel;
using Steady = std::chrono::steady_clock;

namespace {

// The fake clock, noting the real time of every loop pause.
class TimingClock final : public core::Clock {
 public:
  double now() override { return inner_.now(); }
  double wall_now() override { return inner_.wall_now(); }
  bool sleep_for(core::Seconds d, const core::StopEvent* stop) override {
    if (d.count() == blackjack::BJEngine::TICK) {
      auto t = Steady::now();
      if (last_) ticks_.push_back(std::chrono::duration<double, std::micro>(t - *last_).count());
      last_ = t;
    } else {
      last_.reset();  // a pass with another wait in it is no plain tick
    }
    inner_.advance(d);
    return stop && stop->is_set();
  }
  std::vector<double> ticks_;

 private:
  core::FakeClock inner_;
  std::optional<Steady::time_point> last_;
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  constexpr int HANDS = 10000;
  setenv("TZ", "UTC", 1);
  bench::DataFolder data;
  // The engine's work, not the disk's: the sync of a stake's mark before its
  // chips is measured on its own (bench_foundation, BM_MarkStake).
  core::set_disk_sync(false);
  auto clk = std::make_shared<TimingClock>();
  testing::FakeBjOptions opt;
  opt.balance = 1e7;
  opt.bet_window = 3;
  opt.result = 1;
  opt.between = 0.5;
  testing::FakeBjCasino casino(clk, opt);
  casino.set_armed(true);
  auto mods = casino.modules();
  blackjack::BJEngine eng({{"provider", "evolution"}, {"table_id", "t1"}, {"max_hands", HANDS}, {"sizing", "ladder"},
                           {"ladder", {1, 2, 4, 8, 16}}, {"cnt_on", true}, {"ramp", {{1, 1.5}, {2, 2}}}},
                          mods, mods, clk);
  std::atomic<long long> records{0};
  eng.set_bet_sink([&](const nlohmann::json&) {
    ++records;
    return true;
  });
  std::atomic<bool> done{false};
  std::vector<double> status_us;
  std::thread reader([&] {
    while (!done.load()) {
      auto t0 = Steady::now();
      auto s = eng.status();
      status_us.push_back(std::chrono::duration<double, std::micro>(Steady::now() - t0).count());
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  auto t0 = Steady::now();
  eng.start();
  eng.join(3600);
  const double total = std::chrono::duration<double>(Steady::now() - t0).count();
  done.store(true);
  reader.join();
  const long long hands = eng.status()["played"].get<long long>();
  std::printf("hands=%lld records=%lld ticks=%zu status_reads=%zu total_s=%.3f\n", hands, records.load(),
              clk->ticks_.size(), status_us.size(), total);
  std::printf("bj_session hands_per_s=%.0f us_per_tick=%.1f status_us=%.1f\n", hands / total, median(clk->ticks_),
              median(status_us));
  return hands == HANDS ? 0 : 1;
}
