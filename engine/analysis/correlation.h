// SPDX-License-Identifier: GPL-3.0-or-later
// Whether the two inputs of a run are correlated: independent inputs drawn from one seed, or
// files saved from one seed, repeat each other's deviates and give a wrong u(q) without a word.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/formulas/formula_kind.h"
#include "engine/run/simulation_state.h"

namespace varento {

/// Pearson's r of the two inputs over experiments 1..n, as SampleX and SampleY hold them (r does
/// not depend on a generated input's shift by its central value). NaN when either does not vary.
double InputCorrelation(const SimulationState& state, std::int32_t n);

/// The correlation of the inputs of `run` about their central values that its first-order u(q)
/// takes, given their uncertainties ux and uy (a file's: the root mean square of its samples about
/// its central value): for two generated inputs the one they were drawn with, otherwise the mean
/// of (x - x0)(y - y0) / (ux uy) over its samples, those of a generated input being its deviations.
/// 0 when ux or uy is 0.
double CentralCorrelation(const SimulationState& state, const SimulatedRun& run, double ux, double uy);

/// The warning for a run of `source` whose inputs are correlated far beyond chance (|r| ≥ 0.1
/// and |r| ≥ 5/√n), when at least one of them comes from a file and they are not one file loaded
/// twice; r is written with `decimalSeparator`.
std::optional<std::string> CorrelationWarning(const SimulationState& state, SourceCase source, std::int32_t n,
                                              char decimalSeparator);

}  // namespace varento
