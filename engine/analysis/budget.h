// The uncertainty budget of a run: for each input its sensitivity coefficient, its u, its linear
// contribution and share of u_lin², and its Monte Carlo contribution.
#pragma once

#include <span>
#include <vector>

#include "engine/run/simulation_state.h"
#include "engine/thread_pool.h"

namespace varento {

/// One input's line of the uncertainty budget.
struct BudgetEntry {
  /// ∂f/∂x (or ∂f/∂y) at (x0, y0); NaN when it is not finite there.
  double sensitivity = 0;
  /// The input's standard uncertainty: its field, or for a file the root mean square of its samples
  /// about its central value.
  double u = 0;
  /// |sensitivity|·u, 0 when u = 0; and its share (contribution / u_lin)² of u_lin², NaN when
  /// u_lin is 0 or undefined. With correlated inputs the shares leave out the covariance term.
  double contribution = 0;
  double share = 0;
  /// The root mean square about q0 of the simulated q when only this input varies, over the same
  /// N values of it; NaN when an experiment fails with the other input at its central value.
  double monteCarlo = 0;
};

struct Budget {
  /// A line per input of the run, in its order (x, then y).
  std::vector<BudgetEntry> inputs;
};

/// The partial derivatives of the run's formula at its central values: a tab's exact ones, a free
/// formula's numerically with steps scaled to the inputs' uncertainties `u`.
std::vector<double> SensitivitiesOf(const SimulatedRun& run, std::span<const double> u);

/// The budget of `run`, whose inputs have uncertainties `u`, sensitivities `sensitivities` and
/// first-order u(q) uLinear: one more pass of the formula over the experiments for each input.
Budget BudgetOf(ThreadPool& pool, const SimulationState& state, const SimulatedRun& run, std::span<const double> u,
                std::span<const double> sensitivities, double uLinear);

}  // namespace varento
