// SPDX-License-Identifier: GPL-3.0-or-later
// The commands with files cancelled on their way (engine/run_control.h): no file written or
// replaced, no temporary left, no field changed, a load's box unticked, on 1, 2 and all threads.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "engine/run_control.h"
#include "engine/thread_pool.h"
#include "file_test_support.h"
#include "files/commands.h"
#include "files/law_samples.h"
#include "files/sample_file.h"
#include "support/tab_texts.h"

namespace varento {
namespace {

// Large enough that a command is still under way when its progress passes the fractions at which
// the tests cancel.
constexpr std::int32_t kN = 400'000;
const std::string kEarlier = "1.5\r\n0.25\r\n";

// The parameter is the thread count of the shared pool. Each test starts in its own temporary
// directory, which already holds a result file from an earlier run, so both a replaced file and a
// file left over can be noticed.
class CancelTest : public testing::InTemporaryDirectory, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    InTemporaryDirectory::SetUp();
    SharedThreadPool().SetThreadCount(GetParam());
    test::TypeTab(fields, FormulaKind::Producto, std::to_string(kN), "2.5", "0.1", "4", "0.2");
    WriteText(std::string(kResultFileName), kEarlier);
  }
  void TearDown() override {
    SharedThreadPool().SetThreadCount(0);
    InTemporaryDirectory::TearDown();
  }

  // A control whose flag is raised once the command is past `at`.
  RunControl CancelPast(double at) {
    return {[this, at](double fraction) {
              if (fraction > at) cancel = true;
            },
            &cancel};
  }

  std::array<std::string, 3> Shown() const {
    const int slot = TabSlotOf(FormulaKind::Producto);
    return {fields.Text(Field::Text7, slot), fields.Text(Field::Text6, slot), fields.Text(Field::Text8, slot)};
  }

  SimulationState state;
  UniformGenerator generator;
  FieldTable fields{'.'};
  std::atomic<bool> cancel{false};
};

TEST_P(CancelTest, a_cancelled_calculation_or_save_writes_no_file_and_changes_no_field) {
  // Past 0.75 the result file is being written (by the file-only calculation, as its pass goes).
  for (const double at : {0.2, 0.75}) {
    for (const int command : {0, 1, 2}) {
      const bool save = command == 1;
      SCOPED_TRACE(::testing::Message() << (save           ? "Guardar"
                                            : command == 0 ? "Calcular"
                                                           : "Calcular, file only")
                                        << ", cancel past " << at);
      // The previous pass left the flag raised; without this the next command would be cancelled
      // from its start and not past the fraction under test.
      cancel = false;
      const auto shown = Shown();
      const UniformGenerator before = generator;
      // The settings keep just a pointer to the control, so it needs a name and a life as long as
      // the command.
      const RunControl control = CancelPast(at);
      const RunSettings settings{.control = &control};
      QueuedChooser chooser;
      // The save needs a file name, so that the cancel falls in its writing and is not the user's
      // refusal of the dialog. The calculations write ANS.dat and leave the answer unused.
      chooser.Answer("saved.dat");
      if (save) {
        EXPECT_THROW(
            RunSave(state, generator, FormulaKind::Producto, fields, chooser, Reseed::BeforeGeneratedX, settings),
            Cancelled);
      } else if (command == 0) {
        EXPECT_THROW(RunCalculationWithResultFile(state, generator, FormulaKind::Producto, fields,
                                                  Reseed::BeforeGeneratedX, settings),
                     Cancelled);
      } else {
        EXPECT_THROW(RunCalculationWithResultFileOnly(state, generator, FormulaKind::Producto, fields,
                                                      Reseed::BeforeGeneratedX, settings),
                     Cancelled);
      }
      EXPECT_EQ(ReadText(std::string(kResultFileName)), kEarlier);
      EXPECT_EQ(FileCount(), 1U);  // ANS.dat alone: no save, no temporary
      EXPECT_EQ(Shown(), shown);
      // The generator stands where it stood before the command, so a run after a cancel gives the
      // same values as if the cancelled one had not been started.
      EXPECT_EQ(generator.State(), before.State());
      EXPECT_FALSE(state.LastRun.has_value());
    }
  }
}

TEST_P(CancelTest, a_cancelled_load_changes_no_field_and_unticks_its_box) {
  std::vector<double> samples(kN, 0.5);
  // A well-formed file with as many samples as N asks for, so the cancel is the one reason for the
  // load to stop.
  WriteResultFile("x.dat", 7, samples, ResultValues::AsStored);
  const int slot = TabSlotOf(FormulaKind::Producto);
  // Copied before the box is ticked; the comparison below covers the texts, while the box must end
  // unticked.
  FieldTable before = fields;
  fields.SetTicked(Input::X, slot, true);
  QueuedChooser chooser;
  chooser.Answer("x.dat");
  // The flag is already up when the load begins, so no progress function is needed and the control
  // carries a null one.
  cancel = true;
  const RunControl control{nullptr, &cancel};
  {
    // A load takes no run settings, so the control reaches it through this scope, which also ends
    // before the results are checked.
    const ScopedRunControl scoped(&control);
    EXPECT_THROW(LoadSampleFile(state, Input::X, slot, fields, chooser), Cancelled);
  }
  EXPECT_FALSE(fields.Ticked(Input::X, slot));
  for (int s = 0; s < kSlotCount; ++s) {
    EXPECT_EQ(fields.Text(Field::Text1, s), before.Text(Field::Text1, s));
    EXPECT_EQ(fields.Text(Field::Text4, s), before.Text(Field::Text4, s));
  }
  // An origin of Nothing keeps a later run from taking a half-read array for a completed load.
  EXPECT_EQ(state.OriginX.kind, SampleOrigin::Kind::Nothing);
}

TEST_P(CancelTest, cancelled_law_samples_leave_no_file) {
  for (const bool pair : {false, true}) {
    SCOPED_TRACE(pair ? "pair" : "law");
    cancel = false;
    SampleTexts texts;
    texts.n = std::to_string(kN);
    if (pair) {
      // A normal pair writes two files, one for each quantity. Neither may remain, even if the
      // first was finished when the cancel came.
      texts.source = SampleSource::NormalPair;
      texts.parameters[static_cast<std::size_t>(LawParameter::Centre)] = "1";
      texts.parameters[static_cast<std::size_t>(LawParameter::U)] = "0.1";
      texts.centre2 = "2";
      texts.u2 = "0.2";
      texts.r = "0.5";
    } else {
      texts.parameters[static_cast<std::size_t>(LawParameter::Centre)] = "1";
      texts.parameters[static_cast<std::size_t>(LawParameter::U)] = "0.1";
    }
    QueuedChooser chooser;
    chooser.Answer("a.dat");
    chooser.Answer("b.dat");
    // Made after the flag was lowered at the top of the loop and declared before the scope that
    // points to it, so it is destroyed after that scope.
    const RunControl control = CancelPast(0.3);
    const ScopedRunControl scoped(&control);
    EXPECT_THROW(WriteLawSamples(texts, '.', Naming::Options, chooser), Cancelled);
    EXPECT_EQ(FileCount(), 1U);  // ANS.dat alone
  }
}

// One thread, two, and 0 for all of them.
INSTANTIATE_TEST_SUITE_P(Threads, CancelTest, ::testing::Values(1, 2, 0));

}  // namespace
}  // namespace varento
