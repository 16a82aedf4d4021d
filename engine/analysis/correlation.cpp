// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/analysis/correlation.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/analysis/statistics.h"
#include "engine/text_numbers.h"

namespace varento {

double InputCorrelation(const SimulationState& state, std::int32_t n) {
  const double* x = state.SampleX.data();
  const double* y = state.SampleY.data();
  double sumX = 0;
  double sumY = 0;
  // Experiments are numbered from 1, so entry 0 is not read. The means need a full pass of their
  // own before the deviations from them can be summed.
  for (std::int32_t i = 1; i <= n; ++i) {
    sumX += x[i];
    sumY += y[i];
  }
  const double meanX = sumX / n;
  const double meanY = sumY / n;
  double xx = 0;
  double yy = 0;
  double xy = 0;
  for (std::int32_t i = 1; i <= n; ++i) {
    const double dx = x[i] - meanX;
    const double dy = y[i] - meanY;
    xx += dx * dx;
    yy += dy * dy;
    xy += dx * dy;
  }
  // Taking the two roots separately keeps xx·yy from overflowing or vanishing. An input that does
  // not vary makes this 0/0, which becomes NaN below.
  const double r = xy / (std::sqrt(xx) * std::sqrt(yy));
  // Rounding can carry a perfect correlation slightly past 1, so the result is clamped.
  return std::isfinite(r) ? std::clamp(r, -1.0, 1.0) : std::numeric_limits<double>::quiet_NaN();
}

double CentralCorrelation(const SimulationState& state, const SimulatedRun& run, double ux, double uy) {
  const RunInput& x = run.inputs[0];
  const RunInput& y = run.inputs[1];
  if (!x.fromFile && !y.fromFile) return run.correlation;
  // Must come before the mean product, which is scaled by ux and uy.
  if (ux == 0 || uy == 0) return 0;
  // A file's samples are stored as values and need their central value subtracted; a generated
  // input is already held as deviations, so its centre here is 0.
  const double r = CompensatedMeanProduct(state.SampleX.Entries(run.n).data(), x.fromFile ? x.central : 0, ux,
                                          state.SampleY.Entries(run.n).data(), y.fromFile ? y.central : 0, uy,
                                          static_cast<std::size_t>(run.n));
  return std::isfinite(r) ? std::clamp(r, -1.0, 1.0) : std::numeric_limits<double>::quiet_NaN();
}

std::optional<std::string> CorrelationWarning(const SimulationState& state, SourceCase source, std::int32_t n,
                                              char decimalSeparator) {
  // The cheap exclusions come first, so that these runs skip both passes over the samples.
  if (source == SourceCase::BothGenerated || n < 2) return std::nullopt;
  if (source == SourceCase::BothFromFile && state.OriginX.identity == state.OriginY.identity) return std::nullopt;
  const double r = InputCorrelation(state, n);
  // With n = 100 the bar is 5/√100 = 0.5; from n = 2,500 upwards the fixed 0.1 governs. The
  // negated form also keeps a NaN r from raising a warning.
  if (!(std::abs(r) >= 0.1 && std::abs(r) >= 5 / std::sqrt(static_cast<double>(n)))) return std::nullopt;
  return "Las entradas x e y están correlacionadas: r(x, y) = " + FormatFixed3(r, decimalSeparator) + " en los " +
         std::to_string(n) +
         " experimentos, muy por encima del azar. Si deben ser independientes, genérelas con semillas distintas: "
         "la misma semilla repite las mismas desviaciones.";
}

}  // namespace varento
