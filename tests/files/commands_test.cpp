// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/commands.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/analysis/statistics.h"
#include "engine/analysis/summary.h"
#include "engine/draws/deviates.h"
#include "engine/text_numbers.h"
#include "engine/thread_pool.h"
#include "engine/user_error.h"
#include "file_test_support.h"
#include "files/sample_file.h"
#include "support/tab_texts.h"

namespace varento {
namespace {

using testing::InTemporaryDirectory;

constexpr int kProducto = 1;  // TabSlot of the Producto tab

// All tests of the suite share one simulation state, so its origins, last run and samples carry
// over from one test to the next. SetUp renews just the first entries of the samples; a test that
// depends on anything else must set it itself.
class CommandsTest : public InTemporaryDirectory {
 protected:
  static void SetUpTestSuite() { state_ = new SimulationState; }
  static void TearDownTestSuite() { delete state_; }

  void SetUp() override {
    InTemporaryDirectory::SetUp();
    // Each entry gets its own value, -1000 - i for x and -2000 - i for y, so that a test can tell
    // an untouched entry from one that was written or shifted.
    for (int i = 0; i <= 10; ++i) {
      state().SampleX[i] = -1000 - i;
      state().SampleY[i] = -2000 - i;
    }
  }

  static SimulationState& state() { return *state_; }

  // Fills the tab of `kind` as a user would.
  static void Type(FieldTexts& fields, FormulaKind kind, const char* n, const char* x, const char* ux, const char* y,
                   const char* uy) {
    test::TypeTab(fields, kind, n, x, ux, y, uy);
  }

  // The file's values: entry 0 the first record.
  static std::vector<double> Values(const std::string& path, std::int32_t n) {
    // One entry more than n, for the central value in the first record. With n = 4 the file must
    // give five values; a shorter file makes the read throw, so this also checks its length.
    std::vector<double> values(static_cast<std::size_t>(n) + 1);
    ReadSampleFile(path, values[0], std::span(values).subspan(1));
    return values;
  }

  // Ticks the box first and then loads, in the order of a user's click. An empty answer stands for
  // a cancelled dialog. Errors of the load pass through to the test.
  void Tick(FieldTable& fields, Input input, int slot, const std::string& answer) {
    fields.SetTicked(input, slot, true);
    chooser_.Answer(answer);
    LoadSampleFile(state(), input, slot, fields, chooser_);
  }

  UniformGenerator generator_;
  QueuedChooser chooser_;

