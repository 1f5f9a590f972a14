/*
 * Works out widths, font sizes, wraps and positions from plain numbers; text widths come from
 * callbacks the caller passes in. fit_buttons lowers the fonts until the widest words fit, then
 * hands those widths to water to spread the spare room. word_fit splits its text with words_of and
 * searches by the widest word. Brake is the one part that keeps state: frozen_at is asked about a
 * width, note is told of each pass, and the stored change times decide the freeze.
 */
#include "app/view/fit_core.h"

#include <algorithm>
#include <cmath>

#include "core/text.h"

namespace brisquel::view {

// A share that reaches its cap leaves its surplus to the next round. With lo {10, 10}, hi {12,
// 100} and total 60, 40 is left: the first takes 2 and closes, the second takes 20, then the
// remaining 18, giving {12, 48}. When the lows already use up total, no round runs.
std::vector<int> water(const std::vector<double>& lo, const std::vector<double>& hi, double total) {
  std::size_t n = lo.size();
  std::vector<double> share(lo);
  std::vector<bool> open(n, true);
  double rest = total;
  for (double v : lo) rest -= v;
  // A share without an entry in hi starts closed, which keeps the later hi[i] reads in range.
  for (std::size_t i = 0; i < n; ++i)
    if (i >= hi.size() || share[i] >= hi[i] - 0.5) open[i] = false;
  while (rest > 0.5) {
    std::size_t n_open = std::count(open.begin(), open.end(), true);
    if (n_open == 0) break;
    double part = rest / double(n_open);
    bool closed = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (!open[i]) continue;
      double give = std::min(part, hi[i] - share[i]);
      share[i] += give;
      rest -= give;
      if (share[i] >= hi[i] - 0.5) open[i] = false, closed = true;
    }
    // When nothing closed, each open share took its full part, so the rest is used up.
    if (!closed) break;
  }
  std::vector<int> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = int(share[i]);
  return out;
}

bool Brake::frozen_at(int width) {
  if (frozen_ && *frozen_ == width) return true;
  // Only the freeze is dropped; the change times stay, so another quick change can freeze the new
  // width at once.
  frozen_.reset();
  return false;
}

void Brake::note(int width, bool changed) {
  if (!changed) return;
  hist_.push_back((clock_ ? *clock_ : core::clock()).now());
  while (hist_.size() > 12) hist_.pop_front();
  if (hist_.size() == 12 && hist_.back() - hist_.front() < 1.0) frozen_ = width;
}

FlowResult flow_layout(const std::vector<std::vector<FlowSize>>& units, int width, const std::optional<FlowSize>& tail,
                       const FlowMetrics& m) {
  FlowResult r;
  // Room for the tail is held back from every row, because the last row is not known while
  // filling.
  int avail = tail ? std::max(m.min_row, width - (tail->w + m.gap)) : std::max(m.min_row, width);
  // Rows of (group index, joined-to-next) while filling.
  struct Slot {
    std::size_t idx;
    FlowSize size;
    bool joined;  // a pair member followed by its partner on this row
  };
  std::vector<std::vector<Slot>> rows(1);
  int x = 0;
  std::size_t idx = 0;
  auto new_row = [&] {
    rows.emplace_back();
    x = 0;
  };
  for (const auto& unit : units) {
    int uw = 0;
    for (const auto& s : unit) uw += s.w;
    // A group with nothing to show never opens a row of its own.
    if (!rows.back().empty() && uw > 0 && x + uw > avail) new_row();
    // A unit stays whole if it joins a started row or fits the full width, even when wider than
    // avail; otherwise its members are placed one by one.
    if (unit.size() == 1 || !rows.back().empty() || uw <= width) {
      for (std::size_t k = 0; k < unit.size(); ++k) rows.back().push_back({idx++, unit[k], k + 1 < unit.size()});
      x += uw + m.gap;
    } else {
      for (const auto& s : unit) {
        if (!rows.back().empty() && x + s.w > avail) new_row();
        rows.back().push_back({idx++, s, false});
        x += s.w + m.gap;
      }
    }
  }
  if (rows.back().empty() && rows.size() > 1) rows.pop_back();
  r.groups.resize(idx);
  int y = 0;
  for (std::size_t ri = 0; ri < rows.size(); ++ri) {
    const auto& row = rows[ri];
    int tallest = 0;
    for (const auto& s : row) tallest = std::max(tallest, s.size.h);
    int rh = std::max(m.min_h, tallest) + m.pad_h;
    r.row_counts.push_back(int(row.size()));
    r.row_heights.push_back(rh);
    // The lowest bottom edge among the centred groups. With rh 33 and heights 30 and 14 it is 1 +
    // 30 = 31, so bottom alignment puts them at 1 and 17.
    int base = 0;
    for (const auto& s : row) base = std::max(base, (rh - s.size.h) / 2 + s.size.h);
    int gx = 0;
    for (const auto& s : row) {
      int gy = m.bottom ? y + std::max(0, base - s.size.h) : y + std::max(0, (rh - s.size.h) / 2);
      r.groups[s.idx] = {gx, gy};
      gx += s.size.w + (s.joined ? 0 : m.gap);
    }
    // y stays at the top of the last row, where the tail may go.
    if (ri + 1 < rows.size()) y += rh;
  }
  int first_h = r.row_heights.empty() ? 0 : r.row_heights.front();
  int last_h = r.row_heights.empty() ? 0 : r.row_heights.back();
  if (tail) {
    // Includes the gap after the last group, so a tail that stays on this row keeps its distance.
    int used = 0;
    if (!rows.empty())
      for (const auto& s : rows.back()) used += s.size.w + (s.joined ? 0 : m.gap);
    int tx = std::max(0, width - tail->w);
    if (used + tail->w > width) {
      int ty = y + last_h;
      r.tail = FlowPlace{tx, ty};
      r.height = ty + std::max(tail->h, m.min_h);
      return r;
    }
    r.tail = FlowPlace{tx, y};
  }
  r.height = std::max(first_h, y + std::max(last_h, tail ? tail->h : 0));
  return r;
}

