/*
 * Checks the clocks, the stop event, the random sources and the queue of posted calls through
 * their public functions alone. A sleep answers true when a stop cut it short and false when its
 * time ran out, and both clock tests rest on that answer. The fake clock is moved by the sleep
 * itself, so hours pass without waiting; the system clock needs a second thread to set the stop.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "core/clock.h"
#include "core/random.h"
#include "core/ui_dispatcher.h"

using namespace brisquel::core;

TEST(FakeClock, SleepingMovesTimeAtOnceAndStopWins) {
  FakeClock c(1000.0);
  double t0 = c.now();
  EXPECT_FALSE(c.sleep_for(Seconds(3600)));
  EXPECT_DOUBLE_EQ(c.now() - t0, 3600.0);
  EXPECT_DOUBLE_EQ(c.wall_now(), 4600.0);
  StopEvent stop;
  stop.set();
  // The stop was set beforehand, so the ten seconds are not added and the clock stays 3600 past
  // t0.
  EXPECT_TRUE(c.sleep_for(Seconds(10), &stop));
  EXPECT_DOUBLE_EQ(c.now() - t0, 3600.0);
}

TEST(SystemClock, StopWakesASleeperAtOnce) {
  SystemClock c;
  StopEvent stop;
  auto start = std::chrono::steady_clock::now();
  std::thread t([&] { stop.set(); });
  EXPECT_TRUE(c.sleep_for(Seconds(30), &stop));
  t.join();
  // Ten seconds lies well under the thirty asked for: a sleep that missed the stop fails here, a
  // slow machine does not.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  stop.clear();
  EXPECT_FALSE(c.sleep_for(Seconds(0.001), &stop));
}

// A listener hears every set while it lives (at once when the event is
// already set) and nothing after it ended.
TEST(StopEvent, ListenersHearEachSetWhileTheyLive) {
  StopEvent stop;
  int heard = 0;
  {
    auto listening = stop.listen([&] { ++heard; });
    EXPECT_EQ(heard, 0);
    stop.set();
    EXPECT_EQ(heard, 1);
    stop.clear();
    std::thread other([&] { stop.set(); });
    other.join();
    EXPECT_EQ(heard, 2);
    // Only the new listener is called on registering: 2 + 10 = 12. A repeat call to the first
    // would give 13.
    auto late = stop.listen([&] { heard += 10; });  // already set
    EXPECT_EQ(heard, 12);
  }
  // Both listeners ended with the block. One still alive would take heard to 13 or 22.
  stop.clear();
  stop.set();
  EXPECT_EQ(heard, 12);
}

TEST(Random, SeededIsRepeatableAndBoundsHold) {
  SeededRandom a(42), b(42);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(a.next_u64(), b.next_u64());
  std::set<std::int64_t> seen;
  for (int i = 0; i < 2000; ++i) {
    auto v = a.randint(-2, 3);
    EXPECT_GE(v, -2);
    EXPECT_LE(v, 3);
    seen.insert(v);
    double u = a.uniform(0.55, 1.45);
    EXPECT_GE(u, 0.55);
    EXPECT_LT(u, 1.45);
  }
  // From -2 to 3 with both ends included is six values, so each end must have been drawn.
  EXPECT_EQ(seen.size(), 6u);
  EXPECT_EQ(a.randint(5, 5), 5);
  // An upper bound below the lower one gives the lower.
  EXPECT_EQ(a.randint(5, 1), 5);
  std::string h = StrongRandom().hex(12);
  EXPECT_EQ(h.size(), 12u);
  EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(QueueDispatcher, RunsPostedCallsInOrderIncludingNestedPosts) {
  QueueDispatcher d;
  std::vector<int> order;
  d.post([&] {
    order.push_back(1);
    d.post([&] { order.push_back(3); });
  });
  d.post([&] { order.push_back(2); });
  // The count takes in the call posted during the drain, which runs behind the one already
  // waiting.
  EXPECT_EQ(d.drain(), 3);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}
