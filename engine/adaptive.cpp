/*
 * Figures for deciding when a simulation done in batches has run long enough. AdaptiveBatchSize
 * sets how many experiments make a batch, and BatchFiguresOf reduces a batch's stored deviations
 * from q0 to a mean, a u and the two ends of an interval. TwiceStandardDeviations turns the
 * figures of two or more batches into the spread of their averages, which Settled compares with a
 * tolerance, while OverallUncertainty pools the u of the batches. No state is kept between calls.
 */
#include "engine/adaptive.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/calculation.h"
#include "engine/statistics.h"

namespace varento {

std::int32_t AdaptiveBatchSize(double coverage) {
  assert(coverage > 0 && coverage < 1);
  constexpr std::int64_t kLeast = 10'000;
  std::int64_t j = 0;
  if (const std::optional<DecimalFraction> f = DecimalFractionOf(coverage)) {
    // 100 / (1 - a / b) = 100 b / (b - a), rounded up.
    const std::int64_t rest = f->denominator - f->numerator;
    // Whole-number arithmetic keeps rounding error in 1 - coverage from pushing the ceiling up by
    // one: 0.9999 = 9999/10000 leaves rest 1 and gives exactly 1,000,000. For 0.95 the result is
    // 2,000, which the clamp below raises to 10,000.
    j = (100 * f->denominator + rest - 1) / rest;
  } else {
    j = static_cast<std::int64_t>(std::min(std::ceil(100 / (1 - coverage)), 1e18));
  }
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(j, kLeast, std::numeric_limits<std::int32_t>::max()));
}

BatchFigures BatchFiguresOf(const SampleArray& deviations, std::int32_t first, std::int32_t count, double q0,
                            double coverage) {
  assert(first >= 1 && count >= 1 && first - 1 + count <= MaxExperiments);
  const double* d = deviations.data() + first;
  std::vector<double> values(static_cast<std::size_t>(count));
  double sum = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = q0 - d[i];
    sum += d[i];
  }
  const OrderSummary order = SummarizeOrder(values, coverage);
  // d already points at the batch's first deviation, so d - 1 makes that one entry 1 of a sequence
  // counted from 1. The root mean square is taken about deviation 0, that is about q0 and not
  // about the batch's own mean.
  return {q0 - sum / count, RootMeanSquareAbout(d - 1, count, 0), order.symmetric.low, order.symmetric.high};
}

BatchFigures TwiceStandardDeviations(std::span<const BatchFigures> batches) {
  assert(batches.size() >= 2);
  const auto h = static_cast<double>(batches.size());
  const auto twice = [&](double BatchFigures::*figure) {
    double mean = 0;
    for (const BatchFigures& b : batches) mean += b.*figure;
    mean /= h;
    double squares = 0;
    for (const BatchFigures& b : batches) squares += (b.*figure - mean) * (b.*figure - mean);
    // The divisor h(h - 1) gives the standard deviation of the average, not of one batch. Two
    // batches with u = 1.0 and 1.2 have squares 0.02, so the result is 2·√(0.02 / 2) = 0.2.
    return 2 * std::sqrt(squares / (h * (h - 1)));
  };
  return {twice(&BatchFigures::mean), twice(&BatchFigures::u), twice(&BatchFigures::low), twice(&BatchFigures::high)};
}

double OverallUncertainty(std::span<const BatchFigures> batches) {
  assert(!batches.empty());
  double largest = 0;
  for (const BatchFigures& b : batches) largest = std::max(largest, b.u);
  // Scaling by the largest u keeps the squares from overflowing or vanishing; a largest of 0 or
  // infinity cannot serve as divisor and is itself the answer.
  if (largest == 0 || !std::isfinite(largest)) return largest;
  double squares = 0;
  for (const BatchFigures& b : batches) squares += (b.u / largest) * (b.u / largest);
  return largest * std::sqrt(squares / static_cast<double>(batches.size()));
}

bool Settled(const BatchFigures& twice, double tolerance) {
  // A NaN figure fails its comparison, so it counts as not settled.
  return twice.mean <= tolerance && twice.u <= tolerance && twice.low <= tolerance && twice.high <= tolerance;
}

}  // namespace varento
