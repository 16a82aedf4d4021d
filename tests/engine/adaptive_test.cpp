// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/run/adaptive.h"
#include "engine/thread_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/analysis/statistics.h"
#include "engine/analysis/summary.h"
#include "engine/draws/deviates.h"
#include "engine/run/calculation.h"
#include "engine/text_numbers.h"
#include "engine_test_support.h"
#include "support/tab_texts.h"

namespace varento {
namespace {

using enum FormulaKind;

TEST(AdaptiveBatchSize, is_100_over_1_minus_p_rounded_up_and_at_least_10000) {
  const struct {
    double p;
    std::int32_t m;
  } cases[] = {{0.95, 10000},   {0.5, 10000},    {0.9, 10000},        {0.99, 10000},
               {0.9973, 37038}, {0.999, 100000}, {0.99999, 10000000}, {0.9999999999, 2147483647}};
  for (const auto& c : cases) EXPECT_EQ(AdaptiveBatchSize(c.p), c.m) << c.p;
}

TEST(NumericalTolerance, half_a_unit_in_the_last_of_the_digits) {
  const struct {
    double u;
    int digits;
    double tolerance;
  } cases[] = {{1.05, 2, 0.05}, {0.998, 2, 0.005}, {9.96, 2, 0.05}, {0.1, 2, 0.005}, {100, 3, 0.5},
               {1e-3, 1, 5e-4}, {123.4, 4, 0.05},  {-2.5, 2, 0.05}, {0, 2, 0},       {INFINITY, 2, 0}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(NumericalTolerance(c.u, c.digits), c.tolerance) << c.u;
}

// The standard error of u falls as 1/√N: 2 se √(n / N) <= the tolerance.
TEST(RecommendedExperiments, where_twice_the_standard_error_of_u_meets_the_tolerance) {
  EXPECT_EQ(RecommendedExperiments(1, 0.01, 10000, 2), 1600);    // 10000 (2 · 0.01 / 0.05)²
  EXPECT_EQ(RecommendedExperiments(1, 0.01, 10000, 3), 160000);  // tolerance 0.005
  EXPECT_EQ(RecommendedExperiments(9.9, 0.01, 10000, 2), 1600);  // the tolerance of 9.9 is that of 1
  EXPECT_EQ(RecommendedExperiments(1, 0, 10000, 2), 1);
  EXPECT_EQ(RecommendedExperiments(1, 1e300, 10000, 2), 1000000000000000000);
  EXPECT_FALSE(RecommendedExperiments(1, 0.01, 1, 2));
  EXPECT_FALSE(RecommendedExperiments(0, 0.01, 10000, 2));
  EXPECT_FALSE(RecommendedExperiments(1, NAN, 10000, 2));
}

TEST(TwiceStandardDeviations, of_the_average_of_each_figure) {
  const BatchFigures batches[] = {{1, 10, -1, 5}, {2, 10, -3, 5}, {3, 10, -2, 8}};
  const BatchFigures twice = TwiceStandardDeviations(batches);
  EXPECT_DOUBLE_EQ(twice.mean, 2 * std::sqrt(2.0 / 6));  // Σ (v - v̄)² / (h (h - 1))
  EXPECT_EQ(twice.u, 0);
  EXPECT_DOUBLE_EQ(twice.low, 2 * std::sqrt(2.0 / 6));
  EXPECT_DOUBLE_EQ(twice.high, 2 * std::sqrt(6.0 / 6));
  EXPECT_TRUE(Settled(twice, 2));
  EXPECT_FALSE(Settled(twice, 1.9));
  const BatchFigures wide[] = {{0, 3e200, 0, 0}, {0, 4e200, 0, 0}};
  EXPECT_DOUBLE_EQ(OverallUncertainty(wide), std::sqrt(12.5) * 1e200);
}

class AdaptiveRun : public ::testing::Test {
 protected:
  // The figures of each batch of M of SampleQ, as a full sort gives them.
  std::vector<BatchFigures> BatchesByHand(std::int32_t m, std::int32_t h, double q0, double p) const {
    std::vector<BatchFigures> batches;
    const auto q = static_cast<std::size_t>(CoverageCount(m, p));
    const std::size_t r = (static_cast<std::size_t>(m) - q + 1) / 2;
    for (std::int32_t b = 0; b < h; ++b) {
      std::vector<double> values;
      double sum = 0, squares = 0;
      for (std::int32_t i = b * m + 1; i <= (b + 1) * m; ++i) {
        values.push_back(q0 - state.SampleQ[i]);
        sum += values.back();
        squares += state.SampleQ[i] * state.SampleQ[i];
      }
      std::sort(values.begin(), values.end());
      batches.push_back({sum / m, std::sqrt(squares / m), values[r - 1], values[r - 1 + q]});
    }
    return batches;
  }

  // The tab's inputs; N is the procedure's own.
  void Type(const char* ux, const char* uy) {
    test::TypeTab(fields, Suma, "1", "1", ux, "2", uy);
    fields.SetText(Field::Sem, TabSlotOf(Suma), "77");
  }

  SimulationState state;
  UniformGenerator generator;
  FieldTable fields{'.'};
};

// u = 0.95: the tolerance of two digits is 0.005, which the ends of the 95 % interval reach only
// near N = 10^6. Each batch draws on: batch 2 holds the next deviates of the generator, scaled
// over its own M; the results are those of a calculation of the N values.
TEST_F(AdaptiveRun, stops_when_the_batch_figures_settle) {
  Type("0.57", "0.76");
  const AdaptiveOutcome outcome = RunAdaptiveCalculation(state, generator, Suma, fields, {});
  EXPECT_TRUE(outcome.settled);
  EXPECT_FALSE(outcome.notice);
  EXPECT_FALSE(outcome.heavyTail);
  EXPECT_EQ(outcome.batchSize, 10000);
  const std::int32_t n = outcome.batchSize * outcome.batches;
  EXPECT_GT(outcome.batches, 20);
  EXPECT_LT(n, MaxExperiments);
  ASSERT_TRUE(state.LastRun);
  EXPECT_EQ(state.LastRun->n, n);
  EXPECT_EQ(outcome.results.uq, RootMeanSquareAbout(state.SampleQ.data(), n, 0));
  EXPECT_EQ(fields.Text(Field::Text6, TabSlotOf(Suma)), FormatScientific(outcome.results.uq, '.'));

  // The stopping rule, from the values themselves: it holds at h and not at h - 1.
  const std::vector<BatchFigures> batches = BatchesByHand(10000, outcome.batches, 3, 0.95);
  const double tolerance = NumericalTolerance(outcome.results.uq, 2);
  EXPECT_EQ(tolerance, 0.005);
  const BatchFigures twice = TwiceStandardDeviations(batches);
  EXPECT_LE(std::max({twice.mean, twice.u, twice.low, twice.high}), tolerance);
  const BatchFigures before = TwiceStandardDeviations(std::span(batches).first(batches.size() - 1));
  EXPECT_GT(std::max({before.mean, before.u, before.low, before.high}), tolerance);

  // Batch 1 is a calculation of M; batch 2 draws on from the same generator.
  SimulationState byHand;
  UniformGenerator g;
  g.ReseedUniform(-(77.0 / CalculationSeedDivisor));
  DrawDeviates(SharedThreadPool(), g, byHand.SampleX, 10000, 0.57);
  DrawDeviates(SharedThreadPool(), g, byHand.SampleY, 10000, 0.76);
  EXPECT_EQ(state.SampleX[1], byHand.SampleX[1]);
  EXPECT_EQ(state.SampleY[10000], byHand.SampleY[10000]);
  DrawDeviates(SharedThreadPool(), g, byHand.SampleX, 10000, 0.57);
  DrawDeviates(SharedThreadPool(), g, byHand.SampleY, 10000, 0.76);
  for (std::int32_t i = 1; i <= 10000; i += 999) {
    EXPECT_EQ(state.SampleX[10000 + i], byHand.SampleX[i]) << i;
    EXPECT_EQ(state.SampleY[10000 + i], byHand.SampleY[i]) << i;
  }
  // The run draws later batches ahead, yet leaves the generator after its last batch, and each of
  // them holds what a draw per batch gives.
  for (std::int32_t h = 3; h <= outcome.batches; ++h) {
    DrawDeviates(SharedThreadPool(), g, byHand.SampleX, 10000, 0.57);
    DrawDeviates(SharedThreadPool(), g, byHand.SampleY, 10000, 0.76);
    ASSERT_EQ(state.SampleX[(h - 1) * 10000 + 1], byHand.SampleX[1]) << h;
    ASSERT_EQ(state.SampleY[h * 10000], byHand.SampleY[10000]) << h;
  }
  EXPECT_EQ(generator, g);
}

// A lower cap stands for MaxExperiments: five batches cannot settle u = 0.95 to two digits, and
// a cap between two multiples of M takes the lower one.
TEST_F(AdaptiveRun, stops_at_the_most_experiments_with_a_notice) {
  for (const std::int32_t cap : {50000, 59999}) {
    SCOPED_TRACE(cap);
    Type("0.57", "0.76");
    const AdaptiveOutcome outcome =
        RunAdaptiveCalculation(state, generator, Suma, fields, {.digits = 2, .coverage = 0.95, .maxExperiments = cap});
    EXPECT_FALSE(outcome.settled);
    EXPECT_EQ(outcome.batches, 5);
    EXPECT_EQ(state.LastRun->n, 50000);
    EXPECT_EQ(outcome.notice,
              "Los resultados aún no son estables a 2 cifras significativas de u(q) al llegar al "
              "máximo de experimentos: se dan los de N = 50000 (5 lotes de 10000)");
  }
}

// q = x / y with y's law reaching 0 has no variance: whatever the seed, the run stops unsettled at
// its first check, although its batch figures may agree there by chance.
TEST_F(AdaptiveRun, q_without_a_variance_never_settles) {
  const int slot = TabSlotOf(Division);
  test::TypeTab(fields, Division, "", "1", "0.1", "0.001", "1");
  for (const char* seed : {"1", "2", "3", "4", "5", "6"}) {
    SCOPED_TRACE(seed);
    fields.SetText(Field::Sem, slot, seed);
    const AdaptiveOutcome outcome = RunAdaptiveCalculation(state, generator, Division, fields, {});
    EXPECT_FALSE(outcome.settled);
    EXPECT_TRUE(outcome.heavyTail);
    EXPECT_EQ(outcome.batches, 2);
    EXPECT_EQ(outcome.notice,
              "El cálculo adaptativo se detiene sin resultados estables en N = 20000 (2 lotes de 10000): las colas de "
              "q son tan pesadas que ningún N estabilizaría u(q)");
    EXPECT_TRUE(SummarizeLastRun(state).heavyTail);
  }
}

// One digit of a u of 1 at 99.73 %: batches of 37038, settled at the second.
TEST_F(AdaptiveRun, batches_follow_the_coverage_and_the_correlation) {
  Type("0.6", "0.8");
  const AdaptiveOutcome outcome =
      RunAdaptiveCalculation(state, generator, Suma, fields, {.digits = 1, .coverage = 0.9973},
                             Reseed::BeforeGeneratedX, {.correlationXY = 0.9});
  EXPECT_EQ(outcome.batchSize, 37038);
  EXPECT_TRUE(outcome.settled);
  const std::int32_t n = state.LastRun->n;
  EXPECT_EQ(n % 37038, 0);
  EXPECT_NEAR(outcome.results.uq, std::sqrt(1 + 2 * 0.9 * 0.48), 0.01);
  // Each batch of y is scaled to u(y) over its own deviates.
  EXPECT_NEAR(RootMeanSquareAbout(state.SampleY.data() + n - 37038, 37038, 0), 0.8, 1e-14);
  EXPECT_NEAR(SummarizeLastRun(state).rXY, 0.9, 0.01);
}

TEST_F(AdaptiveRun, refuses_inputs_from_files_and_settings_out_of_range) {
  const int slot = TabSlotOf(Suma);
  Type("0.6", "0.8");
  const auto failure = [&](const AdaptiveSettings& adaptive) {
    return test::UserErrorMessage([&] { RunAdaptiveCalculation(state, generator, Suma, fields, adaptive); });
  };
  EXPECT_EQ(failure({.digits = 0}),
            "Las cifras significativas de u(q) del cálculo adaptativo deben estar entre 1 y 15, no 0");
  EXPECT_EQ(failure({.digits = 16}),
            "Las cifras significativas de u(q) del cálculo adaptativo deben estar entre 1 y 15, no 16");
  EXPECT_EQ(
      failure({.coverage = 0.99999}),
      "El cálculo adaptativo con una probabilidad de cobertura de 0.99999 necesita lotes de 10000000 experimentos, "
      "y no caben dos en el máximo de 10000000");
  fields.SetTicked(Input::Y, slot, true);
  test::MarkLoaded(state.OriginY);
  EXPECT_EQ(failure({}),
            "El cálculo adaptativo genera x e y de nuevo en cada lote: no admite entradas leídas de fichero");
  EXPECT_FALSE(state.LastRun);
  EXPECT_EQ(fields.Text(Field::Text7, slot), "");
}

}  // namespace
}  // namespace varento
