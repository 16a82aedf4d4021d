// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/analysis/statistics.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine/compensated_sum.h"

namespace varento {

namespace {

constexpr std::size_t kParallelFrom = kTwoThreadsFrom;
constexpr std::size_t kMaxBins = 200;

constexpr std::size_t kBlock = 1024;

// The 0-based positions that the order statistics need.
struct Ranks {
  std::size_t n;
  std::size_t q;
  std::size_t tail;  // n - q: [0, tail) and [q, n) are the two tails
  std::size_t lowerQuartile;
  std::size_t upperQuartile;
  // The same q and tail at the coverage asked for besides 95 %.
  std::size_t qAt;
  std::size_t tailAt;
  // The widest of the two tails: [0, widest) and [n - widest, n) are sorted.
  std::size_t widest;
  std::size_t median;
};

Ranks RanksOf(std::size_t n, double coverage) {
  const auto q = static_cast<std::size_t>(CoverageCount95(static_cast<std::int64_t>(n)));
  const auto qAt =
      coverage == 0.95 ? q : static_cast<std::size_t>(CoverageCount(static_cast<std::int64_t>(n), coverage));
  return {n, q, n - q, (n + 3) / 4 - 1, (3 * n + 3) / 4 - 1, qAt, n - qAt, n - std::min(q, qAt), (n + 1) / 2 - 1};
}

// Moves every position of `cuts` (ascending, inside [b, e)) to its order statistic, the one
// nearest the middle first so that the later selections work on shorter ranges.
void SelectAt(double* v, std::size_t b, std::size_t e, std::span<const std::size_t> cuts) {
  if (cuts.empty()) return;
  const std::size_t middle = b + (e - b) / 2;
  std::size_t best = 0;
  auto distance = [&](std::size_t c) { return c > middle ? c - middle : middle - c; };
  for (std::size_t k = 1; k < cuts.size(); ++k) {
    if (distance(cuts[k]) < distance(cuts[best])) best = k;
  }
  const std::size_t c = cuts[best];
  std::nth_element(v + b, v + c, v + e);
  SelectAt(v, b, c, cuts.first(best));
  SelectAt(v, c + 1, e, cuts.subspan(best + 1));
}

// Within v[b, e), which holds exactly the order statistics b..e-1, puts the ones the summary
// reads in place and sorts the parts of the two widest tails that lie here.
void ArrangeSide(double* v, std::size_t b, std::size_t e, const Ranks& r) {
  if (b >= e) return;
  // The tails, once sorted, hold the minimum and the maximum; without tails they need selecting.
  std::array<std::size_t, 9> all = {r.tail, r.lowerQuartile, r.upperQuartile, r.q, r.tailAt, r.qAt, r.median,
                                    0,      r.n - 1};
  const auto used = all.begin() + (r.widest == 0 ? 9 : 7);
  std::sort(all.begin(), used);
  std::array<std::size_t, 9> cuts{};
  std::size_t count = 0;
  for (auto c = all.begin(); c != used; ++c) {
    if (*c >= b && *c < e && (count == 0 || cuts[count - 1] != *c)) cuts[count++] = *c;
  }
  SelectAt(v, b, e, std::span<const std::size_t>(cuts.data(), count));
  const std::size_t upper = r.n - r.widest;
  if (b < r.widest) std::sort(v + b, v + std::min(r.widest, e));
  if (std::max(upper, b) < e) std::sort(v + std::max(upper, b), v + e);
}

// The symmetric and the shortest interval of q + 1 order statistics among the sorted tails of p.
void IntervalsOf(const double* p, std::size_t q, std::size_t tail, Interval& symmetric, Interval& shortest) {
  const std::size_t symmetricStart = (tail + 1) / 2;  // r, 1-based
  symmetric = {p[symmetricStart - 1], p[symmetricStart - 1 + q]};
  std::size_t best = 0;
  for (std::size_t k = 1; k < tail; ++k) {
    if (p[k + q] - p[k] < p[best + q] - p[best]) best = k;
  }
  shortest = {p[best], p[best + q]};
}

// The tail index of |p - median| over the arranged values: from the k + 1 lowest and highest of the
// sorted tails when they reach that far, else from all of them.
double TailIndexOfArranged(const double* p, const Ranks& r) {
  if (r.n < kLeastForTailIndex) return std::numeric_limits<double>::quiet_NaN();
  const std::size_t k = TailCount(r.n);
  const double median = p[r.median];
  std::vector<double> magnitudes;
  if (r.widest >= k + 1) {
    magnitudes.reserve(2 * (k + 1));
    for (std::size_t i = 0; i <= k; ++i) {
      magnitudes.push_back(median - p[i]);
      magnitudes.push_back(p[r.n - 1 - i] - median);
    }
  } else {
    magnitudes.reserve(r.n);
    for (std::size_t i = 0; i < r.n; ++i) magnitudes.push_back(std::abs(p[i] - median));
  }
  return TailIndexOf(magnitudes, k);
}

// A width for a single bin over values that are all equal.
double WidthAround(double value) {
  const double magnitude = std::abs(value);
  return magnitude > 1e-300 ? magnitude * 1e-6 : 1e-6;
}

// Adds each value to the bin [edges[k], edges[k + 1]) that holds it; edges[bins] is +inf, so the
// last bin keeps the maximum.
void CountInto(std::span<const double> values, std::span<const double> edges, double width,
               std::vector<std::int64_t>& counts) {
  const double low = edges[0];
  const double inverse = 1 / width;
  // Signed bin numbers: their conversions from double are single instructions.
  const auto top = static_cast<std::int64_t>(counts.size()) - 1;
  const auto last = static_cast<double>(counts.size());
  const double* e = edges.data();
  std::int64_t* c = counts.data();
  for (const double x : values) {
    const double position = (x - low) * inverse;
    std::int64_t k = position < last ? static_cast<std::int64_t>(position) : top;
    // Rounding in `position` can put a value beside an edge one bin off.
    k += static_cast<std::int64_t>(x >= e[k + 1]) - static_cast<std::int64_t>(x < e[k]);
    ++c[k];
  }
}

}  // namespace

DeviationMoments MomentsOf(const double* stored, std::size_t n, bool deviations, double q0, PowerScale scale,
                           double& largest) {
  const double shift = deviations ? 0 : q0;
  DeviationMoments m;
  CompensatedSum total;
  largest = 0;
  for (std::size_t b = 0; b < n; b += kBlock) {
    const std::size_t end = std::min(n, b + kBlock);
    double block = 0;
    for (std::size_t i = b; i < end; ++i) {
      const double e = scale.Apply(stored[i] - shift);
      m.sumSquares = e * e + m.sumSquares;
      block += e;
      largest = std::max(largest, std::abs(e));
    }
    total.Add(block);
  }
  const double count = static_cast<double>(n);
  m.mean = total.Value() / count;
  const double m2 = m.sumSquares / count;

  CompensatedSum spread, squared, square;
  for (std::size_t b = 0; b < n; b += kBlock) {
    const std::size_t end = std::min(n, b + kBlock);
    double s1 = 0, s2 = 0, s4 = 0;
    for (std::size_t i = b; i < end; ++i) {
      const double e = scale.Apply(stored[i] - shift);
      const double d = e - m.mean;
      const double w = e * e - m2;
      s1 += d;
      s2 += d * d;
      s4 += w * w;
    }
    spread.Add(s1);
    squared.Add(s2);
    square.Add(s4);
  }
  const double s1 = spread.Value();
  m.sumSquaredSpread = std::max(0.0, squared.Value() - s1 * s1 / count);
  m.sumSquareSpread = square.Value();
  return m;
}

double CompensatedRootMeanSquare(const double* samples, std::size_t n, double center) {
  CompensatedSum total;
  for (std::size_t b = 0; b < n; b += kBlock) {
    const std::size_t end = std::min(n, b + kBlock);
    double block = 0;
    for (std::size_t i = b; i < end; ++i) {
      const double d = samples[i] - center;
      block += d * d;
    }
    total.Add(block);
  }
  return std::sqrt(total.Value() / static_cast<double>(n));
}

double CompensatedMeanProduct(const double* x, double cx, double ux, const double* y, double cy, double uy,
                              std::size_t n) {
  CompensatedSum total;
  for (std::size_t b = 0; b < n; b += kBlock) {
    const std::size_t end = std::min(n, b + kBlock);
    double block = 0;
    for (std::size_t i = b; i < end; ++i) block += (x[i] - cx) / ux * ((y[i] - cy) / uy);
    total.Add(block);
  }
  return total.Value() / static_cast<double>(n);
}

// Splits v[0, n) around an estimate of the median so that the two sides can be arranged apart;
// returns where the upper side starts (0 for a small n: one side).
std::size_t SplitForOrder(std::span<double> v) {
  const std::size_t n = v.size();
  if (n < kParallelFrom) return 0;
  constexpr std::size_t kSample = 2047;
  std::array<double, kSample> sample;
  for (std::size_t k = 0; k < kSample; ++k) sample[k] = v[k * (n / kSample)];
  std::nth_element(sample.begin(), sample.begin() + kSample / 2, sample.end());
  const double pivot = sample[kSample / 2];
  return static_cast<std::size_t>(std::partition(v.begin(), v.end(), [pivot](double x) { return x < pivot; }) -
                                  v.begin());
}

OrderSummary SummarizeSplitOrder(std::span<double> v, std::size_t split, double coverage, ThreadPool& pool) {
  const Ranks r = RanksOf(v.size(), coverage);
  double* p = v.data();
  InParallel(
      pool, split > 0, [&] { ArrangeSide(p, split, r.n, r); }, [&] { ArrangeSide(p, 0, split, r); });

  OrderSummary s;
  s.min = p[0];
  s.max = p[r.n - 1];
  s.lowerQuartile = p[r.lowerQuartile];
  s.upperQuartile = p[r.upperQuartile];
  if (r.tail == 0) {
    s.symmetric95 = s.shortest95 = {s.min, s.max};
  } else {
    IntervalsOf(p, r.q, r.tail, s.symmetric95, s.shortest95);
  }
  if (r.tailAt == 0) {
    s.symmetric = s.shortest = {s.min, s.max};
  } else {
    IntervalsOf(p, r.qAt, r.tailAt, s.symmetric, s.shortest);
  }
  s.median = p[r.median];
  s.tailIndex = TailIndexOfArranged(p, r);
  return s;
}

std::size_t TailCount(std::size_t n) {
  auto k = static_cast<std::size_t>(std::sqrt(static_cast<double>(n)));
  while (k * k > n) --k;
  while ((k + 1) * (k + 1) <= n) ++k;
  return k;
}

namespace {

// Hill's estimate from the k values of `largest` before largest[k], which is the threshold.
double HillEstimate(std::span<const double> largest, std::size_t k) {
  const double threshold = largest[k];
  if (!(threshold > 0)) return std::numeric_limits<double>::quiet_NaN();
  // Logarithms apart, so that no ratio of a huge and a tiny magnitude overflows.
  const double logThreshold = std::log(threshold);
  double sum = 0;
  for (std::size_t i = 0; i < k; ++i) sum += std::log(largest[i]) - logThreshold;
  return static_cast<double>(k) / sum;
}

}  // namespace

double TailIndexOf(std::span<double> magnitudes, std::size_t k) {
  assert(k >= 1 && magnitudes.size() > k);
  std::nth_element(magnitudes.begin(), magnitudes.begin() + static_cast<std::ptrdiff_t>(k), magnitudes.end(),
                   std::greater<>());
  return HillEstimate(magnitudes, k);
}

bool VarianceMayNotExist(double tailIndex, std::size_t k) {
  return tailIndex * (1 + 2 / std::sqrt(static_cast<double>(k))) < 2;
}

void LargestMagnitudes::Add(std::span<const double> magnitudes) {
  // Once `keep` are kept, a value enters only above the least of them.
  std::vector<double> entering;
  if (largest_.size() < keep_) {
    entering.assign(magnitudes.begin(), magnitudes.end());
  } else {
    const double least = largest_.back();
    for (const double magnitude : magnitudes) {
      if (magnitude > least) entering.push_back(magnitude);
    }
  }
  if (entering.empty()) return;
  if (entering.size() > keep_) {
    std::nth_element(entering.begin(), entering.begin() + static_cast<std::ptrdiff_t>(keep_ - 1), entering.end(),
                     std::greater<>());
    entering.resize(keep_);
  }
  std::sort(entering.begin(), entering.end(), std::greater<>());
  std::vector<double> merged(largest_.size() + entering.size());
  std::merge(largest_.begin(), largest_.end(), entering.begin(), entering.end(), merged.begin(), std::greater<>());
  merged.resize(std::min(merged.size(), keep_));
  largest_ = std::move(merged);
}

double LargestMagnitudes::TailIndex(std::size_t n) const {
  if (n < kLeastForTailIndex) return std::numeric_limits<double>::quiet_NaN();
  const std::size_t k = TailCount(n);
  assert(k + 1 <= keep_ && k < largest_.size());
  return HillEstimate(largest_, k);
}

std::int64_t CoverageCount95(std::int64_t n) {
  assert(n >= 0);
  // floor(0.95 n + 1/2) in whole numbers; it is 0.95 n itself when that is whole.
  return (95 * n + 50) / 100;
}

std::optional<DecimalFraction> DecimalFractionOf(double p) {
  char text[400];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, p, std::chars_format::fixed);
  const std::string_view written(text, ec == std::errc() ? static_cast<std::size_t>(end - text) : 0);
  constexpr std::size_t kMostDecimals = 9;
  if (!written.starts_with("0.") || written.size() - 2 > kMostDecimals) return std::nullopt;
  DecimalFraction f{0, 1};
  for (const char c : written.substr(2)) {
    f.numerator = 10 * f.numerator + (c - '0');
    f.denominator *= 10;
  }
  return f;
}

