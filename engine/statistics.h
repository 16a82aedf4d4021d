// What the simulated distribution of the last calculation or save says: GUM Supplement 1 style
// statistics, computed on request from SimulationState, never inside a run.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/formula_kind.h"
#include "engine/formula_table.h"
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
  BudgetEntry x;
  BudgetEntry y;
};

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
  /// First-order propagation at (x0, y0); NaN when a partial derivative is not finite there.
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
DistributionSummary SummarizeLastRun(const SimulationState& state, const SummaryRequest& request = {});

/// The number q of order statistics that a 95 % coverage interval spans among n values: 0.95 n
/// when that is a whole number, else the whole part of 0.95 n + 1/2.
std::int64_t CoverageCount95(std::int64_t n);

/// The same for a coverage probability p, 0 < p < 1 (GUM Supplement 1, 7.7): p n when that is a
/// whole number, else the whole part of p n + 1/2, with p taken as its DecimalFractionOf when it
/// has one (so 0.6827 n is exact), as its double otherwise.
std::int64_t CoverageCount(std::int64_t n, double p);

/// A probability 0 < p < 1 as numerator / denominator, the denominator a power of ten.
struct DecimalFraction {
  std::int64_t numerator;
  std::int64_t denominator;
};

/// p as the shortest decimal that reads back as it, when that has at most nine decimals.
std::optional<DecimalFraction> DecimalFractionOf(double p);

/// The numerical tolerance of u given to `digits` significant digits (GUM Supplement 1, 7.9.2):
/// 10^l / 2 where u = c·10^l, c an integer of `digits` digits. 0 when u is 0 or not finite.
double NumericalTolerance(double u, int digits);

/// The N at which twice the Monte Carlo standard error of u, `se` at n experiments and falling as
/// 1/√N, is at most the numerical tolerance of u with `digits` digits; none when there is no such
/// error (n < 2, u = 0) and at most 10^18.
std::optional<std::int64_t> RecommendedExperiments(double u, double se, std::int64_t n, int digits);

/// What the order statistics y(1) <= ... <= y(n) of a sample give.
struct OrderSummary {
  /// [y(r), y(r + q)] with r = (n - q) / 2 rounded up; [min, max] when n - q = 0.
  Interval symmetric95{};
  /// The shortest [y(r), y(r + q)], r = 1..n - q, the lowest r on a tie; [min, max] when n - q = 0.
  Interval shortest95{};
  /// The same two with q = CoverageCount(n, p) for the coverage p asked for.
  Interval symmetric{};
  Interval shortest{};
  double min = 0;
  double max = 0;
  /// y(ceil(n / 4)) and y(ceil(3 n / 4)).
  double lowerQuartile = 0;
  double upperQuartile = 0;
};

/// The order statistics of `values` (at least one), which it reorders, at 95 % and at the coverage
/// probability `coverage`; sorts only the two widest tails, on two threads when there are many
/// values.
OrderSummary SummarizeOrder(std::span<double> values, double coverage = 0.95);

/// Freedman–Diaconis bins over [order.min, order.max] (width 2 IQR / n^(1/3), at most 200 bins
/// spanning the range exactly); one bin when the interquartile range or the range is zero.
Histogram BuildHistogram(std::span<const double> values, const OrderSummary& order);

/// The significant digits of u that a Monte Carlo standard error `se` supports: the most n for
/// which 2 se is at most half a unit in the n-th digit of u. 15 when se = 0, 0 when u = 0.
int SignificantDigits(double u, double se);

/// sqrt((∂f/∂x ux)² + (∂f/∂y uy)²) at (x0, y0), a term left out when its u is 0, with the covariance
/// term 2 (∂f/∂x ux)(∂f/∂y uy) r of inputs correlated by r. NaN when a partial derivative that is
/// needed is not finite there.
double LinearUncertainty(FormulaKind kind, double x0, double y0, double ux, double uy, double r = 0);
/// The same from the partial derivatives at (x0, y0).
double LinearUncertainty(Partials partials, double ux, double uy, double r = 0);

/// Whether both ends of q0 ± 1.96 uLinear lie within half a unit in the second significant digit
/// of uLinear of the ends of `interval`. False when uLinear is 0 or not finite.
bool LinearIntervalValid(double q0, double uLinear, Interval interval);

/// Sets the coverage probability of `s`, a summary of state.LastRun, to `coverage` (0 < p < 1),
/// with the intervals and coverage factor SummarizeLastRun gives at it, from the order statistics
/// alone. Uses memory for one copy of the N values; throws std::bad_alloc without it, leaving `s`
/// as it was.
void ChangeCoverage(DistributionSummary& s, const SimulationState& state, double coverage);

}  // namespace varento
