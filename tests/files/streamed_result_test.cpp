// SPDX-License-Identifier: GPL-3.0-or-later
// Result files written as the run goes: a calculation's as its pass goes, with no samples kept, and
// an adaptive run's as its batches become final; the same files, fields and failures as the file
// written once the run is over.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "engine/run/adaptive.h"
#include "engine/run/run_inputs.h"
#include "engine/run_control.h"
#include "engine/thread_pool.h"
#include "engine/user_error.h"
#include "file_test_support.h"
#include "files/commands.h"
#include "files/sample_file.h"
#include "support/tab_texts.h"
#include "support/user_error_message.h"

namespace varento {
namespace {

using testing::InTemporaryDirectory;

const std::string kNoError = test::UserErrorMessage([] {});

struct Job {
  const char* name;
  RunFormula formula;
  const char* expression;  // the free formula's text, or null for a tab
  const char* n;
  const char* x;
  const char* ux;
  const char* y;
  const char* uy;
};

// What a calculation leaves: ANS.dat, the three result fields, its failure and whether it kept
// its samples as the last run.
struct Left {
  std::string file;
  std::array<std::string, 3> shown;
  std::string failure;
  bool kept = false;
  bool operator==(const Left&) const = default;
};

void PrintTo(const Left& left, std::ostream* out) {
  *out << "failure \"" << left.failure << "\", shown " << left.shown[0] << " / " << left.shown[1] << " / "
       << left.shown[2] << ", " << left.file.size() << " bytes of ANS.dat, samples "
       << (left.kept ? "kept" : "not kept");
}

class StreamedResultTest : public InTemporaryDirectory {
 protected:
  static void SetUpTestSuite() { state_ = new SimulationState; }
  static void TearDownTestSuite() {
    delete state_;
    SharedThreadPool().SetThreadCount(0);
  }

  // The calculation of `job` on fresh fields and generator: its failure (UserErrorMessage).
  static std::string Calculate(const Job& job, bool fileOnly, FieldTable& fields) {
    const int slot = SlotOf(job.formula);
    fields.SetText(Field::Text3, 0, job.n);
    if (job.expression) fields.SetText(Field::Formula, slot, job.expression);
    fields.SetText(Field::Text1, slot, job.x);
    fields.SetText(Field::Text4, slot, job.ux);
    fields.SetText(Field::Text2, slot, job.y);
    fields.SetText(Field::Text5, slot, job.uy);
    UniformGenerator generator;
    state_->LastRun.reset();
    return test::UserErrorMessage([&] {
      if (fileOnly) RunCalculationWithResultFileOnly(*state_, generator, job.formula, fields);
      else RunCalculationWithResultFile(*state_, generator, job.formula, fields);
    });
  }

  static Left Run(const Job& job, bool fileOnly) {
    WriteText("ANS.dat", "7\r\n");
    FieldTable fields('.');
    const int slot = SlotOf(job.formula);
    Left left;
    left.failure = Calculate(job, fileOnly, fields);
    left.file = ReadText("ANS.dat");
    left.shown = {fields.Text(Field::Text7, slot), fields.Text(Field::Text6, slot), fields.Text(Field::Text8, slot)};
    left.kept = state_->LastRun.has_value();
    return left;
  }

