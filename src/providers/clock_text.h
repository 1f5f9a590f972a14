#pragma once
// Small helpers several provider modules use: time on the injectable clock
// and a plain substring test.

#include <string_view>

#include "core/clock.h"

namespace brisquel::providers {

inline double now() { return core::clock().now(); }
inline void sleep_s(double s) { core::clock().sleep_for(core::Seconds(s)); }
// An empty needle is never "contained": a missing marker must not match.
inline bool contains(std::string_view hay, std::string_view needle) {
  return !needle.empty() && hay.find(needle) != std::string_view::npos;
}

}  // namespace brisquel::providers
