// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/model/model_summary.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <new>
#include <string>

#include "engine/compensated_sum.h"
#include "engine/formulas/fill_pass.h"
#include "engine/user_error.h"

namespace varento {

namespace {

// Pearson's r of two equally long arrays, from their compensated means.
double PearsonOf(std::span<const double> a, std::span<const double> b) {
  // Both arrays must have the same length, since only the length of `a` is read. Empty arrays give
  // 0/0 means and end as NaN at the test below.
  const std::size_t n = a.size();
  CompensatedSum sa;
  CompensatedSum sb;
  for (std::size_t i = 0; i < n; ++i) {
    sa.Add(a[i]);
    sb.Add(b[i]);
  }
  const double ma = sa.Value() / static_cast<double>(n);
  const double mb = sb.Value() / static_cast<double>(n);
  CompensatedSum ab;
  CompensatedSum aa;
  CompensatedSum bb;
  for (std::size_t i = 0; i < n; ++i) {
    const double da = a[i] - ma;
    const double db = b[i] - mb;
    ab.Add(da * db);
    aa.Add(da * da);
    bb.Add(db * db);
  }
  // Written as a negated comparison so that NaN sums, which fail every comparison, leave here
  // along with inputs that do not vary.
  if (!(aa.Value() > 0 && bb.Value() > 0)) return std::numeric_limits<double>::quiet_NaN();
  // Taking two roots keeps the product of the sums from overflowing or underflowing, and the clamp
  // removes rounding that would put r just outside [-1, 1].
  return std::clamp(ab.Value() / (std::sqrt(aa.Value()) * std::sqrt(bb.Value())), -1.0, 1.0);
}

// The root mean square about q0 of q when only input `varying` varies, the others at their
// central values; NaN when an experiment fails.
double OneInputSpread(ThreadPool& pool, const ModelRun& run, std::size_t varying,
                      const std::vector<std::vector<double>>& centralColumns) {
  const NamedExpression& formula = *run.checked.formula;
  return SpreadOf(pool, run.n, run.q0, [&](std::int32_t from, std::int32_t to, double* qs) {
    std::vector<const double*> columns(run.inputs.size());
    for (std::size_t k = 0; k < columns.size(); ++k) columns[k] = centralColumns[k].data();
    // Experiments count from 1 and the samples from 0. The central columns are not shifted: they
    // hold one value repeated, so a block may have at most kSpreadBlock experiments.
    columns[varying] = run.inputs[varying].data() + (from - 1);
    const int count = to - from + 1;
    for (int j = 0; j < count; ++j) {
      // A sample that is not finite fails the spread even where the formula would hide it, as 1/x
      // turns infinity into 0.
      if (!std::isfinite(columns[varying][j])) return false;
    }
    formula.Evaluate(columns, qs, count);
    return std::all_of(qs, qs + count, [](double q) { return std::isfinite(q); });
  });
}

ModelSummary Summarize(const ModelRun& run, const SummaryRequest& request, ThreadPool& pool) {
  ModelSummary s;
  DistributionSummary& d = s.distribution;
  d.run.command = SimulatedRun::Command::Save;
  d.run.n = run.n;
  d.run.q0 = run.q0;
  SummarizeValues(run.q, false, run.q0, request.coverage, pool, d);
  d.rXY = std::numeric_limits<double>::quiet_NaN();
  const std::size_t count = run.inputs.size();
  for (const ModelInput& input : run.model.inputs) s.names.push_back(input.name);

  const std::vector<double> sensitivities = run.checked.formula->PartialsAt(run.central, run.inputU);
  d.uLinear = ModelLinearUncertainty(sensitivities, run.inputU, run.checked.rStated, &s.correlationTerm);
  // Reads `u` and `symmetric95` of `d`, so SummarizeValues has to come first.
  d.linearValid = (d.u == 0 && d.uLinear == 0) || LinearIntervalValid(run.q0, d.uLinear, d.symmetric95);
  const double undefined = std::numeric_limits<double>::quiet_NaN();
  const bool uLinearUsable = d.uLinear > 0 && std::isfinite(d.uLinear);
  // Negative when the correlations reduce u_lin. Terms 3 and 4 with r = -0.5 give u_lin² = 9 + 16
  // - 12 = 13 and a share of -12/13; the budget's shares, 9/13 and 16/13, bring the total to 1.
  s.correlationShare = uLinearUsable ? s.correlationTerm / (d.uLinear * d.uLinear) : undefined;
  if (request.budget) {
    std::vector<std::vector<double>> centralColumns(count);
    // One block of each central value serves all the experiments, as the passes only read these
    // columns.
    for (std::size_t k = 0; k < count; ++k) centralColumns[k].assign(kSpreadBlock, run.central[k]);
    Budget budget;
    for (std::size_t k = 0; k < count; ++k) {
      BudgetEntry e;
      const double c = sensitivities[k];
      e.sensitivity = std::isfinite(c) ? c : undefined;
      e.u = std::abs(run.inputU[k]);
      // An input without uncertainty contributes 0 even when its sensitivity is NaN, because NaN
      // times 0 would be NaN.
      e.contribution = run.inputU[k] == 0 ? 0 : std::abs(e.sensitivity) * e.u;
      const double ratio = e.contribution / d.uLinear;
      // The ratio is squared, not the two uncertainties, whose squares could overflow or
      // underflow.
      e.share = uLinearUsable ? ratio * ratio : undefined;
      e.monteCarlo = OneInputSpread(pool, run, k, centralColumns);
      budget.inputs.push_back(e);
    }
    d.budget = std::move(budget);
  }
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t j = i + 1; j < count; ++j) {
      if (run.FromFile(i) && run.FromFile(j)) {
        s.fileCorrelations.push_back({s.names[i], s.names[j], PearsonOf(run.inputs[i], run.inputs[j])});
      }
    }
  }
  return s;
}

}  // namespace

