// SPDX-License-Identifier: GPL-3.0-or-later
// What the simulated distribution of the last calculation or save says: GUM Supplement 1 style
// figures, computed on request from SimulationState, never inside a run, and their one list for
// every front end.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/analysis/budget.h"
#include "engine/analysis/statistics.h"
#include "engine/run/simulation_state.h"
#include "engine/thread_pool.h"

namespace varento {

struct DistributionSummary {
  SimulatedRun run{};
  /// The run's central value and u(q): the root mean square about q0, divisor N.
  double q0 = 0;
  double u = 0;
  /// Mean and standard deviation (divisor N - 1, NaN when N = 1) of the simulated values.
  double mean = 0;
  double sd = 0;
  Interval symmetric95{};
  Interval shortest95{};
  /// The coverage probability asked for, its two intervals and its coverage factor k: the
  /// half-width of the symmetric interval over u (NaN when u = 0).
  double coverage = 0.95;
  Interval symmetric{};
  Interval shortest{};
  double coverageFactor = 0;
  /// Monte Carlo standard error of u and the significant digits of u that it supports; NaN and
  /// none when N = 1.
  double mcStandardErrorU = 0;
  std::optional<int> digits;
  /// Hill's estimate of the tail index of |q - median| (OrderSummary::tailIndex), and whether it
  /// says that q may have no variance, so that u(q) does not converge as N grows.
  double tailIndex = 0;
  bool heavyTail = false;
  /// First-order propagation at (x0, y0), with the covariance of the inputs as the run had them
  /// (CentralCorrelation); NaN when a partial derivative is not finite there.
  double uLinear = 0;
  /// The linear 95 % interval q0 ± 1.96 u_lin agrees with symmetric95 to two digits of u_lin.
  bool linearValid = false;
  /// The correlation coefficient of the two inputs over the N experiments; NaN when an input
  /// does not vary.
  double rXY = 0;
  /// The uncertainty budget, when it was asked for.
  std::optional<Budget> budget;
  Histogram histogram;
};

/// One figure of the statistics as every front end shows it: its key (varento-cli's --stats and
/// --json), its caption (the distribution window) and its value, absent when it is undefined.
struct Figure {
  using Value = std::variant<std::monostate, double, Interval, bool, std::int64_t>;
  std::string_view key;
  std::string_view caption;
  Value value;
  bool interval = false;  // a pair of ends, also when undefined
};

/// What is said of a run whose q may have no variance.
inline constexpr std::string_view kHeavyTailWarning =
    "la varianza de q puede no existir: u(q) no converge al aumentar N";

/// When the coverage probability p of `s` is too small for its N (p·N below 1/2, so that
/// CoverageCount is 0), that its intervals hold a single simulated value and have no width.
std::optional<std::string> CoverageTooSmallNotice(const DistributionSummary& s, char decimalSeparator);

/// The N at which the coverage interval of probability p (0 < p < 1) rests on enough values:
/// 10^4 / (1 - p) rounded up (GUM Supplement 1, 7.2.2), with p taken as its decimals when it has
/// them, so that 0.99 gives 10^6; at most 10^18.
std::int64_t CoverageExperiments(double coverage);

/// The figures of `s` in their one order; all undefined but n when the statistics are missing.
std::vector<Figure> FiguresOf(const std::optional<DistributionSummary>& s, std::int32_t n);

/// The figures of the coverage probability asked for: coverage, ci_symmetric, ci_shortest, k;
/// all undefined when the statistics are missing.
std::vector<Figure> CoverageFiguresOf(const std::optional<DistributionSummary>& s);

/// A point of a curve drawn over the histogram: a value of q and experiments per bin.
struct CurvePoint {
  double x;
  double y;
};

/// The normal density of mean q0 and standard deviation uLinear scaled to counts per bin (N times
/// the bin width) at `points` evenly spaced values from the histogram's low edge to its high edge,
/// both included. Empty when uLinear is not finite and positive, the histogram has no bins or
/// `points` is less than 2.
std::vector<CurvePoint> NormalCurve(const DistributionSummary& s, int points);

/// What the statistics are asked for beyond the figures they always give.
struct SummaryRequest {
  /// The coverage probability p of `symmetric`, `shortest` and `coverageFactor`, 0 < p < 1.
  double coverage = 0.95;
  /// The uncertainty budget: one more pass of the formula over the experiments for each input.
  bool budget = false;
};

/// The statistics of state.LastRun, which must be set. Uses memory for one copy of the N values;
/// throws UserError, saying so, when the system cannot give it.
DistributionSummary SummarizeLastRun(const SimulationState& state, const SummaryRequest& request = {},
                                     ThreadPool& pool = SharedThreadPool());

/// The figures of q alone from its N values `stored` (the deviations q0 − q(i) when `deviations`,
/// else the values q(i)) into `s`: q0, u, mean, sd, the intervals at 95 % and at `coverage`, k, the
/// Monte Carlo error of u and its digits, the tail index and the histogram, as SummarizeLastRun
/// gives them; `beside` runs meanwhile on another thread of the pool. Uses memory for one copy of
/// the values; throws std::bad_alloc without it.
void SummarizeValues(std::span<const double> stored, bool deviations, double q0, double coverage, ThreadPool& pool,
                     DistributionSummary& s, const std::function<void()>& beside = {});

/// ChangeCoverage of a summary of the N values `stored` (as SummarizeValues takes them).
void ChangeCoverageOfValues(DistributionSummary& s, std::span<const double> stored, bool deviations, double coverage,
                            ThreadPool& pool = SharedThreadPool());

/// Sets the coverage probability of `s`, a summary of state.LastRun, to `coverage` (0 < p < 1),
/// with the intervals and coverage factor SummarizeLastRun gives at it, from the order statistics
/// alone. Uses memory for one copy of the N values; throws std::bad_alloc without it, leaving `s`
/// as it was.
void ChangeCoverage(DistributionSummary& s, const SimulationState& state, double coverage,
                    ThreadPool& pool = SharedThreadPool());

}  // namespace varento
