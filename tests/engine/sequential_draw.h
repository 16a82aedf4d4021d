// SPDX-License-Identifier: GPL-3.0-or-later
// The polar method's plain sequential loop, as DrawDeviates has always run it: the reference that
// the parallel draws are checked against.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/draws/uniform.h"

namespace varento::test {

struct SequentialDraw {
  std::vector<double> deviates;  // unscaled, deviate i at index i - 1
  double sum = 0;                // of their squares, in index order
  float u1 = 0;                  // the last pair read
  float u2 = 0;
  UniformGenerator end;  // the generator after the draw

  double Rms() const { return std::sqrt(sum / static_cast<double>(deviates.size())); }
  /// Deviate i (from 1) scaled to the root mean square |u|.
  double Scaled(std::size_t i, double u) const { return (u * deviates[i - 1]) / Rms(); }
};

inline SequentialDraw DrawSequentially(UniformGenerator g, std::int64_t n) {
  SequentialDraw draw;
  while (static_cast<std::int64_t>(draw.deviates.size()) < n) {
    draw.u1 = g.NextUniform();
    draw.u2 = g.NextUniform();
    const double d1 = draw.u1;
    const double d2 = draw.u2;
    const double s = d1 * d1 + d2 * d2;
    if (s >= 1.0 || draw.u1 == 0.0f || draw.u2 == 0.0f) continue;
    const float r = g.NextUniform();
    const double v = std::sqrt(-2.0 * std::log(s)) * (d1 / std::sqrt(s));
    const double stored = r < 0.5f ? v : -v;
    draw.deviates.push_back(stored);
    draw.sum = stored * stored + draw.sum;
  }
  draw.end = g;
  return draw;
}

}  // namespace varento::test
