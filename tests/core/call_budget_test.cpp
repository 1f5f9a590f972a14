// A thread's limit on its browser calls: its own, and gone with the thread.
// Threads that set one end while others allocate all the time, as an
// engine's thread ends beside the browser watch's: where a thread's storage
// is freed before what it held is destroyed (MinGW's emulated
// thread-locals), a limit kept as an object with a destructor read freed
// memory at the thread's end.

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/call_budget.h"

namespace brisquel::core {
namespace {

TEST(CallBudget, EachThreadHasItsOwnLimitAndItsEndIsCleanWhileOthersAllocate) {
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    while (!stop.load()) {
      std::vector<std::string> v;
      for (int i = 0; i < 64; ++i) v.emplace_back(40, 'x');
    }
  });
  std::atomic<int> wrong{0};
  for (int i = 0; i < 200; ++i) {
    const double left = i % 2 ? 3.0 : 0.0;
    std::thread t([&, left] {
      const CallBudgetScope scope([left] { return std::optional<double>(left); });
      if (budgeted(10) != left || budget_spent() != (left <= 0)) ++wrong;
    });
    t.join();
  }
  stop = true;
  churn.join();
  EXPECT_EQ(wrong.load(), 0);
  // None of theirs reached this thread.
  EXPECT_EQ(budgeted(10), 10);
  EXPECT_FALSE(budget_spent());
}

TEST(CallBudget, AScopeEndsItsLimitAndALimitThatThrowsLimitsNothing) {
  {
    const CallBudgetScope scope([] { return std::optional<double>(2.5); });
    EXPECT_EQ(budgeted(10), 2.5);
    EXPECT_EQ(budgeted(1), 1);
  }
  EXPECT_EQ(budgeted(10), 10);
  const CallBudgetScope scope([]() -> std::optional<double> { throw std::runtime_error("gone"); });
  EXPECT_EQ(budgeted(10), 10);
}

}  // namespace
}  // namespace brisquel::core
