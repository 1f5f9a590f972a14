// Quiet failures: what best_effort lets go and what it never swallows.
#include "core/best_effort.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <nlohmann/json.hpp>

namespace {

using brisquel::core::best_effort;

TEST(BestEffort, AStdExceptionIsLetGoAndTheCallerGoesOn) {
  int ran = 0;
  EXPECT_TRUE(best_effort([&] { ++ran; }));
  EXPECT_FALSE(best_effort([&] {
    ++ran;
    throw std::runtime_error("page gone");
  }));
  // A library's own errors derive from std::exception too.
  nlohmann::json parsed;
  EXPECT_FALSE(best_effort([&] { parsed = nlohmann::json::parse("{"); }));
  EXPECT_EQ(ran, 2);
}

TEST(BestEffort, AnythingElseStillReachesTheCaller) {
  struct NotAnError {};
  EXPECT_THROW(best_effort([] { throw NotAnError{}; }), NotAnError);
  EXPECT_THROW(best_effort([] { throw 42; }), int);
}

}  // namespace
