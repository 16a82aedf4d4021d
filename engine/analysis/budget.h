// SPDX-License-Identifier: GPL-3.0-or-later
// The uncertainty budget of a run: for each input its sensitivity coefficient, its u, its linear
// contribution and share of u_lin², and its Monte Carlo contribution; and the covariance term of
// correlated inputs.
#pragma once

#include <optional>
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
  /// u_lin is 0 or undefined.
  double contribution = 0;
  double share = 0;
  /// The root mean square about q0 of the simulated q when only this input varies, over the same
  /// N values of it; NaN when an experiment fails with the other input at its central value.
  double monteCarlo = 0;
};

/// The line of the covariance term of u_lin².
struct BudgetCovariance {
  /// cov(x, y) = r·u_x·u_y with the correlation u_lin takes (CentralCorrelation).
  double covariance = 0;
  /// 2·c_x·c_y·cov(x, y), and its share of u_lin², which is negative when the term is; NaN when
  /// undefined. With it the shares of the inputs add up to 1.
  double term = 0;
  double share = 0;
};

struct Budget {
  /// A line per input of the run, in its order (x, then y).
  std::vector<BudgetEntry> inputs;
  /// Present when the covariance term is not 0.
  std::optional<BudgetCovariance> covariance{};
};

/// The partial derivatives of the run's formula at its central values: a tab's exact ones, a free
/// formula's numerically with steps scaled to the inputs' uncertainties `u`.
std::vector<double> SensitivitiesOf(const SimulatedRun& run, std::span<const double> u);

/// The budget of `run`, whose inputs have uncertainties `u`, sensitivities `sensitivities`,
/// correlation r about their central values and first-order u(q) uLinear: one more pass of the
/// formula over the experiments for each input.
Budget BudgetOf(ThreadPool& pool, const SimulationState& state, const SimulatedRun& run, std::span<const double> u,
                std::span<const double> sensitivities, double r, double uLinear);

}  // namespace varento
