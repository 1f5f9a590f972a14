#pragma once
// Small helpers several provider modules use: time on the injectable clock
// and a plain substring test.

#include <string_view>

#include "core/clock.h"
#include "core/worker.h"

namespace brisquel::providers {

inline double now() { return core::clock().now(); }
inline void sleep_s(double s) { core::clock().sleep_for(core::Seconds(s)); }
// Sleeps `s`; true, at once, once the worker loop this runs on has ended (a
// program that is closing reads no more of the lobby). Nothing else cuts it
// short; off a worker loop it is a plain wait.
inline bool nap_s(double s) {
  const core::StopEvent* ended = core::Worker::loop_ended();
  return core::clock().sleep_for(core::Seconds(s), ended) || (ended && ended->is_set());
}
// An empty needle is never "contained": a missing marker must not match.
inline bool contains(std::string_view hay, std::string_view needle) {
  return !needle.empty() && hay.find(needle) != std::string_view::npos;
}

}  // namespace brisquel::providers
