// A heartbeat refresh running while an engine judges: the reader must see
// one whole version of a rule, never a half-merged one.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core/cfgmap.h"

namespace brisquel::cfgmap {
namespace {

using json = nlohmann::json;

TEST(CfgmapRegistryThreads, RefreshNeverTearsAJudgement) {
  const json v1 = {{"slots", {2, 5}}, {"ref", {{"lock_col", true}}}, {"v", 1}};
  const json v2 = {{"cycle", {"follow"}}, {"when", {{"same", "opposite"}}}, {"v", 2}};
  set_pick_rules({{{"no", 1}, {"rule", v1}}});
  PickRulePtr held = build({{"patterns", {{{"type", "vesk"}}}}}).rule(0);
  ASSERT_NE(held, nullptr);

  std::atomic<bool> stop{false};
  std::atomic<int> torn{0}, seen{0};
  std::thread writer([&] {
    // Keep refreshing until the readers have surely overlapped with it.
    for (int i = 0; i < 2000 || seen < 200; ++i) refresh_pick_rules({{"1", i % 2 ? v1 : v2}, {std::to_string(2 + i % 7), v1}});
    stop = true;
  });
  // Readers and the builder step aside between judgements: the lock lets
  // readers in ahead of a waiting writer, so back-to-back judgements would
  // hold the refresh off for most of the run.
  auto reader = [&] {
    while (!stop) {
      {
        auto guard = read_guard();
        if (*held != v1 && *held != v2) ++torn;
        ++seen;
      }
      std::this_thread::yield();
    }
  };
  std::thread r1(reader), r2(reader);
  std::thread builder([&] {
    while (!stop) {
      (void)build({{"patterns", {{{"type", "vesk"}, {"pick", 3}}}}});
      std::this_thread::yield();
    }
  });
  writer.join();
  r1.join();
  r2.join();
  builder.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(seen.load(), 0);
  EXPECT_EQ(pick_rule(1), held);
  set_pick_rules(json::array());
}

}  // namespace
}  // namespace brisquel::cfgmap
