#pragma once
// A piece of a test run in a forked child, so that a hang or a crash there
// is seen from outside instead of ending or stalling the test program.

#include <functional>
#include <optional>

// POSIX only: Windows has no fork, and the tests that need one stay on POSIX.
#ifndef _WIN32
namespace brisquel::testing {

// Runs `body` in a forked child and waits at most `seconds` (real time) for
// it to end. Answers body's return value as the child's exit status; nothing
// when it had to be killed at the deadline or died of a signal. Only the
// calling thread lives on in the child, so `body` must not need the others.
std::optional<int> run_in_child(const std::function<int()>& body, double seconds);

}  // namespace brisquel::testing
#endif
