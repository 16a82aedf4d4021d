// What the simulated distribution of the last calculation or save says: GUM Supplement 1 style
// statistics, computed on request from SimulationState, never inside a run.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/formula_kind.h"
#include "engine/simulation_state.h"

namespace varento {

struct Interval {
  double low;
  double high;
};

/// Equal-width bins from `low`; counts[k] holds the values in [low + k·width, low + (k+1)·width),
/// the last bin closed on the right so that the maximum is counted.
struct Histogram {
  double low = 0;
  double width = 0;
  std::vector<std::int64_t> counts;
};

struct DistributionSummary {
  SimulatedRun run{};
  /// The run's central value and u(q): the root mean square about q0, divisor N.
  double q0 = 0;
  double u = 0;
  /// Mean and standard deviation (divisor N - 1) of the simulated values.
  double mean = 0;
  double sd = 0;
  Interval symmetric95{};
  Interval shortest95{};
  /// Monte Carlo standard error of u and the significant digits of u that it supports.
  double mcStandardErrorU = 0;
  int digits = 0;
  /// First-order propagation at (x0, y0); NaN when a partial derivative is not finite there.
  double uLinear = 0;
  /// The linear 95 % interval q0 ± 1.96 u_lin agrees with symmetric95 to two digits of u_lin.
  bool linearValid = false;
  Histogram histogram;
};

/// The statistics of state.LastRun, which must be set. Uses memory for one copy of the N values.
DistributionSummary SummarizeLastRun(const SimulationState& state);

}  // namespace varento