std::int64_t CoverageCount(std::int64_t n, double p) {
  assert(n >= 0 && p > 0 && p < 1);
  // p n + 1/2 in whole numbers from p's decimals: "0.6827" gives 6827 / 10^4.
  const std::optional<DecimalFraction> f = DecimalFractionOf(p);
  if (f && n <= 1'000'000'000) return (f->numerator * n + f->denominator / 2) / f->denominator;
  return static_cast<std::int64_t>(std::floor(p * static_cast<double>(n) + 0.5));
}

double NumericalTolerance(double u, int digits) {
  assert(digits >= 1);
  u = std::abs(u);
  if (!(u > 0) || !std::isfinite(u)) return 0;
  // The exponent of u's leading digit, checked against the rounding of log10.
  int leading = static_cast<int>(std::floor(std::log10(u)));
  if (std::pow(10.0, leading) > u) --leading;
  else if (std::pow(10.0, leading + 1) <= u) ++leading;
  return 0.5 * std::pow(10.0, leading - (digits - 1));
}

std::optional<std::int64_t> RecommendedExperiments(double u, double se, std::int64_t n, int digits) {
  const double tolerance = NumericalTolerance(u, digits);
  if (n < 2 || !(tolerance > 0) || !(se >= 0) || !std::isfinite(se)) return std::nullopt;
  const double ratio = 2 * se / tolerance;
  const double needed = std::ceil(static_cast<double>(n) * ratio * ratio);
  constexpr double kMost = 1e18;
  return static_cast<std::int64_t>(std::clamp(needed, 1.0, kMost));
}

OrderSummary SummarizeOrder(std::span<double> values, double coverage, ThreadPool& pool) {
  assert(!values.empty());
  return SummarizeSplitOrder(values, SplitForOrder(values), coverage, pool);
}

Histogram BuildHistogram(std::span<const double> values, const OrderSummary& order, ThreadPool& pool) {
  Histogram h;
  h.low = order.min;
  const double range = order.max - order.min;
  const double iqr = order.upperQuartile - order.lowerQuartile;
  std::size_t bins = 1;
  if (iqr > 0 && range > 0) {
    const double fd = 2 * iqr / std::cbrt(static_cast<double>(values.size()));
    const double ratio = range / fd;
    bins = ratio < static_cast<double>(kMaxBins) ? std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(ratio)))
                                                 : kMaxBins;
  }
  if (range > 0) {
    const auto b = static_cast<double>(bins);
    h.width = std::isfinite(range) ? range / b : order.max / b - order.min / b;
  } else {
    h.width = WidthAround(order.min);
  }

  std::vector<double> edges(bins + 1);
  for (std::size_t k = 0; k < bins; ++k) edges[k] = h.low + static_cast<double>(k) * h.width;
  edges[bins] = std::numeric_limits<double>::infinity();
  h.counts.assign(bins, 0);
  std::vector<std::int64_t> upper(bins, 0);
  const std::size_t half = values.size() / 2;
  InParallel(
      pool, values.size() >= kParallelFrom, [&] { CountInto(values.subspan(half), edges, h.width, upper); },
      [&] { CountInto(values.first(half), edges, h.width, h.counts); });
  for (std::size_t k = 0; k < bins; ++k) h.counts[k] += upper[k];
  return h;
}

