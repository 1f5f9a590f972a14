#include <gtest/gtest.h>

#include "app/view/fit_core.h"

using namespace brisquel;
using view::FlowSize;

TEST(FitCore, WaterFilling) {
  struct Case {
    std::vector<double> lo, hi;
    double total;
    std::vector<int> shares;
  } cases[] = {
      {{40, 30, 50}, {120, 35, 200}, 200, {77, 35, 87}},
      {{10, 10}, {20, 20}, 100, {20, 20}},  // more than enough: everyone at hi
      {{10, 10}, {100, 100}, 20, {10, 10}},  // nothing to share
      {{}, {}, 50, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(view::water(c.lo, c.hi, c.total), c.shares);
}

TEST(FitCore, BrakeFreezesAfterTwelveChangesInASecond) {
  core::FakeClock clock;
  view::Brake brake(&clock);
  for (int i = 0; i < 11; ++i) {
    brake.note(300, true);
    clock.advance(core::Seconds(0.05));
  }
  brake.note(300, false);  // a pass that changed nothing does not count
  EXPECT_FALSE(brake.frozen_at(300));
  brake.note(300, true);
  EXPECT_TRUE(brake.frozen_at(300));
  EXPECT_TRUE(brake.frozen_at(300));
  EXPECT_FALSE(brake.frozen_at(301));  // another width thaws it
  EXPECT_FALSE(brake.frozen_at(300));

  view::Brake slow(&clock);
  for (int i = 0; i < 30; ++i) {
    slow.note(300, true);
    clock.advance(core::Seconds(0.1));
  }
  EXPECT_FALSE(slow.frozen_at(300));
}

TEST(FitCore, FlowRows) {
  using Units = std::vector<std::vector<FlowSize>>;
  view::FlowMetrics m;
  Units three{{{100, 20}}, {{100, 20}}, {{100, 20}}};
  auto r = view::flow_layout(three, 250, std::nullopt, m);
  EXPECT_EQ(r.row_counts, (std::vector<int>{2, 1}));
  EXPECT_EQ(r.row_heights, (std::vector<int>{23, 23}));
  EXPECT_EQ(r.groups[0].y, 1);
  EXPECT_EQ(r.groups[1].x, 108);
  EXPECT_EQ(r.groups[2].y, 24);
  EXPECT_EQ(r.height, 46);

  r = view::flow_layout(three, 250, FlowSize{60, 20}, m);
  EXPECT_EQ(r.row_counts, (std::vector<int>{1, 1, 1}));
  ASSERT_TRUE(r.tail);
  EXPECT_EQ(r.tail->x, 190);
  EXPECT_EQ(r.tail->y, 46);

  // A kept pair moves whole behind another group, and splits when wider than the box.
  Units pair{{{50, 20}}, {{100, 20}, {100, 20}}};
  r = view::flow_layout(pair, 250, std::nullopt, m);
  EXPECT_EQ(r.row_counts, (std::vector<int>{1, 2}));
  EXPECT_EQ(r.groups[2].x, 100);  // no gap inside the pair
  r = view::flow_layout(pair, 150, std::nullopt, m);
  EXPECT_EQ(r.row_counts, (std::vector<int>{1, 1, 1}));

  // A group with nothing to show (an empty message) opens no row of its own.
  r = view::flow_layout(Units{{{120, 20}}, {{120, 20}}, {{0, 0}}}, 250, std::nullopt, m);
  EXPECT_EQ(r.row_counts, (std::vector<int>{3}));

  // Narrower than px(80) with a tail: rows of 80 scaled pixels still.
  m.min_row = 48;  // 60 % scale
  Units small{{{30, 10}}, {{30, 10}}, {{30, 10}}};
  r = view::flow_layout(small, 40, FlowSize{30, 10}, m);
  EXPECT_EQ(r.row_counts, (std::vector<int>{1, 1, 1}));
  r = view::flow_layout(small, 20, std::nullopt, m);
  EXPECT_EQ(r.row_counts, (std::vector<int>{1, 1, 1}));

  // Bottom alignment lines up the bottoms of a row.
  m = {};
  m.bottom = true;
  r = view::flow_layout(Units{{{50, 10}}, {{50, 30}}}, 300, std::nullopt, m);
  EXPECT_EQ(r.groups[0].y + 10, r.groups[1].y + 30);
  EXPECT_TRUE(view::flow_layout({}, 300, std::nullopt, m).groups.empty());
}

TEST(FitCore, PairDecision) {
  view::PairIn in{226, 6, 120, 100};
  EXPECT_EQ(view::pair_decide(in).mode, 1);
  in.width = 225;
  EXPECT_EQ(view::pair_decide(in).mode, 2);

  // A squeezable button (natural 80 of the right group's 100, overhead 20,
  // longest word 30) wraps to keep one line while its longest word fits.
  in = {200, 6, 100, 100, true, true, 20, 80, 30};
  auto out = view::pair_decide(in);
  EXPECT_EQ(out.mode, 1);
  EXPECT_EQ(out.sq, 200 - 100 - 6 - 20 - 20);
  in.width = 165;  // room 19 + overhead/2 10 < 30
  out = view::pair_decide(in);
  EXPECT_EQ(out.mode, 2);
  EXPECT_EQ(out.sq, 0);
  in.width = 90;  // the right group alone is too wide: wrap it on its line
  out = view::pair_decide(in);
  EXPECT_EQ(out.mode, 2);
  EXPECT_EQ(out.sq, 50);
  in.squeeze_one = false;
  in.width = 200;
  EXPECT_EQ(view::pair_decide(in).mode, 2);
  EXPECT_EQ(view::pair_wrap_width(200, 150, 10, 40, 2), 40);
}

TEST(FitCore, ButtonRowWrapsThenShrinks) {
  // Width of a text: 1 px per point per character; words "aaaa bbbb".
  std::vector<std::string> texts{"aaaa bbbb", "cc dd", "eeeeeeee"};
  int calls_at_base = 0;
  std::vector<int> base{10, 9, 12};
  auto width_at = [&](std::size_t i, int size, bool word) {
    if (size == base[i]) ++calls_at_base;
    std::size_t longest = 0, cur = 0;
    for (char c : texts[i]) cur = c == ' ' ? 0 : cur + 1, longest = std::max(longest, cur);
    return double((word ? longest : texts[i].size()) * size);
  };
  auto fit = view::fit_buttons(1000, base, 6, width_at);
  EXPECT_EQ(fit.size, base);
  EXPECT_EQ(fit.wrap, (std::vector<int>{0, 0, 0}));

  // Natural 90+45+96 = 231 does not fit 200; longest words 40+18+96 fit: wrap.
  fit = view::fit_buttons(200, base, 6, width_at);
  EXPECT_EQ(fit.size, base);
  EXPECT_EQ(fit.wrap[2], 0);
  EXPECT_GT(fit.wrap[0], 0);

  // 120: the largest font shrinks first, one point at a time, never below the others.
  fit = view::fit_buttons(120, base, 6, width_at);
  EXPECT_EQ(fit.size, (std::vector<int>{8, 8, 8}));

  // Nothing fits even at low: all at most low, each wraps at its longest word.
  fit = view::fit_buttons(10, base, 6, width_at);
  EXPECT_EQ(fit.size, (std::vector<int>{6, 6, 6}));
  EXPECT_EQ(fit.wrap, (std::vector<int>{24, 12, 0}));
}

// A row whose buttons cannot stand side by side at their least widths goes
// on as many lines as it needs, in order, never an empty line.
TEST(FitCore, ButtonsThatCannotShareALineTakeMoreLines) {
  using Lines = std::vector<std::vector<std::size_t>>;
  struct Case {
    std::vector<double> least;
    double width;
    Lines lines;
  } cases[] = {
      {{40, 40, 40}, 200, {{0, 1, 2}}},      // all on one line
      {{40, 40, 40}, 128, {{0, 1, 2}}},      // exactly: 40 + 4 + 40 + 4 + 40
      {{40, 40, 40}, 127, {{0, 1}, {2}}},    // the last goes below
      {{60, 50, 70}, 100, {{0}, {1}, {2}}},  // one a line
      {{150, 20}, 100, {{0}, {1}}},          // wider than the row still gets its line
      {{}, 100, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(view::button_lines(c.least, 4, c.width), c.lines) << c.width;
}

TEST(FitCore, FontSearches) {
  auto measure = [](std::string_view t, int size) { return double(t.size() * size); };
  EXPECT_EQ(view::fit_font("abcd", 40, 12, 6, measure), 10);
  EXPECT_EQ(view::fit_font("abcdefgh", 10, 9, 6, measure), 6);
  EXPECT_EQ(view::word_fit("ab abcd", 44, 12, 6, 4, measure), 10);
  EXPECT_EQ(view::word_fit("", 4, 11, 6, 4, measure), 11);
  EXPECT_EQ(view::word_fit("abcdefgh", 10, 11, 6, 4, measure), 6);
  EXPECT_EQ(view::word_fit("x", 100, 11, 6, 4, [](std::string_view, int) -> double { throw 1; }), 11);
  EXPECT_EQ(view::words_of("  a \t bb  "), (std::vector<std::string>{"a", "bb"}));
}
