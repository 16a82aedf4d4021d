// SPDX-License-Identifier: GPL-3.0-or-later
// Statistics of a sample, spans in and numbers out: moments, order statistics and coverage
// intervals, histograms, the digits a Monte Carlo standard error supports, first-order propagation.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/power_scale.h"
#include "engine/thread_pool.h"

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
  /// y(ceil(n / 2)).
  double median = 0;
  /// Hill's estimate of the tail index of |y - median| from its TailCount(n) + 1 largest values
  /// (TailIndexOf); NaN below kLeastForTailIndex values.
  double tailIndex = 0;
};

/// The fewest values whose tail index is estimated, and the k of Hill's estimator for n of them:
/// the whole part of √n.
inline constexpr std::size_t kLeastForTailIndex = 1000;
std::size_t TailCount(std::size_t n);

/// Hill's estimate 1 / H, H = (1/k) Σ ln(X(i) / X(k+1)) over the k largest X(1..k) of `magnitudes`
/// (at least k + 1 >= 2 of them, nonnegative), which it reorders. +inf when H = 0, NaN when
/// X(k+1) = 0 (most of the values sit at one point: no tail to speak of).
double TailIndexOf(std::span<double> magnitudes, std::size_t k);

/// Whether a tail index estimated from k values lies below 2, the least at which a variance
/// exists, by more than twice its asymptotic standard error α / √k. False for NaN.
bool VarianceMayNotExist(double tailIndex, std::size_t k);

/// The largest `keep` magnitudes added so far, for the tail index of a run that grows by batches:
/// kept from the largest down, each batch adding only those above the least kept.
class LargestMagnitudes {
 public:
  explicit LargestMagnitudes(std::size_t keep) : keep_(keep) {}
  void Add(std::span<const double> magnitudes);
  /// TailIndexOf the largest with k = TailCount(n), n the count of values added so far, its sum
  /// taken from the largest down; k + 1 must be at most `keep`.
  double TailIndex(std::size_t n) const;

 private:
  std::size_t keep_;
  std::vector<double> largest_;
};

/// The order statistics of `values` (at least one), which it reorders, at 95 % and at the coverage
/// probability `coverage`; sorts only the two widest tails, on two threads of `pool` when there
/// are many values.
OrderSummary SummarizeOrder(std::span<double> values, double coverage, ThreadPool& pool);

/// SummarizeOrder in two steps, so that other work can run beside the first: SplitForOrder
/// partitions `values` around an estimate of their median and returns where the upper side starts
/// (0 for few values: one side), SummarizeSplitOrder arranges the two sides.
std::size_t SplitForOrder(std::span<double> values);
OrderSummary SummarizeSplitOrder(std::span<double> values, std::size_t split, double coverage, ThreadPool& pool);

/// Freedman–Diaconis bins over [order.min, order.max] (width 2 IQR / n^(1/3), at most 200 bins
/// spanning the range exactly); one bin when the interquartile range or the range is zero.
Histogram BuildHistogram(std::span<const double> values, const OrderSummary& order, ThreadPool& pool);

/// The significant digits of u that a Monte Carlo standard error `se` supports: the most n for
/// which 2 se is at most half a unit in the n-th digit of u. 15 when se = 0, 0 when u = 0.
int SignificantDigits(double u, double se);

/// sqrt((c_x u_x)² + (c_y u_y)²) of two inputs with sensitivities `partials` and uncertainties `u`, a
/// term left out when its u is 0, with the covariance term 2 (c_x u_x)(c_y u_y) r of inputs
/// correlated by r. NaN when a partial derivative that is needed is not finite, or r is NaN.
double LinearUncertainty(std::span<const double> partials, std::span<const double> u, double r = 0);

/// Whether both ends of q0 ± 1.96 uLinear lie within half a unit in the second significant digit
/// of uLinear of the ends of `interval`. False when uLinear is 0 or not finite.
bool LinearIntervalValid(double q0, double uLinear, Interval interval);

/// The root mean square of values[i] - about over i = 1..n, without spurious overflow or
/// underflow (ordinary magnitudes take the plain sum of squares in the order of i).
double RootMeanSquareAbout(const double* values, std::int32_t n, double about);

/// The root mean square of samples[0..n) about `center`, its squares added in blocks with a
/// compensated sum.
double CompensatedRootMeanSquare(const double* samples, std::size_t n, double center);

/// The mean over k in [0, n) of ((x[k] - cx) / ux)·((y[k] - cy) / uy), added in blocks with a
/// compensated sum: the correlation about cx and cy of samples whose root mean squares about them
/// are |ux| and |uy|.
double CompensatedMeanProduct(const double* x, double cx, double ux, const double* y, double cy, double uy,
                              std::size_t n);

/// The deviations e(i) from q0 and what the moments need of them: e = stored(i) for deviations
/// (q0 - q), stored(i) - q0 for values.
struct DeviationMoments {
  double sumSquares = 0;        // in index order, as the calculation accumulates u(q)
  double mean = 0;              // of e
  double sumSquaredSpread = 0;  // of (e - mean)², corrected by the sum of (e - mean)
  double sumSquareSpread = 0;   // of (e² - sumSquares / n)²
};

/// The moments of the deviations times `scale` (a power of two, so that 1 changes no bit), and
/// the largest deviation in magnitude.
DeviationMoments MomentsOf(const double* stored, std::size_t n, bool deviations, double q0, PowerScale scale,
                           double& largest);

/// Below this many values a second thread costs more than it saves.
inline constexpr std::size_t kTwoThreadsFrom = std::size_t{1} << 16;

/// Runs `worker` and `here` on two threads of the pool; one after the other when not `parallel`
/// and on a pool of one thread.
template <class Worker, class Here>
void InParallel(ThreadPool& pool, bool parallel, Worker&& worker, Here&& here) {
  if (!parallel || pool.ThreadCount() < 2) {
    worker();
    here();
    return;
  }
  pool.ParallelFor(2, [&](std::size_t k) {
    if (k == 0) worker();
    else here();
  });
}

}  // namespace varento
