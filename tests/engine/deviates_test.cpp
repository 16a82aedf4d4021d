// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/draws/deviates.h"
#include "engine/thread_pool.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/draws/uniform.h"
#include "engine_test_support.h"

namespace varento {
namespace {

// A tab seed as the calculation run hands it to the generator.
double RunArgument(double seed) { return -(seed / 100000); }

// Whole numbers up to 2^24 fit a float exactly and the power of two only changes the exponent, so
// the results can be compared for equality.
float Grid(std::int32_t k) { return static_cast<float>(k) * 0x1p-24f; }

// Advances the caller's generator by eight values, so a second call checks the next eight unless
// the generator is reseeded in between.
void ExpectNextUniforms(UniformGenerator& g, const std::array<std::int32_t, 8>& multiplesOf2ToMinus24) {
  for (std::size_t i = 0; i < multiplesOf2ToMinus24.size(); ++i) {
    EXPECT_EQ(g.NextUniform(), Grid(multiplesOf2ToMinus24[i])) << "value " << i;
  }
}

// The first uniforms, as multiples of 2^-24.
constexpr std::array<std::int32_t, 8> kFreshSequence{10851344, 14658830, 10724986, 12318427,
                                                     9511920,  5434902,  8264592,  2573327};
constexpr std::array<std::int32_t, 8> kSequenceOfMinus091234{7307972, 9537347, 7856527,  644358,
                                                             1533180, 7430445, 12857384, 12583691};

TEST(UniformGenerator, fresh_generator_starts_with_the_pinned_sequence) {
  UniformGenerator g;
  ExpectNextUniforms(g, kFreshSequence);
}

TEST(UniformGenerator, reseed_restarts_at_the_sequence_of_its_argument) {
  UniformGenerator g;
  g.ReseedUniform(-0.91234);
  ExpectNextUniforms(g, kSequenceOfMinus091234);
  // Moves the generator well away from its start, so that the second check fails if reseeding
  // leaves part of the old state behind.
  for (int i = 0; i < 1000; ++i) g.NextUniform();
  g.ReseedUniform(-0.91234);
  ExpectNextUniforms(g, kSequenceOfMinus091234);
}

TEST(UniformGenerator, reseed_with_an_argument_of_zero_or_above_leaves_the_state) {
  for (const double v : {0.0, -0.0, 0.5, 91234.0, std::numeric_limits<double>::quiet_NaN()}) {
    UniformGenerator g;
    // One value is drawn first so that the state differs from a fresh one; a reseed that wrongly
    // went back to the start would then show up too.
    g.NextUniform();
    UniformGenerator untouched = g;
    g.ReseedUniform(v);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(g.NextUniform(), untouched.NextUniform()) << "v = " << v;
  }
}

TEST(UniformGenerator, nearby_seeds_give_unrelated_sequences) {
  UniformGenerator a;
  UniformGenerator b;
  a.ReseedUniform(-0.91234);
  b.ReseedUniform(-0.91235);
  constexpr int kDraws = 10000;
  int equal = 0;
  double absoluteDifference = 0;
  for (int i = 0; i < kDraws; ++i) {
    const float p = a.NextUniform();
    const float q = b.NextUniform();
    equal += p == q;
    absoluteDifference += std::abs(static_cast<double>(p) - q);
  }
  // On a grid of 2^24 values, unrelated sequences would match about 10000 / 2^24 = 0.0006 times in
  // this many draws, so even one match is suspect.
  EXPECT_EQ(equal, 0);
  // Independent uniforms differ by 1/3 on average.
  EXPECT_NEAR(absoluteDifference / kDraws, 1.0 / 3, 0.01);
}

TEST(UniformGenerator, values_lie_in_the_unit_interval_on_the_single_precision_grid) {
  UniformGenerator g;
  g.ReseedUniform(-0.83972);
  constexpr int kDraws = 100000;
  double sum = 0;
  for (int i = 0; i < kDraws; ++i) {
    const float value = g.NextUniform();
    ASSERT_GE(value, 0.0f);
    ASSERT_LT(value, 1.0f);
    // Scaling by a power of two is exact, so the product is a whole number just when the value is
    // a multiple of 2^-24.
    const double scaled = static_cast<double>(value) * 0x1p24;
    ASSERT_EQ(scaled, std::floor(scaled)) << value;
    sum += value;
  }
  EXPECT_NEAR(sum / kDraws, 0.5, 0.005);
}

// Marsaglia's polar method worked step by step on a copy of the generator, keeping every pair.
struct Step {
  // The deviate being drawn, from 1. Rejected pairs repeat the index of the deviate they failed to
  // give.
  std::int32_t index;
  float u1;
  float u2;
  bool accepted;
  float r;
};

struct PolarDraw {
  std::vector<double> scaled;  // entries 1..N, index 0 unused
  std::vector<Step> steps;
};

// Takes two uniforms for a rejected pair and three for an accepted one, leaving g where the next
// draw goes on. The order of the arithmetic matters, because the tests compare the results with
// DrawDeviates for equality.
PolarDraw DrawByHand(UniformGenerator& g, std::int32_t n, double u) {
  PolarDraw draw;
  std::vector<double> raw(static_cast<std::size_t>(n) + 1, 0.0);
  double sum = 0;
  for (std::int32_t i = 1; i <= n;) {
    const float u1 = g.NextUniform();
    const float u2 = g.NextUniform();
    const double s = static_cast<double>(u1) * u1 + static_cast<double>(u2) * u2;
    // With both uniforms at 0 the logarithm would be infinite. A single zero is refused as well,
    // although its pair lies inside the disc.
    if (s >= 1 || u1 == 0 || u2 == 0) {
      draw.steps.push_back({i, u1, u2, false, 0});
      continue;
    }
    const float r = g.NextUniform();
    draw.steps.push_back({i, u1, u2, true, r});
    // The size of the deviate, positive because u1 is; the third uniform sets the sign. For u1 =
    // 0.3 and u2 = 0.4, s is 0.25 and v is 1.665 * 0.6 = 0.999.
    const double v = std::sqrt(-2.0 * std::log(s)) * (u1 / std::sqrt(s));
    raw[i] = r < 0.5f ? v : -v;
    sum = raw[i] * raw[i] + sum;
    ++i;
  }
  // The root mean square is known once all n deviates exist, hence the second pass. Dividing by it
  // gives the sample itself a root mean square of |u|, up to rounding, and not just on average.
  const double rms = std::sqrt(sum / n);
  draw.scaled.resize(raw.size());
  for (std::int32_t i = 1; i <= n; ++i) draw.scaled[i] = (u * raw[i]) / rms;
  return draw;
}

// A failed ASSERT leaves this helper but not the test that called it, so the checks after the call
// still run.
void ExpectSameEntries(const SampleArray& target, const PolarDraw& draw, std::int32_t n) {
  for (std::int32_t i = 1; i <= n; ++i) ASSERT_EQ(target[i], draw.scaled[i]) << "entry " << i;
}

// Equal next values show that both generators have used up the same number of uniforms. The check
// itself draws three from each.
void ExpectSamePosition(UniformGenerator& a, UniformGenerator& b) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(a.NextUniform(), b.NextUniform());
}

TEST(DrawDeviates, pinned_first_deviates_from_a_tab_seed) {
  SimulationState state;
  UniformGenerator g;
  g.ReseedUniform(-0.91234);
  DrawDeviates(SharedThreadPool(), g, state.SampleX, 8, 0.5);
  constexpr std::array<double, 8> kExpected{0.37277659402614788,  0.62483206622131049,  -0.18278230576765025,
                                            -0.10724630811336706, -0.22540602205472304, -0.28082342740919652,
                                            0.6790991360422397,   -0.91371004663869559};
  double sum = 0;
  for (std::int32_t i = 1; i <= 8; ++i) {
    EXPECT_EQ(state.SampleX[i], kExpected[static_cast<std::size_t>(i - 1)]) << "entry " << i;
    sum += state.SampleX[i] * state.SampleX[i];
  }
  EXPECT_NEAR(std::sqrt(sum / 8), 0.5, 1e-15);
}

TEST(DrawDeviates, follows_the_polar_method_and_continues_the_sequence) {
  SimulationState state;
  constexpr std::int32_t n = 1000;
  UniformGenerator g;
  g.ReseedUniform(RunArgument(91234));
  // The copy is taken after the reseed and before any draw, so both start at the same uniform. The
  // draws by hand below must keep the order x, then y, because y begins where x ended.
  UniformGenerator byHand = g;

  // x and then y from one sequence, as a run draws them.
  DrawDeviates(SharedThreadPool(), g, state.SampleX, n, 0.3);
  DrawDeviates(SharedThreadPool(), g, state.SampleY, n, 2.5);
  const PolarDraw x = DrawByHand(byHand, n, 0.3);
  const PolarDraw y = DrawByHand(byHand, n, 2.5);

  ExpectSameEntries(state.SampleX, x, n);
  ExpectSameEntries(state.SampleY, y, n);
  ExpectSamePosition(g, byHand);
  int rejected = 0;
  for (const Step& step : x.steps) rejected += !step.accepted;
  EXPECT_GT(rejected, 100);  // about one pair in five lies outside the quarter disc
}

// Seeds whose streams hold a rare uniform at a known deviate.
struct RareDraw {
  double seed;
  std::int32_t deviate;
};

TEST(DrawDeviates, rejects_a_pair_holding_a_zero_even_inside_the_disc) {
  SimulationState state;
  constexpr std::int32_t n = 24;
  const struct {
    RareDraw draw;
    bool zeroFirst;
  } cases[] = {{{93394, 5}, true}, {{1876875, 5}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.draw.seed);
    UniformGenerator g;
    g.ReseedUniform(RunArgument(c.draw.seed));
    UniformGenerator byHand = g;
    DrawDeviates(SharedThreadPool(), g, state.SampleX, n, 1.0);
    const PolarDraw draw = DrawByHand(byHand, n, 1.0);

    bool sawZeroPair = false;
    for (const Step& step : draw.steps) {
      const float zero = c.zeroFirst ? step.u1 : step.u2;
      // A zero beside a uniform below 1 gives s < 1, so the disc test cannot be what rejects this
      // pair. An accepted one leaves the flag false and fails the assertion below.
      if (step.index == c.draw.deviate && zero == 0.0f) sawZeroPair = !step.accepted;
    }
    ASSERT_TRUE(sawZeroPair) << "the seed no longer reaches a zero uniform";
    ExpectSameEntries(state.SampleX, draw, n);
    ExpectSamePosition(g, byHand);
  }
}

TEST(DrawDeviates, sign_value_one_half_gives_a_negative_deviate_just_below_a_positive_one) {
  SimulationState state;
  constexpr std::int32_t n = 24;
  const struct {
    RareDraw draw;
    float r;
    // One half itself counts as negative, since a positive sign needs r < 0.5. The other row uses
    // 0.5 - 2^-24, the nearest grid value below it.
    bool negative;
  } cases[] = {{{1735334, 16}, 0.5f, true}, {{415776, 1}, 0.5f - 0x1p-24f, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.draw.seed);
    UniformGenerator g;
    g.ReseedUniform(RunArgument(c.draw.seed));
    UniformGenerator byHand = g;
    DrawDeviates(SharedThreadPool(), g, state.SampleX, n, 1.0);
    const PolarDraw draw = DrawByHand(byHand, n, 1.0);

    bool sawSign = false;
    for (const Step& step : draw.steps) sawSign |= step.accepted && step.index == c.draw.deviate && step.r == c.r;
    ASSERT_TRUE(sawSign) << "the seed no longer reaches the sign value";
    EXPECT_EQ(std::signbit(state.SampleX[c.draw.deviate]), c.negative);
    ExpectSameEntries(state.SampleX, draw, n);
  }
}

TEST(DrawDeviates, root_mean_square_equals_the_absolute_uncertainty) {
  SimulationState state;
  constexpr std::int32_t n = 1000;
  // The uncertainties span many powers of ten and include a negative one, so the tolerance is
  // relative to |u|.
  for (const double u : {0.5, -0.5, 3e-7, 1e5, 1.0}) {
    UniformGenerator g;
    g.ReseedUniform(RunArgument(98743));
    DrawDeviates(SharedThreadPool(), g, state.SampleX, n, u);
    double sum = 0;
    for (std::int32_t i = 1; i <= n; ++i) sum += state.SampleX[i] * state.SampleX[i];
    EXPECT_NEAR(std::sqrt(sum / n), std::abs(u), std::abs(u) * 1e-14) << "u = " << u;
  }
}

TEST(DrawDeviates, negative_uncertainty_flips_every_sign) {
  SimulationState state;
  constexpr std::int32_t n = 500;
  UniformGenerator g;
  g.ReseedUniform(RunArgument(89633));
  UniformGenerator same = g;
  DrawDeviates(SharedThreadPool(), g, state.SampleX, n, 0.7);
  DrawDeviates(SharedThreadPool(), same, state.SampleY, n, -0.7);
  // Equality holds to the last bit because negating u changes no rounding, only the sign of each
  // product and quotient.
  for (std::int32_t i = 1; i <= n; ++i) ASSERT_EQ(state.SampleY[i], -state.SampleX[i]) << "entry " << i;
}

TEST(DrawDeviates, zero_uncertainty_gives_zeros_without_a_division_by_zero) {
  SimulationState state;
  constexpr std::int32_t n = 200;
  // Filled with 7 beforehand, so that zeros prove the entries were written and not skipped. The
  // comparison accepts a zero of either sign.
  test::Fill(state.SampleX, 1, n, 7.0);
  UniformGenerator g;
  g.ReseedUniform(RunArgument(93151));
  DrawDeviates(SharedThreadPool(), g, state.SampleX, n, 0.0);
  for (std::int32_t i = 1; i <= n; ++i) ASSERT_EQ(state.SampleX[i], 0.0) << "entry " << i;
}

TEST(DrawDeviates, single_experiment_gives_plus_or_minus_u) {
  SimulationState state;
  for (const auto& [seed, expected] : {std::pair{91234.0, 0.5}, std::pair{83972.0, -0.5}}) {
    UniformGenerator g;
    g.ReseedUniform(RunArgument(seed));
    DrawDeviates(SharedThreadPool(), g, state.SampleX, 1, 0.5);
    // With n = 1 the root mean square is the size of the one deviate, which cancels and leaves u
    // with its sign. The comparison allows for the rounding of the square, root and quotient.
    EXPECT_DOUBLE_EQ(state.SampleX[1], expected) << "seed " << seed;
  }
}

TEST(DrawDeviates, writes_only_entries_1_to_n_of_its_target) {
  SimulationState state;
  constexpr std::int32_t n = 50;
  // Markers on both sides of the range, and in the arrays that are not the target, reveal a write
  // outside entries 1 to n.
  state.SampleX[0] = 11;
  state.SampleX[n + 1] = 12;
  test::Fill(state.SampleY, 0, n + 1, 13);
  test::Fill(state.SampleQ, 0, n + 1, 14);
  UniformGenerator g;
  DrawDeviates(SharedThreadPool(), g, state.SampleX, n, 1.0);
  EXPECT_EQ(state.SampleX[0], 11);
  EXPECT_EQ(state.SampleX[n + 1], 12);
  for (std::int32_t i = 0; i <= n + 1; ++i) {
    ASSERT_EQ(state.SampleY[i], 13);
    ASSERT_EQ(state.SampleQ[i], 14);
  }
}

TEST(DrawDeviates, deviates_follow_the_standard_normal_distribution) {
  SimulationState state;
  constexpr std::int32_t n = 100000;
  UniformGenerator g;
  g.ReseedUniform(RunArgument(99884));
  DrawDeviates(SharedThreadPool(), g, state.SampleX, n, 1.0);
  double sum = 0;
  int withinOne = 0;
  int withinTwo = 0;
  for (std::int32_t i = 1; i <= n; ++i) {
    const double v = state.SampleX[i];
    sum += v;
    withinOne += std::abs(v) < 1;
    withinTwo += std::abs(v) < 2;
  }
  // Scaling fixes the root mean square but not the mean, so this checks something new. The mean of
  // 100000 deviates scatters by about 0.003, a third of the tolerance, and the fixed seed makes
  // the outcome repeatable.
  EXPECT_NEAR(sum / n, 0.0, 0.01);
  EXPECT_NEAR(static_cast<double>(withinOne) / n, 0.6827, 0.005);
  EXPECT_NEAR(static_cast<double>(withinTwo) / n, 0.9545, 0.003);
}

TEST(DrawDeviates, overflow_while_scaling_names_the_uncertainty) {
  SimulationState state;
  UniformGenerator g;
  // The largest double is about 1.8e308, so at u = 1e308 a deviate beyond about 1.8 in size has no
  // finite result. Among 100 deviates some seven would be expected to exceed that. The message
  // names the label passed as the last argument.
  EXPECT_EQ(test::UserErrorMessage([&] { DrawDeviates(SharedThreadPool(), g, state.SampleX, 100, 1e308, "u(x)"); }),
            "Desbordamiento al escalar las desviaciones normales: u(x) es demasiado grande");
}

}  // namespace
}  // namespace varento
