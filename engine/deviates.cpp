/*
 * Fills a sample array with normal deviates and rescales them to a root mean square of |u|. The
 * draw stores raw deviates in entries 1..n and returns their root mean square; a parallel pass
 * then replaces each entry t by (u * t) / rms. Overflow is settled during the first step, so the
 * second has no failure path, but it relies on getting the same u and the rms just returned.
 */
#include "engine/deviates.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <string>

#include "engine/polar_draw.h"
#include "engine/thread_pool.h"
#include "engine/user_error.h"

namespace varento {

namespace {
constexpr std::int32_t kScaleBlock = 1 << 16;
}  // namespace

double DrawUnscaledDeviates(SimulationState& state, UniformGenerator& generator, SampleArray& target, double u,
                            std::string_view name) {
  const std::int32_t n = state.ExperimentCount;
  assert(n >= 1 && n <= MaxExperiments);
  double* t = target.data();
  const RawDeviates raw = DrawRaw(generator, t + 1, n, SharedThreadPool());
  const double rms = std::sqrt(raw.sumOfSquares / static_cast<double>(n));

  // Rounding is monotonic, so the scaled value of the largest deviate overflows if any does.
  if (!std::isfinite((u * raw.largest) / rms)) [[unlikely]] {
    // Runs serially in index order, so the exception leaves the entries before the first
    // overflowing one scaled and the others raw.
    for (std::int32_t i = 1; i <= n; ++i) {
      const double scaled = (u * t[i]) / rms;
      if (!std::isfinite(scaled)) {
        throw UserError("Desbordamiento al escalar las desviaciones normales: " + std::string(name) +
                        " es demasiado grande");
      }
      t[i] = scaled;
    }
  }
  return rms;
}

void ScaleDeviates(SampleArray& target, std::int32_t n, double u, double rms) {
  double* t = target.data();
  // Rounds up: n = 65537 gives two blocks, the second holding entry 65537 alone.
  const auto blocks = static_cast<std::size_t>((n + kScaleBlock - 1) / kScaleBlock);
  SharedThreadPool().ParallelFor(blocks, [&](std::size_t k) {
    const std::int32_t from = 1 + static_cast<std::int32_t>(k) * kScaleBlock;
    const std::int32_t to = std::min(n, from + kScaleBlock - 1);
    for (std::int32_t i = from; i <= to; ++i) t[i] = (u * t[i]) / rms;
  });
}

void DrawDeviates(SimulationState& state, UniformGenerator& generator, SampleArray& target, double u,
                  std::string_view name) {
  const double rms = DrawUnscaledDeviates(state, generator, target, u, name);
  ScaleDeviates(target, state.ExperimentCount, u, rms);
}

}  // namespace varento
