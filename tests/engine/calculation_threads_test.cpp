// SPDX-License-Identifier: GPL-3.0-or-later
// Whole calculations on 1, 2, 3 and all threads against the sequential draws and one sequential pass.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/analysis/statistics.h"
#include "engine/analysis/summary.h"
#include "engine/run/adaptive.h"
#include "engine/run/calculation.h"
#include "engine/thread_pool.h"
#include "engine_test_support.h"
#include "sequential_draw.h"
#include "support/tab_texts.h"

namespace varento {
namespace {

using enum FormulaKind;

// Runs whole calculations on a shared thread pool of varying size and checks that the results do
// not depend on it, down to the last bit. The fixture sets the pool's thread count, types a
// formula's tab and keeps one state and one generator for the runs of a test. Most tests then
// replay the draws from a generator of their own, seeded with minus the typed seed over 100000,
// and rebuild the expected samples in a plain loop. The last test compares the engine with itself
// on one thread instead.
std::uint64_t Bits(double v) { return std::bit_cast<std::uint64_t>(v); }

class CalculationThreads : public testing::TestWithParam<int> {
 protected:
  void SetUp() override { SharedThreadPool().SetThreadCount(GetParam()); }
  // The pool outlives the fixture, so without this the last parameter's count would carry over to
  // later tests in the same process.
  void TearDown() override { SharedThreadPool().SetThreadCount(0); }

  void Type(FormulaKind kind, const std::string& seed, const std::string& x, const std::string& ux,
            const std::string& y, const std::string& uy, std::int32_t n) {
    test::TypeTab(fields, kind, std::to_string(n), x, ux, y, uy);
    fields.SetText(Field::Sem, TabSlotOf(kind), seed);
  }

  // Entries count from 1, in the samples as in the draw. A failed ASSERT leaves only this helper,
  // so the calling test goes on to its next check.
  void ExpectScaled(const SampleArray& samples, const test::SequentialDraw& draw, double u) {
    for (std::size_t i = 1; i <= draw.deviates.size(); ++i) {
      ASSERT_EQ(Bits(samples[static_cast<std::int32_t>(i)]), Bits(draw.Scaled(i, u))) << "entry " << i;
    }
  }

