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

/// The warning for a run of `source` whose inputs are correlated far beyond chance (|r| ≥ 0.1
/// and |r| ≥ 5/√n), when at least one of them comes from a file and they are not one file loaded
/// twice; r is written with `decimalSeparator`.
std::optional<std::string> CorrelationWarning(const SimulationState& state, SourceCase source, std::int32_t n,
                                              char decimalSeparator);

}  // namespace varento
