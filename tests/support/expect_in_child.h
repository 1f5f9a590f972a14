#pragma once
// A case run as a death test, in a child process where a crash cannot take
// the test program with it.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace brisquel::testing {

// Passes when the child ends normally and `body` answered "" (else its text
// says what went wrong).
inline void expect_in_child(const std::function<std::string()>& body) {
  EXPECT_EXIT(
      {
        std::string why = body();
        if (!why.empty()) std::fprintf(stderr, "%s\n", why.c_str());
        std::fflush(nullptr);
        std::_Exit(why.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace brisquel::testing
