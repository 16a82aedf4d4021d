// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/formulas/formulas.h"
#include "engine/thread_pool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "engine_test_support.h"

namespace varento {
namespace {

using enum FormulaKind;
using enum SourceCase;

// Checks how the ten formulas are evaluated, at the central values, for single experiments and in
// the pass that fills a run's results. Results are mostly compared for exact equality, so the
// order of floating-point operations is part of what is fixed here. The first tests call the
// evaluation functions directly. The fixture's tests then prepare the samples and the central
// result, run FillPass over experiments 1 to N, and use a marker value to see which entries it
// wrote. Failures are checked through their message, which states the cause and, in a pass, the
// experiment's number.
const double L10 = std::log(10.0);
constexpr double kHalfPi = 1.5707963267948966;  // the double nearest pi/2

constexpr FormulaKind kAllKinds[] = {Suma, Producto, Division, Potencia, Exp, LogDecimal, Ln, Sin, Cos, Tan};

struct SampleCase {
  FormulaKind kind;
  SourceCase source;
  // For a generated input, sx or sy is a deviate added to the central value; for one read from a
  // file it is the value itself. Producto with both generated gives (1.5 + 0.25) * (-2 + 0.125) =
  // -3.28125; with x from a file, 1.5 * (-2 + 0.125) = -2.8125.
  double x0, y0, sx, sy;
  double expected;
};

// In the file cases x0 or y0 is a decoy that must not enter q(i). The Suma rows are chosen so that
// any other order of the additions changes the result.
const SampleCase kSampleCases[] = {
    {Suma, BothGenerated, 1, -1, 0x1p-53, 0x1p-54, 0x1p-54},
    {Suma, XFromFile, 1000, 0x1p-53, 1, -1, 0},
    {Suma, YFromFile, 0x1p-53, 1000, 1, -1, 0},
    {Suma, BothFromFile, 1000, 2000, 0.1, 0.2, 0.30000000000000004},
    {Producto, BothGenerated, 1.5, -2, 0.25, 0.125, -3.28125},
    {Producto, XFromFile, 100, -2, 1.5, 0.125, -2.8125},
    {Producto, YFromFile, 1.5, 100, 0.25, -2, -3.5},
    {Producto, BothFromFile, 100, 100, 1.5, -2, -3},
    {Division, BothGenerated, 3, 1.5, 0.5, 0.25, 2},
    {Division, XFromFile, 100, 1.5, 3, 0.5, 1.5},
    {Division, YFromFile, 3, 100, 1, 8, 0.5},
    {Division, BothFromFile, 100, 100, 1, 4, 0.25},
    // x is the base, and a negative base with an integral exponent has a power.
    {Potencia, BothGenerated, -1.5, 2.5, -0.5, 0.5, -8},
    {Potencia, XFromFile, 100, 2.5, 2, 0.5, 8},
    {Potencia, YFromFile, 1.5, 100, 0.5, 10, 1024},
    {Potencia, BothFromFile, 100, 100, -3, 3, -27},
    {Exp, BothGenerated, 1.5, 0.25, 0.5, 0.25, 2 * std::exp(0.5)},
    {Exp, XFromFile, 100, 0.25, 2, 0.25, 2 * std::exp(0.5)},
    {Exp, YFromFile, 1.5, 100, 0.5, 0.5, 2 * std::exp(0.5)},
    {Exp, BothFromFile, 100, 100, 2, 0.5, 2 * std::exp(0.5)},
    // Multiplied by x first, divided by ln 10 last; 3 and 5 make the other order differ.
    {LogDecimal, BothGenerated, 2.5, 4, 0.5, 1, (3 * std::log(5.0)) / L10},
    {LogDecimal, XFromFile, 100, 4, 3, 1, (3 * std::log(5.0)) / L10},
    {LogDecimal, YFromFile, 2.5, 100, 0.5, 5, (3 * std::log(5.0)) / L10},
    {LogDecimal, BothFromFile, 100, 100, 3, 5, (3 * std::log(5.0)) / L10},
    {Ln, BothGenerated, 2.5, 4, 0.5, 1, 3 * std::log(5.0)},
    {Ln, XFromFile, 100, 4, 3, 1, 3 * std::log(5.0)},
    {Ln, YFromFile, 2.5, 100, 0.5, 5, 3 * std::log(5.0)},
    {Ln, BothFromFile, 100, 100, 3, 5, 3 * std::log(5.0)},
    {Sin, BothGenerated, 2.5, 0.75, 0.5, 0.25, 3 * std::sin(1.0)},
    {Sin, XFromFile, 100, 0.75, 3, 0.25, 3 * std::sin(1.0)},
    {Sin, YFromFile, 2.5, 100, 0.5, 1, 3 * std::sin(1.0)},
    {Sin, BothFromFile, 100, 100, 3, 1, 3 * std::sin(1.0)},
    {Cos, BothGenerated, 2.5, 0.75, 0.5, 0.25, 3 * std::cos(1.0)},
    {Cos, XFromFile, 100, 0.75, 3, 0.25, 3 * std::cos(1.0)},
    {Cos, YFromFile, 2.5, 100, 0.5, 1, 3 * std::cos(1.0)},
    {Cos, BothFromFile, 100, 100, 3, 1, 3 * std::cos(1.0)},
    {Tan, BothGenerated, 2.5, 0.75, 0.5, 0.25, 3 * std::tan(1.0)},
    {Tan, XFromFile, 100, 0.75, 3, 0.25, 3 * std::tan(1.0)},
    {Tan, YFromFile, 2.5, 100, 0.5, 1, 3 * std::tan(1.0)},
    {Tan, BothFromFile, 100, 100, 3, 1, 3 * std::tan(1.0)},
};

// Suma adds strictly from left to right: x0, sx, y0, sy, without forming y(i) first. In the first
// row 1 + 2^-53 rounds to 1, adding -1 gives 0, and adding 2^-54 leaves 2^-54. Forming y(i) first
// would round -1 + 2^-54 back to -1 and give 0.
TEST(Formulas, each_source_case_forms_x_and_y_in_the_fixed_order) {
  for (const SampleCase& c : kSampleCases) {
    // Exact equality is intended: a tolerance would hide a changed order of operations, which
    // alters only the last bits.
    EXPECT_EQ(EvaluateSample(c.kind, c.source, c.x0, c.y0, c.sx, c.sy), c.expected)
        << "kind " << static_cast<int>(c.kind) << ", source " << static_cast<int>(c.source);
  }
}

TEST(Formulas, central_value_is_f_at_the_central_values) {
  const struct {
    FormulaKind kind;
    double x0, y0;
    double expected;
  } cases[] = {
      {Suma, 0.1, 0.2, 0.30000000000000004},
      {Producto, 2.5, 4, 10},
      {Division, 1, 3, 1.0 / 3},
      {Potencia, 2, 3, 8},
      {Potencia, -2, 3, -8},
      {Potencia, 0, 2, 0},
      {Exp, 2, 1, 2 * std::exp(1.0)},
      {Exp, 0, 700, 0},
      // The central value divides by ln 10 first and multiplies by x0 last.
      {LogDecimal, 1, 100, 2},
      {LogDecimal, 3, 10, 3},
      {LogDecimal, 3, 5, (std::log(5.0) / L10) * 3},
      {Ln, 2, 5, 2 * std::log(5.0)},
      {Sin, 2, 1, 2 * std::sin(1.0)},
      {Cos, 2, 1, 2 * std::cos(1.0)},
      {Tan, 2, 1, 2 * std::tan(1.0)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EvaluateCentral(c.kind, c.x0, c.y0), c.expected)
        << "kind " << static_cast<int>(c.kind) << " at (" << c.x0 << ", " << c.y0 << ")";
  }
}

// The central value is (ln 5 / ln 10) * 3, an experiment (3 * ln 5) / ln 10. Unifying the two
// would change stored results in their last bits, so the test demands that they differ, but by no
// more than a few rounding errors.
TEST(Formulas, log_decimal_central_and_experiments_associate_differently) {
  const double central = EvaluateCentral(LogDecimal, 3, 5);
  // Zero deviates make x and y exactly 3 and 5, so any difference comes from the order of
  // operations alone.
  const double experiment = EvaluateSample(LogDecimal, BothGenerated, 3, 5, 0, 0);
  EXPECT_NE(central, experiment);
  EXPECT_NEAR(central, experiment, 4 * std::abs(central) * 0x1p-52);
}

TEST(Formulas, trigonometric_functions_take_radians) {
  // The sine of 30 radians is about -0.988; taken as degrees it would be 0.5.
  EXPECT_NEAR(EvaluateCentral(Sin, 2, 30) / 2, -0.988, 0.001);
  // Not 0: the double nearest pi/2 lies a little below it.
  const double cosine = EvaluateCentral(Cos, 3, kHalfPi);
  // The gap between kHalfPi and pi/2 is about 6.12e-17, which is also the cosine there; the factor
  // 3 is x.
  EXPECT_GT(cosine, 3 * 6.0e-17);
  EXPECT_LT(cosine, 3 * 6.3e-17);
  const double tangent = EvaluateCentral(Tan, 1, kHalfPi);
  EXPECT_TRUE(std::isfinite(tangent));
  EXPECT_GT(tangent, 1.6e16);
  // A huge but finite tangent is a valid result; the check rejects only values outside the double
  // range.
  EXPECT_NO_THROW(CheckedCentral(Tan, 1, kHalfPi));
}

// The checks on the inputs decide before the result does: 0 / 0 must be reported as a division by
// zero, not as an undefined value. For Exp the exponential itself must be finite, so 0 * exp(710)
// is an overflow although exp(700) with the same x gives 0.
TEST(Formulas, checked_central_names_the_failed_operation) {
  const struct {
    FormulaKind kind;
    double x0, y0;
    const char* message;
  } cases[] = {
      {Division, 1, 0, "y = 0: división por cero al calcular q"},
      {Division, 0, 0, "y = 0: división por cero al calcular q"},
      {Ln, 1, 0, "y ≤ 0: logaritmo de un número no positivo al calcular q"},
      {LogDecimal, 1, -2, "y ≤ 0: logaritmo de un número no positivo al calcular q"},
      {Potencia, -2, 0.5, "x < 0 con y no entero: potencia de base negativa con exponente no entero al calcular q"},
      {Potencia, 0, -1, "x = 0 con y < 0: potencia de base cero con exponente negativo al calcular q"},
      {Potencia, 10, 400, "Desbordamiento al calcular q: el resultado excede el rango de los números reales"},
      // exp(710) is beyond the double range even where x0 = 0 would cancel it.
      {Exp, 0, 710, "Desbordamiento al calcular q: el resultado excede el rango de los números reales"},
      {Producto, 1e200, 1e200, "Desbordamiento al calcular q: el resultado excede el rango de los números reales"},
      {Suma, 1.7e308, 1.7e308, "Desbordamiento al calcular q: el resultado excede el rango de los números reales"},
      {Tan, 1e300, kHalfPi, "Desbordamiento al calcular q: el resultado excede el rango de los números reales"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::UserErrorMessage([&] { CheckedCentral(c.kind, c.x0, c.y0); }), c.message)
        << "kind " << static_cast<int>(c.kind) << " at (" << c.x0 << ", " << c.y0 << ")";
  }
  // Guards against refusing every negative base: with the integral exponent 3 the power exists.
  EXPECT_EQ(CheckedCentral(Potencia, -2, 3), -8);
}

// Puts a run's inputs in place: N experiments, central values and samples, and q0.
class FillDeviationsTest : public ::testing::Test {
 protected:
  // Marks entries of SampleQ that a pass has not written; no test here expects 99 as a result.
  static constexpr double kUntouched = 99;