PairOut pair_decide(const PairIn& in) {
  PairOut out;
  if (in.nl + in.gap + in.nr <= in.width) return out;
  out.mode = 2;
  int rest = in.nr - in.sq_nat;
  if (in.squeeze && in.squeeze_one) {
    // Text width left for the squeeze button on one line. Width 300, nl 150, gap 6, rest 80 and
    // overhead 20 leave 44; a longest word of 50 still passes, as 44 + 10 >= 50, and sq becomes
    // 50.
    int room = in.width - in.nl - in.gap - rest - in.sq_oh;
    if (room + in.sq_oh / 2 >= in.sq_lw) {
      out.mode = 1;
      out.sq = std::max(room, in.sq_lw);
    }
  }
  // On its own line the right group may still be too wide, so the button wraps there too, but not
  // below its longest word.
  if (out.mode == 2 && in.squeeze && in.nr > in.width) out.sq = std::max(in.sq_lw, in.width - rest - in.sq_oh);
  return out;
}

int pair_wrap_width(int width, int other, int overhead, int px40, int px2) {
  return std::max(px40, width - other - overhead - px2);
}

BtnFit fit_buttons(double avail, const std::vector<int>& base_sizes, int low, const WidthAt& width_at) {
  std::size_t n = base_sizes.size();
  BtnFit fit{base_sizes, std::vector<int>(n, 0)};
  if (n == 0) return fit;
  double nat = 0;
  for (std::size_t i = 0; i < n; ++i) nat += width_at(i, base_sizes[i], false);
  if (nat <= avail) return fit;
  int top = *std::max_element(base_sizes.begin(), base_sizes.end());
  // Larger fonts come down first: with bases {14, 10}, s = 12 gives {12, 10}. The loop ends at low
  // at the latest.
  for (int s = top;; --s) {
    std::vector<int> sizes(n);
    std::vector<double> lw(n);
    double sum_lw = 0;
    for (std::size_t i = 0; i < n; ++i) {
      sizes[i] = std::min(base_sizes[i], s);
      lw[i] = width_at(i, sizes[i], true);
      sum_lw += lw[i];
    }
    if (sum_lw <= avail || s <= low) {
      std::vector<double> tw(n);
      for (std::size_t i = 0; i < n; ++i) tw[i] = width_at(i, sizes[i], false);
      // The total is at least sum_lw, so no button is pushed below its widest word. For avail 100,
      // words {30, 40} and full widths {45, 90}, the shares are {45, 55} and the wraps {0, 55}.
      std::vector<int> shares = water(lw, tw, std::max(avail, sum_lw));
      fit.size = sizes;
      for (std::size_t i = 0; i < n; ++i) fit.wrap[i] = shares[i] >= tw[i] ? 0 : std::max(1, shares[i]);
      return fit;
    }
  }
}

std::vector<std::vector<std::size_t>> button_lines(const std::vector<double>& least, double gap, double width) {
  std::vector<std::vector<std::size_t>> lines;
  double x = 0;
  for (std::size_t i = 0; i < least.size(); ++i) {
    // A button wider than the whole line still gets one to itself. Widths {40, 50, 30} with gap 6
    // and width 100 give 96 for the first two, and the third starts a new line.
    if (lines.empty() || (!lines.back().empty() && x + gap + least[i] > width)) {
      lines.emplace_back();
      x = least[i];
    } else {
      x += (lines.back().empty() ? 0 : gap) + least[i];
    }
    lines.back().push_back(i);
  }
  return lines;
}

int fit_font(std::string_view text, int width_px, int start, int low, const MeasureAt& measure) {
  for (int size = start; size >= low; --size)
    if (measure(text, size) <= width_px) return size;
  return low;
}

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> out;
  std::u32string cps = core::utf8_decode(text);
  std::u32string word;
  for (char32_t c : cps) {
    if (core::is_space(c)) {
      if (!word.empty()) out.push_back(core::utf8_encode(word)), word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) out.push_back(core::utf8_encode(word));
  return out;
}

int word_fit(std::string_view text, int width_px, int size, int low, int px4, const MeasureAt& measure) {
  try {
    std::vector<std::string> words = words_of(text);
    // Text of nothing but white space is measured as it stands.
    if (words.empty()) words.emplace_back(text);
    for (int s = size; s >= low; --s) {
      double widest = 0;
      for (const auto& w : words) widest = std::max(widest, measure(w, s));
      if (widest <= width_px - px4) return s;
    }
    return low;
  } catch (...) {
    return size;
  }
}

}  // namespace brisquel::view
