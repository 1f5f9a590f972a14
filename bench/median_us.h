#pragma once
// The median of `runs` timed calls, in microseconds: the figure the last
// line of a benchmark program reports.

#include <algorithm>
#include <chrono>
#include <cstddef>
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

// The same with `prepare` run untimed before each call (what changed
// between two calls, as a live lobby changes between two polls).
template <class P, class F>
double median_us_after(P&& prepare, F&& f, int runs = 301) {
  std::vector<double> t;
  t.reserve(runs);
  for (int i = 0; i < runs; ++i) {
    prepare();
    auto a = std::chrono::steady_clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - a).count());
  }
  std::nth_element(t.begin(), t.begin() + runs / 2, t.end());
  return t[runs / 2];
}

// What a live lobby of `tables` changes between two polls, call after call:
// a result on one table in twenty (a hand lasts about twenty seconds), a new
// shoe on one, and every tenth call one table added and one removed.
struct LobbyChurn {
  int tables;
  int call = 0;
  // Tables given a result on this call (ids 0..tables-1, spread out).
  template <class Result, class Shoe, class Add, class Remove>
  void step(Result&& result, Shoe&& shoe, Add&& add, Remove&& remove) {
    const int share = std::max(1, tables / 20);
    for (int k = 0; k < share; ++k) result((call * share + k) * 7 % tables, call);
    shoe((call * 13 + 5) % tables, call);
    if (call % 10 == 9) {
      add(call);
      remove(call);
    }
    ++call;
  }
};

// The same in this thread's CPU time: a call longer than the scheduler's
// slice on a loaded machine is not charged for the other programs that ran
// in the middle of it (wall time grows with the load, not with our work).
inline double thread_cpu_us() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

template <class F>
double median_cpu_us(F&& f, int runs = 301) {
  auto cpu_us = thread_cpu_us;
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

// Calls timed one by one in wall and CPU time, with what `count` (a
// running total, e.g. the heap allocations) grew by in each; their medians.
struct CallSamples {
  std::vector<double> wall, cpu, counted;
  template <class F, class Count>
  void time(F&& f, Count&& count) {
    const double before = double(count());
    const double c = thread_cpu_us();
    const auto a = std::chrono::steady_clock::now();
    f();
    wall.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - a).count());
    cpu.push_back(thread_cpu_us() - c);
    counted.push_back(double(count()) - before);
  }
  static double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  }
};

// Every call of `f` timed for `seconds`, per item of `items` a call: the
// mean, and the medians of the first and of the last 101 calls (alike when
// the work stays the same call after call).
struct LoopFigures {
  std::size_t calls = 0;
  double mean_ns = 0, first_ns = 0, last_ns = 0;
};
template <class F>
LoopFigures timed_loop(F&& f, int items, double seconds = 5) {
  std::vector<double> took;
  took.reserve(1 << 21);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (auto now = std::chrono::steady_clock::now(); now < end;) {
    f();
    const auto after = std::chrono::steady_clock::now();
    took.push_back(std::chrono::duration<double, std::nano>(after - now).count());
    now = after;
  }
  auto median_of = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  const std::size_t n = std::min<std::size_t>(101, took.size());
  const double per = std::max(1, items);
  double sum = 0;
  for (double t : took) sum += t;
  return {took.size(), sum / double(took.size()) / per, median_of({took.begin(), took.begin() + n}) / per,
          median_of({took.end() - n, took.end()}) / per};
}

}  // namespace brisquel::bench
