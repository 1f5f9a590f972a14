#pragma once
// Injectable randomness: strong in production, seeded and repeatable in tests.

#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>

namespace brisquel::core {

class Random {
 public:
  virtual ~Random() = default;
  virtual std::uint64_t next_u64() = 0;

  // Uniform in [0, 1).
  double uniform01();
  // Uniform in [lo, hi].
  double uniform(double lo, double hi);
  // Uniform whole number in [lo, hi] (lo when hi < lo).
  std::int64_t randint(std::int64_t lo, std::int64_t hi);
  // `n` random lower-case hexadecimal digits.
  std::string hex(std::size_t n);
};

// Operating-system entropy (OpenSSL's CSPRNG). Thread-safe.
class StrongRandom final : public Random {
 public:
  std::uint64_t next_u64() override;
};

// A seeded generator for tests. Thread-safe.
class SeededRandom final : public Random {
 public:
  explicit SeededRandom(std::uint64_t seed) : gen_(seed) {}
  std::uint64_t next_u64() override;

 private:
  std::mutex m_;
  std::mt19937_64 gen_;
};

Random& random();
void set_random(std::shared_ptr<Random> r);

}  // namespace brisquel::core
