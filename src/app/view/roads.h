#pragma once
// Where the cells of a drawn sequence go: the big road of a shape (the
// layout of the live tables, dragon tails included), how many cells fit
// across the window, the bead plate of a seat sequence and the numbered
// grid of an opposite/same sequence. Pure arithmetic; the painted widgets
// of the methods tab only draw what these place.

#include <cstddef>
#include <map>
#include <utility>
#include <vector>

namespace brisquel::view {

// (column, row) -> side (1 Player, anything else Banker), and the columns used.
struct BigRoad {
  std::map<std::pair<int, int>, int> cells;
  int cols = 0;
  int rows_used() const;  // highest row + 1; 1 when empty
};
BigRoad _bigroad(const std::vector<int>& seq);

// _fit_cols: cells of `cell` px (already scaled) that fit into
// px(WIN_W) - px(margin); at least 8.
int _fit_cols(int cell, int win_w_px, int margin_px);

// Columns of a bead plate of n cells (six to a column), at least `least`.
int seat_cols(std::size_t n, int least = 0);

// The opposite/same grid: cells drawn (tokens plus empty ones, at most
// `max`), seven to a row.
struct PjGrid {
  int cells = 0, empties = 0, rows = 0;
};
PjGrid pj_grid(std::size_t tokens, std::size_t max);

}  // namespace brisquel::view
