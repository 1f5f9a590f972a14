#pragma once
// The median of `runs` timed calls, in microseconds: the figure the last
// line of a benchmark program reports.

#include <algorithm>
#include <chrono>
#include <ctime>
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

// The same in this thread's CPU time: a call longer than the scheduler's
// slice on a loaded machine is not charged for the other programs that ran
// in the middle of it (wall time grows with the load, not with our work).
template <class F>
double median_cpu_us(F&& f, int runs = 301) {
  auto cpu_us = [] {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
  };
  std::vector<double> t;
  t.reserve(runs);
  for (int i = 0; i < runs; ++i) {
    const double a = cpu_us();
    f();
    t.push_back(cpu_us() - a);
  }
  std::nth_element(t.begin(), t.begin() + runs / 2, t.end());
  return t[runs / 2];
}

}  // namespace brisquel::bench
