// SPDX-License-Identifier: GPL-3.0-or-later
// The program's uniform generator: xoshiro256** with a fixed initial state, restarted only by
// ReseedUniform with a negative argument, whose bits seed the whole state through SplitMix64.
#pragma once

#include <array>
#include <cstdint>

namespace varento {

class JumpPolynomial;

class UniformGenerator {
 public:
  UniformGenerator();

  /// The next value in [0, 1): the top 24 bits of the next output times 2^-24, exact in float.
  float NextUniform() { return static_cast<float>(NextBits()) * 0x1p-24f; }

  /// NextUniform times 2^24: the top 24 bits of the next output.
  std::uint32_t NextBits() {
    const std::uint64_t result = Rotl(state_[1] * 5, 7) * 9;
    Step();
    return static_cast<std::uint32_t>(result >> 40);
  }

  /// Moves the state on as `jump` many NextUniform calls would.
  void Jump(const JumpPolynomial& jump);

  bool operator==(const UniformGenerator&) const = default;

  /// The four state words, for code that runs several generators side by side.
  const std::array<std::uint64_t, 4>& State() const { return state_; }

  /// v < 0 restarts the sequence at a state that depends on the bits of v alone; v >= 0 (and NaN)
  /// leaves the state as it is.
  void ReseedUniform(double v);

 private:
  // Reads the state bits to find the characteristic polynomial.
  friend class JumpPolynomial;

  static std::uint64_t Rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  // The linear transition of the 256 state bits.
  void Step() {
    const std::uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = Rotl(state_[3], 45);
  }
  void SeedFrom(std::uint64_t seed);

  std::array<std::uint64_t, 4> state_;
};

}  // namespace varento
