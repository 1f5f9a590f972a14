#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/guarded.h"
#include "core/worker.h"

using namespace brisquel::core;

namespace {

// Polls `pred` for up to ten seconds of real time (a loaded machine).
template <class F>
bool eventually(F pred) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

}  // namespace

TEST(Worker, ANewGenerationEndsTheOldLoopAndOnlyIt) {
  FakeClock clock;
  Worker w(&clock);
  std::atomic<int> first_passes{0}, second_passes{0};
  std::atomic<bool> first_ended{false}, second_ended{false};
  const auto g1 = w.start([&](const Worker::Run& run) {
    while (!run.sleep(Seconds(1))) ++first_passes;
    first_ended = true;
  });
  ASSERT_TRUE(eventually([&] { return first_passes.load() > 0; }));
  EXPECT_TRUE(w.current(g1));

  const auto g2 = w.start([&](const Worker::Run& run) {
    while (run.current()) {
      ++second_passes;
      run.sleep(Seconds(1));
    }
    second_ended = true;
  });
  EXPECT_EQ(g2, g1 + 1);
  EXPECT_TRUE(eventually([&] { return first_ended.load(); }));
  EXPECT_FALSE(w.current(g1));
  EXPECT_TRUE(w.current(g2));
  ASSERT_TRUE(eventually([&] { return second_passes.load() > 0; }));
  EXPECT_FALSE(second_ended.load());

  // Ending an old generation leaves the current one alone; ending the current one ends its loop.
  w.end(g1);
  EXPECT_TRUE(w.current(g2));
  w.end(g2);
  EXPECT_TRUE(eventually([&] { return second_ended.load(); }));
  EXPECT_EQ(w.generation(), g2);
}

TEST(Worker, StopWakesASleeperAtOnceAndTheWorkerStartsAgain) {
  SystemClock clock;
  Worker w(&clock);
  std::atomic<bool> asleep{false};
  std::atomic<int> woken{-1};
  w.start([&](const Worker::Run& run) {
    asleep = true;
    woken = run.sleep(Seconds(3600)) ? 1 : 0;
  });
  ASSERT_TRUE(eventually([&] { return asleep.load(); }));
  const auto t0 = std::chrono::steady_clock::now();
  w.stop();  // returns only once the thread ended
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_EQ(woken.load(), 1);
  EXPECT_FALSE(w.stopping().is_set());

  std::atomic<bool> again{false};
  const auto g = w.start([&](const Worker::Run& run) {
    again = run.current();
    run.sleep(Seconds(3600));
  });
  EXPECT_TRUE(eventually([&] { return again.load(); }));
  w.stop();
  EXPECT_FALSE(w.current(g));
}

TEST(Worker, AGenerationThatEndedBeforeItsThreadRunsIsNotCurrent) {
  FakeClock clock;
  Worker w(&clock);
  const auto old = w.next();
  w.next();
  std::atomic<int> current{-1}, slept{-1};
  w.run(old, [&](const Worker::Run& run) {
    current = run.current() ? 1 : 0;
    slept = run.sleep(Seconds(3600)) ? 1 : 0;
  });
  w.stop();
  EXPECT_EQ(current.load(), 0);
  EXPECT_EQ(slept.load(), 1);  // at once: no hour passed
}

TEST(Worker, ALoopMayStopItsOwnWorker) {
  FakeClock clock;
  auto w = std::make_unique<Worker>(&clock);
  std::atomic<bool> done{false};
  w->start([&](const Worker::Run& run) {
    w->stop();
    done = !run.current();
  });
  ASSERT_TRUE(eventually([&] { return done.load(); }));
  w.reset();
}

// Two writers change a watched value as fast as they can: the watcher sees
// every change, each writer's in the order it made them, and the value it
// reads back from inside the watcher is the one it was handed.
TEST(Watched, EveryChangeReachesTheWatcherInOrder) {
  constexpr int N = 2000;
  Watched<int> v{0};
  std::vector<int> seen;  // only the watcher writes it, one change at a time
  int mismatched = 0;
  v.watch([&](const int& x) {
    seen.push_back(x);
    if (v.get() != x) ++mismatched;
  });
  auto writer = [&](int from) {
    for (int i = 1; i <= N; ++i) v.set(from + i);
  };
  std::thread a(writer, 0), b(writer, 100000);
  a.join();
  b.join();
  v.watch(nullptr);
  v.set(-1);  // no watcher: nothing more is seen
  ASSERT_EQ(seen.size(), 2u * N);
  EXPECT_EQ(mismatched, 0);
  int last_a = 0, last_b = 100000;
  for (int x : seen) {
    int& last = x < 100000 ? last_a : last_b;
    EXPECT_EQ(x, last + 1);
    last = x;
  }
  EXPECT_EQ(v.get(), -1);
}
