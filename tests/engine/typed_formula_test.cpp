// SPDX-License-Identifier: GPL-3.0-or-later
// Runs of the free formula: the rules of a tab's "Calcular" and "Guardar" over a typed text.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/analysis/statistics.h"
#include "engine/analysis/summary.h"
#include "engine/formulas/expression.h"
#include "engine/run/adaptive.h"
#include "engine/run/calculation.h"
#include "engine/thread_pool.h"
#include "engine_test_support.h"
#include "sequential_draw.h"
#include "support/tab_texts.h"

namespace varento {
namespace {

using enum FormulaKind;

// Each tab's formula as a user types it.
const struct {
  // The kind picks both the tab's slot and the run to compare against, so the text beside it must
  // be the same function of x and y.
  FormulaKind kind;
  const char* text;
} kTabFormulas[] = {
    {Suma, "x + y"},          {Producto, "x*y"}, {Division, "x / y"}, {Potencia, "x^y"}, {Exp, "x*exp(y)"},
    {LogDecimal, "x*log(y)"}, {Ln, "x*ln(y)"},   {Sin, "x*sin(y)"},   {Cos, "x*cos(y)"}, {Tan, "x*tg(y)"},
};

// Compares doubles by representation, which is stricter than ==: 0.0 and -0.0 count as different,
// and a result off by one last digit fails.
std::uint64_t Bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// GoogleTest builds a new fixture for each test, so state, generator and fields start fresh and
// LastRun starts empty. The thread pool is shared by the whole program instead, which is why a
// test that changes its thread count sets it back to 0 at the end.
class FreeFormulaRun : public ::testing::Test {
 protected:
  // The free formula's fields as the user types them, N included.
  void Type(const std::string& formula, const std::string& x, const std::string& ux, const std::string& y,
            const std::string& uy, const std::string& n = "1000") {
    // N goes to slot 0 and not to the formula's slot: it is one field for the tabs and the free
    // formula, so the last N typed counts for both.
    fields.SetText(Field::Formula, kFormulaSlot, formula);
    fields.SetText(Field::Text3, 0, n);
    fields.SetText(Field::Text1, kFormulaSlot, x);
    fields.SetText(Field::Text4, kFormulaSlot, ux);
    fields.SetText(Field::Text2, kFormulaSlot, y);
    fields.SetText(Field::Text5, kFormulaSlot, uy);
  }
  // The results in the order q, u(q), relative error. Tests that compare them with another slot or
  // table list Text7, Text6 and Text8 in this same order.
  std::vector<std::string> Shown() const {
    return {fields.Text(Field::Text7, kFormulaSlot), fields.Text(Field::Text6, kFormulaSlot),
            fields.Text(Field::Text8, kFormulaSlot)};
  }
  // Runs a calculation that is expected to fail and gives its message. It uses the fixture's own
  // generator, so a test can check afterwards whether anything was drawn.
  std::string FailureOf(RunFormula formula) {
    return test::UserErrorMessage([&] { RunCalculation(state, generator, formula, fields); });
  }

