// SPDX-License-Identifier: GPL-3.0-or-later
// A calculation whose result file is written as its pass goes: the same file, fields and failures
// as the calculation that keeps its samples, and no samples kept.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>

#include "engine/run/run_inputs.h"
#include "engine/thread_pool.h"
#include "engine/user_error.h"
#include "file_test_support.h"
#include "files/commands.h"

namespace varento {
namespace {

using testing::InTemporaryDirectory;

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

  // The calculation of `job` on fresh fields and generator; its failure, or "".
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
    try {
      if (fileOnly) RunCalculationWithResultFileOnly(*state_, generator, job.formula, fields);
      else RunCalculationWithResultFile(*state_, generator, job.formula, fields);
    } catch (const UserError& e) {
      return e.what();
    }
    return {};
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
      ASSERT_TRUE(kept.failure.empty()) << kept.failure;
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
      ASSERT_TRUE(kept.failure.empty()) << kept.failure;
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
        EXPECT_FALSE(failure.empty());
        EXPECT_EQ(Calculate(job, true, streamed), failure);
      }
      std::filesystem::remove("ANS.dat");
    }
    {
      // A file-size limit fails a write midway, as a full disk would.
      rlimit previous{};
      ::getrlimit(RLIMIT_FSIZE, &previous);
      rlimit limit = previous;
      limit.rlim_cur = 1'500'000;
      ::setrlimit(RLIMIT_FSIZE, &limit);
      const Left kept = Run(plain, false);
      const Left streamed = Run(plain, true);
      ::setrlimit(RLIMIT_FSIZE, &previous);
      EXPECT_NE(kept.failure.find("ANS.dat"), std::string::npos) << kept.failure;
      EXPECT_EQ(streamed, kept);
      EXPECT_EQ(kept.file, "7\r\n");
      EXPECT_EQ(FileCount(), 1U);
    }
  }
}

}  // namespace
}  // namespace varento