int SignificantDigits(double u, double se) {
  if (!(u > 0) || !std::isfinite(u) || !(se >= 0)) return 0;
  if (se == 0) return 15;
  // u = c·10^l with c of n digits is good to n digits when 2 se <= 10^l / 2.
  const double digits = std::floor(std::log10(u)) + 1 - std::ceil(std::log10(4 * se));
  return static_cast<int>(std::clamp(digits, 0.0, 15.0));
}

double LinearUncertainty(std::span<const double> partials, std::span<const double> u, double r) {
  assert(partials.size() == 2 && u.size() == 2);
  double terms[2] = {0, 0};
  for (std::size_t k = 0; k < 2; ++k) {
    if (u[k] == 0) continue;
    if (!std::isfinite(partials[k])) return std::numeric_limits<double>::quiet_NaN();
    terms[k] = partials[k] * u[k];
  }
  if (r == 0) return std::hypot(terms[0], terms[1]);
  if (std::isnan(r)) return r;
  // Over the larger term, so that no square overflows or underflows.
  const double largest = std::max(std::abs(terms[0]), std::abs(terms[1]));
  if (largest == 0 || !std::isfinite(largest)) return largest;
  const double a = terms[0] / largest;
  const double b = terms[1] / largest;
  return largest * std::sqrt(std::max(0.0, a * a + b * b + 2 * r * a * b));
}

