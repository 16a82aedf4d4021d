// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/analysis/budget.h"

#include <cassert>
#include <cmath>
#include <limits>

namespace varento {

std::vector<double> SensitivitiesOf(const SimulatedRun& run, std::span<const double> u) {
  std::vector<double> central;
  // Keeps the order of run.inputs, so that entry k of the result, of u and of the budget all refer
  // to the same input.
  for (const RunInput& input : run.inputs) central.push_back(input.central);
  return run.evaluator.PartialsAt(central, u);
}

Budget BudgetOf(ThreadPool& pool, const SimulationState& state, const SimulatedRun& run, std::span<const double> u,
                std::span<const double> sensitivities, double r, double uLinear) {
  assert(u.size() == run.inputs.size() && sensitivities.size() == run.inputs.size());
  const double undefined = std::numeric_limits<double>::quiet_NaN();
  std::vector<PassInput> inputs;
  for (const RunInput& input : run.inputs) inputs.push_back({input.central, input.fromFile, {}});
  const bool definedLinear = uLinear > 0 && std::isfinite(uLinear);
  Budget budget;
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    BudgetEntry e;
    const double c = sensitivities[k];
    e.sensitivity = std::isfinite(c) ? c : undefined;
    e.u = std::abs(u[k]);
    // An input with no uncertainty contributes 0 even where its derivative is undefined; the plain
    // product would be NaN there.
    e.contribution = u[k] == 0 ? 0 : std::abs(e.sensitivity) * e.u;
    const double ratio = e.contribution / uLinear;
    // The ratio is squared, not the contribution, so large values do not overflow: a contribution
    // of 3 in a u_lin of 5 has share 0.36.
    e.share = definedLinear ? ratio * ratio : undefined;
    e.monteCarlo = run.evaluator.OneInputSpread(pool, state, inputs, run.n, k, run.q0);
    budget.inputs.push_back(e);
  }
  if (r != 0 && inputs.size() == 2) {
    // Signed terms c·u, as LinearUncertainty takes them.
    const double tx = u[0] == 0 ? 0 : sensitivities[0] * u[0];
    const double ty = u[1] == 0 ? 0 : sensitivities[1] * u[1];
    const double term = 2 * r * tx * ty;
    // A NaN term compares unequal to 0, so an undefined covariance still gets its line, with NaN
    // in it.
    if (term != 0) {
      // Each factor is divided by uLinear before multiplying, to keep the product in range. With r
      // = 0.5, tx = 3 and ty = 4 the term is 12 and u_lin² = 9 + 16 + 12 = 37, so the share is
      // 12/37; with tx = -3 the term is -12.
      const double share = definedLinear ? 2 * r * (tx / uLinear) * (ty / uLinear) : undefined;
      budget.covariance = BudgetCovariance{r * u[0] * u[1], std::isfinite(term) ? term : undefined,
                                           std::isfinite(share) ? share : undefined};
    }
  }
  return budget;
}

}  // namespace varento