  SimulationState state;
  UniformGenerator generator;
  FieldTable fields{'.'};
};

// The deviates do not depend on the formula: on one seed the typed formula meets the tab's results,
// with x drawn or read from a file, for a calculation and for a save.
TEST_F(FreeFormulaRun, the_ten_tab_formulas_typed_give_the_tabs_q_and_u_of_q) {
  for (const bool xFromFile : {false, true}) {
    for (const bool save : {false, true}) {
      for (const auto& tab : kTabFormulas) {
        SCOPED_TRACE(std::string(tab.text) + (save ? ", Guardar" : ", Calcular") + (xFromFile ? ", x leída" : ""));
        const int slot = TabSlotOf(tab.kind);
        test::TypeTab(fields, tab.kind, "2000", "1.7", "0.01", "0.6", "0.02");
        Type(tab.text, "1.7", "0.01", "0.6", "0.02", "2000");
        // Each slot has its own seed field. Without this copy the two runs would draw different
        // deviates and agree only statistically, not to 1e-12.
        fields.SetText(Field::Sem, kFormulaSlot, fields.Text(Field::Sem, slot));
        for (const int s : {slot, kFormulaSlot}) fields.SetTicked(Input::X, s, xFromFile);
        if (xFromFile) {
          // A ticked box stops the run unless its origin says that a load was completed, so the
          // mark stands in for reading a file. Samples are counted from 1, hence entries 1 to 2000
          // for an N of 2000.
          test::MarkLoaded(state.OriginX);
          for (std::int32_t i = 1; i <= 2000; ++i) state.SampleX[i] = 1.7 + 0.001 * std::sin(i);
        }
        // Each run gets a new generator. A save that reads only x from a file does not reseed but
        // goes on from where the generator stands, so sharing one would give the second run other
        // y values.
        auto run = [&](RunFormula formula) {
          UniformGenerator fresh;
          return save ? RunSaveSimulation(state, fresh, formula, fields)
                      : RunCalculation(state, fresh, formula, fields);
        };
        const CalculationOutcome byTab = run(tab.kind);
        const CalculationOutcome typed = run(kTypedFormula);
        // The tolerance is relative to |q0| because some of these values are negative: 1.7*ln(0.6)
        // is about -0.87, and without the absolute value the bound would be negative and could
        // never be met.
        EXPECT_NEAR(typed.q0, byTab.q0, 1e-12 * std::abs(byTab.q0));
        EXPECT_NEAR(typed.uq, byTab.uq, 1e-12 * byTab.uq);
        // Two runs that both gave an uncertainty of 0 would pass the comparison above; this rules
        // that out.
        EXPECT_GT(typed.uq, 0);
        EXPECT_EQ(Shown(), (std::vector<std::string>{fields.Text(Field::Text7, slot), fields.Text(Field::Text6, slot),
                                                     fields.Text(Field::Text8, slot)}));
      }
    }
  }
}

TEST_F(FreeFormulaRun, follows_the_seed_of_its_own_fields_divided_by_100000_and_records_its_run) {
  Type("atan2(y, x)", "2", "0.1", "3", "0.2", "300");
  fields.SetText(Field::Sem, kFormulaSlot, "4321");
  RunCalculation(state, generator, kTypedFormula, fields);
  // The expected x deviates, drawn one after another from a generator seeded by hand with
  // -(4321/100000) = -0.04321.
  const test::SequentialDraw x = test::DrawSequentially(
      [] {
        UniformGenerator byHand;
        byHand.ReseedUniform(-(4321.0 / 100000));
        return byHand;
      }(),
      300);
  // The y draw starts from the generator state that the x draw ended in: a run draws all its x
  // deviates first and then all its y deviates.
  const test::SequentialDraw y = test::DrawSequentially(x.end, 300);
  const double q0 = std::atan2(3.0, 2.0);
  for (std::int32_t i = 1; i <= 300; ++i) {
    const auto k = static_cast<std::size_t>(i);
    // After a calculation SampleQ holds q0 - q, not q. The expected value is formed by the same
    // subtraction, so the bits can be compared and not just the size.
    ASSERT_EQ(Bits(state.SampleQ[i]), Bits(q0 - std::atan2(3 + y.Scaled(k, 0.2), 2 + x.Scaled(k, 0.1)))) << i;
  }
  ASSERT_TRUE(state.LastRun);
  ASSERT_TRUE(state.LastRun->evaluator.Typed());
  EXPECT_EQ(state.LastRun->evaluator.Typed()->Text(), "atan2(y, x)");
  EXPECT_EQ(state.LastRun->q0, q0);

  // The statistics take u_lin from the formula's own partial derivatives.
  const DistributionSummary summary = SummarizeLastRun(state);
  // For q = atan2(y, x) the derivatives are -y/(x² + y²) and x/(x² + y²), with x² + y² = 4 + 9 =
  // 13. Then u_lin = hypot(0.3, 0.4)/13 = 0.5/13, about 0.0385.
  const double dx = -3.0 / 13;
  const double dy = 2.0 / 13;
  EXPECT_NEAR(summary.uLinear, std::hypot(dx * 0.1, dy * 0.2), 1e-9);
}

// The phase of x + iy at x = 0.001, y = 0, both with u = 0.01: u_lin = u / x = 10 from the closed
// form ∂q/∂y = 1/x, though the steps of the differences meet the scale of x.
TEST_F(FreeFormulaRun, u_lin_near_a_singular_point_is_that_of_the_closed_form) {
  for (const char* formula : {"atan(y/x)", "atan2(y, x)"}) {
    SCOPED_TRACE(formula);
    // With y = 0 the derivative in x, -y/(x² + y²), is 0, so the whole of u_lin comes from y: 0.01
    // times 1/0.001 = 10.
    Type(formula, "0.001", "0.01", "0", "0.01", "10000");
    RunCalculation(state, generator, kTypedFormula, fields);
    EXPECT_NEAR(SummarizeLastRun(state).uLinear, 10, 1e-9 * 10);
  }
}

TEST_F(FreeFormulaRun, the_formula_is_read_first_and_its_failure_changes_nothing) {
  // The first three cases leave N empty as well, and the message still speaks of the formula: that
  // is what shows the order of reading. The last has a valid formula, so the empty N is reported.
  // Positions count from 1, so the missing parenthesis of the five characters "sin(x" is at 6.
  const struct {
    const char* formula;
    const char* n;
    const char* message;
  } cases[] = {
      {"", "", "Falta la fórmula"},
      {"sin(x", "", "Fórmula: se esperaba «)» en la posición 6"},
      {"x*z", "", "Fórmula: nombre desconocido «z» en la posición 3 (las variables son x e y)"},
      {"x*y", "", "El número de experimentos debe ser un entero entre 1 y 10000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.formula);
    Type(c.formula, "3", "0.1", "2", "0.05", c.n);
    fields.SetText(Field::Text7, kFormulaSlot, "old q");
    // Recognisable values in the arrays: a run that drew x or wrote results before failing would
    // replace them.
    test::Fill(state.SampleX, 1, 3, 11);
    test::Fill(state.SampleQ, 1, 3, 33);
    const UniformGenerator before = generator;
    EXPECT_EQ(FailureOf(kTypedFormula), c.message);
    EXPECT_EQ(state.SampleX[2], 11);
    EXPECT_EQ(state.SampleQ[2], 33);
    EXPECT_EQ(fields.Text(Field::Text7, kFormulaSlot), "old q");
    // An equal generator state means that no deviate was drawn and no reseeding took place.
    EXPECT_TRUE(generator == before);
  }
}

TEST_F(FreeFormulaRun, a_central_value_that_is_not_a_number_stops_the_run_before_the_results) {
  // The square root of -1 is not a number, so q0 itself fails. It is checked before the q field
  // and SampleQ are written, and both keep their old contents.
  Type("sqrt(x)*y", "-1", "0.1", "2", "0.05", "10");
  fields.SetText(Field::Text7, kFormulaSlot, "old q");
  test::Fill(state.SampleQ, 1, 10, 33);
  EXPECT_EQ(FailureOf(kTypedFormula), "La fórmula no da un número finito al calcular q (x = -1, y = 2)");
  EXPECT_EQ(state.SampleQ[5], 33);
  EXPECT_EQ(fields.Text(Field::Text7, kFormulaSlot), "old q");
  EXPECT_FALSE(state.LastRun);

  FieldTable comma(',');
  // Here the result is infinite, as ln(1.5 - 1.5) = ln(0), and it is refused like a NaN. The
  // message follows the table's separator: decimal commas, and a semicolon between the two values
  // so that they stay apart.
  comma.SetText(Field::Formula, kFormulaSlot, "ln(x - 1,5)");
  comma.SetText(Field::Text3, 0, "10");
  comma.SetText(Field::Text1, kFormulaSlot, "1,5");
  comma.SetText(Field::Text2, kFormulaSlot, "0,25");
  EXPECT_EQ(test::UserErrorMessage([&] { RunCalculation(state, generator, kTypedFormula, comma); }),
            "La fórmula no da un número finito al calcular q (x = 1,5; y = 0,25)");
}

// Entries 1..i-1 written and the rest as they were, q shown and the other results emptied, as
// the tabs do; for a calculation and a save, on 1 and on all threads, in the first, a middle and
// the last block.
TEST_F(FreeFormulaRun, an_experiment_that_gives_no_number_stops_the_run_there) {
  constexpr std::int32_t n = 50'000;
  // A thread count of 0 stands for all threads. One thread meets the experiments in order; with
  // several, a later block may fail before an earlier one, and the result must be the same.
  for (const int threads : {1, 0}) {
    SharedThreadPool().SetThreadCount(threads);
    for (const bool save : {false, true}) {
      for (const std::int32_t failing : {1, 3, 40'000, n}) {
        SCOPED_TRACE(std::to_string(failing) + (save ? ", Guardar" : ", Calcular"));
        // q0 = 3/4 + sqrt(4) = 2.75. Both uncertainties are 0, so x stays at 3 and each experiment
        // depends on the loaded y alone.
        Type("x / y + sqrt(y)", "3", "0.0", "4", "0.0", std::to_string(n));
        fields.SetText(Field::Text6, kFormulaSlot, "old u");
        fields.SetText(Field::Text8, kFormulaSlot, "old r");
        fields.SetTicked(Input::Y, kFormulaSlot, true);
        test::MarkLoaded(state.OriginY);
        test::Fill(state.SampleY, 1, n, 4);
        // A y of 0 makes 3/0 infinite at this one experiment.
        state.SampleY[failing] = 0;
        // A second failure further on, with y = -1 so that the message would tell them apart. For
        // a failing entry of 3 it lies at 3 + 1 + 49997/2 = 25002. The guard keeps the index
        // within n, as the last entry has none after it.
        if (failing < n) state.SampleY[failing + 1 + (n - failing) / 2] = -1;  // later: never reached
        test::Fill(state.SampleQ, 1, n, 33);

        // The lambda drops the outcomes of both commands, since here only the message of the
        // thrown error matters.
        const std::string message = test::UserErrorMessage([&] {
          save ? RunSaveSimulation(state, generator, kTypedFormula, fields)
               : RunCalculation(state, generator, kTypedFormula, fields);
        });
        EXPECT_EQ(message,
                  "Experimento " + std::to_string(failing) + ": la fórmula no da un número finito (x = 3, y = 0)");
        EXPECT_EQ(fields.Text(Field::Text7, kFormulaSlot), "2.750E0");
        EXPECT_EQ(fields.Text(Field::Text6, kFormulaSlot), "");
        EXPECT_EQ(fields.Text(Field::Text8, kFormulaSlot), "");
        // A save stores q itself, 2.75, while a calculation stores q0 - q, which is 0 with these
        // constant inputs.
        for (std::int32_t i = 1; i < failing; ++i) ASSERT_EQ(state.SampleQ[i], save ? 2.75 : 0) << i;
        // From the failing entry on the 33 must survive, including what other threads may have
        // computed for later blocks.
        for (std::int32_t i = failing; i <= n; ++i) ASSERT_EQ(state.SampleQ[i], 33) << i;
        EXPECT_FALSE(state.LastRun);
      }
    }
  }
  SharedThreadPool().SetThreadCount(0);
}

// x * y typed forms x and y as the Producto tab does and multiplies them: the same bits, on any
// number of threads.
TEST_F(FreeFormulaRun, a_typed_product_gives_the_bits_of_the_producto_tab_on_any_threads) {
  constexpr std::int32_t n = 300'000;
  test::TypeTab(fields, Producto, std::to_string(n), "2.5", "0.1", "4", "0.2");
  Type("x*y", "2.5", "0.1", "4", "0.2", std::to_string(n));
  fields.SetText(Field::Sem, kFormulaSlot, fields.Text(Field::Sem, TabSlotOf(Producto)));
  UniformGenerator first;
  const CalculationOutcome byTab = RunCalculation(state, first, Producto, fields);
  // A copy, because the typed runs below overwrite SampleQ. It leaves out entry 0, so expected[i -
  // 1] belongs to experiment i.
  const std::vector<double> expected(state.SampleQ.data() + 1, state.SampleQ.data() + 1 + n);
  for (const int threads : {1, 2, 3, 0}) {
    SCOPED_TRACE(threads);
    SharedThreadPool().SetThreadCount(threads);
    UniformGenerator fresh;
    const CalculationOutcome typed = RunCalculation(state, fresh, kTypedFormula, fields);
    // u(q) is compared by bits too, so the sum behind it must not depend on how the experiments
    // are shared out among the threads.
    EXPECT_EQ(Bits(typed.uq), Bits(byTab.uq));
    for (std::int32_t i = 1; i <= n; ++i) ASSERT_EQ(Bits(state.SampleQ[i]), Bits(expected[i - 1])) << i;
  }
  SharedThreadPool().SetThreadCount(0);
}

TEST_F(FreeFormulaRun, a_comma_locale_reads_decimal_commas_and_semicolons_between_arguments) {
  Type("atan2(y, x)*2.5 + max(x, y)", "2", "0.1", "3", "0.2");
  RunCalculation(state, generator, kTypedFormula, fields);
  const std::vector<std::string> period = Shown();

  FieldTable comma(',');
  // The semicolon separates arguments because the comma is taken by the decimals: "2,5" has to be
  // read as one number.
  comma.SetText(Field::Formula, kFormulaSlot, "atan2(y; x)*2,5 + max(x; y)");
  comma.SetText(Field::Text3, 0, "1000");
  comma.SetText(Field::Text1, kFormulaSlot, "2");
  comma.SetText(Field::Text4, kFormulaSlot, "0,1");
  comma.SetText(Field::Text2, kFormulaSlot, "3");
  comma.SetText(Field::Text5, kFormulaSlot, "0,2");
  // The fixture's generator has already served the first run; a new one starts this run from the
  // same state as that one did.
  UniformGenerator other;
  RunCalculation(state, other, kTypedFormula, comma);
  for (std::size_t k = 0; k < period.size(); ++k) {
    std::string expected = period[k];
    for (char& c : expected) c = c == '.' ? ',' : c;
    EXPECT_EQ(comma.Text(k == 0 ? Field::Text7 : k == 1 ? Field::Text6 : Field::Text8, kFormulaSlot), expected);
  }
}

// Correlated inputs, the budget and the adaptive run treat the free formula as its tab: a typed
// x*exp(y) on the Exp tab's seed meets the tab's results, u_lin and budget (its partial derivatives
// by central differences) and the same number of batches.
TEST_F(FreeFormulaRun, correlated_budget_and_adaptive_runs_meet_the_tab) {
  const RunSettings settings{.correlationXY = 0.6};
  // Fills both the tab and the free formula whichever one runs, then runs it from a new generator.
  // The summary is taken at once, because it reads the state's last run and the next call replaces
  // that.
  auto summarize = [&](RunFormula formula, bool adaptive) {
    test::TypeTab(fields, Exp, "20000", "1.7", "0.01", "0.6", "0.02");
    Type("x*exp(y)", "1.7", "0.01", "0.6", "0.02", "20000");
    fields.SetText(Field::Sem, kFormulaSlot, fields.Text(Field::Sem, TabSlotOf(Exp)));
    UniformGenerator fresh;
    // Stays 0 for a fixed N, so the comparison of batches says something only in the adaptive
    // pass.
    std::int32_t batches = 0;
    if (adaptive) {
      // The adaptive run stops by its own criterion on three digits, so equal batches and equal n
      // show that both formulas led to the same decision at each step.
      const AdaptiveSettings three{.digits = 3, .coverage = 0.95, .maxExperiments = 400000};
      batches =
          RunAdaptiveCalculation(state, fresh, formula, fields, three, Reseed::BeforeGeneratedX, settings).batches;
    } else {
      RunCalculation(state, fresh, formula, fields, Reseed::BeforeGeneratedX, settings);
    }
    return std::pair{SummarizeLastRun(state, {.coverage = 0.99, .budget = true}), batches};
  };
  for (const bool adaptive : {false, true}) {
    SCOPED_TRACE(adaptive ? "adaptativo" : "N fijo");
    const auto [tab, tabBatches] = summarize(Exp, adaptive);
    const auto [typed, typedBatches] = summarize(kTypedFormula, adaptive);
    EXPECT_EQ(typedBatches, tabBatches);
    EXPECT_EQ(typed.run.n, tab.run.n);
    EXPECT_NEAR(typed.u, tab.u, 1e-12 * tab.u);
    // Looser than the bound on u: the simulated values come from the same deviates, but the typed
    // formula's derivatives are central differences and carry their truncation and rounding
    // errors.
    EXPECT_NEAR(typed.uLinear, tab.uLinear, 1e-6 * tab.uLinear);
    EXPECT_NEAR(typed.symmetric.low, tab.symmetric.low, 1e-12);
    // Asserted and not just expected, because the loop below dereferences both budgets.
    ASSERT_TRUE(typed.budget && tab.budget);
    for (const auto& [t, b] : {std::pair{typed.budget->inputs[0], tab.budget->inputs[0]},
                               std::pair{typed.budget->inputs[1], tab.budget->inputs[1]}}) {
      EXPECT_NEAR(t.sensitivity, b.sensitivity, 1e-6 * std::abs(b.sensitivity));
      EXPECT_NEAR(t.monteCarlo, b.monteCarlo, 1e-12 * b.monteCarlo);
    }
  }
}

}  // namespace
}  // namespace varento
