#pragma once
// Counts the program's heap allocations, so that a benchmark can say how
// much work a call does besides how long it takes (a time that grows with
// the input while the allocations per item stay flat points at the
// machine's caches, not at work that grows). Replaces the global
// operator new: include it in exactly one file of a benchmark program.

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace brisquel::bench {

inline std::atomic<std::size_t> allocations{0};

// Allocations made by one call of `f`.
template <class F>
std::size_t allocations_of(F&& f) {
  const std::size_t before = allocations.load(std::memory_order_relaxed);
  f();
  return allocations.load(std::memory_order_relaxed) - before;
}

}  // namespace brisquel::bench

// The compiler cannot see that operator new below is malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  brisquel::bench::allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
