/*
 * Builds every kind of draw on next_u64, which each generator supplies, and holds the one
 * generator the process shares. random() hands out a plain reference to it, and set_random swaps
 * it without ending the life of those already handed out.
 */
#include "core/random.h"

#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

#include "platform/openssl_init.h"

namespace brisquel::core {

double Random::uniform01() {
  // 53 random bits make every double in [0, 1) on the grid equally likely.
  return static_cast<double>(next_u64() >> 11) * (1.0 / 9007199254740992.0);
}

double Random::uniform(double lo, double hi) { return lo + (hi - lo) * uniform01(); }

std::int64_t Random::randint(std::int64_t lo, std::int64_t hi) {
  if (hi <= lo) return lo;
  std::uint64_t span = static_cast<std::uint64_t>(hi - lo) + 1;
  if (span == 0) return static_cast<std::int64_t>(next_u64());
  // Rejection keeps the draw unbiased.
  std::uint64_t limit = UINT64_MAX - UINT64_MAX % span;
  std::uint64_t v;
  // Values from limit up are drawn again: for a span of 10 those are the top six, which would
  // favour the low remainders.
  do v = next_u64();
  while (v >= limit);
  return lo + static_cast<std::int64_t>(v % span);
}

std::string Random::hex(std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(n);
  std::uint64_t pool = 0;
  int left = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // One draw yields 16 digits, lowest four bits first; those left over at the end are dropped,
    // so hex(20) takes two draws.
    if (left == 0) {
      pool = next_u64();
      left = 16;
    }
    out.push_back(digits[pool & 0xF]);
    pool >>= 4;
    --left;
  }
  return out;
}

std::uint64_t StrongRandom::next_u64() {
  platform::openssl_init();
  std::uint64_t v = 0;
  // A failure throws, so the zero in v is never passed off as a random number.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v) != 1)
    throw std::runtime_error("secure random source failed");
  return v;
}

std::uint64_t SeededRandom::next_u64() {
  // The lock covers a single draw, so threads sharing a generator may interleave within one hex()
  // call.
  std::lock_guard g(m_);
  return gen_();
}

namespace {
std::mutex random_lock;
// Callers hold random_lock while they use the returned reference.
std::shared_ptr<Random>& random_slot() {
  static std::shared_ptr<Random> r = std::make_shared<StrongRandom>();
  return r;
}
}  // namespace

Random& random() {
  std::lock_guard g(random_lock);
  return *random_slot();
}

void set_random(std::shared_ptr<Random> r) {
  std::lock_guard g(random_lock);
  static std::vector<std::shared_ptr<Random>> retired;
  // The replaced generator is kept for good because references from random() may still point to
  // it.
  retired.push_back(random_slot());
  random_slot() = r ? std::move(r) : std::make_shared<StrongRandom>();
}

}  // namespace brisquel::core
