#pragma once
// One stake goes into one hand. Once chips of a stake lie on the table, the
// money the table shows for them only grows, but for the placement's own
// undo: a fall means the table dealt or cleared the spots under the
// placement, and a chip pressed now would land in the next hand. A betting
// window seen closed by then ends the placement too: one that opens again
// is the next hand's. Every table's placement stops on the same rule, and
// the stake is booked at what the table took.

#include <algorithm>

namespace brisquel::core {

// Whether the table let go of the hand: `shown` the money it shows now,
// `held` the most it showed since the stake's first chip lay down, `slack`
// what the display may drop on its own (its finest step, a leftover it
// forgets).
inline bool hand_let_go(double shown, double held, double slack = 0.0) {
  return shown < held - std::max(0.05, slack);
}

}  // namespace brisquel::core