  static SimulationState* state_;
};

SimulationState* StreamedResultTest::state_ = nullptr;

// Sizes around the ends of the pass's blocks, tabs and the free formula, on several thread counts.
TEST_F(StreamedResultTest, writes_the_bytes_of_the_calculation_that_keeps_its_samples) {
  const Job jobs[] = {
      {"one", FormulaKind::Producto, nullptr, "1", "2.5", "0.1", "4", "0.2"},
      {"a block less one", FormulaKind::Producto, nullptr, "16383", "2.5", "0.1", "4", "0.2"},
      {"a block", FormulaKind::Division, nullptr, "16384", "2.5", "0.1", "4", "0.2"},
      {"a block and one", FormulaKind::Exp, nullptr, "16385", "2.5", "0.1", "0.5", "0.2"},
      {"many blocks", FormulaKind::LogDecimal, nullptr, "200003", "-2.5", "0.1", "4", "0.2"},
      {"free formula", kTypedFormula, "x*exp(y) - 3", "50001", "2.5", "0.1", "0.5", "0.2"},
  };
  for (const int threads : {1, 2, 3, 8}) {
    SharedThreadPool().SetThreadCount(threads);
    for (const Job& job : jobs) {
      SCOPED_TRACE(::testing::Message() << job.name << " on " << threads << " threads");
      const Left kept = Run(job, false);
      ASSERT_EQ(kept.failure, kNoError);
      ASSERT_TRUE(kept.kept);
      Left streamed = Run(job, true);
      EXPECT_FALSE(streamed.kept);
      streamed.kept = true;
      EXPECT_EQ(streamed, kept);
      EXPECT_EQ(FileCount(), 1U);
    }
  }
}

// Where the file cannot be written as the pass goes, or u(q) needs the deviations themselves, the
// run keeps them after all and ends as the calculation that keeps them does: the same failure
// first, nothing replaced, no temporary file.
TEST_F(StreamedResultTest, ends_as_the_calculation_that_keeps_its_samples_where_it_cannot_stream) {
  // A negative base with an exponent that is not whole, some hundreds of experiments in.
  const Job failing{"a failing experiment", FormulaKind::Potencia, nullptr, "200000", "0.3", "0.1", "0.5", "0.1"};
  // Deviations near 1e-163, whose squares are below the smallest normal number.
  const Job tiny{"tiny deviations", FormulaKind::Producto, nullptr, "40000", "1e-160", "1e-170", "1", "1e-3"};
  const Job plain{"plain", FormulaKind::Producto, nullptr, "200000", "2.5", "0.1", "4", "0.2"};
  for (const int threads : {1, 4}) {
    SharedThreadPool().SetThreadCount(threads);
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    {
      const Left kept = Run(failing, false);
      ASSERT_NE(kept.failure.find("Experimento "), std::string::npos) << kept.failure;
      EXPECT_EQ(Run(failing, true), kept);
      EXPECT_EQ(kept.file, "7\r\n");
      EXPECT_EQ(FileCount(), 1U);
    }
    {
      const Left kept = Run(tiny, false);
      ASSERT_EQ(kept.failure, kNoError);
      EXPECT_EQ(Run(tiny, true), kept);
    }
    {
      // ANS.dat a folder: the run's own failure comes first, then the folder's.
      std::filesystem::remove("ANS.dat");
      std::filesystem::create_directory("ANS.dat");
      for (const Job& job : {failing, plain}) {
        SCOPED_TRACE(job.name);
        FieldTable kept('.');
        FieldTable streamed('.');
        const std::string failure = Calculate(job, false, kept);
        EXPECT_NE(failure, kNoError);
        EXPECT_EQ(Calculate(job, true, streamed), failure);
      }
      std::filesystem::remove("ANS.dat");
    }
    {
      // A file-size limit fails a write midway, as a full disk would.
      const testing::FileSizeLimit limit(1'500'000);
      const Left kept = Run(plain, false);
      const Left streamed = Run(plain, true);
      EXPECT_NE(kept.failure.find("ANS.dat"), std::string::npos) << kept.failure;
      EXPECT_EQ(streamed, kept);
      EXPECT_EQ(kept.file, "7\r\n");
      EXPECT_EQ(FileCount(), 1U);
    }
  }
}

// The adaptive run's file against the one written from its samples once it is over: a run that
// stops within a group of batches drawn ahead, one that stops at its most experiments, one that
// fails in a later batch, one whose file cannot be written, one cancelled.
TEST_F(StreamedResultTest, an_adaptive_run_writes_the_file_of_its_samples_as_its_batches_become_final) {
  struct Case {
    const char* name;
    FormulaKind kind;
    const char* x;
    const char* ux;
    AdaptiveSettings settings;
  };
  const Case cases[] = {
      {"settles within a group", FormulaKind::Producto, "2.5", "0.1", {2, 0.95, MaxExperiments}},
      {"ends at its most", FormulaKind::Producto, "2.5", "0.1", {6, 0.95, 170'000}},
      {"fails in a later batch", FormulaKind::Potencia, "0.4", "0.1", {6, 0.95, 400'000}},
  };
  for (const int threads : {1, 2, 4, 0}) {
    SharedThreadPool().SetThreadCount(threads);
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << " on " << threads << " threads");
      WriteText("ANS.dat", "7\r\n");
      FieldTable fields('.');
      test::TypeTab(fields, c.kind, "1", c.x, c.ux, "0.5", "0.1");
      UniformGenerator generator;
      bool failed = false;
      try {
        const AdaptiveOutcome outcome =
            RunAdaptiveCalculationWithResultFile(*state_, generator, c.kind, fields, c.settings);
        WriteResultFile("samples.dat", outcome.results.q0, state_->SampleQ.Entries(outcome.results.n),
                        ResultValues::DeviationsFromFirst);
        EXPECT_EQ(ReadText("ANS.dat"), ReadText("samples.dat"));
        EXPECT_GT(outcome.batches, 1);
        EXPECT_EQ(FileCount(), 2U);
        std::filesystem::remove("samples.dat");
      } catch (const UserError& e) {
        failed = true;
        // Past the first batch, whose values the file had already been given.
        const std::string what = e.what();
        ASSERT_EQ(what.rfind("Experimento ", 0), 0U) << what;
        EXPECT_GT(std::stol(what.substr(12)), 10'000) << what;
        EXPECT_EQ(ReadText("ANS.dat"), "7\r\n");
        EXPECT_EQ(FileCount(), 1U);
      }
      EXPECT_EQ(failed, c.kind == FormulaKind::Potencia);
    }
    {
      SCOPED_TRACE("the file cannot be written");
      WriteText("ANS.dat", "7\r\n");
      FieldTable fields('.');
      test::TypeTab(fields, FormulaKind::Producto, "1", "2.5", "0.1", "4", "0.2");
      UniformGenerator generator;
      std::string failure;
      std::string expected;
      {
        const testing::FileSizeLimit limit(1'500'000);
        failure = test::UserErrorMessage([&] {
          RunAdaptiveCalculationWithResultFile(*state_, generator, FormulaKind::Producto, fields, {6, 0.95, 400'000});
        });
        expected = test::UserErrorMessage([&] {
          WriteResultFile("ANS.dat", 10, state_->SampleQ.Entries(400'000), ResultValues::DeviationsFromFirst,
                          TargetLink::Replace);
        });
      }
      EXPECT_NE(expected, kNoError);
      EXPECT_EQ(failure, expected);
      EXPECT_EQ(ReadText("ANS.dat"), "7\r\n");
      EXPECT_EQ(FileCount(), 1U);
    }
    {
      SCOPED_TRACE("cancelled");
      WriteText("ANS.dat", "7\r\n");
      FieldTable fields('.');
      test::TypeTab(fields, FormulaKind::Producto, "1", "2.5", "0.1", "4", "0.2");
      UniformGenerator generator;
      std::atomic<bool> cancel{false};
      const RunControl control{[&](double fraction) {
                                 if (fraction > 0.3) cancel = true;
                               },
                               &cancel};
      EXPECT_THROW(
          RunAdaptiveCalculationWithResultFile(*state_, generator, FormulaKind::Producto, fields, {6, 0.95, 2'000'000},
                                               Reseed::BeforeGeneratedX, {.control = &control}),
          Cancelled);
      EXPECT_EQ(ReadText("ANS.dat"), "7\r\n");
      EXPECT_EQ(FileCount(), 1U);
    }
  }
}

// Values told final in steps that fall anywhere in the writer's chunks.
TEST_F(StreamedResultTest, a_growing_file_holds_the_values_told_final_as_one_write_of_them_would) {
  std::vector<double> samples(123'457);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.001 * static_cast<double>(i % 977) - 0.3;
  WriteResultFile("whole.dat", 9.5, samples, ResultValues::DeviationsFromFirst);
  for (const int threads : {1, 3}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    WriteText("ANS.dat", "7\r\n");
    GrowingResultFile file("ANS.dat", TargetLink::Replace, ResultValues::DeviationsFromFirst, 200'000, threads);
    for (const std::int64_t count : {0, 1, 16'383, 16'384, 40'000, 123'457}) file.Final(9.5, samples.data(), count);
    ASSERT_TRUE(file.Finish(123'457));
    EXPECT_EQ(ReadText("ANS.dat"), "7\r\n");
    file.Commit();
    EXPECT_EQ(ReadText("ANS.dat"), ReadText("whole.dat"));
    EXPECT_EQ(FileCount(), 2U);
  }
}

}  // namespace
}  // namespace varento
