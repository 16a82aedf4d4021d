// SPDX-License-Identifier: GPL-3.0-or-later
// Scaling by a power of two, for sums of squares of numbers far from 1: it changes no rounding,
// so a scaled sum is the plain one times the scale, without its overflow or underflow.
#pragma once

#include <cmath>

namespace varento {

/// Two factors, each a power of two that a double holds (2^1074 is not one), applied in turn.
struct PowerScale {
  double first = 1;
  double second = 1;

  /// The scale that brings `largest` (finite, not zero) to [1, 2).
  static PowerScale Near(double largest) {
    const int exponent = -std::ilogb(largest);
    return {std::ldexp(1.0, exponent / 2), std::ldexp(1.0, exponent - exponent / 2)};
  }
  double Apply(double x) const { return x * first * second; }
  double Undo(double x) const { return x / first / second; }
};

}  // namespace varento
