// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/analysis/conformity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/run/calculation.h"
#include "engine_test_support.h"
#include "support/tab_texts.h"

namespace varento {
namespace {

// Checks the share of q that falls within given limits, its standard error, the decision drawn
// from q0 and a guard band, the refusal of unusable limits and the Spanish report text. The normal
// distribution function, written here through erfc, gives expected probabilities that owe nothing
// to the engine's sampling. Simulated runs are held to it within a statistical tolerance, while
// hand-made arrays, decisions and messages must match exactly. Limits are closed, and a missing
// one leaves its side open.
double NormalCdf(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }

// q = x + 0 with x normal about 10, u = 0.1: the probability within given limits is that of the
// normal law, within three standard errors; after a calculation (deviations kept) and a save
// (values kept) alike.
TEST(ConformityOfLastRun, a_normal_q_against_the_closed_form) {
  SimulationState state;
  UniformGenerator generator;
  FieldTable fields{'.'};
  // With y = 0 and u(y) = 0 the sum is x alone, so q keeps x's normal law over 100000 experiments.
  test::TypeTab(fields, FormulaKind::Suma, "100000", "10", "0.1", "0", "0");
  struct Case {
    Limits limits;
    double expected;
  };
  // Each limit becomes z = (limit - 10) / 0.1: 9.95 gives -0.5, hence 1 - NormalCdf(-0.5) =
  // 0.6915.
  const Case cases[] = {
      {{9.9, 10.1}, NormalCdf(1) - NormalCdf(-1)},
      {{std::nullopt, 10.1}, NormalCdf(1)},
      {{9.95, std::nullopt}, 1 - NormalCdf(-0.5)},
      {{10.2, 10.3}, NormalCdf(3) - NormalCdf(2)},
  };
  for (const bool save : {false, true}) {
    if (save) {
      RunSaveSimulation(state, generator, FormulaKind::Suma, fields);
    } else {
      RunCalculation(state, generator, FormulaKind::Suma, fields);
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << save << " " << c.expected);
      const Conformity conformity = ConformityOfLastRun(state, c.limits);
      // The error is checked before it serves as the tolerance below, where an inflated one would
      // let a wrong probability pass. For p = 0.6827 it is sqrt(0.2166 / 1e5) = 0.00147.
      EXPECT_NEAR(conformity.standardError, std::sqrt(c.expected * (1 - c.expected) / 1e5), 1e-4);
      EXPECT_NEAR(conformity.probability, c.expected, 3 * conformity.standardError);
    }
    // The familiar one-sigma figure as a literal, so that a slip in NormalCdf cannot hide one in
    // the engine.
    EXPECT_NEAR(ConformityOfLastRun(state, {9.9, 10.1}).probability, 0.6827, 3 * std::sqrt(0.6827 * 0.3173 / 1e5));
  }
}

// Ends included, values of q rather than deviations, and blocks of the pool counted once each.
TEST(ConformityOfValues, counts_values_within_the_limits) {
  std::vector<double> values(300'000, 5.0);
  // Both ends of the array sit exactly on a limit and must count; only the 7 in the middle falls
  // outside, which leaves 299999.
  values[0] = 4;
  values[299'999] = 6;
  values[150'000] = 7;
  const Limits limits{4, 6};
  const Conformity c = ConformityOfValues(values, false, 5, limits, SharedThreadPool());
  EXPECT_EQ(c.within, 299'999);
  EXPECT_EQ(c.probability, 299'999 / 300'000.0);
  // As deviations from q0 = 12 the same array holds the values 12 - v: only 6 and 5 are inside.
  EXPECT_EQ(ConformityOfValues(values, true, 12, limits, SharedThreadPool()).within, 2);
  // With every value inside, p = 1 and p * (1 - p) = 0, so the standard error is exactly 0.
  const Conformity all = ConformityOfValues(std::vector<double>(10, 5.0), false, 5, limits, SharedThreadPool());
  EXPECT_EQ(all.probability, 1);
  EXPECT_EQ(all.standardError, 0);
}

TEST(DecideConformity, simple_acceptance_and_the_guarded_rule) {
  struct Case {
    double q0;
    Limits limits;
    Decision decision;
  };
  const auto C = Decision::Conforming;
  const auto N = Decision::NonConforming;
  const auto G = Decision::GuardZone;
  // The third limit value is the guard band w, taken off the inside of each limit for acceptance
  // and added outside for rejection. So 8.9, though below 9, is still in the guard zone, because
  // rejection starts below 8.5. Without a band the two zones meet at the limit and no guard zone
  // is left.
  const Case cases[] = {
      {10, {9, 11}, C},
      {9, {9, 11}, C},
      {11, {9, 11}, C},
      {11.01, {9, 11}, N},
      {8.5, {9, 11}, N},
      {12, {std::nullopt, 11}, N},
      {-1e300, {std::nullopt, 11}, C},
      // Acceptance zone [9.5, 10.5], rejection zone outside [8.5, 11.5].
      {10, {9, 11, 0.5}, C},
      {10.5, {9, 11, 0.5}, C},
      {10.6, {9, 11, 0.5}, G},
      {11, {9, 11, 0.5}, G},
      {11.5, {9, 11, 0.5}, G},
      {11.6, {9, 11, 0.5}, N},
      {8.9, {9, 11, 0.5}, G},
      {8.4, {9, 11, 0.5}, N},
      {9.2, {9, std::nullopt, 0.5}, G},
      {9.6, {9, std::nullopt, 0.5}, C},
      {10, {10, 10}, C},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.q0);
    EXPECT_EQ(DecideConformity(c.q0, c.limits), c.decision);
  }
  EXPECT_EQ(DecisionText(C), "conforme");
  EXPECT_EQ(DecisionText(N), "no conforme");
  EXPECT_EQ(DecisionText(G), "zona de guarda");
}

TEST(CheckLimits, refuses_limits_that_decide_nothing) {
  const auto message = [](const Limits& limits) { return test::UserErrorMessage([&] { CheckLimits(limits, ','); }); };
  // A band of exactly half the distance still leaves the single point 10 to accept; 1.5 leaves
  // nothing and is refused below. With one limit there is no distance to halve, so even 100
  // passes.
  EXPECT_EQ(message({9, 11, 1}), "(no error)");
  EXPECT_EQ(message({std::nullopt, 11, 100}), "(no error)");
  EXPECT_EQ(message({}), "Los límites de conformidad necesitan al menos un límite");
  EXPECT_EQ(message({11.5, 9}), "El límite inferior (11,5) es mayor que el superior (9)");
  EXPECT_EQ(message({9, 11, -0.1}), "La banda de guarda debe ser un número finito no negativo");
  // NaN compares false with everything, so a bare check for a negative band would let it through.
  EXPECT_EQ(message({9, 11, std::numeric_limits<double>::quiet_NaN()}),
            "La banda de guarda debe ser un número finito no negativo");
  EXPECT_EQ(message({9, 11, 1.5}),
            "La banda de guarda (1,5) no deja zona de aceptación entre los límites: debe ser como mucho la mitad de "
            "su distancia");
  // An open side is written as a missing limit, not as an infinite one.
  EXPECT_EQ(message({-std::numeric_limits<double>::infinity(), 11}),
            "Los límites de conformidad deben ser números finitos");
}

TEST(ConformityText, names_the_probability_the_limits_and_the_decision) {
  // The error is rounded to two significant digits and the probability to the same decimals:
  // 0.00147 becomes 0,0015 and 0.68271 becomes 0,6827. The limits are parted by a semicolon, as
  // the comma may be the decimal sign.
  EXPECT_EQ(ConformityText({0.68271, 0.00147, 68271, Decision::Conforming}, {9.9, 10.1}, ','),
            "probabilidad de conformidad = 0,6827 ± 0,0015 (límites [9,9; 10,1]): conforme");
  EXPECT_EQ(ConformityText({0.5, 0.05, 50, Decision::GuardZone}, {std::nullopt, 10.1, 0.05}, '.'),
            "probabilidad de conformidad = 0.500 ± 0.050 (límite superior 10.1; banda de guarda 0.05): zona de guarda");
  // A zero error has no digits to set the rounding by, so the probability stands alone, without
  // the ± part.
  EXPECT_EQ(ConformityText({1, 0, 10, Decision::Conforming}, {9.9, std::nullopt}, '.'),
            "probabilidad de conformidad = 1 (límite inferior 9.9): conforme");
  // Small errors are written out in full, not with an exponent, and the probability is padded to
  // the same eight decimals.
  EXPECT_EQ(ConformityText({0.999999, 3.2e-7, 10, Decision::Conforming}, {9.9, std::nullopt}, '.'),
            "probabilidad de conformidad = 0.99999900 ± 0.00000032 (límite inferior 9.9): conforme");
}

}  // namespace
}  // namespace varento
