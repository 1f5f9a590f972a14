#pragma once
// How the engine reaches the casino: the lobby and room sides of the
// provider chosen at the moment of each call (CH, RC), and the error they
// throw when the page cannot be read.

#include <memory>
#include <string>

#include "core/road.h"
#include "core/site_adapter.h"

namespace brisquel::engine {

// The engine's name for the provider contract's read error.
using DevToolsError = PageReadError;

using site_adapter::CH;
using site_adapter::RC;

using core::road_cells;
using core::road_len;

// The road's cells as a Bead.
inline Bead to_bead(const std::string& bead) {
  Bead b;
  for (char c : road_cells(bead)) b.emplace_back(1, c);
  return b;
}

}  // namespace brisquel::engine
