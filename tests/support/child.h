#pragma once
// A piece of a test run in a forked child, so that a hang or a crash there
// is seen from outside instead of ending or stalling the test program.

#include <filesystem>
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

// In a child: writes past `bytes` of any file fail as on a full disk (the
// signal the kernel sends for it ignored, so the write answers an error);
// RLIM_INFINITY gives the space back.
void limit_file_size(unsigned long long bytes);

// In a child: the folder read-only for this process, also when the tests
// run as root (who writes anywhere) by becoming an ordinary user. Files it
// holds open stay writable, as they do for a program whose folder's access
// changes under it.
bool make_read_only(const std::filesystem::path& dir);

}  // namespace brisquel::testing
#endif
