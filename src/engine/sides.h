#pragma once
// How the engine reaches the casino: the lobby and room sides of the
// provider chosen at the moment of each call (CH, RC), and the error they
// throw when the page cannot be read.

#include <memory>
#include <string>

#include "core/site_adapter.h"

namespace brisquel::engine {

// The engine's name for the provider contract's read error.
using DevToolsError = PageReadError;

using site_adapter::CH;
using site_adapter::RC;

// Road length: the cells "P", "B" and "T" only.
inline std::size_t road_len(const std::string& bead) {
  std::size_t n = 0;
  for (char c : bead)
    if (c == 'P' || c == 'B' || c == 'T') ++n;
  return n;
}
// The road's cells "P", "B", "T" in order.
inline std::string road_cells(const std::string& bead) {
  std::string out;
  for (char c : bead)
    if (c == 'P' || c == 'B' || c == 'T') out.push_back(c);
  return out;
}
inline Bead to_bead(const std::string& bead) {
  Bead b;
  b.reserve(bead.size());
  for (char c : bead)
    if (c == 'P' || c == 'B' || c == 'T') b.emplace_back(1, c);
  return b;
}

}  // namespace brisquel::engine
