// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/analysis/statistics.h"
#include "engine/analysis/summary.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <latch>
#include <limits>
#include <numbers>
#include <numeric>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "engine/draws/sampling.h"
#include "engine/run/calculation.h"
#include "engine/text_numbers.h"
#include "engine_test_support.h"
#include "support/tab_texts.h"

namespace varento {
namespace {

// First-order u(q) of a tab's formula at (x0, y0) from its closed-form partial derivatives.
double LinearOf(FormulaKind kind, double x0, double y0, double ux, double uy, double r = 0) {
  const Partials p = PartialsOf(kind, x0, y0);
  const double partials[] = {p.dx, p.dy};
  const double u[] = {ux, uy};
  return LinearUncertainty(partials, u, r);
}

using enum FormulaKind;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// f(1), ..., f(n) in a fixed scrambled order.
std::vector<double> Scrambled(std::size_t n, double (*f)(double)) {
  std::vector<double> v(n);
  for (std::size_t k = 0; k < n; ++k) v[k] = f(static_cast<double>(k + 1));
  std::shuffle(v.begin(), v.end(), std::mt19937(7));
  return v;
}

double Square(double k) { return k * k; }       // gaps grow: the shortest interval starts lowest
double Root(double k) { return std::sqrt(k); }  // gaps shrink: it ends highest
double Linear(double k) { return 2 * k; }       // every width ties: the lowest start wins

TEST(CoverageCount95, is_0_95_n_when_whole_else_rounded) {
  const std::pair<std::int64_t, std::int64_t> cases[] = {{1, 1},   {2, 2},          {10, 10},          {11, 10},
                                                         {19, 18}, {20, 19},        {21, 20},          {41, 39},
                                                         {60, 57}, {100000, 95000}, {9999999, 9499999}};
  for (const auto& [n, q] : cases) EXPECT_EQ(CoverageCount95(n), q) << "n = " << n;
}

TEST(CoverageCount, any_coverage_probability_taken_as_its_decimals) {
  for (std::int64_t n = 0; n <= 100000; ++n) ASSERT_EQ(CoverageCount(n, 0.95), CoverageCount95(n)) << n;
  const struct {
    std::int64_t n;
    double p;
    std::int64_t q;
  } cases[] = {
      {10000, 0.6827, 6827}, {100, 0.6827, 68}, {101, 0.6827, 69},        {1000000, 0.9973, 997300},
      {7, 0.99, 7},          {15, 0.9, 14},     {90, 0.35, 32},  // 31.5 exactly: the double of 0.35 gives 31
      {1, 0.01, 0},          {3, 0.5, 2},       {9999999, 0.99, 9899999}, {1000, 0.1234567891, 123},  // ten decimals:
                                                                                                      // from the double
                                                                                                      // itself
  };
  for (const auto& c : cases) EXPECT_EQ(CoverageCount(c.n, c.p), c.q) << c.n << " at " << c.p;
}

// 10^4 / (1 - p) rounded up, exact for p's decimals where the double of 1 - p is not.
TEST(CoverageExperiments, ten_thousand_over_one_minus_p_rounded_up) {
  const std::pair<double, std::int64_t> cases[] = {
      {0.95, 200000},
      {0.99, 1000000},
      {0.9545, 219781},
      {0.6827, 31516},
      {0.5, 20000},
      {0.9973, 3703704},
      {0.999999999, 10'000'000'000'000},
      {0.1234567891234, 11409},                  // from the double
      {1 - 0x1p-53, 1'000'000'000'000'000'000},  // capped
  };
  for (const auto& [p, n] : cases) EXPECT_EQ(CoverageExperiments(p), n) << p;
}

// At any coverage the intervals are those of a full sort, and the 95 % ones do not change.
TEST(SummarizeOrder, any_coverage_agrees_with_a_full_sort) {
  std::mt19937_64 random(5);
  std::exponential_distribution<double> exponential;
  for (const std::size_t n : {std::size_t{100}, std::size_t{101}, std::size_t{150001}}) {
    std::vector<double> values(n);
    for (double& v : values) v = std::round(exponential(random) * 50) / 50;
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    std::vector<double> copy = values;
    const OrderSummary at95 = SummarizeOrder(copy, 0.95, SharedThreadPool());
    for (const double p : {0.6827, 0.9, 0.99, 0.9973, 0.5}) {
      SCOPED_TRACE(std::to_string(n) + " at " + std::to_string(p));
      copy = values;
      const OrderSummary s = SummarizeOrder(copy, p, SharedThreadPool());
      // No room for q + 1 values (101 at 99.73 %): [min, max].
      const auto q = std::min(n - 1, static_cast<std::size_t>(CoverageCount(static_cast<std::int64_t>(n), p)));
      const std::size_t r = std::max<std::size_t>(1, (n - q + 1) / 2);
      std::size_t best = 1;
      for (std::size_t k = 2; k <= n - q; ++k) {
        if (sorted[k + q - 1] - sorted[k - 1] < sorted[best + q - 1] - sorted[best - 1]) best = k;
      }
      EXPECT_EQ(s.symmetric.low, sorted[r - 1]);
      EXPECT_EQ(s.symmetric.high, sorted[r + q - 1]);
      EXPECT_EQ(s.shortest.low, sorted[best - 1]);
      EXPECT_EQ(s.shortest.high, sorted[best + q - 1]);
      EXPECT_EQ(s.symmetric95.low, at95.symmetric95.low);
      EXPECT_EQ(s.symmetric95.high, at95.symmetric95.high);
      EXPECT_EQ(s.shortest95.low, at95.shortest95.low);
      EXPECT_EQ(s.shortest95.high, at95.shortest95.high);
      EXPECT_EQ(s.lowerQuartile, at95.lowerQuartile);
      EXPECT_EQ(s.upperQuartile, at95.upperQuartile);
      EXPECT_EQ(s.min, sorted.front());
      EXPECT_EQ(s.max, sorted.back());
    }
  }
}

// Known order statistics by rank: the intervals run from y(low) to y(high).
TEST(SummarizeOrder, intervals_and_quartiles_by_rank) {
  const struct {
    std::size_t n;
    double (*f)(double);
    std::size_t symmetricLow, symmetricHigh, shortestLow, shortestHigh, lowerQuartile, upperQuartile;
  } cases[] = {
      {1, Square, 1, 1, 1, 1, 1, 1},
      {10, Square, 1, 10, 1, 10, 3, 8},   // q = n: no room for q + 1 values, [min, max]
      {20, Square, 1, 20, 1, 20, 5, 15},  // q = 19, n - q = 1 odd: r = 1
      {40, Root, 1, 39, 2, 40, 10, 30},   // q = 38, n - q = 2 even: r = 1
      {40, Linear, 1, 39, 1, 39, 10, 30},
      {41, Root, 1, 40, 2, 41, 11, 31},    // 0.95 n = 38.95: q = 39
      {60, Square, 2, 59, 1, 58, 15, 45},  // q = 57, n - q = 3 odd: r = 2
      {60, Root, 2, 59, 3, 60, 15, 45},
      {80, Root, 2, 78, 4, 80, 20, 60},  // q = 76, n - q = 4 even: r = 2
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("n = " + std::to_string(c.n) + (c.f == Square ? ", squares" : c.f == Root ? ", roots" : ", linear"));
    std::vector<double> values = Scrambled(c.n, c.f);
    const OrderSummary s = SummarizeOrder(values, 0.95, SharedThreadPool());
    auto y = [&](std::size_t rank) { return c.f(static_cast<double>(rank)); };
    EXPECT_EQ(s.symmetric95.low, y(c.symmetricLow));
    EXPECT_EQ(s.symmetric95.high, y(c.symmetricHigh));
    EXPECT_EQ(s.shortest95.low, y(c.shortestLow));
    EXPECT_EQ(s.shortest95.high, y(c.shortestHigh));
    EXPECT_EQ(s.lowerQuartile, y(c.lowerQuartile));
    EXPECT_EQ(s.upperQuartile, y(c.upperQuartile));
    EXPECT_EQ(s.min, y(1));
    EXPECT_EQ(s.max, y(c.n));
  }
}

// Past the size at which the work splits over two threads, with many ties at the split.
TEST(SummarizeOrder, large_samples_agree_with_a_full_sort) {
  std::mt19937_64 random(11);
  std::exponential_distribution<double> exponential;
  for (const std::size_t n : {std::size_t{200001}, std::size_t{65536}}) {
    SCOPED_TRACE(n);
    std::vector<double> values(n);
    for (double& v : values) v = std::round(exponential(random) * 20) / 20;
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const OrderSummary s = SummarizeOrder(values, 0.95, SharedThreadPool());

    const auto q = static_cast<std::size_t>(CoverageCount95(static_cast<std::int64_t>(n)));
    const std::size_t r = (n - q + 1) / 2;
    std::size_t best = 1;
    for (std::size_t k = 2; k <= n - q; ++k) {
      if (sorted[k + q - 1] - sorted[k - 1] < sorted[best + q - 1] - sorted[best - 1]) best = k;
    }
    EXPECT_EQ(s.symmetric95.low, sorted[r - 1]);
    EXPECT_EQ(s.symmetric95.high, sorted[r + q - 1]);
    EXPECT_EQ(s.shortest95.high - s.shortest95.low, sorted[best + q - 1] - sorted[best - 1]);
    EXPECT_EQ(s.shortest95.low, sorted[best - 1]);
    EXPECT_EQ(s.lowerQuartile, sorted[(n + 3) / 4 - 1]);
    EXPECT_EQ(s.upperQuartile, sorted[(3 * n + 3) / 4 - 1]);
    EXPECT_EQ(s.min, sorted.front());
    EXPECT_EQ(s.max, sorted.back());
  }
}

TEST(BuildHistogram, freedman_diaconis_bins_that_count_every_value) {
  std::vector<double> outliers(1000);
  for (std::size_t k = 0; k < 998; ++k) outliers[k] = static_cast<double>(k) / 998;
  outliers[998] = -1e6;
  outliers[999] = 1e6;
  std::vector<double> pointMass(11, 5.0);
  pointMass[3] = 6;
  const struct {
    const char* name;
    std::vector<double> values;
    double low, width;
    std::size_t bins;
    std::vector<std::pair<std::size_t, std::int64_t>> nonzero;
  } cases[] = {
      // IQR = 75 - 25, h = 100 / 100^(1/3) = 21.5: ceil(99 / h) = 5 bins of 19.8.
      {"0..99",
       Scrambled(100, [](double k) { return k - 1; }),
       0,
       19.8,
       5,
       {{0, 20}, {1, 20}, {2, 20}, {3, 20}, {4, 20}}},
      {"capped", outliers, -1e6, 1e4, 200, {{0, 1}, {100, 998}, {199, 1}}},
      {"zero IQR", pointMass, 5, 1, 1, {{0, 11}}},
      {"one value", std::vector<double>(70000, -3.0), -3, 3e-6, 1, {{0, 70000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> values = c.values;
    const Histogram h = BuildHistogram(values, SummarizeOrder(values, 0.95, SharedThreadPool()), SharedThreadPool());
    EXPECT_EQ(h.low, c.low);
    EXPECT_DOUBLE_EQ(h.width, c.width);
    std::vector<std::int64_t> expected(c.bins, 0);
    for (const auto& [bin, count] : c.nonzero) expected[bin] = count;
    EXPECT_EQ(h.counts, expected);
  }
}

// A value on a bin edge low + k·width goes to bin k, the one just below it to bin k - 1, whatever
// the rounding of their positions.
TEST(BuildHistogram, values_on_the_edges_start_their_bins) {
  std::mt19937_64 random(3);
  std::normal_distribution<double> normal(0.3, 1.7);
  std::vector<double> values(100000);
  for (double& v : values) v = normal(random);
  std::vector<double> scratch = values;
  const Histogram before =
      BuildHistogram(values, SummarizeOrder(scratch, 0.95, SharedThreadPool()), SharedThreadPool());
  const std::size_t bins = before.counts.size();
  ASSERT_GT(bins, 20u);
  std::vector<double> edges(bins);
  for (std::size_t k = 0; k < bins; ++k) edges[k] = before.low + static_cast<double>(k) * before.width;
  for (std::size_t k = 1; k < bins; ++k) {
    values.push_back(edges[k]);
    values.push_back(std::nextafter(edges[k], -kInf));
  }

  scratch = values;
  const Histogram h = BuildHistogram(values, SummarizeOrder(scratch, 0.95, SharedThreadPool()), SharedThreadPool());
  ASSERT_EQ(h.low, before.low);
  ASSERT_EQ(h.width, before.width);
  std::vector<std::int64_t> expected(bins, 0);
  for (const double x : values)
    ++expected[static_cast<std::size_t>(std::upper_bound(edges.begin(), edges.end(), x) - edges.begin()) - 1];
  EXPECT_EQ(h.counts, expected);
}

TEST(SignificantDigits, twice_the_standard_error_within_half_a_unit_of_the_last_digit) {
  const struct {
    double u, se;
    int digits;
  } cases[] = {
      {1.05, 1.05 / std::sqrt(2e5), 3},    // a normal q at N = 100000
      {0.998, 0.998 / std::sqrt(2e5), 2},  // the same error below a power of ten
      {123.4, 0.01, 4},
      {1.234, 0.0025, 3},  // 2 se = 0.005 exactly
      {1.234, 0.00251, 2},
      {1, 1, 0},
      {1, 100, 0},
      {1, 1e-30, 15},
      {0.5, 0, 15},
      {0, 0, 0},
      {0, 0.1, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(SignificantDigits(c.u, c.se), c.digits) << c.u << " ± " << c.se;
}

TEST(LinearUncertainty, first_order_propagation_with_the_derivatives_of_each_formula) {
  const double e = std::exp(0.5);
  const double c1 = std::cos(1.0), s1 = std::sin(1.0);
  const struct {
    FormulaKind kind;
    double x0, y0, ux, uy;
    double expected;
  } cases[] = {
      {Suma, 1, 2, 0.3, 0.4, 0.5},
      {Producto, 2.5, 4, 0.1, 0.2, std::hypot(4 * 0.1, 2.5 * 0.2)},
      {Division, 3, 2, 0.03, 0.02, std::hypot(0.03 / 2, 3 * 0.02 / 4)},
      {Potencia, 2, 3, 0.02, 0.03, std::hypot(3 * 4 * 0.02, 8 * std::log(2.0) * 0.03)},
      {Potencia, -2, 3, 0.02, 0, 3 * 4 * 0.02},  // ∂f/∂y = 8 ln(-2) is not needed
      {Potencia, -2, 3, 0.02, 0.01, kNaN},
      {Exp, 2, 0.5, 0.02, 0.01, std::hypot(e * 0.02, 2 * e * 0.01)},
      {LogDecimal, 2, 50, 0.02, 0.5, std::hypot(std::log10(50.0) * 0.02, 2 / (50 * std::log(10.0)) * 0.5)},
      {Ln, 2, 5, 0, 0.05, 2 * 0.05 / 5},
      {Ln, 2, 0, 0.1, 0, kNaN},
      {Sin, 2, 1, 0.01, 0.01, std::hypot(s1 * 0.01, 2 * c1 * 0.01)},
      {Cos, 2, 1, 0.02, 0.01, std::hypot(c1 * 0.02, 2 * s1 * 0.01)},
      {Tan, 2, 1, 0.02, 0.01, std::hypot(s1 / c1 * 0.02, 2 / (c1 * c1) * 0.01)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    const double u = LinearOf(c.kind, c.x0, c.y0, c.ux, c.uy);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(u)) << u;
    } else {
      EXPECT_NEAR(u, c.expected, 1e-14 * c.expected);
    }
  }
}

// The covariance term 2 c_x c_y r u_x u_y joins the two squares.
TEST(LinearUncertainty, correlated_inputs_add_the_covariance_term) {
  const struct {
    FormulaKind kind;
    double x0, y0, ux, uy, r;
    double expected;
  } cases[] = {
      {Suma, 1, 2, 0.3, 0.4, 0.9, std::sqrt(0.09 + 0.16 + 2 * 0.9 * 0.3 * 0.4)},
      {Suma, 1, 2, 0.3, 0.3, -1, 0},
      {Suma, 1, 2, 0.3, 0.4, 1, 0.7},
      {Division, 3, 2, 0.3, 0.2, 1, 0},  // c_x u_x = 0.15 = -c_y u_y
      {Producto, 2, 3, 0.5, 0.8, 0.9, std::sqrt(9 * 0.25 + 4 * 0.64 + 2 * 0.9 * 3 * 2 * 0.5 * 0.8)},
      {Producto, 2, 3, 0, 0.8, 0.9, 1.6},
      {Producto, 2e100, 3e100, 5e99, 8e99, 0.5,
       std::sqrt(2.25 + 2.56 + 2 * 0.5 * 1.5 * 1.6) * 1e200},  // squares overflow
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    EXPECT_NEAR(LinearOf(c.kind, c.x0, c.y0, c.ux, c.uy, c.r), c.expected, 1e-14 * std::max(1.0, c.expected));
  }
  EXPECT_EQ(LinearOf(Producto, 2, 3, 0.5, 0.8, 0), std::hypot(1.5, 1.6));
}

TEST(LinearIntervalValid, both_ends_within_half_a_unit_in_the_second_digit_of_u) {
  // u = 0.50: tolerance 0.005 about 10 ± 0.98.
  const struct {
    double q0, uLinear;
    Interval interval;
    bool valid;
  } cases[] = {
      {10, 0.5, {9.02, 10.98}, true},
      {10, 0.5, {9.0151, 10.9849}, true},
      {10, 0.5, {9.014, 10.98}, false},
      {10, 0.5, {9.02, 10.986}, false},
      {1, 0.0123, {1 - 0.024108 + 0.0004, 1 + 0.024108}, true},  // tolerance 0.0005
      {1, 0.0123, {1 - 0.024108 + 0.0006, 1 + 0.024108}, false},
      {10, 0, {10, 10}, false},
      {10, kNaN, {9.02, 10.98}, false},
      {10, kInf, {9.02, 10.98}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LinearIntervalValid(c.q0, c.uLinear, c.interval), c.valid)
        << c.uLinear << ": [" << c.interval.low << ", " << c.interval.high << "]";
  }
}

TEST(NormalCurve, the_density_of_u_linear_in_counts_per_bin_over_the_histogram) {
  DistributionSummary s;
  s.run.n = 1000;
  s.q0 = 2;
  s.uLinear = 0.5;
  s.histogram = {.low = -1, .width = 0.25, .counts = std::vector<std::int64_t>(24, 1)};  // q0 ± 6 u
  const std::vector<CurvePoint> curve = NormalCurve(s, 241);
  ASSERT_EQ(curve.size(), 241u);
  EXPECT_EQ(curve.front().x, -1);
  EXPECT_EQ(curve.back().x, 5);

  // Its area is that of the histogram of N values, N times the bin width.
  double area = 0;
  for (std::size_t i = 1; i < curve.size(); ++i) {
    area += (curve[i].x - curve[i - 1].x) * (curve[i].y + curve[i - 1].y) / 2;
  }
  EXPECT_NEAR(area, 1000 * 0.25, 1e-6);
  // Its peak stands at q0.
  const auto peak = std::max_element(curve.begin(), curve.end(), [](CurvePoint a, CurvePoint b) { return a.y < b.y; });
  EXPECT_EQ(peak->x, 2);
  EXPECT_DOUBLE_EQ(peak->y, 1000 * 0.25 / (0.5 * std::sqrt(2 * std::numbers::pi)));

  // The points the distribution window drew, bit for bit.
  const double left = s.histogram.low + 0.0 * s.histogram.width;
  const double right = s.histogram.low + 24.0 * s.histogram.width;
  const double scale = 1000.0 * s.histogram.width / (s.uLinear * std::sqrt(2 * std::numbers::pi));
  for (int i = 0; i <= 240; ++i) {
    const double x = left + (right - left) * i / 240;
    const double z = (x - s.q0) / s.uLinear;
    EXPECT_EQ(curve[static_cast<std::size_t>(i)].x, x);
    EXPECT_EQ(curve[static_cast<std::size_t>(i)].y, scale * std::exp(-0.5 * z * z));
  }

  // No curve without a first-order result or a histogram.
  for (const double u : {0.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    DistributionSummary undefined = s;
    undefined.uLinear = u;
    EXPECT_TRUE(NormalCurve(undefined, 241).empty());
  }
  DistributionSummary empty = s;
  empty.histogram.counts.clear();
  EXPECT_TRUE(NormalCurve(empty, 241).empty());
}

// Hand-made runs: a calculation keeps q0 - q in SampleQ, a save q itself.
TEST(SummarizeLastRun, reads_deviations_after_a_calculation_and_values_after_a_save) {
  SimulationState state;
  const double q[] = {9, 11, 8, 12};
  for (const auto command : {SimulatedRun::Command::Calculation, SimulatedRun::Command::Save}) {
    SCOPED_TRACE(static_cast<int>(command));
    const bool deviations = command == SimulatedRun::Command::Calculation;
    for (std::int32_t i = 1; i <= 4; ++i) state.SampleQ[i] = deviations ? 10 - q[i - 1] : q[i - 1];
    state.SampleQ[5] = 1000;
    state.LastRun = SimulatedRun{command, Evaluator(Suma), 4, 10, {{4, 0.3, false}, {6, 0.4, false}}};
    const DistributionSummary s = SummarizeLastRun(state);
    EXPECT_EQ(s.q0, 10);
    EXPECT_EQ(s.u, std::sqrt(10.0 / 4));
    EXPECT_EQ(s.mean, 10);
    EXPECT_DOUBLE_EQ(s.sd, std::sqrt(10.0 / 3));
    // The squared deviations 1, 1, 4, 4 have mean 2.5 and variance 2.25.
    EXPECT_DOUBLE_EQ(s.mcStandardErrorU, std::sqrt(2.25 / 4) / (2 * std::sqrt(2.5)));
    EXPECT_EQ(s.symmetric95.low, 8);
    EXPECT_EQ(s.symmetric95.high, 12);
    EXPECT_EQ(s.uLinear, 0.5);
    EXPECT_EQ(s.histogram.low, 8);
  }

  // Values far from q0 beside their spread: a sum of squares about zero would leave nothing of it.
  std::vector<double> offsets(1000);
  for (std::int32_t i = 1; i <= 1000; ++i) {
    state.SampleQ[i] = 1e9 + (i % 2 == 0 ? 0.001 : -0.001) * (1 + i % 5);
    offsets[static_cast<std::size_t>(i - 1)] = state.SampleQ[i] - 1e9;  // exact
  }
  state.LastRun = SimulatedRun{SimulatedRun::Command::Save, Evaluator(Suma), 1000, 0, {{0, 0, false}, {0, 0, false}}};
  const double mean = std::accumulate(offsets.begin(), offsets.end(), 0.0) / 1000;
  double squares = 0;
  for (const double d : offsets) squares += (d - mean) * (d - mean);
  const DistributionSummary s = SummarizeLastRun(state);
  EXPECT_NEAR(s.mean, 1e9 + mean, 1e-7);
  EXPECT_NEAR(s.sd, std::sqrt(squares / 999), 1e-12);
}

class SummaryOfRun : public ::testing::Test {
 protected:
  void Type(FormulaKind kind, const std::string& x, const std::string& ux, const std::string& y, const std::string& uy,
            const std::string& n) {
    test::TypeTab(fields, kind, n, x, ux, y, uy);
  }
  CalculationOutcome Run(FormulaKind kind) { return RunCalculation(state, generator, kind, fields); }

  SimulationState state;
  UniformGenerator generator;
  FieldTable fields{'.'};
};

double NormalCdf(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }

// q = x exp(y) with x = 1 exactly and y normal about 0 with u = 1: q is lognormal, q0 = 1. Each
// tolerance is four Monte Carlo standard errors at this N, from the law's own moments.
TEST_F(SummaryOfRun, lognormal_q_against_its_closed_forms) {
  constexpr double n = 1e6;
  Type(Exp, "1", "0", "0", "1", "1000000");
  const CalculationOutcome outcome = Run(Exp);
  const DistributionSummary s = SummarizeLastRun(state);

  auto raw = [](int k) { return std::exp(k * k / 2.0); };  // E[q^k]
  auto about2 = [&](double c) { return raw(2) - 2 * c * raw(1) + c * c; };
  auto about4 = [&](double c) {
    return raw(4) - 4 * c * raw(3) + 6 * c * c * raw(2) - 4 * c * c * c * raw(1) + c * c * c * c;
  };
  // The standard error of a root mean square about c.
  auto rmsError = [&](double c) {
    return std::sqrt((about4(c) - about2(c) * about2(c)) / n) / (2 * std::sqrt(about2(c)));
  };
  const double mean = raw(1);
  const double sd = std::sqrt(about2(mean));
  // The standard error of the p-quantile: sqrt(p (1 - p) / n) over the density there.
  auto quantileError = [&](double p, double y) {
    const double density = std::exp(-std::log(y) * std::log(y) / 2) / (y * std::sqrt(2 * std::acos(-1.0)));
    return std::sqrt(p * (1 - p) / n) / density;
  };

  EXPECT_EQ(s.q0, 1);
  EXPECT_EQ(s.u, outcome.uq);
  EXPECT_NEAR(s.u, 2.256460, 4 * rmsError(1));
  EXPECT_NEAR(s.mean, 1.648721, 4 * sd / std::sqrt(n));
  EXPECT_NEAR(s.sd, 2.161197, 4 * rmsError(mean));
  EXPECT_NEAR(s.symmetric95.low, 0.140863, 4 * quantileError(0.025, 0.140863));
  EXPECT_NEAR(s.symmetric95.high, 7.099071, 4 * quantileError(0.975, 7.099071));
  // The ends of the shortest interval move with where the width is least, which has no simple
  // standard error: these are four times their spread over 40 seeds at this N (0.0014, 0.0081).
  // The probability it truly covers is sharp.
  EXPECT_NEAR(s.shortest95.low, 0.026091, 0.0056);
  EXPECT_NEAR(s.shortest95.high, 5.186948, 0.032);
  EXPECT_NEAR(NormalCdf(std::log(s.shortest95.high)) - NormalCdf(std::log(s.shortest95.low)), 0.95,
              4 * std::sqrt(0.95 * 0.05 / n));

  EXPECT_EQ(s.uLinear, 1);
  EXPECT_FALSE(s.linearValid);
  EXPECT_EQ(std::accumulate(s.histogram.counts.begin(), s.histogram.counts.end(), std::int64_t{0}), 1000000);
  EXPECT_LE(s.histogram.low, s.shortest95.low);
}

// The standard normal quantile, by bisection on its distribution function.
double NormalQuantile(double p) {
  double low = -10, high = 10;
  for (int i = 0; i < 200; ++i) {
    const double middle = (low + high) / 2;
    (NormalCdf(middle) < p ? low : high) = middle;
  }
  return (low + high) / 2;
}

// The same lognormal q = exp(y): at 68.27 % and 99 % the symmetric interval runs between the
// exact quantiles exp(z((1 -+ p) / 2)), and the shortest is the one whose ends have equal density,
// f(a) = f(b) with Φ(ln b) - Φ(ln a) = p; k is the half-width over u.
TEST_F(SummaryOfRun, intervals_at_any_coverage_against_the_exact_quantiles_of_a_lognormal) {
  constexpr double n = 1e6;
  Type(Exp, "1", "0", "0", "1", "1000000");
  Run(Exp);
  const DistributionSummary at95 = SummarizeLastRun(state);
  auto density = [](double y) {
    return std::exp(-std::log(y) * std::log(y) / 2) / (y * std::sqrt(2 * std::numbers::pi));
  };
  auto quantileError = [&](double p, double y) { return std::sqrt(p * (1 - p) / n) / density(y); };
  for (const double p : {0.6827, 0.99}) {
    SCOPED_TRACE(p);
    const DistributionSummary s = SummarizeLastRun(state, {.coverage = p});
    EXPECT_EQ(s.coverage, p);
    const double low = std::exp(NormalQuantile((1 - p) / 2));
    const double high = std::exp(NormalQuantile((1 + p) / 2));
    EXPECT_NEAR(s.symmetric.low, low, 4 * quantileError((1 - p) / 2, low));
    EXPECT_NEAR(s.symmetric.high, high, 4 * quantileError((1 + p) / 2, high));
    EXPECT_EQ(s.coverageFactor, (s.symmetric.high - s.symmetric.low) / 2 / s.u);

    // The exact shortest interval: the lower end a whose b = exp(z(Φ(ln a) + p)) has the same density.
    double a0 = 1e-9, a1 = std::exp(NormalQuantile(1 - p)) * (1 - 1e-12);
    auto upper = [&](double a) { return std::exp(NormalQuantile(NormalCdf(std::log(a)) + p)); };
    for (int i = 0; i < 200; ++i) {
      const double a = (a0 + a1) / 2;
      (density(a) < density(upper(a)) ? a0 : a1) = a;
    }
    const double shortestLow = (a0 + a1) / 2;
    const double shortestHigh = upper(shortestLow);
    // The ends of the shortest interval have no simple standard error: they lie near the exact
    // ones, and the probability the interval truly covers is sharp.
    EXPECT_NEAR(s.shortest.low, shortestLow, 0.02 * shortestHigh);
    EXPECT_NEAR(s.shortest.high, shortestHigh, 0.02 * shortestHigh);
    EXPECT_NEAR(NormalCdf(std::log(s.shortest.high)) - NormalCdf(std::log(s.shortest.low)), p,
                4 * std::sqrt(p * (1 - p) / n));
    EXPECT_LT(s.shortest.high - s.shortest.low, s.symmetric.high - s.symmetric.low);

    // The 95 % figures stay those of a summary at 95 %, bit for bit.
    EXPECT_EQ(s.symmetric95.low, at95.symmetric95.low);
    EXPECT_EQ(s.symmetric95.high, at95.symmetric95.high);
    EXPECT_EQ(s.shortest95.low, at95.shortest95.low);
    EXPECT_EQ(s.shortest95.high, at95.shortest95.high);
    EXPECT_EQ(s.u, at95.u);
  }
  EXPECT_EQ(at95.symmetric.low, at95.symmetric95.low);
  EXPECT_EQ(at95.shortest.high, at95.shortest95.high);
}

// A coverage chosen afterwards gives the intervals and k of a summary at it, bit for bit, and leaves
// every other figure as it was: after a calculation (SampleQ holds q0 - q) and after a save (q).
TEST_F(SummaryOfRun, change_of_coverage_agrees_with_a_summary_at_it) {
  Type(Exp, "1", "0.1", "0", "1", "20000");
  Run(Exp);
  for (const auto command : {SimulatedRun::Command::Calculation, SimulatedRun::Command::Save}) {
    SCOPED_TRACE(static_cast<int>(command));
    if (command == SimulatedRun::Command::Save) {
      for (std::int32_t i = 1; i <= 20000; ++i) state.SampleQ[i] = state.LastRun->q0 - state.SampleQ[i];
      state.LastRun->command = command;
    }
    DistributionSummary s = SummarizeLastRun(state, {.budget = true});
    const DistributionSummary before = s;
    for (const double p : {0.6827, 0.99, 0.9, 0.9973, 0.95}) {
      SCOPED_TRACE(p);
      ChangeCoverage(s, state, p);
      const DistributionSummary at = SummarizeLastRun(state, {.coverage = p});
      EXPECT_EQ(s.coverage, p);
      EXPECT_EQ(s.symmetric.low, at.symmetric.low);
      EXPECT_EQ(s.symmetric.high, at.symmetric.high);
      EXPECT_EQ(s.shortest.low, at.shortest.low);
      EXPECT_EQ(s.shortest.high, at.shortest.high);
      EXPECT_EQ(s.coverageFactor, at.coverageFactor);
      EXPECT_EQ(s.symmetric95.low, before.symmetric95.low);
      EXPECT_EQ(s.shortest95.high, before.shortest95.high);
      EXPECT_EQ(s.mean, before.mean);
      EXPECT_EQ(s.histogram.counts, before.histogram.counts);
      ASSERT_TRUE(s.budget);
      EXPECT_EQ(s.budget->inputs[0].monteCarlo, before.budget->inputs[0].monteCarlo);
    }
  }
}

// For a normal q the coverage factor is the normal quantile.
TEST_F(SummaryOfRun, coverage_factor_of_a_normal_q) {
  Type(Suma, "1", "0.6", "2", "0.8", "1000000");
  Run(Suma);
  for (const double p : {0.6827, 0.9, 0.95, 0.99, 0.9973}) {
    const DistributionSummary s = SummarizeLastRun(state, {.coverage = p});
    const double z = NormalQuantile((1 + p) / 2);
    // The standard error of a normal quantile over u, and that of u, at this N.
    const double error =
        std::sqrt((1 - p) / 2 * (1 + p) / 2 / 1e6) / (std::exp(-z * z / 2) / std::sqrt(2 * std::numbers::pi));
    EXPECT_NEAR(s.coverageFactor, z, 4 * (error + z / std::sqrt(2e6))) << p;
  }
}

// Nearly linear formulas with normal inputs: the linear interval holds, and u is good to the
// digits that its standard error u / sqrt(2 N) allows.
TEST_F(SummaryOfRun, normal_q_validates_the_linear_interval) {
  constexpr double n = 1e5;
  const struct {
    FormulaKind kind;
    double x0, ux, y0, uy;
    double uLinear;
    int digits;
  } cases[] = {
      {Suma, 1, 0.63, 2, 0.84, 1.05, 3},
      {Producto, 2, 0.003, 3, 0.004, std::hypot(3 * 0.003, 2 * 0.004), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    Type(c.kind, FormatGeneral(c.x0, '.'), FormatGeneral(c.ux, '.'), FormatGeneral(c.y0, '.'), FormatGeneral(c.uy, '.'),
         "100000");
    const CalculationOutcome outcome = Run(c.kind);
    const DistributionSummary s = SummarizeLastRun(state);
    EXPECT_EQ(s.u, outcome.uq);
    EXPECT_NEAR(s.uLinear, c.uLinear, 1e-15);
    EXPECT_TRUE(s.linearValid);
    EXPECT_EQ(s.digits, c.digits);
    // For a normal q the estimate of u / sqrt(2 N) has a relative standard error sqrt(56 / N) / 4.
    const double se = s.u / std::sqrt(2 * n);
    EXPECT_NEAR(s.mcStandardErrorU, se, se * std::sqrt(56 / n));
    EXPECT_NEAR(s.mean, outcome.q0, 4 * s.sd / std::sqrt(n));
  }
}

// Exact inputs: every q is q0, and the linear interval, of width 0 too, holds; an exact x beside an
// uncertain y leaves the verdict to the intervals.
TEST_F(SummaryOfRun, exact_inputs_validate_the_linear_interval) {
  Type(Producto, "2", "0", "3", "0.0", "100");
  Run(Producto);
  DistributionSummary s = SummarizeLastRun(state);
  EXPECT_EQ(s.u, 0);
  EXPECT_EQ(s.uLinear, 0);
  EXPECT_TRUE(s.linearValid);
  Type(Producto, "2", "0", "3", "0.5", "100000");
  Run(Producto);
  s = SummarizeLastRun(state);
  EXPECT_GT(s.u, 0);
  EXPECT_TRUE(s.linearValid);
}

// A sample read from a file enters the propagation with the root mean square of its values
// about the central value, whatever its u field says.
TEST_F(SummaryOfRun, file_samples_propagate_their_own_spread) {
  const int slot = TabSlotOf(Producto);
  const std::int32_t n = 700;
  const double rmsX = 0.02;  // 2 + 0.01 (i mod 7 - 3): mean square 4e-4
  const double rmsY = 0.05;  // 3 ± 0.05 alternately
  for (const auto& [xFile, yFile] : {std::pair{true, false}, {false, true}, {true, true}}) {
    SCOPED_TRACE(std::to_string(xFile) + std::to_string(yFile));
    for (std::int32_t i = 1; i <= n; ++i) {
      state.SampleX[i] = 2 + 0.01 * (i % 7 - 3);
      state.SampleY[i] = 3 + (i % 2 == 0 ? 0.05 : -0.05);
    }
    Type(Producto, "2", "0.7", "3", "0.2", "700");
    fields.SetTicked(Input::X, slot, xFile);
    test::MarkLoaded(state.OriginX);
    fields.SetTicked(Input::Y, slot, yFile);
    test::MarkLoaded(state.OriginY);
    Run(Producto);
    const double ux = xFile ? rmsX : 0.7;
    const double uy = yFile ? rmsY : 0.2;
    // With the covariance of the samples the run had, a generated input's being its deviations.
    double covariance = 0;
    for (std::int32_t i = 1; i <= n; ++i)
      covariance += (state.SampleX[i] - (xFile ? 2 : 0)) * (state.SampleY[i] - (yFile ? 3 : 0)) / n;
    EXPECT_NEAR(SummarizeLastRun(state).uLinear, std::sqrt(9 * ux * ux + 4 * uy * uy + 12 * covariance), 1e-14);
  }
}

// Deviations whose squares or fourth powers leave the double range keep every figure; one value
// has no spread.
TEST_F(SummaryOfRun, figures_at_the_edges_of_the_double_range_and_of_n) {
  const struct {
    const char* x;
    const char* ux;
    const char* n;
    double u;
  } cases[] = {{"1e200", "1e190", "2000", 1e190},
               {"1e-190", "1e-200", "2000", 1e-200},
               {"1e100", "1e95", "2000", 1e95},
               {"3", "0.25", "2000", 0.25}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    Type(Suma, c.x, c.ux, "0", "0.0", c.n);
    const CalculationOutcome outcome = Run(Suma);
    const DistributionSummary s = SummarizeLastRun(state);
    EXPECT_EQ(s.u, outcome.uq);  // the same u(q) as the run shows
    EXPECT_NEAR(s.u / c.u, 1, 1e-6);
    EXPECT_NEAR(s.sd / c.u, 1, 0.05);
    EXPECT_NEAR(s.mcStandardErrorU / c.u, 1 / std::sqrt(2 * 2000.0), 0.005);
    ASSERT_TRUE(s.digits);
    EXPECT_GE(*s.digits, 1);
  }
  Type(Suma, "3", "0.25", "0", "0.0", "1");
  Run(Suma);
  const DistributionSummary one = SummarizeLastRun(state);
  EXPECT_TRUE(std::isnan(one.sd));
  EXPECT_TRUE(std::isnan(one.mcStandardErrorU));
  EXPECT_FALSE(one.digits);
  EXPECT_EQ(one.u, 0.25);
}

// x and y correlated by R = 0.9, normal about x0 and y0: q = x + y is normal with
// u² = ux² + uy² + 2 R ux uy; q = x y has mean q0 + R ux uy and, about q0,
// u² = (y0 ux)² + (x0 uy)² + 2 R x0 y0 ux uy + (1 + 2 R²) ux² uy² (E[zx² zy²] = 1 + 2 R²), which the
// first-order u_lin leaves out.
TEST_F(SummaryOfRun, correlated_inputs_against_their_moments) {
  constexpr double r = 0.9;
  constexpr double n = 1e6;
  const struct {
    FormulaKind kind;
    double x0, ux, y0, uy;
    double mean, u, uLinear;
  } cases[] = {
      {Suma, 1, 0.3, 2, 0.4, 3, std::sqrt(0.466), std::sqrt(0.466)},
      {Producto, 2, 0.5, 3, 0.8, 6 + r * 0.4, std::sqrt(9.13 + (1 + 2 * r * r) * 0.16), std::sqrt(9.13)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    Type(c.kind, FormatGeneral(c.x0, '.'), FormatGeneral(c.ux, '.'), FormatGeneral(c.y0, '.'), FormatGeneral(c.uy, '.'),
         "1000000");
    RunCalculation(state, generator, c.kind, fields, Reseed::BeforeGeneratedX, {.correlationXY = r});
    const DistributionSummary s = SummarizeLastRun(state, {.budget = true});
    EXPECT_EQ(s.run.correlation, r);
    EXPECT_NEAR(s.u, c.u, 4 * s.mcStandardErrorU);
    EXPECT_NEAR(s.mean, c.mean, 4 * s.sd / std::sqrt(n));
    EXPECT_NEAR(s.uLinear, c.uLinear, 1e-14);
    // The budget's covariance line is the exact term of R.
    ASSERT_TRUE(s.budget && s.budget->covariance);
    const Budget& b = *s.budget;
    EXPECT_NEAR(b.covariance->covariance, r * c.ux * c.uy, 1e-15);
    EXPECT_NEAR(b.inputs[0].share + b.inputs[1].share + b.covariance->share, 1, 1e-14);
    // The sample correlation of normal pairs has standard error (1 - R²) / sqrt(N).
    EXPECT_NEAR(s.rXY, r, 4 * (1 - r * r) / std::sqrt(n));
    EXPECT_NEAR(RootMeanSquareAbout(state.SampleY.data(), 1000000, 0), c.uy, 1e-12 * c.uy);
  }
}

TEST_F(SummaryOfRun, correlation_of_the_inputs) {
  Type(Suma, "3", "0.25", "1", "0.5", "5000");
  Run(Suma);
  EXPECT_LT(std::abs(SummarizeLastRun(state).rXY), 5 / std::sqrt(5000.0));  // one stream, independent
  for (std::int32_t i = 1; i <= 5000; ++i) state.SampleY[i] = 1 - 2 * state.SampleX[i];
  EXPECT_NEAR(SummarizeLastRun(state).rXY, -1, 1e-12);
  Type(Suma, "3", "0.0", "1", "0.5", "5000");  // x does not vary
  Run(Suma);
  EXPECT_TRUE(std::isnan(SummarizeLastRun(state).rXY));
}

// Producto at 2.5 ± 0.1 and 4 ± 0.2: c = 4 and 2.5, contributions 0.4 and 0.5, u_lin² = 0.41. q is
// linear in each input alone, and the deviates have root mean square u exactly, so each Monte Carlo
// contribution is |c| u too. x exp(y) with y alone varying gives x0 e^y0 sqrt(e^(2u²) - 2 e^(u²/2) + 1).
TEST_F(SummaryOfRun, budget_of_each_input) {
  const double e = std::exp(0.5);
  const struct {
    FormulaKind kind;
    const char *x, *ux, *y, *uy;
    double cx, cy, contributionX, contributionY, uLinear, monteCarloX, monteCarloY, tolerance;
  } cases[] = {
      {Producto, "2.5", "0.1", "4", "0.2", 4, 2.5, 0.4, 0.5, std::sqrt(0.41), 0.4, 0.5, 1e-12},
      {Producto, "2.5", "-0.1", "4", "0.0", 4, 2.5, 0.4, 0, 0.4, 0.4, 0, 1e-12},
      {Exp, "2", "0.02", "0.5", "0.3", e, 2 * e, 0.02 * e, 0.6 * e, std::hypot(0.02 * e, 0.6 * e), 0.02 * e,
       2 * e * std::sqrt(std::exp(0.18) - 2 * std::exp(0.045) + 1), 0.01},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    Type(c.kind, c.x, c.ux, c.y, c.uy, "200000");
    Run(c.kind);
    EXPECT_FALSE(SummarizeLastRun(state).budget);
    const DistributionSummary s = SummarizeLastRun(state, {.budget = true});
    ASSERT_TRUE(s.budget);
    const BudgetEntry& x = s.budget->inputs[0];
    const BudgetEntry& y = s.budget->inputs[1];
    EXPECT_DOUBLE_EQ(x.sensitivity, c.cx);
    EXPECT_DOUBLE_EQ(y.sensitivity, c.cy);
    EXPECT_EQ(x.u, std::abs(ParseFieldDouble(c.ux, '.').value()));
    EXPECT_EQ(y.u, ParseFieldDouble(c.uy, '.').value());
    EXPECT_DOUBLE_EQ(x.contribution, c.contributionX);
    EXPECT_DOUBLE_EQ(y.contribution, c.contributionY);
    EXPECT_DOUBLE_EQ(s.uLinear, c.uLinear);
    EXPECT_DOUBLE_EQ(x.share, c.contributionX * c.contributionX / (c.uLinear * c.uLinear));
    EXPECT_DOUBLE_EQ(y.share, c.contributionY * c.contributionY / (c.uLinear * c.uLinear));
    EXPECT_NEAR(x.share + y.share, 1, 1e-15);
    EXPECT_FALSE(s.budget->covariance);  // independent generated inputs
    EXPECT_NEAR(x.monteCarlo, c.monteCarloX, c.tolerance * c.monteCarloX + 1e-300);
    EXPECT_NEAR(y.monteCarlo, c.monteCarloY, c.tolerance * c.monteCarloY + 1e-300);
  }
}

// An input from a file enters with the root mean square of its samples about its central value,
// and varies with its own samples; an experiment that fails with the other input at its central
// value leaves that Monte Carlo contribution undefined.
TEST_F(SummaryOfRun, budget_of_inputs_from_files) {
  const int slot = TabSlotOf(Producto);
  for (std::int32_t i = 1; i <= 700; ++i) state.SampleX[i] = 2 + 0.01 * (i % 7 - 3);  // 2 ± 0.02
  Type(Producto, "2", "0.7", "3", "0.2", "700");
  fields.SetTicked(Input::X, slot, true);
  test::MarkLoaded(state.OriginX);
  Run(Producto);
  Budget b = *SummarizeLastRun(state, {.budget = true}).budget;
  EXPECT_NEAR(b.inputs[0].u, 0.02, 1e-15);
  EXPECT_NEAR(b.inputs[0].contribution, 0.06, 1e-15);
  EXPECT_NEAR(b.inputs[0].monteCarlo, 0.06, 1e-14);
  EXPECT_EQ(b.inputs[1].u, 0.2);
  EXPECT_NEAR(b.inputs[1].monteCarlo, 0.4, 1e-12);

  // x^y with x from 1 and samples -1, -2 alternately, y read as 2.5 with samples 2: each q(i) is
  // x(i)², but x(i)^2.5 has no value.
  const int power = TabSlotOf(Potencia);
  for (std::int32_t i = 1; i <= 100; ++i) {
    state.SampleX[i] = i % 2 == 0 ? -1 : -2;
    state.SampleY[i] = 2;
  }
  Type(Potencia, "1", "0.0", "2.5", "0.0", "100");
  fields.SetTicked(Input::X, power, true);
  fields.SetTicked(Input::Y, power, true);
  test::MarkLoaded(state.OriginY);
  Run(Potencia);
  b = *SummarizeLastRun(state, {.budget = true}).budget;
  EXPECT_TRUE(std::isnan(b.inputs[0].monteCarlo));
  EXPECT_EQ(b.inputs[1].monteCarlo, 0);
  EXPECT_DOUBLE_EQ(b.inputs[0].sensitivity, 2.5);
  EXPECT_EQ(b.inputs[1].sensitivity, 0);  // 1^2.5 ln 1
}

// Loaded x = 1 ± 0.1 and y = 2 ± 0.2 with r = 0.9 about their central values: 38 of every 40
// deviations of one sign, 2 of opposite signs, so that cov(x, y) = 0.018 exactly. u_lin takes that
// covariance, and for a linear formula equals u(q), also when one input is generated independently
// of the other (its covariance then the samples' own, small but not 0); the budget's covariance
// line makes the shares add up to 1, with a negative share when c_x c_y < 0 (x / y).
TEST_F(SummaryOfRun, linear_uncertainty_takes_the_covariance_of_loaded_inputs) {
  constexpr std::int32_t n = 4000;
  const int period = 40;
  const auto fillPair = [&] {
    for (std::int32_t i = 1; i <= n; ++i) {
      const int k = i % period;
      const double a = k % 2 == 0 ? 1 : -1;
      const double b = k < 2 ? -a : a;
      state.SampleX[i] = 1 + 0.1 * a;
      state.SampleY[i] = 2 + 0.2 * b;
    }
  };
  const struct {
    FormulaKind kind;
    bool xFile, yFile;
    double uLinear;  // NaN: u(q), q being linear
    double covarianceShare;
  } cases[] = {
      {Suma, true, true, std::sqrt(0.086), 0.036 / 0.086},
      {Division, true, true, std::sqrt(0.0005), -0.0045 / 0.0005},
      {Producto, true, true, std::sqrt(0.152), 0.072 / 0.152},
      {Suma, true, false, NAN, NAN},
      {Suma, false, true, NAN, NAN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.kind)) + std::to_string(c.xFile) + std::to_string(c.yFile));
    const int slot = TabSlotOf(c.kind);
    fillPair();
    Type(c.kind, "1", "0.1", "2", "0.2", std::to_string(n));
    fields.SetTicked(Input::X, slot, c.xFile);
    fields.SetTicked(Input::Y, slot, c.yFile);
    test::MarkLoaded(state.OriginX);
    test::MarkLoaded(state.OriginY);
    Run(c.kind);
    const DistributionSummary s = SummarizeLastRun(state, {.budget = true});
    const double expected = std::isnan(c.uLinear) ? s.u : c.uLinear;
    EXPECT_NEAR(s.uLinear, expected, 1e-14);
    if (c.kind == Suma) {
      EXPECT_NEAR(s.u, s.uLinear, 1e-14);
    }
    ASSERT_TRUE(s.budget && s.budget->covariance);
    const Budget& b = *s.budget;
    const BudgetCovariance& cov = *b.covariance;
    if (!std::isnan(c.covarianceShare)) {
      EXPECT_NEAR(cov.covariance, 0.018, 1e-15);
      EXPECT_NEAR(cov.share, c.covarianceShare, 1e-12);
    }
    EXPECT_NEAR(cov.term, 2 * b.inputs[0].sensitivity * b.inputs[1].sensitivity * cov.covariance, 1e-16);
    EXPECT_NEAR(b.inputs[0].share + b.inputs[1].share + cov.share, 1, 1e-14);
  }
}

TEST_F(SummaryOfRun, last_run_describes_the_arrays_or_is_empty) {
  const int slot = TabSlotOf(Division);
  Type(Division, "3", "0.1", "2", "0.05", "50");
  Run(Division);
  ASSERT_TRUE(state.LastRun);
  const SimulatedRun& run = *state.LastRun;
  EXPECT_EQ(run.command, SimulatedRun::Command::Calculation);
  EXPECT_EQ(run.evaluator.Kind(), Division);
  EXPECT_EQ(run.Source(), SourceCase::BothGenerated);
  EXPECT_EQ(run.n, 50);
  EXPECT_EQ(run.q0, 1.5);
  ASSERT_EQ(run.inputs.size(), 2u);
  EXPECT_EQ(run.inputs[0].central, 3);
  EXPECT_EQ(run.inputs[1].central, 2);
  EXPECT_EQ(run.inputs[0].u, 0.1);
  EXPECT_EQ(run.inputs[1].u, 0.05);

  // An input error changes nothing, the record included.
  fields.SetText(Field::Text4, slot, "abc");
  EXPECT_NE(test::UserErrorMessage([&] { Run(Division); }), "(no error)");
  EXPECT_TRUE(state.LastRun);

  // A failure at an experiment leaves SampleQ part new, part old.
  Type(Division, "3", "0.1", "2", "0.0", "5");
  fields.SetTicked(Input::Y, slot, true);
  test::MarkLoaded(state.OriginY);
  const double fileY[] = {2, 4, 0, 1, 1};
  for (std::int32_t i = 1; i <= 5; ++i) state.SampleY[i] = fileY[i - 1];
  EXPECT_EQ(test::UserErrorMessage([&] { Run(Division); }), "Experimento 3: división por cero");
  EXPECT_FALSE(state.LastRun);
}

// Holds the address space of this process to what it maps now and a megabyte more: neither a
// large block nor the stack of a new thread fits.
void LimitAddressSpaceToNow() {
  std::size_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  const auto bytes = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{1} << 20);
  const rlimit limit{bytes, RLIM_INFINITY};
  if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) std::exit(10);
}

// In a child process short of address space, with every thread stack that the C library keeps for
// reuse taken: the order statistics and the histogram of many values come out the same on the
// calling thread alone, and a run's summary fails with the reason.
TEST(SummarizeLastRun, without_memory_to_spare) {
  if (test::kAddressSanitizer) GTEST_SKIP() << "the address sanitizer maps far more than any limit";
  SimulationState state;
  // Its 80 MB copy exceeds what a thread's malloc arena holds in reserve (64 MB), where a block needs
  // no new address space.
  for (std::int32_t i = 1; i <= MaxExperiments; ++i) state.SampleQ[i] = (i % 1000) * 0.001;
  state.LastRun =
      SimulatedRun{SimulatedRun::Command::Save, Evaluator(Suma), MaxExperiments, 0, {{0, 0, false}, {0, 0, false}}};
  std::vector<double> values = Scrambled(200'001, Root);
  std::vector<double> copy = values;
  const OrderSummary order = SummarizeOrder(copy, 0.95, SharedThreadPool());
  const Histogram histogram = BuildHistogram(copy, order, SharedThreadPool());

  const auto check = [&] {
    // Threads that wait until the check ends, however it ends.
    struct Held {
      std::latch release{1};
      std::vector<std::jthread> threads;
      ~Held() { release.count_down(); }
    } held;
    held.threads.reserve(1000);
    LimitAddressSpaceToNow();
    try {
      while (held.threads.size() < 1000) held.threads.emplace_back([&held] { held.release.wait(); });
    } catch (const std::system_error&) {
    }
    if (held.threads.size() == 1000) {
      std::cerr << "threads keep starting";
      return;
    }
    // A forked child has none of the shared pool's workers: it runs on a pool of its own thread.
    ThreadPool one(1);
    const OrderSummary alone = SummarizeOrder(values, 0.95, one);
    if (alone.symmetric95.low != order.symmetric95.low || alone.shortest95.high != order.shortest95.high ||
        alone.upperQuartile != order.upperQuartile || BuildHistogram(values, alone, one).counts != histogram.counts) {
      std::cerr << "other figures on one thread";
      return;
    }
    std::cerr << test::UserErrorMessage([&] { SummarizeLastRun(state, {}, one); });
  };
  const auto checked = [&] {
    try {
      check();
    } catch (const std::exception& e) {
      std::cerr << "escaped: " << e.what();
    }
    // Without the exit handlers: the forked child has none of the parent's pool threads to join.
    std::cerr.flush();
    std::_Exit(0);
  };
  EXPECT_EXIT(checked(), ::testing::ExitedWithCode(0),
              "^No hay memoria suficiente para las estadísticas de los 10000000 valores simulados: necesitan unos 80 "
              "MB más$");
}

// Exact Pareto quantiles of index α (x = (i / n)^(-1/α)): Hill's estimate is α up to its bias at
// k = √n; k + 1 equal largest values have H = 0; a threshold of 0 leaves no tail to judge.
TEST(TailIndexOf, hill_estimate_and_its_edges) {
  for (const double alpha : {0.8, 1.5, 3.0}) {
    std::vector<double> pareto;
    for (int i = 1; i <= 100000; ++i) pareto.push_back(std::pow(i / 1e5, -1 / alpha));
    std::shuffle(pareto.begin(), pareto.end(), std::mt19937_64(7));
    EXPECT_NEAR(TailIndexOf(pareto, TailCount(pareto.size())), alpha, 0.01 * alpha) << alpha;
  }
  std::vector<double> equal(50, 2.0);
  EXPECT_EQ(TailIndexOf(equal, 7), std::numeric_limits<double>::infinity());
  std::vector<double> mostlyZero(50, 0.0);
  mostlyZero[0] = 1;
  EXPECT_TRUE(std::isnan(TailIndexOf(mostlyZero, 7)));
  EXPECT_EQ(TailCount(999999), 999u);
  EXPECT_EQ(TailCount(1000000), 1000u);
  EXPECT_EQ(TailCount(10000000), 3162u);
}

// Batches of magnitudes added one at a time, with ties and batches that add nothing: the tail index
// after each is that of all the values added so far, whatever their order.
TEST(LargestMagnitudes, tail_index_of_all_the_batches_so_far) {
  std::mt19937_64 random(11);
  std::exponential_distribution<double> law(1.0);
  constexpr std::size_t kMost = 60'000;
  LargestMagnitudes largest(TailCount(kMost) + 1);
  std::vector<double> all;
  for (const std::size_t size : {1500, 2, 3000, 250, 20000, 7, 9000, 24000}) {
    std::vector<double> batch(size);
    // Rounded to hundredths, so that equal values straddle the least kept.
    for (double& v : batch) v = std::round(100 * law(random)) / 100;
    largest.Add(batch);
    all.insert(all.end(), batch.begin(), batch.end());
    std::vector<double> copy = all;
    const double expected = all.size() < kLeastForTailIndex ? std::numeric_limits<double>::quiet_NaN()
                                                            : TailIndexOf(copy, TailCount(all.size()));
    const double found = largest.TailIndex(all.size());
    SCOPED_TRACE(all.size());
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(found));
    } else {
      EXPECT_NEAR(found, expected, 1e-12 * expected);
    }
  }
}

TEST(VarianceMayNotExist, below_2_by_twice_the_standard_error) {
  // α (1 + 2/√k) < 2: at k = 100, α below 2 / 1.2.
  EXPECT_TRUE(VarianceMayNotExist(1.66, 100));
  EXPECT_FALSE(VarianceMayNotExist(1.67, 100));
  EXPECT_TRUE(VarianceMayNotExist(0, 100));
  EXPECT_FALSE(VarianceMayNotExist(std::numeric_limits<double>::quiet_NaN(), 100));
  EXPECT_FALSE(VarianceMayNotExist(std::numeric_limits<double>::infinity(), 100));
}

// Laws with a variance never warn, those without do, at both sizes; the estimate from the sorted
// tails is that of all the values; below kLeastForTailIndex there is none.
TEST(SummarizeOrder, tail_index_of_laws_with_and_without_a_variance) {
  struct Case {
    const char* name;
    LawParameters law;
    bool heavy;
  };
  const auto law = [](SampleLaw kind, std::optional<double> dof) {
    LawParameters p;
    p.law = kind;
    p.centre = 3;
    if (dof) {
      p.scale = 0.5;
      p.dof = dof;
    } else {
      p.u = 0.5;
    }
    return p;
  };
  const Case cases[] = {
      {"normal", law(SampleLaw::Normal, std::nullopt), false},
      {"rectangular", law(SampleLaw::Rectangular, std::nullopt), false},
      {"t 4.5", law(SampleLaw::StudentT, 4.5), false},
      {"t 10", law(SampleLaw::StudentT, 10), false},
      {"t 1", law(SampleLaw::StudentT, 1), true},
      {"t 1.2", law(SampleLaw::StudentT, 1.2), true},
  };
  for (const std::size_t n : {std::size_t{100000}, std::size_t{1000000}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(n));
      std::vector<double> values(n);
      DrawLaw(c.law, 11, values);
      const OrderSummary order = SummarizeOrder(values, 0.95, SharedThreadPool());
      EXPECT_EQ(VarianceMayNotExist(order.tailIndex, TailCount(n)), c.heavy) << order.tailIndex;
      std::vector<double> magnitudes;
      for (const double v : values) magnitudes.push_back(std::abs(v - order.median));
      EXPECT_NEAR(order.tailIndex, TailIndexOf(magnitudes, TailCount(n)), 1e-12 * order.tailIndex);
    }
  }
  std::vector<double> few(999, 1.0);
  few[0] = 1e300;
  EXPECT_TRUE(std::isnan(SummarizeOrder(few, 0.95, SharedThreadPool()).tailIndex));
}

// The ten formulas at ordinary inputs have a variance; x / y with y's law reaching 0 has none.
TEST_F(SummaryOfRun, heavy_tail_only_where_q_has_no_variance) {
  for (const char* n : {"100000", "1000000"}) {
    for (const FormulaKind kind : {Suma, Producto, Division, Potencia, Exp, LogDecimal, Ln, Sin, Cos, Tan}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + " at " + n);
      Type(kind, "2", "0.1", "3", "0.1", n);
      Run(kind);
      const DistributionSummary s = SummarizeLastRun(state);
      EXPECT_FALSE(s.heavyTail) << s.tailIndex;
      EXPECT_GT(s.tailIndex, 4);
    }
    Type(Division, "1", "0.1", "0.001", "1", n);
    Run(Division);
    const DistributionSummary s = SummarizeLastRun(state);
    EXPECT_TRUE(s.heavyTail) << n;
    EXPECT_NEAR(s.tailIndex, 1, 0.2) << n;
    const std::vector<Figure> figures = FiguresOf(s, s.run.n);
    const auto heavy = std::ranges::find(figures, std::string_view("heavy_tail"), &Figure::key);
    ASSERT_NE(heavy, figures.end());
    ASSERT_TRUE(std::holds_alternative<bool>(heavy->value));
    EXPECT_TRUE(std::get<bool>(heavy->value));
  }
}

// p·N below 1/2 leaves intervals of one value: said with p and N.
TEST_F(SummaryOfRun, coverage_too_small_for_n) {
  Type(Suma, "1", "0.6", "2", "0.8", "1000");
  Run(Suma);
  EXPECT_FALSE(CoverageTooSmallNotice(SummarizeLastRun(state, {.coverage = 0.0005}), '.'));
  const DistributionSummary s = SummarizeLastRun(state, {.coverage = 1e-300});
  EXPECT_EQ(s.symmetric.low, s.symmetric.high);
  EXPECT_EQ(CoverageTooSmallNotice(s, ','),
            "la probabilidad de cobertura 1e-300 es demasiado pequeña para N = 1000: p·N no llega a 1/2, y los "
            "intervalos de cobertura constan de un solo valor simulado, de anchura nula");
  EXPECT_TRUE(CoverageTooSmallNotice(SummarizeLastRun(state, {.coverage = 0.00045}), ',')
                  .value_or("")
                  .starts_with("la probabilidad de cobertura 0,00045 es demasiado pequeña para N = 1000"));
}

}  // namespace
}  // namespace varento
