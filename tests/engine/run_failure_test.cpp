// SPDX-License-Identifier: GPL-3.0-or-later
// Runs whose work fails on one of the pool's threads while the other threads wait for it: the
// failure reaches the run's caller, which shows what it means, on 1, 2 and all threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "engine/formulas/formulas.h"
#include "engine/run/calculation.h"
#include "engine/thread_pool.h"
#include "engine/user_error.h"
#include "engine_test_support.h"

namespace varento {
namespace {

std::atomic<bool> failedOnce{false};

// One block after the first runs out of memory after 20 ms, as a parser's allocation would, while
// the threads go on with the blocks after it.
void RunOutOfMemoryOnce(std::int32_t first) {
  if (first == 1 || failedOnce.exchange(true)) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  throw std::bad_alloc();
}

class RunFailure : public testing::TestWithParam<int> {
 protected:
  void SetUp() override { SharedThreadPool().SetThreadCount(GetParam()); }
  void TearDown() override {
    freeFormulaBlockProbe = nullptr;
    SharedThreadPool().SetThreadCount(0);
  }

  SimulationState state;
  UniformGenerator generator;
  FieldTable fields{'.'};
};

TEST_P(RunFailure, memory_running_out_in_the_free_formulas_pass_reaches_the_caller_as_its_message) {
  constexpr std::int32_t n = 1'000'000;
  fields.SetText(Field::Formula, kFormulaSlot, "x*exp(y)");
  fields.SetText(Field::Text3, 0, std::to_string(n));
  fields.SetText(Field::Text1, kFormulaSlot, "1.5");
  fields.SetText(Field::Text4, kFormulaSlot, "0.1");
  fields.SetText(Field::Text2, kFormulaSlot, "0.3");
  fields.SetText(Field::Text5, kFormulaSlot, "0.02");
  fields.SetText(Field::Sem, kFormulaSlot, "12345");
  const auto samples = [](const SampleArray& array) {
    return std::vector<double>(array.data() + 1, array.data() + 1 + n);
  };
  for (const bool save : {false, true}) {
    SCOPED_TRACE(save ? "Guardar" : "Calcular");
    auto run = [&] {
      return save ? RunSaveSimulation(state, generator, kTypedFormula, fields)
                  : RunCalculation(state, generator, kTypedFormula, fields);
    };
    failedOnce = false;
    freeFormulaBlockProbe = RunOutOfMemoryOnce;
    std::string shown = "(no failure)";
    // What the window's commands show for what a run throws.
    test::WithinDeadline(std::chrono::seconds(60), [&] {
      try {
        run();
      } catch (...) {
        shown = DescribeFailure(std::current_exception());
      }
    });
    EXPECT_EQ(shown, "No hay memoria suficiente para terminar la orden");
    EXPECT_TRUE(failedOnce.load());
    const std::vector<double> x = samples(state.SampleX);
    const std::vector<double> y = samples(state.SampleY);

    // With the memory back, the same run completes on the same pool, from the same samples: the
    // failed pass scaled them in full.
    freeFormulaBlockProbe = nullptr;
    test::WithinDeadline(std::chrono::seconds(60), [&] { EXPECT_GT(run().uq, 0); });
    EXPECT_TRUE(samples(state.SampleX) == x);
    EXPECT_TRUE(samples(state.SampleY) == y);
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, RunFailure, testing::Values(1, 2, 0), [](const testing::TestParamInfo<int>& param) {
  return param.param == 0 ? std::string("all") : std::to_string(param.param);
});

}  // namespace
}  // namespace varento