bool LinearIntervalValid(double q0, double uLinear, Interval interval) {
  if (!(uLinear > 0) || !std::isfinite(uLinear)) return false;
  const double expanded = 1.96 * uLinear;
  // uLinear = c·10^l with c of two digits.
  const double tolerance = 0.5 * std::pow(10.0, std::floor(std::log10(uLinear)) - 1);
  return std::abs(q0 - expanded - interval.low) <= tolerance && std::abs(q0 + expanded - interval.high) <= tolerance;
}

double RootMeanSquareAbout(const double* values, std::int32_t n, double about) {
  double sum = 0;
  for (std::int32_t i = 1; i <= n; ++i) {
    const double d = values[i] - about;
    sum = d * d + sum;
  }
  if (std::isfinite(sum) && sum >= std::numeric_limits<double>::min()) return std::sqrt(sum / n);
  // The squares overflowed, or underflowed to nothing: the same sum of the deviations scaled by a
  // power of two near the largest, as hypot does.
  double largest = 0;
  for (std::int32_t i = 1; i <= n; ++i) largest = std::max(largest, std::abs(values[i] - about));
  if (largest == 0 || !std::isfinite(largest)) return largest;
  const PowerScale scale = PowerScale::Near(largest);
  double scaled = 0;
  for (std::int32_t i = 1; i <= n; ++i) {
    const double d = scale.Apply(values[i] - about);
    scaled = d * d + scaled;
  }
  return scale.Undo(std::sqrt(scaled / n));
}

}  // namespace varento
