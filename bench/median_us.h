#pragma once
// The median of `runs` timed calls, in microseconds: the figure the last
// line of a benchmark program reports.

#include <algorithm>
#include <chrono>
#include <vector>

namespace brisquel::bench {

template <class F>
double median_us(F&& f, int runs = 301) {
  std::vector<double> t;
  t.reserve(runs);
  for (int i = 0; i < runs; ++i) {
    auto a = std::chrono::steady_clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - a).count());
  }
  std::nth_element(t.begin(), t.begin() + runs / 2, t.end());
  return t[runs / 2];
}

}  // namespace brisquel::bench
