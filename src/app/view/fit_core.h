#pragma once
// The arithmetic of the fitting layouts, over plain numbers: how groups flow
// into rows, when a pair of groups shares a line, how a row of buttons wraps
// its words with water-filled shares before it shrinks fonts, the font-size
// searches, and the brake that freezes a layout that keeps changing. The Qt
// layouts feed these with size hints and font metrics and apply the answers.

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"

namespace brisquel::view {

// water: every share starts at lo; what is left of `total` is shared out in
// rounds, equal parts to each share still below its hi, capped there; a share
// within 0.5 px of its hi closes. Stops when under 0.5 px is left, nothing is
// open or a round closed nothing. Results cut to whole pixels.
std::vector<int> water(const std::vector<double>& lo, const std::vector<double>& hi, double total);

// _fit_brake: twelve changes of a layout within one second freeze it at the
// width it had, until it runs at another width. Time from the clock.
class Brake {
 public:
  explicit Brake(core::Clock* clock = nullptr) : clock_(clock) {}
  // True while the layout is frozen at `width` (skip the pass); any other
  // width thaws it.
  bool frozen_at(int width);
  // After a pass at `width`: only a pass that changed something counts.
  void note(int width, bool changed);
  std::optional<int> frozen() const { return frozen_; }

 private:
  core::Clock* clock_;
  std::deque<double> hist_;
  std::optional<int> frozen_;
};

// ---- flow (_team_flow) ----
struct FlowSize {
  int w = 0, h = 0;
};
struct FlowMetrics {
  int gap = 8;      // px(gap)
  int min_row = 80; // px(80)
  int min_h = 14;   // px(14)
  int pad_h = 3;    // px(3)
  bool bottom = false;  // valign "bottom", else "center"
};
struct FlowPlace {
  int x = 0, y = 0;
};
struct FlowResult {
  std::vector<int> row_counts;      // groups per row
  std::vector<int> row_heights;
  std::vector<FlowPlace> groups;    // one per group, in order (pairs flattened)
  std::optional<FlowPlace> tail;
  int height = 0;
};
// `units`: each a group alone or a kept pair (two or more members).
FlowResult flow_layout(const std::vector<std::vector<FlowSize>>& units, int width, const std::optional<FlowSize>& tail,
                       const FlowMetrics& m);

// ---- pair (_fit_pair) ----
struct PairIn {
  int width = 0, gap = 6;
  int nl = 0, nr = 0;  // natural widths of the left and right group
  bool squeeze = false, squeeze_one = true;
  int sq_oh = 0, sq_nat = 0, sq_lw = 0;  // the squeeze button's overhead, natural width, longest word
};
struct PairOut {
  int mode = 1;  // 1 one line, 2 right group below
  int sq = 0;    // the squeeze button's wrap width; 0 none
};
PairOut pair_decide(const PairIn& in);
// The wrap width of a text in two-line mode: `other` is what else its group
// holds beside it.
int pair_wrap_width(int width, int other, int overhead, int px40, int px2);

// ---- button row (_fit_btns) ----
struct BtnFit {
  std::vector<int> size;  // font size per button (its base size when kept)
  std::vector<int> wrap;  // wrap width per button; 0 no wrapping
};
// `width_at(i, size, longest_word)`: button i's text width at that size of
// its base font, whole or by its widest word.
using WidthAt = std::function<double(std::size_t i, int size, bool longest_word)>;
BtnFit fit_buttons(double avail, const std::vector<int>& base_sizes, int low, const WidthAt& width_at);
// The buttons of each line of a row that cannot hold them all at their
// least widths (`least`: each one's widest word at the least size plus what
// it adds around its text): in order, as many as fit side by side with
// `gap` between two, at least one a line.
std::vector<std::vector<std::size_t>> button_lines(const std::vector<double>& least, double gap, double width);

// ---- font searches ----
using MeasureAt = std::function<double(std::string_view text, int size)>;
// _fit_font: the first size from start down to low at which the text fits; else low.
int fit_font(std::string_view text, int width_px, int start, int low, const MeasureAt& measure);
// _word_fit: the first size from `size` down to low at which the widest word
// fits width_px − px4; else low; `size` when measuring fails.
int word_fit(std::string_view text, int width_px, int size, int low, int px4, const MeasureAt& measure);
// Words split at white space (no words: none).
std::vector<std::string> words_of(std::string_view text);

}  // namespace brisquel::view
