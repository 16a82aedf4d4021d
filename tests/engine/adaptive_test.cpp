// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/run/adaptive.h"
#include "engine/thread_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/analysis/statistics.h"
#include "engine/analysis/summary.h"
#include "engine/draws/deviates.h"
#include "engine/formulas/evaluator.h"
#include "engine/run/calculation.h"
#include "engine/run_control.h"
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

// A batch's interval ends are those of the whole order summary, with ties, few values, a coverage
// that leaves no tail, and values every 19th of which (where a sample of 512 looks) are the least.
TEST(BatchFiguresOf, gives_the_symmetric_interval_of_the_order_summary) {
  std::mt19937_64 random(5);
  const struct {
    std::int32_t count;
    double coverage;
    int distinct;  // 0: continuous values; -1: continuous, the sampled ones the least
  } cases[] = {{10000, 0.95, 0},   {10000, 0.9973, 0}, {10000, 0.5, 0}, {37038, 0.9973, 0}, {10000, 0.95, 7},
               {10001, 0.99, 300}, {10, 0.99, 0},      {1, 0.95, 0},    {40, 0.6827, 3},    {10000, 0.95, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " " << c.coverage << " " << c.distinct);
    SimulationState state;
    std::normal_distribution<double> normal;
    for (std::int32_t i = 1; i <= c.count; ++i) {
      const double z = normal(random);
      state.SampleQ[100 + i] = c.distinct <= 0 ? z : std::round(z * c.distinct) / c.distinct;
      // Deviations q0 - q: the greatest of them are the least values.
      if (c.distinct < 0 && (i - 1) % 19 == 0) state.SampleQ[100 + i] = 100 + i;
    }
    const BatchFigures figures = BatchFiguresOf(state.SampleQ, 101, c.count, 2.5, c.coverage);
    std::vector<double> values;
    for (std::int32_t i = 1; i <= c.count; ++i) values.push_back(2.5 - state.SampleQ[100 + i]);
    const OrderSummary order = SummarizeOrder(values, c.coverage, SharedThreadPool());
    EXPECT_EQ(figures.low, order.symmetric.low);
    EXPECT_EQ(figures.high, order.symmetric.high);
    EXPECT_EQ(figures.u, RootMeanSquareAbout(state.SampleQ.data() + 100, c.count, 0));
  }
}

std::atomic<std::int32_t> failingFrom{0};
std::atomic<std::int32_t> slowAt{0};
std::atomic<int> reachedPast{0};
std::atomic<std::int32_t> cancelAt{0};
std::atomic<bool>* cancelled = nullptr;

// A free formula's pass that fails from experiment `failingFrom` on, dwells on the block at
// `slowAt` so that the other threads run ahead.
void ProbeBlock(std::int32_t first) {
  if (first == slowAt) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (failingFrom != 0 && first >= failingFrom) {
    ++reachedPast;
    throw UserError("Fallo del lote " + std::to_string((first - 1) / 10000 + 1));
  }
}

// Everything a run leaves that can be seen: its outcome, the fields, the samples of its N
// experiments and the generator.
struct Seen {
  std::string failure;
  std::int32_t batches = 0;
  bool settled = false;
  bool heavyTail = false;
  std::optional<std::string> notice;
  std::uint64_t uq = 0;
  std::vector<std::string> texts;
  std::vector<double> q, x, y;
  UniformGenerator generator;
  // The values told final as the run went (FinalValues), each as it was told; whether each told more.
  std::vector<double> told;
  bool toldMore = true;
  bool operator==(const Seen&) const = default;
};

class AdaptiveThreads : public testing::TestWithParam<int> {
 protected:
  void SetUp() override { SharedThreadPool().SetThreadCount(GetParam()); }
  void TearDown() override {
    freeFormulaBlockProbe = nullptr;
    failingFrom = slowAt = cancelAt = 0;
    SharedThreadPool().SetThreadCount(0);
  }

  // The run of `formula` typed on the free formula's tab with `ux`, `uy` and seed 77.
  Seen Run(const std::string& formula, const char* ux, const char* uy, const AdaptiveSettings& adaptive,
           const RunSettings& settings = {}) {
    SimulationState state;
    UniformGenerator generator;
    FieldTable fields{'.'};
    fields.SetText(Field::Formula, kFormulaSlot, formula);
    fields.SetText(Field::Text1, kFormulaSlot, "1");
    fields.SetText(Field::Text4, kFormulaSlot, ux);
    fields.SetText(Field::Text2, kFormulaSlot, "2");
    fields.SetText(Field::Text5, kFormulaSlot, uy);
    fields.SetText(Field::Sem, kFormulaSlot, "77");
    Seen seen;
    std::int32_t n = 0;
    const FinalValues final = [&](double, std::int32_t upTo) {
      const auto before = static_cast<std::int32_t>(seen.told.size());
      seen.toldMore = seen.toldMore && upTo > before;
      seen.told.insert(seen.told.end(), state.SampleQ.data() + 1 + before, state.SampleQ.data() + 1 + upTo);
    };
    seen.failure = test::UserErrorMessage([&] {
      const AdaptiveOutcome outcome =
          RunAdaptiveCalculation(state, generator, kTypedFormula, fields, adaptive, Reseed::BeforeGeneratedX, settings,
                                 SharedThreadPool(), final);
      seen.batches = outcome.batches;
      seen.settled = outcome.settled;
      seen.heavyTail = outcome.heavyTail;
      seen.notice = outcome.notice;
      std::memcpy(&seen.uq, &outcome.results.uq, sizeof seen.uq);
      n = outcome.results.n;
    });
    for (const Field field : {Field::Text7, Field::Text6, Field::Text8}) {
      seen.texts.push_back(fields.Text(field, kFormulaSlot));
    }
    seen.q.assign(state.SampleQ.data() + 1, state.SampleQ.data() + 1 + n);
    seen.x.assign(state.SampleX.data() + 1, state.SampleX.data() + 1 + n);
    seen.y.assign(state.SampleY.data() + 1, state.SampleY.data() + 1 + n);
    seen.generator = generator;
    return seen;
  }
};

