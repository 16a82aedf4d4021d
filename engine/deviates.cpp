#include "engine/deviates.h"

#include <cmath>
#include <string>

#include "engine/user_error.h"

namespace varento {

void DrawDeviates(SimulationState& state, UniformGenerator& generator, SampleArray& target, double u,
                  std::string_view name) {
  const std::int32_t n = state.ExperimentCount;
  assert(n >= 1 && n <= MaxExperiments);
  double* t = target.data();

  // A local copy keeps the generator state in registers through the loop.
  UniformGenerator g = generator;
  float u1 = 0;
  float u2 = 0;
  // The sum of squares is taken as each deviate is stored: the same order, one pass fewer.
  double sum = 0;
  for (std::int32_t i = 1; i <= n;) {
    u1 = g.NextUniform();
    u2 = g.NextUniform();
    const double d1 = u1;
    const double d2 = u2;
    const double s = d1 * d1 + d2 * d2;
    if (s >= 1.0 || u1 == 0.0f || u2 == 0.0f) continue;
    const float r = g.NextUniform();
    const double v = std::sqrt(-2.0 * std::log(s)) * (d1 / std::sqrt(s));
    // 2r - 1 is exact in single precision, so its sign test is r < 0.5.
    const double stored = (2.0f * r - 1.0f < 0.0f) ? v : -v;
    t[i] = stored;
    sum = stored * stored + sum;
    ++i;
  }
  generator = g;
  state.Uniform1 = u1;
  state.Uniform2 = u2;

  const double rms = std::sqrt(sum / static_cast<double>(n));
  state.Accumulator = rms;
  for (std::int32_t i = 1; i <= n; ++i) {
    const double scaled = (u * t[i]) / rms;
    if (!std::isfinite(scaled)) [[unlikely]] {
      throw UserError("Desbordamiento al escalar las desviaciones normales: " + std::string(name) +
                      " es demasiado grande");
    }
    t[i] = scaled;
  }
}

}  // namespace varento
