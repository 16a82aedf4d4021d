// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/draws/deviates.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <string>
#include <vector>

#include "engine/draws/polar_draw.h"
#include "engine/thread_pool.h"
#include "engine/user_error.h"

namespace varento {

namespace {

// Entries per parallel task. CorrelateDeviates also adds its squares per block of this size, so
// changing it can change the last bits of that sum.
constexpr std::int32_t kScaleBlock = 1 << 16;

[[noreturn]] void ThrowScalingOverflow(std::string_view name) {
  throw UserError("Desbordamiento al escalar las desviaciones normales: " + std::string(name) + " es demasiado grande");
}

// The root mean square of the n unscaled deviates t[1..n]; when scaling them to u overflows, they
// are scaled up to the first that does, which is thrown.
double CheckedRootMeanSquare(double* t, std::int32_t n, double sumOfSquares, double largest, double u,
                             std::string_view name) {
  const double rms = std::sqrt(sumOfSquares / static_cast<double>(n));
  // Rounding is monotonic, so the scaled value of the largest deviate overflows if any does.
  if (!std::isfinite((u * largest) / rms)) [[unlikely]] {
    // The product is formed before the division, exactly as in ScaleDeviates, so both overflow for
    // the same entries: u = 1e308 with t[i] = 4 is already infinite before rms divides it.
    for (std::int32_t i = 1; i <= n; ++i) {
      const double scaled = (u * t[i]) / rms;
      if (!std::isfinite(scaled)) ThrowScalingOverflow(name);
      t[i] = scaled;
    }
  }
  return rms;
}

}  // namespace

double DrawUnscaledDeviates(ThreadPool& pool, UniformGenerator& generator, SampleArray& target, std::int32_t n,
                            double u, std::string_view name) {
  assert(n >= 1 && n <= MaxExperiments);
  // A whole run is the range that starts at entry 1.
  return DrawUnscaledDeviateRange(pool, generator, target, 1, n, u, name);
}

double DrawUnscaledDeviateRange(ThreadPool& pool, UniformGenerator& generator, SampleArray& target, std::int32_t first,
                                std::int32_t count, double u, std::string_view name) {
  assert(first >= 1 && count >= 1 && first - 1 + count <= MaxExperiments);
  // Shifted so that t[1] is entry `first`: with first = 1001 and count = 500, t[1..500] are
  // entries 1001..1500.
  double* t = target.data() + (first - 1);
  const std::int32_t n = count;
  const RawDeviates raw = DrawRaw(generator, t + 1, n, pool);
  return CheckedRootMeanSquare(t, n, raw.sumOfSquares, raw.largest, u, name);
}

double PlaceUnscaledDeviateRange(SampleArray& target, std::int32_t first, std::int32_t count, const double* raw,
                                 double u, std::string_view name) {
  assert(first >= 1 && count >= 1 && first - 1 + count <= MaxExperiments);
  double* t = target.data() + (first - 1);
  double sum = 0;
  double largest = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    const double v = raw[i];
    t[i + 1] = v;
    // One running sum in index order, like the sequential draw's. Floating-point addition is not
    // associative, so splitting or reordering it could change rms and with it every scaled value.
    sum = v * v + sum;
    largest = std::max(largest, std::abs(v));
  }
  return CheckedRootMeanSquare(t, count, sum, largest, u, name);
}

void ScaleDeviates(ThreadPool& pool, SampleArray& target, std::int32_t first, std::int32_t count, double u,
                   double rms) {
  assert(first >= 1 && first - 1 + count <= MaxExperiments);
  double* t = target.data() + (first - 1);
  const std::int32_t n = count;
  const auto blocks = static_cast<std::size_t>((n + kScaleBlock - 1) / kScaleBlock);
  pool.ParallelFor(blocks, [&](std::size_t k) {
    // Block bounds are relative to the shifted t, and `to` is inclusive. Blocks do not overlap, so
    // the tasks need no locking.
    const std::int32_t from = 1 + static_cast<std::int32_t>(k) * kScaleBlock;
    const std::int32_t to = std::min(n, from + kScaleBlock - 1);
    for (std::int32_t i = from; i <= to; ++i) t[i] = (u * t[i]) / rms;
  });
}

double CorrelateDeviates(ThreadPool& pool, SampleArray& y, const SampleArray& x, std::int32_t first, std::int32_t count,
                         double r, double u, std::string_view name) {
  assert(first >= 1 && count >= 1 && first - 1 + count <= MaxExperiments && r >= -1 && r <= 1);
  // The factored form of 1 − r² avoids the cancellation of subtracting a rounded r² near |r| = 1.
  // For r = 0.6 it is √(0.4 · 1.6) = 0.8; for r = ±1 it is exactly 0, and y's own deviates drop
  // out.
  const double s = std::sqrt((1 - r) * (1 + r));
  const double* from = x.data();
  double* to = y.data();
  const auto blocks = static_cast<std::size_t>((count + kScaleBlock - 1) / kScaleBlock);
  // One slot per block, written by that block's task alone. The asserted count >= 1 gives at least
  // one block, so the maximum taken below exists.
  std::vector<double> sums(blocks);
  std::vector<double> largest(blocks);
  pool.ParallelFor(blocks, [&](std::size_t k) {
    const std::int32_t begin = first + static_cast<std::int32_t>(k) * kScaleBlock;
    const std::int32_t end = std::min(first + count, begin + kScaleBlock);
    double sum = 0;
    double most = 0;
    for (std::int32_t i = begin; i < end; ++i) {
      // Overwrites y in place while x is only read, so a second call on the same range would
      // correlate twice. Both arrays must still hold unscaled deviates here.
      const double w = r * from[i] + s * to[i];
      to[i] = w;
      sum = w * w + sum;
      most = std::max(most, std::abs(w));
    }
    sums[k] = sum;
    largest[k] = most;
  });
  double sum = 0;
  // Added in block order after all tasks are done, so the result does not depend on which thread
  // finished first.
  for (const double block : sums) sum += block;
  const double rms = std::sqrt(sum / static_cast<double>(count));
  // At this point y already holds the correlated, unscaled values, and they stay there if this
  // throws.
  if (!std::isfinite((u * *std::max_element(largest.begin(), largest.end())) / rms)) [[unlikely]] {
    ThrowScalingOverflow(name);
  }
  return rms;
}

void DrawDeviates(ThreadPool& pool, UniformGenerator& generator, SampleArray& target, std::int32_t n, double u,
                  std::string_view name) {
  // Must come before the scaling: it returns the rms that step divides by, and throws on overflow
  // before any parallel scaling starts.
  const double rms = DrawUnscaledDeviates(pool, generator, target, n, u, name);
  ScaleDeviates(pool, target, 1, n, u, rms);
}

}  // namespace varento
