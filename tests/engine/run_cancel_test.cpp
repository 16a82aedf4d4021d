// SPDX-License-Identifier: GPL-3.0-or-later
// A run's progress and its cancel (engine/run_control.h): a cancel at any point leaves the run as
// never made, but for the samples it began to replace, on 1, 2 and all threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/run/calculation.h"
#include "engine/run_control.h"
#include "engine/thread_pool.h"
#include "engine_test_support.h"
#include "support/tab_texts.h"

namespace varento {
namespace {

using enum FormulaKind;

// The size of each Producto run and of the SampleQ comparisons. The reference runs must type this
// same count, or their samples could not match.
constexpr std::int32_t kN = 300'000;

// The parameter is the shared pool's thread count, with 0 for all cores. Each test starts with a
// finished Suma run behind it and Producto's fields typed but not yet run.
class RunCancel : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    SharedThreadPool().SetThreadCount(GetParam());
    // The generator runs on from an earlier run, as in a session.
    test::TypeTab(fields, Suma, "1000", "1", "0.1", "2", "0.1");
    RunCalculation(state, generator, Suma, fields);
    test::TypeTab(fields, Producto, std::to_string(kN), "2.5", "0.1", "4", "0.2");
  }
  // The pool outlives the test, so its thread count goes back to 0 for whatever test runs next.
  void TearDown() override { SharedThreadPool().SetThreadCount(0); }

  // The order matters to the progress test, which compares entry 0 with Text7 and entry 1 with
  // Text6.
  std::array<std::string, 3> Shown() const {
    const int slot = TabSlotOf(Producto);
    return {fields.Text(Field::Text7, slot), fields.Text(Field::Text6, slot), fields.Text(Field::Text8, slot)};
  }

  // A null control gives a plain run that cannot be cancelled. The settings hold only the pointer,
  // so the caller's control has to live until the run returns.
  CalculationOutcome Run(SimulatedRun::Command command, const RunControl* control) {
    const RunSettings settings{.control = control};
    return command == SimulatedRun::Command::Calculation
               ? RunCalculation(state, generator, Producto, fields, Reseed::BeforeGeneratedX, settings)
               : RunSaveSimulation(state, generator, Producto, fields, Reseed::BeforeGeneratedX, settings);
  }

  SimulationState state;
  UniformGenerator generator;
  FieldTable fields{'.'};
};

TEST_P(RunCancel, a_cancel_before_or_during_a_run_leaves_it_as_never_made_and_a_rerun_as_one_never_cancelled) {
  for (const SimulatedRun::Command command : {SimulatedRun::Command::Calculation, SimulatedRun::Command::Save}) {
    // The fraction past which the cancel comes; below 0 it is set before the run.
    for (const double at : {-1.0, 0.1, 0.5, 0.8, 0.99}) {
      SCOPED_TRACE(testing::Message() << (command == SimulatedRun::Command::Save ? "Guardar" : "Calcular")
                                      << ", cancel at " << at);
      const UniformGenerator before = generator;
      const auto shownBefore = Shown();
      // At -1 the flag is already set when the run starts. Otherwise the first report above the
      // fraction sets it: with 0.5, a report of 0.5 leaves it clear and 0.51 sets it.
      std::atomic<bool> cancel{at < 0};
      RunControl control{[&](double fraction) {
                           if (fraction > at) cancel = true;
                         },
                         &cancel};
      EXPECT_THROW(Run(command, &control), Cancelled);
      EXPECT_EQ(generator.State(), before.State());
      EXPECT_EQ(Shown(), shownBefore);
      // From the second round on, the rerun of the round before has left LastRun set, so this also
      // checks that a cancelled run clears it.
      EXPECT_FALSE(state.LastRun.has_value());

      // The reference starts from the generator as it was before the cancelled run, with new state
      // and fields, so nothing the cancel left behind can reach it.
      UniformGenerator fresh = before;
      SimulationState other;
      FieldTable untouched{'.'};
      test::TypeTab(untouched, Producto, std::to_string(kN), "2.5", "0.1", "4", "0.2");
      const CalculationOutcome expected = command == SimulatedRun::Command::Calculation
                                              ? RunCalculation(other, fresh, Producto, untouched)
                                              : RunSaveSimulation(other, fresh, Producto, untouched);
      // This runs on the state and generator the cancel left, without restoring either. Both carry
      // on into the next round, whose snapshots are therefore taken anew.
      const CalculationOutcome rerun = Run(command, nullptr);
      EXPECT_EQ(rerun.qText, expected.qText);
      EXPECT_EQ(rerun.uqText, expected.uqText);
      ASSERT_TRUE(state.LastRun.has_value());
      EXPECT_TRUE(std::ranges::equal(state.SampleQ.Entries(kN), other.SampleQ.Entries(kN)));
      EXPECT_EQ(generator.State(), fresh.State());
    }
  }
}

TEST_P(RunCancel, samples_a_cancelled_run_began_to_replace_are_refused_until_loaded_again) {
  // With x marked as loaded beforehand, the refusal below can only come from the cancelled run
  // having begun to replace it.
  test::MarkLoaded(state.OriginX);
  std::atomic<bool> cancel{false};
  const RunControl control{[&](double fraction) {
                             if (fraction > 0.1) cancel = true;
                           },
                           &cancel};
  EXPECT_THROW(Run(SimulatedRun::Command::Calculation, &control), Cancelled);
  const int slot = TabSlotOf(Division);
  test::TypeTab(fields, Division, std::to_string(kN), "1", "0.1", "2", "0.1");
  // The tick makes Division ask for the x samples already held instead of generating new ones.
  fields.SetTicked(Input::X, slot, true);
  EXPECT_NE(test::UserErrorMessage([&] {
              RunCalculation(state, generator, Division, fields);
            }).find("una orden posterior generó x"),
            std::string::npos);
}

TEST_P(RunCancel, progress_rises_to_one_and_an_unset_flag_changes_nothing) {
  // Copied before the run under test advances the generator, so both runs draw from the same
  // state.
  UniformGenerator plain = generator;
  SimulationState other;
  FieldTable untouched{'.'};
  test::TypeTab(untouched, Producto, std::to_string(kN), "2.5", "0.1", "4", "0.2");
  RunCalculation(other, plain, Producto, untouched);

  std::vector<double> seen;
  const std::atomic<bool> cancel{false};
  const RunControl control{[&](double fraction) { seen.push_back(fraction); }, &cancel};
  Run(SimulatedRun::Command::Calculation, &control);
  ASSERT_GE(seen.size(), 3U);
  // Equal neighbours pass: 0.2, 0.2, 1 is accepted, while 0, 0.5, 1 fails the check on the first
  // report.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_GT(seen.front(), 0);
  EXPECT_EQ(seen.back(), 1);
  EXPECT_EQ(Shown()[0], untouched.Text(Field::Text7, TabSlotOf(Producto)));
  EXPECT_EQ(Shown()[1], untouched.Text(Field::Text6, TabSlotOf(Producto)));
  EXPECT_TRUE(std::ranges::equal(state.SampleQ.Entries(kN), other.SampleQ.Entries(kN)));
}

// Without a name function the cases are named by index, so the one ending in /2 is the run on all
// threads, not on two.
INSTANTIATE_TEST_SUITE_P(Threads, RunCancel, testing::Values(1, 2, 0));

}  // namespace
}  // namespace varento