// The batches drawn ahead run side by side, or one after the other with the pool inside each
// when they are large and few; either way the run is that of one thread, bit for bit.
TEST_P(AdaptiveThreads, every_thread_count_gives_the_runs_of_one_thread) {
  const struct {
    const char* formula;
    const char* ux;
    const char* uy;
    AdaptiveSettings adaptive;
    double correlation;
  } cases[] = {
      {"x * y", "0.1", "0.2", {.digits = 3, .maxExperiments = 700'000}, 0},  // unsettled at the cap
      {"x + y", "0.57", "0.76", {.digits = 2}, 0},                           // settles
      {"x + y", "0.6", "0.8", {.digits = 2, .coverage = 0.9973}, 0.9},       // batches of 37038
      {"x / (y - 1.999)", "0.1", "1", {.digits = 2}, 0},                     // heavy tails
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.formula);
    const RunSettings settings{.correlationXY = c.correlation};
    const Seen here = Run(c.formula, c.ux, c.uy, c.adaptive, settings);
    SharedThreadPool().SetThreadCount(1);
    const Seen alone = Run(c.formula, c.ux, c.uy, c.adaptive, settings);
    SharedThreadPool().SetThreadCount(GetParam());
    EXPECT_EQ(here.failure, "(no error)");
    EXPECT_GE(here.batches, 2);
    EXPECT_TRUE(here == alone);
    // Told in steps, each value as the result has it.
    EXPECT_TRUE(here.toldMore);
    EXPECT_TRUE(here.told == here.q);
  }
}

// The batches after the one a run stops at are evaluated ahead, and may fail: the run never
// hears of it. A failure in a batch the run reaches is its failure, on every thread count.
TEST_P(AdaptiveThreads, only_a_failure_in_a_batch_the_run_reaches_is_reported) {
  const AdaptiveSettings adaptive{.digits = 2};
  const Seen plain = Run("x + y", "0.57", "0.76", adaptive);
  ASSERT_TRUE(plain.settled);
  const std::int32_t last = plain.batches;
  freeFormulaBlockProbe = ProbeBlock;
  reachedPast = 0;
  failingFrom = last * 10000 + 1;
  slowAt = (last - 1) * 10000 + 1;
  EXPECT_TRUE(Run("x + y", "0.57", "0.76", adaptive) == plain);
  // The batch after the last was drawn in its group, and run ahead on another thread. On two to
  // four threads one of them may be drawing the next group meanwhile, so only more show it surely.
  if (SharedThreadPool().ThreadCount() > 4) {
    EXPECT_GT(reachedPast.load(), 0);
  }

  slowAt = 0;
  failingFrom = 4 * 10000 + 1;
  const Seen failed = Run("x + y", "0.57", "0.76", adaptive);
  EXPECT_EQ(failed.failure, "Fallo del lote 5");
  EXPECT_EQ(failed.texts, (std::vector<std::string>{"3.000E0", "", ""}));
  SharedThreadPool().SetThreadCount(1);
  EXPECT_TRUE(Run("x + y", "0.57", "0.76", adaptive) == failed);
}

// A cancel asked for in the middle of a long run stops it within the batches already under way.
TEST_P(AdaptiveThreads, a_cancel_stops_the_run_at_once) {
  std::atomic<bool> cancel{false};
  const RunControl control{nullptr, &cancel};
  const ScopedRunControl scoped(&control);
  // Batches drawn ahead may run before batch 40 asks for the cancel; what counts is how many start
  // their pass once it is asked.
  freeFormulaBlockProbe = [](std::int32_t first) {
    if (cancelled->load()) ++reachedPast;
    if (first == cancelAt) cancelled->store(true);
  };
  cancelled = &cancel;
  reachedPast = 0;
  cancelAt = 39 * 10000 + 1;
  bool stopped = false;
  try {
    Run("x * y", "0.1", "0.2", {.digits = 3});
  } catch (const Cancelled&) {
    stopped = true;
  }
  EXPECT_TRUE(stopped);
  EXPECT_LE(reachedPast.load(), SharedThreadPool().ThreadCount());
}

INSTANTIATE_TEST_SUITE_P(Threads, AdaptiveThreads, testing::Values(1, 2, 3, 0),
                         [](const testing::TestParamInfo<int>& param) {
                           return param.param == 0 ? std::string("all") : std::to_string(param.param);
                         });

}  // namespace
}  // namespace varento