double ModelLinearUncertainty(std::span<const double> partials, std::span<const double> u,
                              const std::vector<std::vector<double>>& r, double* correlationTerm) {
  const std::size_t count = partials.size();
  assert(u.size() == count && r.size() == count);
  // Set before the early returns, so the caller reads 0 when u_lin comes out as NaN, 0 or
  // infinite.
  if (correlationTerm) *correlationTerm = 0;
  std::vector<double> terms(count, 0);
  for (std::size_t k = 0; k < count; ++k) {
    if (u[k] == 0) continue;
    if (!std::isfinite(partials[k])) return std::numeric_limits<double>::quiet_NaN();
    terms[k] = partials[k] * u[k];
  }
  // Over the largest term, so that no square overflows or underflows.
  double largest = 0;
  for (const double t : terms) largest = std::max(largest, std::abs(t));
  if (largest == 0 || !std::isfinite(largest)) return largest;
  double squares = 0;
  double cross = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double a = terms[i] / largest;
    squares += a * a;
    for (std::size_t j = i + 1; j < count; ++j) {
      // Terms 3 and 4 with r = 0.5 scale to 0.75 and 1: squares = 1.5625, cross = 0.75, and
      // 4·sqrt(2.3125) = sqrt(37), about 6.08. The correlation term is 0.75·16 = 12.
      if (r[i][j] != 0) cross += 2 * r[i][j] * a * (terms[j] / largest);
    }
  }
  if (correlationTerm) *correlationTerm = cross * largest * largest;
  // With r = -1 and equal terms the sum cancels, and rounding may leave it slightly negative,
  // which would make the root NaN.
  return largest * std::sqrt(std::max(0.0, squares + cross));
}

ModelSummary SummarizeModelRun(const ModelRun& run, const SummaryRequest& request, ThreadPool& pool) {
  assert(run.n >= 1 && run.q.size() == static_cast<std::size_t>(run.n));
  assert(request.coverage > 0 && request.coverage < 1);
  try {
    return Summarize(run, request, pool);
  } catch (const std::bad_alloc&) {
    // Rounded up to whole megabytes: 1'000'001 values take 8'000'008 bytes and are reported as 9
    // MB.
    const std::size_t megabytes = (static_cast<std::size_t>(run.n) * sizeof(double) + 999'999) / 1'000'000;
    throw UserError("No hay memoria suficiente para las estadísticas de los " + std::to_string(run.n) +
                    " valores simulados: necesitan unos " + std::to_string(megabytes) + " MB más");
  }
}

void ChangeModelCoverage(ModelSummary& s, const ModelRun& run, double coverage, ThreadPool& pool) {
  // Only the distribution depends on the coverage; the names and the correlation figures stay as
  // they are.
  ChangeCoverageOfValues(s.distribution, run.q, false, coverage, pool);
}

std::vector<Figure> ModelFiguresOf(const std::optional<ModelSummary>& s, std::int32_t n) {
  std::vector<Figure> figures = FiguresOf(s ? std::optional(s->distribution) : std::nullopt, n);
  std::erase_if(figures, [](const Figure& f) { return f.key == "r_xy"; });
  return figures;
}

}  // namespace varento