  // Must run before either fill method, which take N and the central values from the members set
  // here. It uses the unchecked evaluation, so callers have to pick central values at which the
  // formula is defined.
  void Prepare(FormulaKind kind, std::int32_t n, double x0, double y0, double sx, double sy) {
    n_ = n;
    central_ = {x0, y0, EvaluateCentral(kind, x0, y0)};
    test::Fill(state.SampleX, 1, n, sx);
    test::Fill(state.SampleY, 1, n, sy);
    // Covers one entry more at each end than the pass may write, so that a write to entry 0 or N +
    // 1 shows up.
    test::Fill(state.SampleQ, 0, n + 1, kUntouched);
  }
  // Stores q0 - q(i) in SampleQ[i]. The sign matters: an experiment above the central value gives
  // a negative entry.
  void FillDeviations(FormulaKind kind, SourceCase source) {
    FillPass(SharedThreadPool(), kind, source, state, central_, 1, n_, {}, {}, Filling::Deviations);
  }
  // Same pass over the same range, but it stores q(i) itself and leaves q0 out of the result.
  void FillSimulatedValues(FormulaKind kind, SourceCase source) {
    FillPass(SharedThreadPool(), kind, source, state, central_, 1, n_, {}, {}, Filling::Values);
  }

  SimulationState state;
  std::int32_t n_ = 0;
  PassCentral central_{};
};

TEST_F(FillDeviationsTest, stores_central_minus_simulated_for_every_experiment) {
  constexpr std::int32_t n = 6;
  Prepare(Producto, n, 2, 3, 0, 0);
  for (std::int32_t i = 1; i <= n; ++i) {
    // Values that vary with i reveal a result stored under the wrong index. For i = 1 the entry is
    // about 6 - 2.1 * 2.95 = -0.195.
    state.SampleX[i] = 0.1 * i;
    state.SampleY[i] = -0.05 * i;
  }
  FillDeviations(Producto, BothGenerated);
  for (std::int32_t i = 1; i <= n; ++i) {
    EXPECT_EQ(state.SampleQ[i], 6 - (2 + state.SampleX[i]) * (3 + state.SampleY[i])) << "entry " << i;
  }
  EXPECT_EQ(state.SampleQ[0], kUntouched);
  EXPECT_EQ(state.SampleQ[n + 1], kUntouched);
}

TEST_F(FillDeviationsTest, zero_deviates_give_zero_deviations_except_for_log_decimal_rounding) {
  constexpr std::int32_t n = 3;
  for (const FormulaKind kind : kAllKinds) {
    // 1.3 and 0.7 lie in the domain of all ten formulas: y is positive for the logarithms and the
    // division, x for the power. The negative zero checks that its sign does not disturb the
    // result.
    Prepare(kind, n, 1.3, 0.7, 0, -0.0);
    FillDeviations(kind, BothGenerated);
    const double q0 = central_.q0;
    for (std::int32_t i = 1; i <= n; ++i) {
      if (kind == LogDecimal) {
        // Only this formula computes q0 and q(i) in different orders, so a few rounding errors may
        // remain where the others give exactly 0.
        EXPECT_LE(std::abs(state.SampleQ[i]), 4 * std::abs(q0) * 0x1p-52);
      } else {
        EXPECT_EQ(state.SampleQ[i], 0.0) << "kind " << static_cast<int>(kind);
      }
    }
  }
}

TEST_F(FillDeviationsTest, writes_nothing_without_experiments) {
  for (const std::int32_t n : {0, -5}) {
    Prepare(Suma, 3, 1, 2, 0.5, 0.5);
    // Set after Prepare, which was called with 3 so that entries 0 to 4 hold the marker; the pass
    // then receives the empty range 1 to 0 or 1 to -5.
    n_ = n;
    FillDeviations(Suma, BothGenerated);
    for (std::int32_t i = 0; i <= 4; ++i) EXPECT_EQ(state.SampleQ[i], kUntouched) << "N = " << n;
  }
}

// A failure keeps the results before it and writes nothing from the failing experiment on,
// although the pass is given a thread pool. With experiment 4 of 6 failing, entries 1 to 3 are
// filled and 4 to 7 keep the marker.
TEST_F(FillDeviationsTest, failure_at_an_experiment_stops_there) {
  constexpr std::int32_t n = 6;
  constexpr std::int32_t failing = 4;
  const struct {
    FormulaKind kind;
    SourceCase source;
    double x0, y0;
    double badX, badY;  // the samples of the failing experiment
    const char* message;
  } cases[] = {
      // A generated y whose deviate makes y(i) exactly 0.
      {Division, BothGenerated, 1, 2, 0, -2, "Experimento 4: división por cero"},
      {Division, BothFromFile, 1, 2, 0, 0, "Experimento 4: división por cero"},
      {Ln, YFromFile, 1, 2, 0, -1, "Experimento 4: logaritmo de un número no positivo"},
      {LogDecimal, BothGenerated, 1, 2, 0, -2, "Experimento 4: logaritmo de un número no positivo"},
      {Potencia, XFromFile, 2, 0.5, -2, 0, "Experimento 4: potencia de base negativa con exponente no entero"},
      {Potencia, BothFromFile, 2, 3, 0, -1, "Experimento 4: potencia de base cero con exponente negativo"},
      {Exp, BothGenerated, 1, 2, -1, 708,
       "Experimento 4: desbordamiento (el resultado excede el rango de los números reales)"},
      {Suma, BothGenerated, 1e308, 2, 1e308, 0,
       "Experimento 4: desbordamiento (el resultado excede el rango de los números reales)"},
      // y(i) overflows although x(i) / y(i) would be 0.
      {Division, BothGenerated, 1, 1e308, 0, 1e308,
       "Experimento 4: desbordamiento (el resultado excede el rango de los números reales)"},
      // q(i) is finite, but q0 - q(i) is not.
      {Suma, BothFromFile, 1e308, 0, -1e308, -0.8e308,
       "Experimento 4: desbordamiento (el resultado excede el rango de los números reales)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Decides what a harmless sample is: a generated input needs a deviate of 0, one from a file
    // needs the central value itself, since there a 0 would be the input.
    const bool xFile = c.source == XFromFile || c.source == BothFromFile;
    const bool yFile = c.source == YFromFile || c.source == BothFromFile;
    // Harmless experiments: zero deviates, or the central values read from a file.
    Prepare(c.kind, n, c.x0, c.y0, xFile ? c.x0 : 0, yFile ? c.y0 : 0);
    // Both samples are replaced, so each case must also give a suitable value for the input that
    // is not at fault: 0 if it is generated.
    state.SampleX[failing] = c.badX;
    state.SampleY[failing] = c.badY;

    EXPECT_EQ(test::UserErrorMessage([&] { FillDeviations(c.kind, c.source); }), c.message);
    const double q0 = central_.q0;
    for (std::int32_t i = 1; i < failing; ++i) {
      // The expected entry is recomputed with the single-experiment function, which ties the pass
      // to the same order of operations.
      EXPECT_EQ(state.SampleQ[i],
                q0 - EvaluateSample(c.kind, c.source, c.x0, c.y0, state.SampleX[i], state.SampleY[i]));
    }
    for (std::int32_t i = failing; i <= n + 1; ++i) EXPECT_EQ(state.SampleQ[i], kUntouched) << "entry " << i;
  }
}

TEST_F(FillDeviationsTest, tangent_near_an_odd_multiple_of_half_pi_is_large_but_kept) {
  constexpr std::int32_t n = 3;
  Prepare(Tan, n, 1, kHalfPi, 0, 0);
  // The deviate is added to y0 = pi/2, which puts y(2) at three times that value, the next pole of
  // the tangent.
  state.SampleY[2] = 2 * kHalfPi;  // y(2) near 3 pi / 2
  FillDeviations(Tan, BothGenerated);
  // Both sides are the same huge tangent, so they cancel exactly; this holds because q0 and q(1)
  // are computed alike.
  EXPECT_EQ(state.SampleQ[1], 0);
  EXPECT_GT(std::abs(state.SampleQ[2]), 1e15);
  EXPECT_TRUE(std::isfinite(state.SampleQ[2]));
}

TEST_F(FillDeviationsTest, save_pass_stores_the_simulated_values_with_the_same_failures) {
  constexpr std::int32_t n = 4;
  Prepare(Division, n, 3, 2, 0.5, 2);
  // y comes from the file in this run, so this 0 is the divisor itself and makes experiment 3
  // fail.
  state.SampleY[3] = 0;
  EXPECT_EQ(test::UserErrorMessage([&] { FillSimulatedValues(Division, YFromFile); }),
            "Experimento 3: división por cero");
  // (3 + 0.5) / 2 = 1.75 is the simulated value; a pass storing deviations would leave 1.5 - 1.75
  // = -0.25 here.
  EXPECT_EQ(state.SampleQ[1], 1.75);
  EXPECT_EQ(state.SampleQ[2], 1.75);
  EXPECT_EQ(state.SampleQ[3], kUntouched);
}

}  // namespace
}  // namespace varento