 private:
  static SimulationState* state_;
};

SimulationState* CommandsTest::state_ = nullptr;

// --- "leer de fichero" ---

TEST_F(CommandsTest, load_fills_the_x_fields_of_every_tab_and_the_first_n_samples) {
  for (const char separator : {'.', ','}) {
    FieldTable fields(separator);
    // The first record is the central value and the samples follow: with N = 2, x0 is 2.5 and the
    // samples are 2.4 and 2.6.
    WriteText("three.dat", "2.5\r\n2.4\r\n2.6\r\n");
    fields.SetText(Field::Text3, 0, "2");
    // An uncertainty typed in another tab, which the load must replace by zero: once x comes from
    // a file, the spread is in its samples.
    fields.SetText(Field::Text4, 4, "9");
    Tick(fields, Input::X, kProducto, "three.dat");

    const std::string twoAndAHalf = separator == '.' ? "2.5" : "2,5";
    const std::string zero = separator == '.' ? "0.0" : "0,0";
    // The central value and the zero uncertainty reach all tabs, but the box is ticked in the tab
    // that asked for the load and in no other.
    for (int slot = 0; slot < kTabCount; ++slot) {
      EXPECT_EQ(fields.Text(Field::Text1, slot), twoAndAHalf);
      EXPECT_EQ(fields.Text(Field::Text4, slot), zero);
      EXPECT_EQ(fields.Text(Field::Text2, slot), "");
      EXPECT_EQ(fields.Ticked(Input::X, slot), slot == kProducto);
    }
    // Entry 0 and the entry after the second sample keep their fill: the central value goes to the
    // fields, not into the array, and nothing is written past N.
    EXPECT_EQ(state().SampleX[0], -1000);
    EXPECT_EQ(state().SampleX[1], 2.4);
    EXPECT_EQ(state().SampleX[2], 2.6);
    EXPECT_EQ(state().SampleX[3], -1003);
    EXPECT_EQ(state().SampleY[1], -2001);
    ASSERT_EQ(chooser_.requests().size(), 1u);
    EXPECT_EQ(chooser_.requests()[0].mode, DialogMode::Open);
    EXPECT_EQ(chooser_.requests()[0].filter, "Todos los archivos(*.*)|*.*|Archivos de datos (*.dat)|*.dat");
    EXPECT_EQ(chooser_.requests()[0].filterIndex, 2);
    // A new chooser forgets the requests made so far, so that the next pass again expects exactly
    // one.
    chooser_ = QueuedChooser();
  }
}

TEST_F(CommandsTest, load_reads_as_many_samples_as_the_number_of_experiments_asks_for) {
  WriteText("three.dat", "2.5\r\n2.4\r\n2.6\r\n");
  FieldTable fields;
  fields.SetText(Field::Text3, 0, "1");
  // Ticked in slot 3 and checked in slot 7, since a load is not tied to its own tab. With N = 1
  // the third line of the file is not taken, and entry 2 keeps its fill.
  Tick(fields, Input::Y, 3, "three.dat");
  EXPECT_EQ(fields.Text(Field::Text2, 7), "2.5");
  EXPECT_EQ(state().SampleY[1], 2.4);
  EXPECT_EQ(state().SampleY[2], -2002);

  // A load accepts an N of 0, although a run refuses it. The field is emptied first, so that the
  // 2.5 can come from this second load alone.
  fields.SetText(Field::Text3, 0, "0");
  fields.SetText(Field::Text2, 7, "");
  Tick(fields, Input::Y, 3, "three.dat");
  EXPECT_EQ(fields.Text(Field::Text2, 7), "2.5");
  EXPECT_EQ(state().SampleY[1], 2.4);
}

TEST_F(CommandsTest, a_loaded_central_value_shows_in_its_shortest_form_and_reads_back_the_same) {
  for (const char* text : {"4.024036", " +4.024036 ", "0.1", "100.0123", "-1e-07", "6.02214076e+23", "2"}) {
    for (const char separator : {'.', ','}) {
      // The file has a decimal point whatever the separator of the fields; only the text shown in
      // the fields is localised.
      WriteText("central.dat", std::string(text) + "\r\n1\r\n");
      FieldTable fields(separator);
      fields.SetText(Field::Text3, 0, "1");
      Tick(fields, Input::Y, kProducto, "central.dat");
      const std::optional<double> central = ParseFieldDouble(text, '.');
      ASSERT_TRUE(central.has_value());
      char shortest[32];
      // Without a precision, to_chars gives the shortest text that reads back as the same double,
      // so " +4.024036 " loses its blanks and its sign and becomes "4.024036".
      const std::string expected = Localised(
          std::string(shortest, std::to_chars(shortest, shortest + sizeof shortest, *central).ptr), separator);
      for (int slot = 0; slot < kTabCount; ++slot) {
        EXPECT_EQ(fields.Text(Field::Text2, slot), expected) << text;
        EXPECT_EQ(ParseFieldDouble(fields.Text(Field::Text2, slot), separator), *central) << text;
      }
      chooser_ = QueuedChooser();
    }
  }
}

TEST_F(CommandsTest, a_failed_load_changes_no_field_and_no_sample_and_unticks_its_box) {
  WriteText("three.dat", "2.5\r\n2.4\r\n2.6\r\n");
  WriteText("text.dat", "2.5\r\n2.4\r\nabc\r\n");
  WriteText("commas.dat", "2,5\r\n2,7041\r\n");
  const struct {
    const char* file;
    const char* n;
    const char* expected;
  } cases[] = {
      {"three.dat", "3", "Fichero «three.dat», línea 4: el fichero termina tras 3 valores"},
      {"text.dat", "3", "Fichero «text.dat», línea 3: «abc» no es un número"},
      {"commas.dat", "2", "Fichero «commas.dat», línea 1: «2,5», como cada línea leída, son dos valores"},
      {"missing.dat", "1", "No se puede abrir el fichero «missing.dat»: no existe"},
      {"three.dat", "10000001", "No se pueden leer más de 10000000 muestras"},
      {"three.dat", "dos", "El número de experimentos no es un entero válido: «dos»"},
  };
  for (const auto& c : cases) {
    FieldTable fields;
    fields.SetText(Field::Text3, 0, c.n);
    fields.SetText(Field::Text1, 5, "7");
    fields.SetTicked(Input::X, 0, true);  // another tab using the samples
    std::string message;
    try {
      Tick(fields, Input::X, kProducto, c.file);
    } catch (const UserError& e) {
      message = e.what();
    }
    // Only the beginning of the message is compared, so it may go on with further advice.
    EXPECT_EQ(message.rfind(c.expected, 0), 0u) << message;
    EXPECT_FALSE(fields.Ticked(Input::X, kProducto)) << c.file;
    EXPECT_TRUE(fields.Ticked(Input::X, 0));
    EXPECT_EQ(fields.Text(Field::Text1, 5), "7");
    // The uncertainty keeps the text it had before the load; a zero written by a load would show
    // the separator in the same way, so the central value above is the telling check.
    EXPECT_EQ(fields.Text(Field::Text4, 5), "0.0");
    EXPECT_EQ(fields.Text(Field::Text1, kProducto), "");
    for (int i = 0; i <= 3; ++i) EXPECT_EQ(state().SampleX[i], -1000 - i) << c.file;
  }
}

TEST_F(CommandsTest, a_cancelled_load_changes_nothing_but_unticks_its_box) {
  WriteText("three.dat", "2.5\r\n2.4\r\n2.6\r\n");
  FieldTable fields;
  fields.SetText(Field::Text3, 0, "2");
  Tick(fields, Input::X, kProducto, "three.dat");
  fields.SetText(Field::Text1, 2, "9");
  // After the cancel the samples of the first load stay in place, but the box no longer claims
  // them, and the x typed into another tab since then remains.
  Tick(fields, Input::X, kProducto, "");  // opens on the earlier name, then cancelled
  EXPECT_EQ(chooser_.requests().back().openedOn, "three.dat");
  EXPECT_FALSE(fields.Ticked(Input::X, kProducto));
  EXPECT_EQ(fields.Text(Field::Text1, 2), "9");
  EXPECT_EQ(state().SampleX[1], 2.4);

  // The number of experiments is still read, and must be a number, before the cancel counts.
  fields.SetText(Field::Text3, 0, "");
  EXPECT_THROW(Tick(fields, Input::X, kProducto, ""), UserError);
}

// A ticked box whose array does not hold a completed load of at least N samples stops the run
// before anything is drawn, and says why.
TEST_F(CommandsTest, a_run_takes_from_a_file_only_samples_that_were_loaded) {
  WriteText("ten.dat", "5\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n");
  const int suma = TabSlotOf(FormulaKind::Suma);
  // Gives the message of a refused run, or a fixed text if the run went through, so that both
  // outcomes can be compared in one line.
  auto failure = [&](FieldTable& fields, FormulaKind kind) {
    try {
      RunCalculationWithResultFile(state(), generator_, kind, fields);
    } catch (const UserError& e) {
      return std::string(e.what());
    }
    return std::string("(no error)");
  };

  // More samples loaded than N needs: the first N are used.
  FieldTable fields;
  fields.SetText(Field::Text3, 0, "10");
  Tick(fields, Input::X, suma, "ten.dat");
  // With y = 0 and no uncertainty of its own, q is x itself, so the result file must repeat the
  // loaded file: 5 and then the first four samples.
  fields.SetText(Field::Text2, suma, "0");
  fields.SetText(Field::Text3, 0, "4");
  EXPECT_EQ(failure(fields, FormulaKind::Suma), "(no error)");
  EXPECT_EQ(Values("ANS.dat", 4), (std::vector<double>{5, 1, 2, 3, 4}));

  // Fewer: N grew after the load.
  fields.SetText(Field::Text3, 0, "20");
  // The successful run above wrote its y deviates over this entry. The mark is put back to show
  // that the refused run stops before it draws y.
  state().SampleY[1] = -2001;
  EXPECT_EQ(failure(fields, FormulaKind::Suma),
            "x se lee de fichero, pero del fichero «ten.dat» se leyeron 10 muestras y N es 20: vuelva a marcar "
            "«leer de fichero» de x con este N, o reduzca N");
  EXPECT_EQ(state().SampleY[1], -2001);  // nothing drawn

  // A later command generated x over the loaded samples.
  fields.SetText(Field::Text3, 0, "10");
  // The box of x is not ticked in this tab, so its run generates x in the array that Suma's ticked
  // box relies on. The origin remembers this, and Suma is refused though its box and N still fit.
  test::TypeTab(fields, FormulaKind::Producto, "10", "1", "0.1", "1", "0.1");
  EXPECT_EQ(failure(fields, FormulaKind::Producto), "(no error)");
  EXPECT_EQ(failure(fields, FormulaKind::Suma),
            "x se lee de fichero, pero una orden posterior generó x y sus muestras ya no son las del fichero "
            "«ten.dat»: vuelva a marcar «leer de fichero» de x para leerlo otra vez");

  // A box ticked over no load at all.
  SimulationState& fresh = state();
  // The state is shared by the suite and y has been generated above, so the origin is cleared by
  // hand. Loading x again removes the other reason for a refusal, and the message is then about y.
  fresh.OriginY = SampleOrigin{};
  fields.SetTicked(Input::Y, suma, true);
  Tick(fields, Input::X, suma, "ten.dat");
  EXPECT_EQ(failure(fields, FormulaKind::Suma),
            "y se lee de fichero, pero no se ha leído ningún fichero de y (la lectura se canceló o falló): vuelva a "
            "marcar «leer de fichero» y elija el fichero");
}

TEST_F(CommandsTest, unticking_reads_nothing) {
  FieldTable fields;
  fields.SetTicked(Input::X, kProducto, false);
  LoadSampleFile(state(), Input::X, kProducto, fields, chooser_);
  EXPECT_TRUE(chooser_.requests().empty());
  EXPECT_EQ(state().SampleX[1], -1001);
}

// --- "Calcular" and "ANS.dat" ---

TEST_F(CommandsTest, every_calculation_writes_q0_then_the_simulated_values) {
  FieldTable fields;
  Type(fields, FormulaKind::Producto, "1000", "123.456", "0.5", "1", "0.01");
  RunCalculationWithResultFile(state(), generator_, FormulaKind::Producto, fields);
  EXPECT_EQ(fields.Text(Field::Text7, kProducto), "1.2346E2");
  const std::vector<double> written = Values("ANS.dat", 1000);
  EXPECT_EQ(written[0], 123.456);  // q0 itself, not the shown 123.46
  for (int i = 1; i <= 1000; ++i) {
    // The file holds q, the array q0 - q. Both equalities are exact because q stays within a
    // factor of two of q0 here: such a difference has no rounding error, and subtracting it from
    // q0 gives back q to the last bit.
    ASSERT_EQ(written[i], 123.456 - state().SampleQ[i]);
    ASSERT_EQ(written[i], (123.456 + state().SampleX[i]) * (1 + state().SampleY[i]));
  }
}

TEST_F(CommandsTest, a_chained_run_keeps_a_small_relative_uncertainty) {
  FieldTable fields;
  // The uncertainty is 1e-5 of the value. If the file held the shown 1.0001E2, its central value
  // would be off by 0.0023, more than twice u, and the chained run would find about 0.0025 instead
  // of 0.001.
  Type(fields, FormulaKind::Producto, "100000", "100.0123", "0.001", "1", "0");
  RunCalculationWithResultFile(state(), generator_, FormulaKind::Producto, fields);
  const std::string uq = fields.Text(Field::Text6, kProducto);
  EXPECT_EQ(uq, "1.000E-3");

  // Adding an exact 0 makes the second run a pure copy of the first result, so its uncertainty
  // must show the same text.
  fields.SetText(Field::Text2, 0, "0");
  fields.SetText(Field::Text5, 0, "0");
  Tick(fields, Input::X, 0, "ANS.dat");
  EXPECT_EQ(fields.Text(Field::Text1, 0), "100.0123");
  RunCalculationWithResultFile(state(), generator_, FormulaKind::Suma, fields);
  EXPECT_EQ(fields.Text(Field::Text6, 0), uq);
}

TEST_F(CommandsTest, q0_of_zero_still_writes_the_result_file) {
  FieldTable fields;
  // 1 + (-1) = 0 leaves the relative error undefined. That is reported in the outcome and is not a
  // failure, so the file is still written.
  Type(fields, FormulaKind::Suma, "10", "1", "0.1", "-1", "0.1");
  const CalculationOutcome outcome = RunCalculationWithResultFile(state(), generator_, FormulaKind::Suma, fields);
  EXPECT_FALSE(outcome.relativeErrorDefined);
  EXPECT_EQ(Values("ANS.dat", 10)[0], 0.0);
}

TEST_F(CommandsTest, a_failed_calculation_leaves_the_previous_result_file) {
  FieldTable fields;
  Type(fields, FormulaKind::Division, "10", "1", "0.1", "2", "0.1");
  RunCalculationWithResultFile(state(), generator_, FormulaKind::Division, fields);
  const std::string before = ReadText("ANS.dat");
  // Two failures at different stages: a y of 0 reads well but cannot divide, while "x" is not a
  // number at all. In both cases the file of the first run stays as it was.
  fields.SetText(Field::Text2, 2, "0");
  EXPECT_THROW(RunCalculationWithResultFile(state(), generator_, FormulaKind::Division, fields), UserError);
  fields.SetText(Field::Text2, 2, "x");
  EXPECT_THROW(RunCalculationWithResultFile(state(), generator_, FormulaKind::Division, fields), UserError);
  EXPECT_EQ(ReadText("ANS.dat"), before);
}

// --- "Guardar" ---

TEST_F(CommandsTest, save_uses_its_own_seed_divisor_and_the_same_first_record) {
  FieldTable fields;
  Type(fields, FormulaKind::Producto, "500", "2", "0.1", "3", "0.2");
  RunCalculationWithResultFile(state(), generator_, FormulaKind::Producto, fields);
  const std::string uq = fields.Text(Field::Text6, kProducto);
  chooser_.Answer("saved.dat");
  const SaveOutcome outcome = RunSave(state(), generator_, FormulaKind::Producto, fields, chooser_);
  EXPECT_TRUE(outcome.written);
  EXPECT_EQ(chooser_.requests().back().mode, DialogMode::Save);
  EXPECT_EQ(chooser_.requests().back().filterIndex, 2);

  const std::vector<double> ans = Values("ANS.dat", 500);
  const std::vector<double> saved = Values("saved.dat", 500);
  EXPECT_EQ(saved[0], ans[0]);
  // The first record is the same q0, but the samples differ, because the save divides the seed by
  // 10000 and the calculation by 100000.
  EXPECT_NE(saved[1], ans[1]);
  // The save's draw restarts from -(seed / 10000).
  UniformGenerator byHand;
  byHand.ReseedUniform(-(83972.0 / 10000));
  SimulationState& s = state();
  std::vector<double> x(501);
  DrawDeviates(SharedThreadPool(), byHand, s.SampleY, 500, 0.1);  // SampleY as scratch: the x draw of the save
  // Copied out before the next draw reuses the array. The order matters: the y deviates continue
  // from the generator state that the x draw left.
  for (int i = 1; i <= 500; ++i) x[static_cast<std::size_t>(i)] = s.SampleY[i];
  DrawDeviates(SharedThreadPool(), byHand, s.SampleY, 500, 0.2);
  for (int i = 1; i <= 500; ++i) {
    ASSERT_EQ(saved[static_cast<std::size_t>(i)], (2 + x[static_cast<std::size_t>(i)]) * (3 + s.SampleY[i]));
  }
  // u(q) and the relative error are those of the values just written, about q0.
  double sum = 0;
  // The deviations are taken about q0 = 2*3 = 6 and not about the mean of the samples, and the sum
  // is divided by n = 500, not by n - 1.
  for (std::size_t i = 1; i <= 500; ++i) sum += (saved[i] - 6) * (saved[i] - 6);
  EXPECT_DOUBLE_EQ(outcome.results.uq, std::sqrt(sum / 500));
  EXPECT_EQ(fields.Text(Field::Text6, kProducto), FormatScientific(outcome.results.uq, '.'));
  EXPECT_NE(fields.Text(Field::Text6, kProducto), uq);
  // The relative error is shown as a percentage of q0.
  EXPECT_EQ(fields.Text(Field::Text8, kProducto), FormatFixed3(outcome.results.uq / 6 * 100, '.'));
}

TEST_F(CommandsTest, saves_repeat_with_x_generated_or_both_from_files_and_move_on_otherwise) {
  FieldTable fields;
  Type(fields, FormulaKind::Suma, "200", "1", "0.1", "2", "0.1");
  // The same command twice with x generated: each save reseeds before drawing x, so the two files
  // are equal.
  for (const char* name : {"a.dat", "b.dat"}) {
    chooser_.Answer(name);
    RunSave(state(), generator_, FormulaKind::Suma, fields, chooser_);
  }
  EXPECT_EQ(ReadText("a.dat"), ReadText("b.dat"));

  Tick(fields, Input::X, 0, "a.dat");
  // With x from a file there is no reseeding, and y is drawn from where the generator stopped, so
  // the second save gets new y values.
  for (const char* name : {"c.dat", "d.dat"}) {
    chooser_.Answer(name);
    RunSave(state(), generator_, FormulaKind::Suma, fields, chooser_);
  }
  EXPECT_NE(ReadText("c.dat"), ReadText("d.dat"));

  Tick(fields, Input::Y, 0, "b.dat");
  // With both inputs from files nothing random is left, and the saves repeat again.
  for (const char* name : {"e.dat", "f.dat"}) {
    chooser_.Answer(name);
    RunSave(state(), generator_, FormulaKind::Suma, fields, chooser_);
  }
  EXPECT_EQ(ReadText("e.dat"), ReadText("f.dat"));
  const std::vector<double> a = Values("a.dat", 200);
  const std::vector<double> b = Values("b.dat", 200);
  const std::vector<double> e = Values("e.dat", 200);
  // Samples from a file are used as the values themselves, not as deviations from the central
  // value, so each sum pairs the records with the same number.
  for (std::size_t i = 1; i <= 200; ++i) ASSERT_EQ(e[i], a[i] + b[i]);
}

TEST_F(CommandsTest, a_cancelled_save_writes_nothing_but_shows_the_new_q) {
  FieldTable fields;
  Type(fields, FormulaKind::Producto, "50", "2", "0.1", "3", "0.2");
  chooser_.Answer("kept.dat");
  RunSave(state(), generator_, FormulaKind::Producto, fields, chooser_);
  const std::string kept = ReadText("kept.dat");
  // Changes q from 6 to 4*3 = 12, so that the shown 1.200E1 can come from the cancelled save
  // alone.
  fields.SetText(Field::Text1, kProducto, "4");
  chooser_.Answer("");
  const SaveOutcome outcome = RunSave(state(), generator_, FormulaKind::Producto, fields, chooser_);
  EXPECT_FALSE(outcome.written);
  // The dialog opens on the name accepted before, and the empty answer does not write to that
  // file.
  EXPECT_EQ(chooser_.requests().back().openedOn, "kept.dat");
  EXPECT_EQ(fields.Text(Field::Text7, kProducto), "1.200E1");
  EXPECT_EQ(fields.Text(Field::Text6, kProducto), FormatScientific(outcome.results.uq, '.'));
  EXPECT_EQ(ReadText("kept.dat"), kept);
  EXPECT_EQ(FileCount(), 1u);
}

// SampleQ holds q itself after a save: its summary describes the same law as a calculation's.
TEST_F(CommandsTest, a_save_records_its_run_for_the_statistics) {
  FieldTable fields;
  Type(fields, FormulaKind::Producto, "20000", "2", "0.1", "3", "0.2");
  RunCalculationWithResultFile(state(), generator_, FormulaKind::Producto, fields);
  const DistributionSummary calculated = SummarizeLastRun(state());
  chooser_.Answer("saved.dat");
  RunSave(state(), generator_, FormulaKind::Producto, fields, chooser_);

  ASSERT_TRUE(state().LastRun);
  EXPECT_EQ(state().LastRun->command, SimulatedRun::Command::Save);
  EXPECT_EQ(state().LastRun->n, 20000);
  EXPECT_EQ(state().LastRun->q0, 6);
  const DistributionSummary saved = SummarizeLastRun(state());
  EXPECT_EQ(saved.q0, 6);
  // Equal without a tolerance: u_lin follows from the formula, the central values and the
  // uncertainties, which both commands share, and not from the draws.
  EXPECT_EQ(saved.uLinear, calculated.uLinear);
  // Independent draws: four standard errors of a difference of two means, and of two u.
  const double n = 20000;
  // With u near hypot(3*0.1, 2*0.2) = 0.5, four standard errors of the mean are about 4*0.5/141 =
  // 0.014.
  EXPECT_NEAR(saved.mean, 6, 4 * saved.sd / std::sqrt(n));
  EXPECT_NEAR(saved.mean, calculated.mean, 4 * std::sqrt(2 / n) * saved.sd);
  EXPECT_NEAR(saved.u, calculated.u, 4 * std::sqrt(2.0) * saved.mcStandardErrorU);
}

// --- The free formula ---

// Its fields are those of kFormulaSlot; a load anywhere reaches them, as it reaches every tab, so
// that a ticked box of the free formula never pairs one file's central value with another's samples.
TEST_F(CommandsTest, the_free_formula_writes_its_result_files_and_shares_the_loads_of_the_tabs) {
  WriteText("x.dat", "4\r\n3.9\r\n4.1\r\n4.2\r\n");
  FieldTable fields;
  fields.SetText(Field::Text3, 0, "3");
  Tick(fields, Input::X, kFormulaSlot, "x.dat");
  for (const int slot : {0, kProducto, kFormulaSlot}) EXPECT_EQ(fields.Text(Field::Text1, slot), "4");
  WriteText("y.dat", "9\r\n8\r\n10\r\n9\r\n");
  Tick(fields, Input::Y, kProducto, "y.dat");
  EXPECT_EQ(fields.Text(Field::Text2, kFormulaSlot), "9");
  EXPECT_EQ(fields.Text(Field::Text5, kFormulaSlot), "0.0");
  // Ticked without a load of its own: the y samples read from the Producto tab are the same array,
  // and that load also set this slot's central value, so the run accepts it.
  fields.SetTicked(Input::Y, kFormulaSlot, true);

  fields.SetText(Field::Formula, kFormulaSlot, "x*sqrt(y)");
  RunCalculationWithResultFile(state(), generator_, kTypedFormula, fields);
  EXPECT_EQ(fields.Text(Field::Text7, kFormulaSlot), "1.200E1");
  // q0 = 4*sqrt(9) = 12, followed by the three samples paired by position. The y load kept N = 3
  // and the x samples read before it.
  EXPECT_EQ(Values("ANS.dat", 3), (std::vector<double>{12, 3.9 * std::sqrt(8.0), 4.1 * std::sqrt(10.0), 4.2 * 3}));

  chooser_.Answer("saved.dat");
  const SaveOutcome saved = RunSave(state(), generator_, kTypedFormula, fields, chooser_);
  EXPECT_TRUE(saved.written);
  // Both inputs come from files, so the different seed divisor of a save has no effect and the two
  // files agree value for value.
  EXPECT_EQ(Values("saved.dat", 3), Values("ANS.dat", 3));
  EXPECT_EQ(fields.Text(Field::Text6, kFormulaSlot), FormatScientific(saved.results.uq, '.'));
  ASSERT_TRUE(state().LastRun && state().LastRun->evaluator.Typed());
  EXPECT_EQ(state().LastRun->command, SimulatedRun::Command::Save);
  // Loads are shared among the slots but results are not: the tabs' q fields stay empty.
  for (const int slot : {0, kProducto}) EXPECT_EQ(fields.Text(Field::Text7, slot), "");
}

TEST_F(CommandsTest, suma_saved_with_no_uncertainty_is_x0_plus_y0_exactly) {
  FieldTable fields;
  Type(fields, FormulaKind::Suma, "20", "0.1", "0", "0.2", "0");
  chooser_.Answer("sum.dat");
  RunSave(state(), generator_, FormulaKind::Suma, fields, chooser_);
  // The loop includes the first record, so q0 and the samples must all be the double nearest to
  // the sum as computed, 0.30000000000000004, and not a rounded 0.3.
  for (double v : Values("sum.dat", 20)) EXPECT_EQ(v, 0.1 + 0.2);
}

}  // namespace
}  // namespace varento
