// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/analysis/stated_result.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "engine/run/calculation.h"
#include "support/tab_texts.h"

namespace varento {
namespace {

// Checks the printed result of a run: StateResult rounds u by a rule and q at the same decimal
// place, ExpandResult adds the expanded uncertainty and the interval at that place, DigitsNotice
// says which N would support the digits asked for, and StatedFiguresOf brings these together for a
// summary. The earlier tests pass numbers straight in; the last one types a tab, runs it and
// summarises it before it asks for the figures.
constexpr auto One = RoundingRule::One;
constexpr auto Two = RoundingRule::Two;
constexpr auto Pdg = RoundingRule::Pdg;

struct StatedCase {
  double q;
  double u;
  RoundingRule rule;
  const char* text;
  double roundedQ;
  double roundedU;
};

// The texts under a comma separator, with the rounded values they stand for.
TEST(StateResult, rounds_u_by_its_rule_and_q_at_its_place) {
  // Two turns 0.0996 into 0.10: the carry moves the leading digit up, yet two digits stay, so q is
  // rounded at hundredths, 3.14. When a power of ten is taken out it is that of the larger of q
  // and u, as with 5e6 ± 3.0e7, written over 10⁷.
  const StatedCase cases[] = {
      {3.14159, 0.0996, One, "q = (3,1 ± 0,1)", 3.1, 0.1},
      {3.14159, 0.0996, Two, "q = (3,14 ± 0,10)", 3.14, 0.1},
      {1.23456, 0.0146, Pdg, "q = (1,235 ± 0,015)", 1.235, 0.015},
      {6.02214076e23, 3.1e19, Two, "q = (6,02214 ± 0,00031)·10²³", 6.02214e23, 3.1e19},
      {0.012, 0.034, One, "q = (0,01 ± 0,03)", 0.01, 0.03},
      {0.004, 0.034, One, "q = (0,00 ± 0,03)", 0, 0.03},
      {-0.004, 0.034, One, "q = (0,00 ± 0,03)", 0, 0.03},
      {10, 0.64152, Two, "q = (10,00 ± 0,64)", 10, 0.64},
      {-3.14159, 0.0996, One, "q = (-3,1 ± 0,1)", -3.1, 0.1},
      // Halves away from zero on the decimal text, not on the double below it.
      {1.0, 0.0145, Two, "q = (1,000 ± 0,015)", 1, 0.015},
      {0.0125, 0.0025, One, "q = (0,013 ± 0,003)", 0.013, 0.003},
      {-0.0125, 0.0025, One, "q = (-0,013 ± 0,003)", -0.013, 0.003},
      {2.5, 1.5, One, "q = (3 ± 2)", 3, 2},
      {-2.5, 1.5, One, "q = (-3 ± 2)", -3, 2},
      {0.5, 0.96, One, "q = (1 ± 1)", 1, 1},
      {0.5, 0.94, One, "q = (0,5 ± 0,9)", 0.5, 0.9},
      // The rule of the first three digits.
      {1.0, 0.354, Pdg, "q = (1,00 ± 0,35)", 1, 0.35},
      {1.0, 0.355, Pdg, "q = (1,0 ± 0,4)", 1, 0.4},
      {1.0, 0.949, Pdg, "q = (1,0 ± 0,9)", 1, 0.9},
      {1.0, 0.950, Pdg, "q = (1,0 ± 1,0)", 1, 1},
      {1.0, 0.0953, Pdg, "q = (1,00 ± 0,10)", 1, 0.1},
      {1.0, 0.1, Pdg, "q = (1,00 ± 0,10)", 1, 0.1},
      {1234.5, 35.49, Pdg, "q = (1235 ± 35)", 1235, 35},
      // Plain decimals while the exponent of the rounded u is within -5..5.
      {123456.7, 123456, Two, "q = (120000 ± 120000)", 120000, 120000},
      {1234567.8, 999999, Two, "q = (1,2 ± 1,0)·10⁶", 1.2e6, 1e6},
      {1.23456e-5, 1.1e-5, Two, "q = (0,000012 ± 0,000011)", 1.2e-5, 1.1e-5},
      {1.23456e-6, 1.1e-6, Two, "q = (1,2 ± 1,1)·10⁻⁶", 1.2e-6, 1.1e-6},
      {1e-9, 4.4e-6, Two, "q = (0,0 ± 4,4)·10⁻⁶", 0, 4.4e-6},
      {-7.4e9, 1.23e8, Two, "q = (-7,40 ± 0,12)·10⁹", -7.4e9, 1.2e8},
      {5e6, 3.0e7, Two, "q = (0,5 ± 3,0)·10⁷", 5e6, 3e7},
  };
  for (const StatedCase& c : cases) {
    SCOPED_TRACE(c.text);
    const StatedResult s = StateResult(c.q, c.u, {.rule = c.rule});
    EXPECT_EQ(s.text, c.text);
    EXPECT_TRUE(s.rounded);
    // Exact equality asks for the double nearest to the printed decimal. It takes −0 for 0, so the
    // sign dropped from −0.004 is checked by the text alone.
    EXPECT_EQ(s.q, c.roundedQ);
    EXPECT_EQ(s.u, c.roundedU);
  }
}

TEST(StateResult, unit_name_and_separator) {
  // Blanks around the unit are dropped, and a unit of blanks alone counts as none.
  EXPECT_EQ(StateResult(10, 0.64152, {.decimalSeparator = '.', .unit = "  m/s "}).text, "q = (10.00 ± 0.64) m/s");
  EXPECT_EQ(StateResult(6.02214076e23, 3.1e19, {.decimalSeparator = '.', .unit = "mol⁻¹"}).text,
            "q = (6.02214 ± 0.00031)·10²³ mol⁻¹");
  // The bare degree sign follows the bracket without a space, unlike °C.
  EXPECT_EQ(StateResult(30.2, 0.14, {.unit = "°"}).text, "q = (30,20 ± 0,14)°");
  EXPECT_EQ(StateResult(30.2, 0.14, {.unit = "°C"}).text, "q = (30,20 ± 0,14) °C");
  EXPECT_EQ(StateResult(30.2, 0.14, {.unit = "a\x1b[2Jb"}).text, "q = (30,20 ± 0,14) a\\x1b[2Jb");
  EXPECT_EQ(StateResult(30.2, 0.14, {.unit = " ", .name = "V"}).text, "V = (30,20 ± 0,14)");
}

TEST(StateResult, an_exact_or_unbounded_u_leaves_q_as_the_run_has_it) {
  // With u = 0, infinite or NaN there is no last digit to round q at. For the exact result rounded
  // is false, and ExpandResult returns nothing.
  const StatedResult exact = StateResult(10.25, 0, {.unit = "m"});
  EXPECT_FALSE(exact.rounded);
  EXPECT_EQ(exact.text, "q = 10,25 m (u = 0)");
  EXPECT_EQ(exact.q, 10.25);
  EXPECT_EQ(StateResult(-3, std::numeric_limits<double>::infinity()).text, "q = -3 (u no finita)");
  EXPECT_EQ(StateResult(-3, std::numeric_limits<double>::quiet_NaN()).text, "q = -3 (u no finita)");
  EXPECT_FALSE(ExpandResult(exact, 0, 1.96, 0.95, {10.25, 10.25}));
}

TEST(ExpandResult, rounds_u_and_the_interval_at_the_place_of_u) {
  const StatedResult s = StateResult(10, 0.64152);
  // After the stated result come u, k, p and the interval. U = 1.959964·0.64152 ≈ 1.2574 becomes
  // 1.26 at the hundredths of u = 0.64; rounded to two digits of its own it would be 1.3.
  const std::optional<ExpandedResult> e = ExpandResult(s, 0.64152, 1.959964, 0.95, {8.7426, 11.2574});
  ASSERT_TRUE(e);
  EXPECT_EQ(e->text, "U = 1,26 (k = 1,96; p = 95 %); intervalo [8,74; 11,26]");
  EXPECT_EQ(e->expanded, 1.26);
  EXPECT_EQ(e->interval.low, 8.74);
  EXPECT_EQ(e->interval.high, 11.26);
  // k of three significant digits; the unit after each number; a common power of ten.
  EXPECT_EQ(
      ExpandResult(StateResult(10, 0.64152, {.unit = "m"}), 0.64152, 2, 0.6827, {9.36, 10.64}, {.unit = "m"})->text,
      "U = 1,28 m (k = 2,00; p = 68,27 %); intervalo [9,36; 10,64] m");
  EXPECT_EQ(ExpandResult(StateResult(5, 1), 1, 0.6744897, 0.5, {4.33, 5.67}, {.decimalSeparator = '.'})->text,
            "U = 0.7 (k = 0.674; p = 50 %); intervalo [4.3; 5.7]");
  const StatedResult big = StateResult(6.02214076e23, 3.1e19);
  // U = 2.5758·3.1e19 ≈ 7.985e19 is rounded at 10^18, the last place of u, and written over the
  // 10²³ of the stated result.
  EXPECT_EQ(ExpandResult(big, 3.1e19, 2.5758, 0.99, {6.021341e23, 6.022939e23})->text,
            "U = 0,00080·10²³ (k = 2,58; p = 99 %); intervalo [6,02134; 6,02294]·10²³");
  EXPECT_FALSE(ExpandResult(s, 0.64152, std::numeric_limits<double>::quiet_NaN(), 0.95, {8, 12}));
}

TEST(DigitsNotice, says_what_n_would_support_the_digits_asked_for) {
  // Two digits of u = 1 need 2 se <= 0.05: se = 0.1 at N = 10000 falls to 0.025 at 16 times N.
  EXPECT_EQ(DigitsNotice(2, 1, 1.0, 0.1, 10000),
            "la simulación solo sostiene 1 cifra de u(q); N = 160000 sostendría 2");
  // One digit of u = 1 needs 2 se ≤ 0.5, so se must halve from 0.5 and N grow fourfold to 400.
  EXPECT_EQ(DigitsNotice(1, 0, 1.0, 0.5, 100), "la simulación no sostiene ninguna cifra de u(q); N = 400 sostendría 1");
  // Three digits need se = 0.0025, a quarter of 0.01, hence 16 times N; that N is named even
  // though it exceeds the maximum.
  EXPECT_EQ(DigitsNotice(3, 2, 1.0, 0.01, 1000000),
            "la simulación solo sostiene 2 cifras de u(q); N = 16000000 sostendría 3 (más que el máximo, 10000000)");
  // No notice when the digits asked for are supported, when the number supported is unknown, or
  // when u is 0.
  EXPECT_FALSE(DigitsNotice(2, 2, 1.0, 0.001, 10000));
  EXPECT_FALSE(DigitsNotice(2, std::nullopt, 1.0, std::nan(""), 1));
  EXPECT_FALSE(DigitsNotice(2, 0, 0, 0, 10000));
}

TEST(RoundingRuleNamed, reads_the_three_names) {
  EXPECT_EQ(RoundingRuleNamed("1"), One);
  EXPECT_EQ(RoundingRuleNamed("2"), Two);
  EXPECT_EQ(RoundingRuleNamed("PDG"), Pdg);
  EXPECT_FALSE(RoundingRuleNamed("3"));
  EXPECT_FALSE(RoundingRuleNamed(""));
}

// A run of N = 1000 supports one digit of u: the figures of its summary say so.
TEST(StatedFiguresOf, states_the_last_run_at_its_coverage) {
  SimulationState state;
  UniformGenerator generator;
  FieldTable fields{'.'};
  test::TypeTab(fields, FormulaKind::Producto, "1000", "2.5", "0.1", "4", "0.2");
  RunCalculation(state, generator, FormulaKind::Producto, fields);
  const DistributionSummary s = SummarizeLastRun(state);
  // At N = 1000 the standard error is about u/√2000 ≈ 0.0143 for u ≈ 0.64, so 2 se ≈ 0.029 lies
  // between 0.005 and 0.05: one digit.
  ASSERT_EQ(s.digits, 1);
  const StatedFigures f = StatedFiguresOf(s, {.decimalSeparator = '.'});
  EXPECT_EQ(f.stated.text, StateResult(s.q0, s.u, {.decimalSeparator = '.'}).text);
  ASSERT_TRUE(f.expanded);
  EXPECT_NEAR(f.expanded->expanded, s.coverageFactor * s.u, 0.005);
  EXPECT_NEAR(f.expanded->interval.low, s.symmetric.low, 0.005);
  ASSERT_TRUE(f.digitsNotice);
  EXPECT_TRUE(f.digitsNotice->starts_with("la simulación solo sostiene 1 cifra de u(q); N = ")) << *f.digitsNotice;
  // The default rule asks for two digits, one more than the run supports; One asks for no more
  // than it has.
  EXPECT_FALSE(StatedFiguresOf(s, {.rule = One}).digitsNotice);
}

}  // namespace
}  // namespace varento
