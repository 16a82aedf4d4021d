// SPDX-License-Identifier: GPL-3.0-or-later
// Jumps of the uniform generator over any number of steps: the polynomial x^d modulo the
// characteristic polynomial of its 256-bit state transition, over GF(2).
#pragma once

#include <array>
#include <cstdint>

namespace varento {

class JumpPolynomial {
 public:
  /// The jump by `distance` steps (0 leaves the state as it is).
  static JumpPolynomial Distance(std::uint64_t distance);
  /// The jump by 2^k steps.
  static JumpPolynomial PowerOfTwo(int k);

  /// The jump by the distances of a and b together.
  friend JumpPolynomial operator*(const JumpPolynomial& a, const JumpPolynomial& b);
  bool operator==(const JumpPolynomial&) const = default;

  /// Bit b of word w is the coefficient of x^(64 w + b), as in the published jump constants.
  const std::array<std::uint64_t, 4>& Coefficients() const { return words_; }

 private:
  class Characteristic;
  std::array<std::uint64_t, 4> words_{};
};

}  // namespace varento
