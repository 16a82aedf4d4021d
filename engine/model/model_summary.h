// SPDX-License-Identifier: GPL-3.0-or-later
// What the simulated distribution of a model's run says: the figures of a tab's run (mean, sd,
// intervals, k, Monte Carlo digits, the tail, u_lin and its validity, the budget) with the inputs
// by name, the correlation terms of u_lin, and r between the inputs read from files.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/analysis/summary.h"
#include "engine/model/model_run.h"
#include "engine/thread_pool.h"

namespace varento {

/// Pearson's r of two inputs read from files, over the N experiments.
struct FileInputCorrelation {
  std::string first;
  std::string second;
  double r = 0;  // NaN when either does not vary
};

struct ModelSummary {
  /// The figures of q as a tab's run gives them, with distribution.run.n = N and q0, its budget
  /// (when asked for) one line per input in the model's order; rXY is NaN (see fileCorrelations).
  DistributionSummary distribution;
  /// The inputs' names, in the model's order, for the lines of the budget.
  std::vector<std::string> names;
  /// The correlation terms of u_lin²: 2·Σ_{i<j} c_i·c_j·r_ij·u_i·u_j over the stated correlations
  /// (none for an input from a file, whose samples keep what they have, as a tab's run takes none
  /// for them), and their share of u_lin² (NaN when u_lin is 0 or undefined); 0 without any.
  double correlationTerm = 0;
  double correlationShare = 0;
  std::vector<FileInputCorrelation> fileCorrelations;
};

/// u_lin = sqrt(Σ (c_i u_i)² + 2 Σ_{i<j} c_i c_j r_ij u_i u_j), a term left out when its u is 0;
/// NaN when a partial derivative that is needed is not finite. `r` is the square matrix of r_ij.
/// `correlationTerm`, when given, receives the second sum.
double ModelLinearUncertainty(std::span<const double> partials, std::span<const double> u,
                              const std::vector<std::vector<double>>& r, double* correlationTerm = nullptr);

/// The statistics of `run`; with request.budget one more pass of the formula over the
/// experiments for each input. Uses memory for one copy of the N values of q; throws UserError,
/// saying so, when the system cannot give it.
ModelSummary SummarizeModelRun(const ModelRun& run, const SummaryRequest& request = {},
                               ThreadPool& pool = SharedThreadPool());

/// Sets the coverage probability of `s`, a summary of `run`, as ChangeCoverage does.
void ChangeModelCoverage(ModelSummary& s, const ModelRun& run, double coverage, ThreadPool& pool = SharedThreadPool());

/// The figures of a model's run in FiguresOf's order, without r_xy (fileCorrelations has the r of
/// the inputs from files); all undefined but n when the statistics are missing.
std::vector<Figure> ModelFiguresOf(const std::optional<ModelSummary>& s, std::int32_t n);

}  // namespace varento
