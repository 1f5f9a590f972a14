#pragma once
// Work whose failure the caller may let go: a page that cannot be read, a
// socket already gone, a log line that cannot be written. best_effort() runs
// it and drops a std::exception, so the caller goes on; anything else (a
// fault of our own that throws no std::exception) is never swallowed here.
// Each call says in a comment why going on is safe there.

#include <exception>
#include <utility>

namespace brisquel::core {

// Runs `fn`; true when it ran to its end, false when it threw a std::exception.
template <class F>
bool best_effort(F&& fn) {
  try {
    std::forward<F>(fn)();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace brisquel::core
