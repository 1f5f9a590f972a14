// state() of the Evolution blackjack driver against the fixture tables in
// one real headless Chromium: 200 reads of an infinite and of a seven-seat
// table, each a connection, the snapshot script and the phase. Last line:
//   bj_evo_snapshot inf_ms=<median> seat_ms=<median>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "blackjack/bj_room.h"
#include "support/browser/test_browser.h"

using namespace brisquel;
using steady = std::chrono::steady_clock;

namespace {

double median_ms(const std::string& query, const std::string& id, const std::string& kind) {
  auto& rig = testing::TestBrowser::get();
  rig.reset_tabs();
  blackjack::BjRoom room;
  rig.open(rig.evo("bj/frontend/index.html?" + query + room.table_hash(id, kind)));
  if (!testing::TestBrowser::wait_until([&] {
        auto st = room.state();
        return st && st->value("kind", nlohmann::json()) == kind;
      }))
    throw std::runtime_error("table did not come up: " + kind);
  std::vector<double> ms;
  for (int i = 0; i < 200; ++i) {
    auto t0 = steady::now();
    auto st = room.state();
    ms.push_back(std::chrono::duration<double, std::milli>(steady::now() - t0).count());
    if (!st) throw std::runtime_error("no snapshot");
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main() {
  try {
    const double inf = median_ms("hold=1", "inf1", "inf");
    const double seat = median_ms("hold=1&mine=3&occ=1,2", "seat1", "seat");
    std::printf("bj_evo_snapshot inf_ms=%.2f seat_ms=%.2f\n", inf, seat);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bj_evo_snapshot: %s\n", e.what());
    return 1;
  }
}