  // State and generator carry over between the runs of one test, and a new fixture starts both
  // afresh for the next test.
  SimulationState state;
  UniformGenerator generator;
  FieldTable fields{'.'};
};

TEST_P(CalculationThreads, producto_gives_the_sequential_samples_and_u_of_q) {
  constexpr std::int32_t n = 1'000'000;
  // Declared outside the loop so that the second pass goes on from where the first left it, as the
  // engine's generator must.
  UniformGenerator byHand;
  // The second run's seed 0 does not restart the generator: its x continues after the first run's y.
  for (const char* seed : {"12345", "0"}) {
    SCOPED_TRACE(seed);
    Type(Producto, seed, "2.5", "0.1", "4", "0.2", n);
    const CalculationOutcome outcome = RunCalculation(state, generator, Producto, fields);

    if (std::string(seed) != "0") byHand.ReseedUniform(-(12345.0 / 100000));
    const test::SequentialDraw x = test::DrawSequentially(byHand, n);
    // All n deviates of x come before the first of y, so y starts from the generator state that x
    // ended in.
    const test::SequentialDraw y = test::DrawSequentially(x.end, n);
    byHand = y.end;
    ExpectScaled(state.SampleX, x, 0.1);
    ExpectScaled(state.SampleY, y, 0.2);
    double sum = 0;
    for (std::int32_t i = 1; i <= n; ++i) {
      // SampleQ holds the deviation from q0 = 2.5 * 4 = 10, not q itself: x = 2.6 with y = 4 gives
      // 10 - 10.4 = -0.4.
      const double q = 10 - (2.5 + x.Scaled(i, 0.1)) * (4 + y.Scaled(i, 0.2));
      ASSERT_EQ(Bits(state.SampleQ[i]), Bits(q)) << "entry " << i;
      // Floating-point addition is not associative, so the squares are added in ascending order of
      // experiment; another grouping could change the last bits of uq.
      sum = q * q + sum;
    }
    EXPECT_EQ(Bits(outcome.uq), Bits(std::sqrt(sum / n)));
    EXPECT_TRUE(generator == byHand);
  }
}

TEST_P(CalculationThreads, a_failing_experiment_stops_sampleq_there_and_scales_x_in_full) {
  constexpr std::int32_t n = 100'000;
  // No computed entry can pass for this marker: 1.5 - x / 2 = 33 needs x = -63, hundreds of u(x)
  // away from 3.
  constexpr double kUntouched = 33;
  const struct {
    std::vector<std::int32_t> zeros;  // experiments whose y from the file is 0
    // The lowest index among the zeros, whatever order they are listed in: of 90000, 20000 and
    // 49157 it is 20000, even if another thread meets a later zero first.
    std::int32_t failing;
  } cases[] = {
      {{49'157}, 49'157},
      {{90'000, 20'000, 49'157}, 20'000},
      {{1}, 1},
      {{n}, n},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    Type(Division, "98743", "3", "0.1", "2", "0.0", n);
    fields.SetTicked(Input::Y, TabSlotOf(Division), true);
    test::MarkLoaded(state.OriginY);
    // The state still holds the previous case's zeros, so y is refilled with 2 before the new ones
    // go in.
    test::Fill(state.SampleY, 1, n, 2);
    for (const std::int32_t i : c.zeros) state.SampleY[i] = 0;
    // One entry past n is marked too, so that a write beyond the last experiment shows.
    test::Fill(state.SampleQ, 1, n + 1, kUntouched);

    EXPECT_EQ(test::UserErrorMessage([&] { RunCalculation(state, generator, Division, fields); }),
              "Experimento " + std::to_string(c.failing) + ": división por cero");
    UniformGenerator byHand;
    byHand.ReseedUniform(-(98743.0 / 100000));
    // Only x is drawn, since y is ticked as coming from a file.
    const test::SequentialDraw x = test::DrawSequentially(byHand, n);
    ExpectScaled(state.SampleX, x, 0.1);
    // Every y before the failure is 2, hence the fixed divisor and q0 = 3 / 2 = 1.5. With the
    // failure at 1 this loop checks nothing.
    for (std::int32_t i = 1; i < c.failing; ++i) {
      ASSERT_EQ(Bits(state.SampleQ[i]), Bits(1.5 - (3 + x.Scaled(i, 0.1)) / 2)) << "entry " << i;
    }
    for (std::int32_t i = c.failing; i <= n + 1; ++i) ASSERT_EQ(state.SampleQ[i], kUntouched) << "entry " << i;
  }
}

TEST_P(CalculationThreads, a_failure_before_the_experiments_leaves_the_drawn_samples_scaled) {
  // With y = 0 the nominal 3 / 0 fails once both samples are scaled. With u(y) = 1e308 a deviate
  // beyond about 1.8 in size overflows a double, so the scaling of y itself fails and only x is
  // checked.
  constexpr std::int32_t n = 100'000;
  const struct {
    const char* y;
    const char* uy;
    const char* message;
    bool yScaled;
  } cases[] = {
      {"0", "0.05", "y = 0: división por cero al calcular q", true},
      {"2", "1e308", "Desbordamiento al escalar las desviaciones normales: u(y) es demasiado grande", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Type(Division, "98743", "3", "0.1", c.y, c.uy, n);
    EXPECT_EQ(test::UserErrorMessage([&] { RunCalculation(state, generator, Division, fields); }), c.message);
    UniformGenerator byHand;
    byHand.ReseedUniform(-(98743.0 / 100000));
    const test::SequentialDraw x = test::DrawSequentially(byHand, n);
    ExpectScaled(state.SampleX, x, 0.1);
    if (c.yScaled) ExpectScaled(state.SampleY, test::DrawSequentially(x.end, n), 0.05);
  }
}

// The correlated draw, the budget's passes and the batches of an adaptive run, against the same
// on one thread, bit for bit.
TEST_P(CalculationThreads, correlated_draws_budget_and_batches_do_not_depend_on_the_threads) {
  // Each call types the nonzero seed again, so the second call does not depend on where the first
  // left the generator.
  const auto figures = [&] {
    std::vector<std::uint64_t> bits;
    Type(Producto, "12345", "2.5", "0.1", "4", "0.2", 300'000);
    const CalculationOutcome outcome =
        RunCalculation(state, generator, Producto, fields, Reseed::BeforeGeneratedX, {.correlationXY = 0.9});
    bits.push_back(Bits(outcome.uq));
    for (const std::int32_t i : {1, 65'536, 65'537, 300'000}) bits.push_back(Bits(state.SampleY[i]));
    // The summary reads the run held in state, so it is taken before the adaptive run uses the
    // same state.
    const Budget budget = *SummarizeLastRun(state, {.budget = true}).budget;
    bits.push_back(Bits(budget.inputs[0].monteCarlo));
    bits.push_back(Bits(budget.inputs[1].monteCarlo));
    const AdaptiveOutcome adaptive = RunAdaptiveCalculation(state, generator, Producto, fields,
                                                            {.digits = 3, .coverage = 0.95, .maxExperiments = 60'000});
    bits.push_back(Bits(adaptive.results.uq));
    bits.push_back(static_cast<std::uint64_t>(adaptive.batches));
    return bits;
  };
  const std::vector<std::uint64_t> here = figures();
  SharedThreadPool().SetThreadCount(1);
  const std::vector<std::uint64_t> alone = figures();
  SharedThreadPool().SetThreadCount(GetParam());
  // With parameter 1 both sides ran on one thread, and this only shows that the figures repeat.
  EXPECT_EQ(here, alone);
}

INSTANTIATE_TEST_SUITE_P(Threads, CalculationThreads, testing::Values(1, 2, 3, 0),
                         [](const testing::TestParamInfo<int>& param) {
                           // A count of 0 gets the name "all" in the test's suffix, the other
                           // counts their own number.
                           return param.param == 0 ? std::string("all") : std::to_string(param.param);
                         });

}  // namespace
}  // namespace varento
