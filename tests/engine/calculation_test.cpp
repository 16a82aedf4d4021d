// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/run/calculation.h"
#include "engine/analysis/statistics.h"
#include "engine/thread_pool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/draws/deviates.h"
#include "engine/text_numbers.h"
#include "engine_test_support.h"
#include "support/tab_texts.h"

namespace varento {
namespace {

using enum FormulaKind;

// Runs the calculation of one formula tab after another and checks what each run leaves: the three
// result texts, the sample arrays, the generator and the record of the last run. A test types
// inputs into the fixture's field table, runs, and reads the texts or arrays back; a refused run
// is judged by its message and by what it left untouched. Successive runs in a test share one
// state and one generator, so the order of the calls matters. Expected values are pinned, redrawn
// by hand from a second generator with the same seed, or computed by propagation of errors.
struct Results {
  std::string q, uq, relative;
  bool operator==(const Results&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Results; without it a failed comparison would print the raw bytes of the strings.
void PrintTo(const Results& r, std::ostream* os) { *os << "{" << r.q << ", " << r.uq << ", " << r.relative << "}"; }

// Experiments are numbered from 1, so entry 0 is skipped. The result is a copy, which lets a test
// compare a run with a later one that overwrites the same array.
std::vector<double> Entries(const SampleArray& array, std::int32_t n) {
  return std::vector<double>(array.data() + 1, array.data() + 1 + n);
}

class CalculationRun : public ::testing::Test {
 protected:
  // The tab's inputs as the user types them, in the field table's locale.
  void Type(FormulaKind kind, const std::string& x, const std::string& ux, const std::string& y, const std::string& uy,
            const std::string& n = "1000") {
    // N comes last in Type, to have a default, but first among the texts of TypeTab. The seed is
    // not written here, so one set before Type stays in force.
    test::TypeTab(fields, kind, n, x, ux, y, uy);
  }

  Results Shown(FormulaKind kind) const {
    const int slot = TabSlotOf(kind);
    return {fields.Text(Field::Text7, slot), fields.Text(Field::Text6, slot), fields.Text(Field::Text8, slot)};
  }

  // Plants earlier results, so that a test can tell a field the run emptied from one it never
  // touched.
  void Show(FormulaKind kind, const Results& r) {
    const int slot = TabSlotOf(kind);
    fields.SetText(Field::Text7, slot, r.q);
    fields.SetText(Field::Text6, slot, r.uq);
    fields.SetText(Field::Text8, slot, r.relative);
  }

  CalculationOutcome Run(FormulaKind kind) { return RunCalculation(state, generator, kind, fields); }
  // Gives the text of the error the run raises for the user, or "(no error)" when it completes; a
  // test can therefore also assert success through it.
  std::string FailureOf(FormulaKind kind) {
    return test::UserErrorMessage([&] { Run(kind); });
  }

  // GoogleTest builds a new fixture for each test, so samples, generator and fields carry over
  // between the runs of one test but not from one test to the next.
  SimulationState state;
  UniformGenerator generator;
  FieldTable fields{'.'};
};

// q0 is 2.5 · 4 = 10, and the relative error 0.63779 / 10 · 100 = 6.378. First-order propagation
// would give √(0.4² + 0.5²) ≈ 0.640; the pinned 0.63779 belongs to these very draws, so a change
// in the seed, the order of drawing or the scaling shows up here.
TEST_F(CalculationRun, pinned_results_of_a_small_run_under_both_separators) {
  Type(Producto, "2.5", "0.1", "4", "0.2");
  Run(Producto);
  EXPECT_EQ(Shown(Producto), (Results{"1.000E1", "6.3779E-1", "6.378"}));

  FieldTable comma(',');
  comma.SetText(Field::Text3, 0, "1000");
  const int slot = TabSlotOf(Producto);
  comma.SetText(Field::Text1, slot, "2,5");
  comma.SetText(Field::Text4, slot, "0,1");
  comma.SetText(Field::Text2, slot, "4");
  comma.SetText(Field::Text5, slot, "0,2");
  // No seed is typed in either table, so both runs use the one the tab starts with. The digits
  // must then agree, and only the separator may differ.
  UniformGenerator other;
  RunCalculation(state, other, Producto, comma);
  EXPECT_EQ(comma.Text(Field::Text7, slot), "1,000E1");
  EXPECT_EQ(comma.Text(Field::Text6, slot), "6,3779E-1");
  EXPECT_EQ(comma.Text(Field::Text8, slot), "6,378");
}

TEST_F(CalculationRun, same_seed_gives_the_same_run) {
  Type(Exp, "1.5", "0.05", "0.3", "0.02");
  const CalculationOutcome first = Run(Exp);
  const std::vector<double> x = Entries(state.SampleX, 1000);
  const std::vector<double> y = Entries(state.SampleY, 1000);
  const Results shown = Shown(Exp);

  generator.NextUniform();  // wherever the generator stands, the x draw restarts it
  const CalculationOutcome second = Run(Exp);
  EXPECT_EQ(second.uq, first.uq);
  EXPECT_EQ(Shown(Exp), shown);
  EXPECT_EQ(Entries(state.SampleX, 1000), x);
  EXPECT_EQ(Entries(state.SampleY, 1000), y);
}

TEST_F(CalculationRun, draws_from_the_seed_divided_by_100000_x_first_then_y) {
  fields.SetText(Field::Sem, TabSlotOf(Producto), "12345");
  Type(Producto, "2", "0.1", "3", "0.2", "200");
  Run(Producto);

  const std::vector<double> x = Entries(state.SampleX, 200);
  const std::vector<double> y = Entries(state.SampleY, 200);
  UniformGenerator byHand;
  // The generator is restarted with the negated quotient, here -0.12345.
  byHand.ReseedUniform(-(12345.0 / 100000));
  // These draws overwrite the run's own arrays, which is why x and y were copied first. One
  // generator serves both calls: y takes up the sequence where x left it, so drawing them the
  // other way round would fail both comparisons.
  DrawDeviates(SharedThreadPool(), byHand, state.SampleX, 200, 0.1);
  DrawDeviates(SharedThreadPool(), byHand, state.SampleY, 200, 0.2);
  EXPECT_EQ(Entries(state.SampleX, 200), x);
  EXPECT_EQ(Entries(state.SampleY, 200), y);
}

TEST_F(CalculationRun, tabs_with_equal_seeds_draw_equal_sequences) {
  // Suma and Potencia both start with seed 91234.
  Type(Suma, "1", "0.3", "2", "0.4");
  Run(Suma);
  const std::vector<double> x = Entries(state.SampleX, 1000);
  const std::vector<double> y = Entries(state.SampleY, 1000);
  // Only the central values and the formula change; u(x), u(y) and N stay the same. Equal arrays
  // thus also show that the samples of a generated input are deviations that do not depend on its
  // central value.
  Type(Potencia, "2", "0.3", "3", "0.4");
  Run(Potencia);
  EXPECT_EQ(Entries(state.SampleX, 1000), x);
  EXPECT_EQ(Entries(state.SampleY, 1000), y);
}

TEST_F(CalculationRun, x_from_a_file_is_used_as_is_and_y_continues_the_sequence) {
  const int slot = TabSlotOf(Producto);
  Type(Producto, "2", "0.1", "3", "0.2", "500");
  fields.SetTicked(Input::X, slot, true);
  test::MarkLoaded(state.OriginX);
  fields.SetText(Field::Sem, slot, "not read");  // no reseed without a generated x
  // The stand-alone samples cycle through 1.997 to 2.003 in steps of 0.001, as i % 7 - 3 runs from
  // -3 to 3. They lie around x = 2 itself, not around 0 as generated deviations do.
  for (std::int32_t i = 1; i <= 500; ++i) state.SampleX[i] = 2 + 0.001 * (i % 7 - 3);
  const std::vector<double> fileSamples = Entries(state.SampleX, 500);

  const CalculationOutcome first = Run(Producto);
  const CalculationOutcome second = Run(Producto);
  // Nothing restarts the generator when x is read, so the second run gets other deviates of y, and
  // with them another u(q).
  EXPECT_NE(first.uq, second.uq);
  EXPECT_EQ(Entries(state.SampleX, 500), fileSamples);
  // The samples are absolute values of x: the last experiment is x(i) * (y0 + SY(i)).
  EXPECT_EQ(state.SampleQ[500], 6 - state.SampleX[500] * (3 + state.SampleY[500]));
}

// One command per process restarts from its seed before its first generated input, x or y; the
// window restarts only before a generated x and lets y run on.
TEST_F(CalculationRun, a_command_of_its_own_restarts_from_its_seed_also_when_x_comes_from_a_file) {
  const int slot = TabSlotOf(Producto);
  Type(Producto, "2", "0.1", "3", "0.2", "200");
  fields.SetTicked(Input::X, slot, true);
  test::MarkLoaded(state.OriginX);
  test::Fill(state.SampleX, 1, 200, 2);
  auto deviatesOfY = [&](Reseed reseed, const char* seed) {
    fields.SetText(Field::Sem, slot, seed);
    RunCalculation(state, generator, Producto, fields, reseed);
    return Entries(state.SampleY, 200);
  };
  // The calls build on each other through the shared generator. The run with seed 5 leaves it
  // elsewhere, so the equality after it shows a real restart, and the last call, which does not
  // restart, continues from the end of the run before it.
  const std::vector<double> first = deviatesOfY(Reseed::BeforeFirstGenerated, "81872");
  EXPECT_EQ(deviatesOfY(Reseed::BeforeFirstGenerated, "81872"), first);
  EXPECT_NE(deviatesOfY(Reseed::BeforeFirstGenerated, "5"), first);
  EXPECT_EQ(deviatesOfY(Reseed::BeforeFirstGenerated, "81872"), first);
  EXPECT_NE(deviatesOfY(Reseed::BeforeGeneratedX, "81872"), first);  // the sequence runs on
  // Restarting before y draws it as a generated x of the same seed would be drawn.
  fields.SetTicked(Input::X, slot, false);
  fields.SetTicked(Input::Y, slot, true);
  test::MarkLoaded(state.OriginY);
  // x now gets the uncertainty 0.2 that y had, and N stays 200. Both are needed for equal entries,
  // as the deviates are scaled to the uncertainty over the whole run.
  Type(Producto, "2", "0.2", "3", "0.0", "200");
  fields.SetText(Field::Sem, slot, "81872");
  Run(Producto);
  EXPECT_EQ(Entries(state.SampleX, 200), first);
}

TEST_F(CalculationRun, zero_uncertainties_give_zero_deviations) {
  for (const FormulaKind kind : {Suma, Producto, Division, Potencia, Exp, LogDecimal, Ln, Sin, Cos, Tan}) {
    SCOPED_TRACE(static_cast<int>(kind));
    Type(kind, "1.3", "0.0", "0.7", "0.0", "100");
    const CalculationOutcome outcome = Run(kind);
    // The bound is four times the double's epsilon, 2⁻⁵², relative to q0. With x = 1.3 and y =
    // 0.7, q0 = 1.3 · log10(0.7) ≈ -0.20, so u(q) may reach about 1.8e-16; the absolute value is
    // needed because q0 is negative.
    if (kind == LogDecimal) {
      // The central value and the experiments associate the operations differently.
      EXPECT_LE(outcome.uq, 4 * std::abs(outcome.q0) * 0x1p-52);
      continue;
    }
    for (std::int32_t i = 1; i <= 100; ++i) ASSERT_EQ(state.SampleQ[i], 0.0) << "entry " << i;
    EXPECT_EQ(Shown(kind).uq, "0.000E0");
    EXPECT_EQ(Shown(kind).relative, "0.000");
  }
}

// The mean square is taken about q0 and divided by N, so with one experiment it is √(d² / 1) =
// |d|. A divisor of N - 1 would be zero here. The check for a nonzero deviation keeps the equality
// from holding trivially.
TEST_F(CalculationRun, single_experiment_gives_the_absolute_deviation) {
  Type(Division, "3", "0.1", "2", "0.05", "1");
  const CalculationOutcome outcome = Run(Division);
  EXPECT_NE(state.SampleQ[1], 0.0);
  EXPECT_EQ(outcome.uq, std::abs(state.SampleQ[1]));
}

TEST_F(CalculationRun, shows_the_formula_at_the_central_values_not_the_mean) {
  // exp of a normal y is skewed: the simulated values average well above q0.
  Type(Exp, "2", "0.0", "0.0", "1.0", "10000");
  const CalculationOutcome outcome = Run(Exp);
  EXPECT_EQ(outcome.q0, 2);
  EXPECT_EQ(Shown(Exp).q, "2.000E0");
  double mean = 0;
  // SampleQ holds q0 - q, so subtracting it from q0 gives back each simulated value. For a normal
  // y of mean 0 and deviation 1 the mean of 2·exp(y) is 2·√e ≈ 3.30, clear of the bound of 3.0 and
  // of q0 = 2.
  for (std::int32_t i = 1; i <= 10000; ++i) mean += outcome.q0 - state.SampleQ[i];
  EXPECT_GT(mean / 10000, 3.0);
}

TEST_F(CalculationRun, negative_central_value_gives_a_positive_relative_error) {
  Type(Producto, "-2.5", "0.1", "4", "0.2");
  const CalculationOutcome outcome = Run(Producto);
  EXPECT_EQ(Shown(Producto).q, "-1.000E1");
  const std::optional<double> relative = ParseFieldDouble(Shown(Producto).relative, '.');
  ASSERT_TRUE(relative);
  EXPECT_GT(*relative, 0);
  // The text has three decimals, so reading it back can be off by half a unit of the last, 0.0005;
  // the little extra allows for rounding in the arithmetic. Dividing by 10 rather than by q0 = -10
  // is what makes the expected value positive.
  EXPECT_NEAR(*relative, outcome.uq / 10 * 100, 0.00051);
}

TEST_F(CalculationRun, zero_central_value_leaves_the_relative_error_undefined) {
  Show(Suma, {"old q", "old u", "old r"});
  Type(Suma, "1.5", "0.1", "-1.5", "0.1");
  const CalculationOutcome outcome = Run(Suma);
  EXPECT_FALSE(outcome.relativeErrorDefined);
  // The relative error is emptied, not left at "old r", so a result of an earlier run cannot be
  // taken for one of this run. u(q) is still given, near √(0.1² + 0.1²) ≈ 0.141.
  EXPECT_EQ(Shown(Suma), (Results{"0.000E0", FormatScientific(outcome.uq, '.'), ""}));
  EXPECT_GT(outcome.uq, 0.1);
}

TEST_F(CalculationRun, input_error_changes_nothing) {
  const int slot = TabSlotOf(Division);
  const struct {
    Field field;
    const char* text;
    const char* message;
  } cases[] = {
      {Field::Text3, "", "El número de experimentos debe ser un entero entre 1 y 10000000"},
      {Field::Text3, "0", "El número de experimentos debe ser un entero entre 1 y 10000000"},
      {Field::Text3, "-5", "El número de experimentos debe ser un entero entre 1 y 10000000"},
      {Field::Text3, "10000001", "El número de experimentos debe ser un entero entre 1 y 10000000"},
      {Field::Text3, "1e10", "El número de experimentos debe ser un entero entre 1 y 10000000"},
      {Field::Text3, "100,000",
       "El número de experimentos no admite separadores de miles: escriba «100000», no «100,000»"},
      {Field::Text4, "", "Falta el valor de u(x)"},
      {Field::Text4, "abc", "u(x) no es un número válido: «abc» (separador decimal «.»)"},
      {Field::Text5, "1,5", "u(y) no es un número válido: «1,5» (separador decimal «.»)"},
      {Field::Sem, "", "Falta el valor de la semilla"},
      {Field::Text1, "  ", "Falta el valor de x"},
      {Field::Text2, "inf", "y no es un número válido: «inf» (separador decimal «.»)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Each turn restores valid inputs and then spoils a single field, so the message can only
    // concern that field. The seed needs its own line, since Type does not rewrite it after the
    // case that empties it.
    Type(Division, "3", "0.1", "2", "0.05", "50");
    fields.SetText(Field::Sem, slot, "98743.0");
    fields.SetText(c.field, slot, c.text);
    Show(Division, {"old q", "old u", "old r"});
    test::Fill(state.SampleX, 1, 3, 11);
    test::Fill(state.SampleY, 1, 3, 22);
    test::Fill(state.SampleQ, 1, 3, 33);
    // A copy of the generator before the run. Drawing one number from each afterwards reveals
    // whether the refused run drew anything, which holds even for the central values x and y, the
    // last fields to be read.
    UniformGenerator before = generator;

    EXPECT_EQ(FailureOf(Division), c.message);
    for (std::int32_t i = 1; i <= 3; ++i) {
      EXPECT_EQ(state.SampleX[i], 11);
      EXPECT_EQ(state.SampleY[i], 22);
      EXPECT_EQ(state.SampleQ[i], 33);
    }
    EXPECT_EQ(Shown(Division), (Results{"old q", "old u", "old r"}));
    EXPECT_EQ(generator.NextUniform(), before.NextUniform());
  }
}

// A text pasted into a field comes back in the message shown safely, whole up to a length: a NUL
// no longer ends the message, nor an escape sequence reaches a terminal.
TEST_F(CalculationRun, a_refused_text_is_shown_safely_in_its_message) {
  using namespace std::string_literals;
  const int slot = TabSlotOf(Division);
  // The texts are std::string with the s suffix because a plain C string would end at the NUL. The
  // space after \0 separates it from the 2, which would otherwise join the octal escape. The last
  // text has 101 characters, of which 60 are shown, followed by dots.
  const struct {
    std::string text;
    std::string shown;
  } texts[] = {
      {"1\0 2"s, "«1\\x00 2»"}, {"\x1b[31m1", "«\\x1b[31m1»"},
      {"1\x07", "«1\\x07»"},    {"1\x7f", "«1\\x7f»"},
      {"1\xff", "«1\\xff»"},    {std::string(100, '9') + "x", "«" + std::string(60, '9') + "...»"},
  };
  // N is not among these fields, as its refusals are worded differently.
  const struct {
    Field field;
    const char* name;
  } fieldsRead[] = {
      {Field::Text4, "u(x)"}, {Field::Text5, "u(y)"}, {Field::Sem, "la semilla"},
      {Field::Text1, "x"},    {Field::Text2, "y"},
  };
  for (const auto& f : fieldsRead) {
    for (const auto& t : texts) {
      SCOPED_TRACE(std::string(f.name) + " " + t.shown);
      Type(Division, "3", "0.1", "2", "0.05", "50");
      fields.SetText(Field::Sem, slot, "98743.0");
      fields.SetText(f.field, slot, t.text);
      EXPECT_EQ(FailureOf(Division),
                std::string(f.name) + " no es un número válido: " + t.shown + " (separador decimal «.»)");
    }
  }
}

TEST_F(CalculationRun, input_errors_are_met_in_the_order_of_reading) {
  const int slot = TabSlotOf(Ln);
  const Field order[] = {Field::Text3, Field::Text4, Field::Text5, Field::Sem, Field::Text1, Field::Text2};
  const char* messages[] = {"El número de experimentos debe ser un entero entre 1 y 10000000",
                            "Falta el valor de u(x)",
                            "Falta el valor de u(y)",
                            "Falta el valor de la semilla",
                            "Falta el valor de x",
                            "Falta el valor de y"};
  const char* valid[] = {"100", "0.1", "0.1", "5", "2", "3"};
  for (const Field field : order) fields.SetText(field, slot, "");
  // All fields start empty, and each turn fills the one just complained about. The message at step
  // k thus shows that the fields before it were accepted and that it is read ahead of those still
  // empty.
  for (std::size_t k = 0; k < std::size(order); ++k) {
    EXPECT_EQ(FailureOf(Ln), messages[k]);
    fields.SetText(order[k], slot, valid[k]);
  }
  EXPECT_EQ(FailureOf(Ln), "(no error)");
}

// N is read before u(x): an N in range lets the reading go on to the empty u(x).
TEST_F(CalculationRun, takes_at_most_10000000_experiments) {
  const struct {
    const char* n;
    const char* message;
  } cases[] = {
      {"10000000", "Falta el valor de u(x)"},
      {"10000001", "El número de experimentos debe ser un entero entre 1 y 10000000"},
  };
  for (const auto& c : cases) {
    Type(Ln, "2", "", "3", "0.1", c.n);
    EXPECT_EQ(FailureOf(Ln), c.message) << c.n;
  }
}

TEST_F(CalculationRun, failure_at_q0_keeps_samples_of_q_and_earlier_results) {
  Show(Division, {"old q", "old u", "old r"});
  // The 33s are a marker: the division by zero arises at the central values, before any
  // experiment, so none of them may be overwritten and even the text of q stays the old one.
  test::Fill(state.SampleQ, 1, 10, 33);
  Type(Division, "3", "0.1", "0", "0.05", "10");
  EXPECT_EQ(FailureOf(Division), "y = 0: división por cero al calcular q");
  for (std::int32_t i = 1; i <= 10; ++i) EXPECT_EQ(state.SampleQ[i], 33);
  EXPECT_EQ(Shown(Division), (Results{"old q", "old u", "old r"}));
}

TEST_F(CalculationRun, failure_at_an_experiment_shows_q_and_empties_the_other_results) {
  const int slot = TabSlotOf(Division);
  Show(Division, {"old q", "old u", "old r"});
  Type(Division, "3", "0.1", "2", "0.0", "5");
  fields.SetTicked(Input::Y, slot, true);
  test::MarkLoaded(state.OriginY);
  const double fileY[] = {2, 4, 0, 1, 1};
  // The third value is the zero that stops the run. By then q0 = 3 / 2 has been computed and
  // shown, hence 1.500E0, while u(q) and the relative error are emptied because they would belong
  // to the earlier run.
  for (std::int32_t i = 1; i <= 5; ++i) state.SampleY[i] = fileY[i - 1];
  test::Fill(state.SampleQ, 1, 5, 33);

  EXPECT_EQ(FailureOf(Division), "Experimento 3: división por cero");
  EXPECT_EQ(Shown(Division), (Results{"1.500E0", "", ""}));
  // Experiments before the failing one have stored their deviations and the failing one has not,
  // so after such an error SampleQ mixes new and old entries.
  EXPECT_NE(state.SampleQ[2], 33);
  EXPECT_EQ(state.SampleQ[3], 33);
}

// Magnitudes whose squares leave the double range still give u(q); a relative error beyond it is
// left out with its notice, as for q = 0, and the run counts.
TEST_F(CalculationRun, results_at_the_edges_of_the_double_range) {
  // Squaring 1e-200 underflows to 0 and squaring 1e155 overflows, so a plain sum of squares would
  // lose both. In the third case u(q) is ordinary, but 0.1 / 1e-320 · 100 = 1e321 exceeds the
  // largest double.
  const struct {
    const char* x;
    const char* ux;
    Results shown;
    std::string_view notice;
  } cases[] = {
      {"1e-190", "1e-200", {"1.000E-190", "1.000E-200", "0.000"}, ""},
      {"1e156", "1e155", {"1.000E156", "1.000E155", "10.000"}, ""},
      {"1e-320", "0.1", {"9.9999E-321", "1.000E-1", ""}, kOverflowingRelativeErrorNotice},
      {"0", "1e200", {"0.000E0", "1.000E200", ""}, kUndefinedRelativeErrorNotice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    // y is 0 with no uncertainty, so the deviations of q are those of x, and these are scaled to
    // u(x) over the run: u(q) comes out as the typed u(x).
    Type(Suma, c.x, c.ux, "0", "0.0", "100");
    const CalculationOutcome outcome = Run(Suma);
    EXPECT_EQ(Shown(Suma), c.shown);
    EXPECT_EQ(outcome.relativeErrorNotice, c.notice);
    EXPECT_EQ(outcome.relativeErrorDefined, c.notice.empty());
  }
}

TEST(RootMeanSquare, is_scaled_only_where_the_plain_sum_leaves_the_range) {
  SampleArray values;
  const struct {
    double value;
    double about;
    double rms;
  } cases[] = {
      {3, 0, 3},           {1e-200, 0, 1e-200}, {1e200, 0, 1e200}, {-1e300, 0, 1e300},
      {5e-324, 0, 5e-324}, {0, 0, 0},           {7, 7, 0},         {1e200, -1e200, 2e200},
  };
  for (const auto& c : cases) {
    // Four equal entries make the root mean square |value - about|, for example 1e200 about -1e200
    // gives 2e200, and 7 about 7 gives 0.
    test::Fill(values, 1, 4, c.value);
    EXPECT_DOUBLE_EQ(RootMeanSquareAbout(values.data(), 4, c.about), c.rms) << c.value;
  }
  // Ordinary magnitudes: the plain sum in the order of i, bit for bit.
  const double ordinary[] = {0, 0.1, -0.7, 0.3333, 2.5};
  double sum = 0;
  // Floating-point addition depends on its order, so the expected sum has to add the terms from 1
  // to n for the exact comparison below to hold.
  for (int i = 1; i <= 4; ++i) sum = ordinary[i] * ordinary[i] + sum;
  for (int i = 1; i <= 4; ++i) values[i] = ordinary[i];
  EXPECT_EQ(RootMeanSquareAbout(values.data(), 4, 0), std::sqrt(sum / 4));
}

TEST_F(CalculationRun, uncertainty_agrees_with_propagation_of_errors) {
  // Apart from the product, the expected values are the first-order rule √((∂q/∂x · u(x))² +
  // (∂q/∂y · u(y))²). For 2³ the terms are 12 · 0.02 = 0.24 and 8 · ln 2 · 0.03 ≈ 0.166, together
  // about 0.292. Where u(x) is 0 only the term of y remains.
  const struct {
    FormulaKind kind;
    double x0, y0, ux, uy;
    double expected;
  } cases[] = {
      {Suma, 1, 2, 0.3, 0.4, 0.5},
      // Exact for independent inputs, the product of the two uncertainties included.
      {Producto, 1, 1, 0.5, 0.5, std::sqrt(1 * 0.25 + 1 * 0.25 + 0.25 * 0.25)},
      {Division, 3, 2, 0.03, 0.02, std::hypot(0.03 / 2, 3 * 0.02 / 4)},
      {Potencia, 2, 3, 0.02, 0.03, std::hypot(3 * 4 * 0.02, 8 * std::log(2.0) * 0.03)},
      {Exp, 2, 0.5, 0.02, 0.01, std::hypot(std::exp(0.5) * 0.02, 2 * std::exp(0.5) * 0.01)},
      {LogDecimal, 2, 50, 0.02, 0.5, std::hypot(std::log10(50.0) * 0.02, 2 / (50 * std::log(10.0)) * 0.5)},
      {Ln, 2, 5, 0, 0.05, 2 * 0.05 / 5},
      {Sin, 2, 1, 0, 0.01, std::abs(2 * std::cos(1.0)) * 0.01},
      {Cos, 2, 1, 0.02, 0.01, std::hypot(std::cos(1.0) * 0.02, 2 * std::sin(1.0) * 0.01)},
      {Tan, 2, 1, 0.02, 0.01, std::hypot(std::tan(1.0) * 0.02, 2 / (std::cos(1.0) * std::cos(1.0)) * 0.01)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    Type(c.kind, FormatGeneral(c.x0, '.'), FormatGeneral(c.ux, '.'), FormatGeneral(c.y0, '.'), FormatGeneral(c.uy, '.'),
         "100000");
    const CalculationOutcome outcome = Run(c.kind);
    // With 100000 experiments chance moves u(q) by only some tenths of a percent; the 2 % also
    // leaves room for the higher-order terms the first-order rule drops.
    EXPECT_NEAR(outcome.uq, c.expected, 0.02 * c.expected);
  }
}

// With R = 0, written or not, a run is the one it always was; its record says R.
TEST_F(CalculationRun, zero_correlation_leaves_the_run_untouched) {
  for (const bool save : {false, true}) {
    SCOPED_TRACE(save ? "save" : "calculation");
    auto run = [&](std::optional<RunSettings> settings) {
      Type(Producto, "2", "0.5", "3", "0.8", "3000");
      if (save) {
        settings ? RunSaveSimulation(state, generator, Producto, fields, Reseed::BeforeGeneratedX, *settings)
                 : RunSaveSimulation(state, generator, Producto, fields);
      } else {
        settings ? RunCalculation(state, generator, Producto, fields, Reseed::BeforeGeneratedX, *settings)
                 : RunCalculation(state, generator, Producto, fields);
      }
      return std::vector<std::vector<double>>{Entries(state.SampleX, 3000), Entries(state.SampleY, 3000),
                                              Entries(state.SampleQ, 3000)};
    };
    // x is generated, so each run restarts from the seed and the samples can be compared exactly.
    // The run with R = 0.5 must differ, which shows that the comparison does notice a correlation.
    const auto plain = run(std::nullopt);
    EXPECT_EQ(state.LastRun->correlation, 0);
    EXPECT_EQ(run(RunSettings{0.0}), plain);
    EXPECT_EQ(run(RunSettings{-0.0}), plain);
    EXPECT_NE(run(RunSettings{0.5}), plain);
    EXPECT_EQ(state.LastRun->correlation, 0.5);
  }
}

// y's raw deviates take R of x's, R·v_x + √(1 − R²)·v_y, and are then scaled to root mean square
// u(y) over the run as any deviates are; x is drawn and scaled as without R. Calculation and save
// alike, each from its own seed.
TEST_F(CalculationRun, correlated_y_takes_r_of_the_deviates_of_x_before_its_rescaling) {
  constexpr std::int32_t n = 300;
  constexpr double r = 0.9;
  fields.SetText(Field::Sem, TabSlotOf(Producto), "12345");
  // The divisor both selects the kind of run and gives the seed expected of it, so the two
  // constants have to differ: were they equal, both turns would take the save.
  for (const double divisor : {CalculationSeedDivisor, SaveSeedDivisor}) {
    SCOPED_TRACE(divisor);
    Type(Producto, "2", "0.5", "3", "0.8", std::to_string(n));
    if (divisor == SaveSeedDivisor) {
      RunSaveSimulation(state, generator, Producto, fields, Reseed::BeforeGeneratedX, {.correlationXY = r});
    } else {
      RunCalculation(state, generator, Producto, fields, Reseed::BeforeGeneratedX, {.correlationXY = r});
    }

    SimulationState byHand;
    UniformGenerator g;
    g.ReseedUniform(-(12345.0 / divisor));
    const double rmsX = DrawUnscaledDeviates(SharedThreadPool(), g, byHand.SampleX, n, 0.5);
    DrawUnscaledDeviates(SharedThreadPool(), g, byHand.SampleY, n, 0.8);
    double sum = 0;
    std::vector<double> w(n + 1);
    for (std::int32_t i = 1; i <= n; ++i) {
      // The squares of the weights add to 1, here 0.9 and √(1 - 0.81) ≈ 0.436, so for independent
      // deviates of equal spread the mixture keeps that spread and has correlation R with x. It
      // uses the raw deviates of x, not yet scaled to u(x).
      w[i] = r * byHand.SampleX[i] + std::sqrt(1 - r * r) * byHand.SampleY[i];
      sum += w[i] * w[i];
    }
    const double rmsW = std::sqrt(sum / n);
    for (std::int32_t i = 1; i <= n; ++i) {
      // x is compared exactly, which requires multiplying by u before dividing by the root mean
      // square. y is allowed 1e-15, since its mixture and sum may round differently here.
      ASSERT_EQ(state.SampleX[i], (0.5 * byHand.SampleX[i]) / rmsX) << i;
      ASSERT_NEAR(state.SampleY[i], (0.8 * w[i]) / rmsW, 1e-15) << i;
    }
  }
}

TEST_F(CalculationRun, correlation_needs_two_generated_inputs_and_a_value_from_minus_1_to_1) {
  const int slot = TabSlotOf(Suma);
  const struct {
    bool xFile, yFile;
    double r;
    const char* message;
  } cases[] = {
      {true, false, 0.5,
       "Una correlación r(x, y) distinta de 0 solo se aplica a x e y generadas, y x se lee de fichero: quite la "
       "correlación o genere x"},
      {false, true, -1,
       "Una correlación r(x, y) distinta de 0 solo se aplica a x e y generadas, y y se lee de fichero: quite la "
       "correlación o genere y"},
      {false, false, 1.5, "La correlación r(x, y) de las entradas generadas debe estar entre -1 y 1, no 1.5"},
      {false, false, -1.0000001,
       "La correlación r(x, y) de las entradas generadas debe estar entre -1 y 1, no -1.0000001"},
      {false, false, std::nan(""), "La correlación r(x, y) de las entradas generadas debe estar entre -1 y 1"},
  };
  Type(Suma, "1", "0.3", "2", "0.4", "50");
  // A successful run first, so that the check of LastRun in the loop shows that a refusal keeps
  // the earlier record.
  Run(Suma);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    fields.SetTicked(Input::X, slot, c.xFile);
    fields.SetTicked(Input::Y, slot, c.yFile);
    // Both inputs count as loaded in every case; the ticks alone decide which is read. The cases
    // without a tick therefore reach the check of the range of R.
    test::MarkLoaded(state.OriginX);
    test::MarkLoaded(state.OriginY);
    test::Fill(state.SampleX, 1, 50, 11);
    Show(Suma, {"old q", "old u", "old r"});
    EXPECT_EQ(test::UserErrorMessage([&] {
                RunCalculation(state, generator, Suma, fields, Reseed::BeforeGeneratedX, {.correlationXY = c.r});
              }),
              c.message);
    EXPECT_EQ(Shown(Suma), (Results{"old q", "old u", "old r"}));
    EXPECT_EQ(state.SampleX[50], 11);
    EXPECT_TRUE(state.LastRun);
  }
  // Files with R = 0 run as always.
  fields.SetTicked(Input::X, slot, true);
  // With x read and y generated, the same pair of inputs that was refused with R = 0.5 is accepted
  // under default settings.
  fields.SetTicked(Input::Y, slot, false);
  EXPECT_EQ(
      test::UserErrorMessage([&] { RunCalculation(state, generator, Suma, fields, Reseed::BeforeGeneratedX, {}); }),
      "(no error)");
}

}  // namespace
}  // namespace varento
