// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/draws/uniform.h"

#include <bit>

#include "engine/draws/jump_ahead.h"

namespace varento {

namespace {
// The state at program start: SplitMix64 from the bytes of "VARENTO".
constexpr std::uint64_t kInitialSeed = 0x56415245'4E544FULL;

std::uint64_t SplitMix64(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}
}  // namespace

UniformGenerator::UniformGenerator() { SeedFrom(kInitialSeed); }

void UniformGenerator::ReseedUniform(double v) {
  if (v < 0) SeedFrom(std::bit_cast<std::uint64_t>(v));
}

void UniformGenerator::Jump(const JumpPolynomial& jump) {
  // The sum over the polynomial's terms c(k) x^k of c(k) times the state k steps on.
  // A local copy keeps the state in registers; a mask rather than a branch on each coefficient.
  UniformGenerator g = *this;
  std::array<std::uint64_t, 4> sum{};
  for (const std::uint64_t word : jump.Coefficients()) {
    for (int b = 0; b < 64; ++b) {
      const std::uint64_t mask = std::uint64_t{0} - ((word >> b) & 1);
      for (std::size_t w = 0; w < 4; ++w) sum[w] ^= g.state_[w] & mask;
      g.Step();
    }
  }
  state_ = sum;
}

void UniformGenerator::SeedFrom(std::uint64_t seed) {
  for (auto& word : state_) word = SplitMix64(seed);
}

}  // namespace varento
