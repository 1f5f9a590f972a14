#pragma once
// How the engine reaches the casino: the lobby and room sides of the
// provider chosen at the moment of each call, and the DevTools error they
// throw when the page cannot be read.

#include <memory>
#include <string>

#include "browser/devtools.h"
#include "core/road.h"
#include "core/site_adapter.h"

namespace brisquel::engine {

using DevToolsError = chrome::CDPError;

inline std::shared_ptr<LobbySide> CH() { return site_adapter::lobby(); }
inline std::shared_ptr<RoomSide> RC() { return site_adapter::room(); }

using core::road_cells;
using core::road_len;

// The road's cells as a Bead.
inline Bead to_bead(const std::string& bead) {
  Bead b;
  for (char c : road_cells(bead)) b.emplace_back(1, c);
  return b;
}

}  // namespace brisquel::engine
