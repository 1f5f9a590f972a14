/*
 * Works out grid positions and sizes for drawn sequences by integer arithmetic alone, with no
 * drawing and no shared state.
 */
#include "app/view/roads.h"

#include <algorithm>

namespace brisquel::view {

int BigRoad::rows_used() const {
  int r = 0;
  for (const auto& [at, side] : cells) r = std::max(r, at.second + 1);
  return std::max(1, r);
}

BigRoad _bigroad(const std::vector<int>& seq) {
  BigRoad g;
  int c = 0, r = 0, h = 0, prev = 0;
  bool first = true;
  auto taken = [&](int col, int row) { return g.cells.count({col, row}) > 0; };
  for (int v : seq) {
    const int side = v == 1 ? 1 : 2;
    if (first) {
      c = r = h = 0;
      first = false;
    } else if (side == prev) {
      // A streak runs down to row 5, the sixth; blocked there or by a taken cell, it turns right
      // along its row.
      if (r < 5 && !taken(c, r + 1)) {
        ++r;
      } else {
        ++c;
        while (taken(c, r)) ++c;
      }
    } else {
      // A new streak starts right of where the last one began, never at a dragon tail's end.
      c = h + 1;
      r = 0;
      while (taken(c, 0)) ++c;
      h = c;
    }
    g.cells[{c, r}] = side;
    g.cols = std::max(g.cols, c + 1);
    prev = side;
  }
  return g;
}

int _fit_cols(int cell, int win_w_px, int margin_px) {
  int avail = win_w_px - margin_px;
  if (avail <= 0) avail = 480;
  return std::max(8, avail / std::max(1, cell));
}

// Rounds up to whole columns of six: 13 cells give (13 + 5) / 6 = 3.
int seat_cols(std::size_t n, int least) { return std::max({1, int((n + 5) / 6), least}); }

PjGrid pj_grid(std::size_t tokens, std::size_t max) {
  PjGrid g;
  g.empties = tokens == 0 ? 3 : 1;
  g.cells = int(std::min(tokens + std::size_t(g.empties), max));
  // Recounted after the cap: 10 tokens with a max of 10 leave no empty cell.
  g.empties = std::max(0, g.cells - int(tokens));
  g.rows = (g.cells + 6) / 7;
  return g;
}

}  // namespace brisquel::view
