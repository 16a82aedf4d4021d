// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/draws/sampling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/run/simulation_state.h"
#include "engine_test_support.h"

namespace varento {
namespace {

// Tests the draws by law: a million values per law against theory, pinned first values,
// repeatability by seed, refused inputs and edge inputs, then PortableLog and PortableExpm1
// against the C library. ByCentre builds a law and Draw fills a vector from it through DrawLaw;
// the kLaws table feeds the statistical, repeatability and edge tests. The seeds are fixed, so a
// Monte Carlo bound gives the same verdict on each run of the same code.
constexpr double kInf = std::numeric_limits<double>::infinity();

// A law by its centre and standard uncertainty, and ν for StudentT.
LawParameters ByCentre(SampleLaw law, double centre, double u, std::optional<double> dof = {}) {
  LawParameters parameters;
  parameters.law = law;
  parameters.centre = centre;
  parameters.u = u;
  parameters.dof = dof;
  return parameters;
}

std::vector<double> Draw(const LawParameters& law, std::int32_t n, std::uint64_t seed) {
  std::vector<double> samples(static_cast<std::size_t>(n));
  DrawLaw(law, seed, samples);
  return samples;
}

// Density of the t law at its own scale, not at unit standard deviation. tgamma overflows a double
// above about 171, which limits this form to moderate ν.
double StudentDensity(double t, double nu) {
  return std::tgamma((nu + 1) / 2) / (std::sqrt(nu * std::numbers::pi) * std::tgamma(nu / 2)) *
         std::pow(1 + t * t / nu, -(nu + 1) / 2);
}

// A law with what the theory says about it, in units of u about the centre.
struct LawCase {
  const char* name;
  LawParameters law;
  double kurtosis;      // E[(x − μ)^4] / σ^4, for the standard error of the standard deviation
  double upper975;      // the 97.5 % quantile
  double densityThere;  // the density at that quantile
  double halfWidth;     // the support is centre ± halfWidth·u; kInf when unbounded
};

// Half-widths at unit standard deviation: a rectangular law of half-width w has deviation w/√3, a
// symmetric triangular one w/√6. These constants must stay above kLaws, because objects at
// namespace scope are initialised in the order of their definition.
const double kSqrt3 = std::sqrt(3.0);
const double kSqrt6 = std::sqrt(6.0);
const double kT5Scale = std::sqrt(3.0 / 5);  // the t scale of unit standard deviation at ν = 5

// The quantile leaves 0.025 above it. On a triangle of half-width w that area is (w − x)²/(2w²),
// so w − x = w√0.05, which gives x = √6·(1 − 0.2236) ≈ 1.90 and the density (w − x)/w² = √0.05/√6.
// For t at ν = 5 the kurtosis is 3 + 6/(ν − 4) = 9; the quantile is multiplied by kT5Scale and the
// density divided by it.
const std::array<LawCase, 4> kLaws{{
    {"normal", ByCentre(SampleLaw::Normal, 10, 2), 3, 1.959963985,
     std::exp(-1.959963985 * 1.959963985 / 2) / std::sqrt(2 * std::numbers::pi), kInf},
    {"rectangular", ByCentre(SampleLaw::Rectangular, -3, 0.5), 1.8, kSqrt3 * 0.95, 1 / (2 * kSqrt3), kSqrt3},
    {"triangular", ByCentre(SampleLaw::Triangular, 100, 0.01), 2.4, kSqrt6*(1 - std::sqrt(0.05)),
     std::sqrt(0.05) / kSqrt6, kSqrt6},
    {"t5", ByCentre(SampleLaw::StudentT, 0, 1, 5.0), 9, 2.570582 * kT5Scale, StudentDensity(2.570582, 5) / kT5Scale,
     kInf},
}};

// Mean, standard deviation and both 95 % tails of 10^6 draws, each within five Monte Carlo
// standard errors of the law's value.
TEST(DrawLawByCentre, each_law_has_its_mean_deviation_and_quantiles) {
  constexpr std::int32_t kN = 1'000'000;
  const double n = kN;
  for (const LawCase& law : kLaws) {
    SCOPED_TRACE(law.name);
    const double c = *law.law.centre;
    const double u = *law.law.u;
    std::vector<double> x = Draw(law.law, kN, 20240611);

    double sum = 0;
    for (const double v : x) sum += v;
    const double mean = sum / n;
    // A second pass about the mean, because a sum of plain squares would cancel: the triangular
    // case has centre 100 and u 0.01, so x² is some 10^8 times the variance.
    double squares = 0;
    for (const double v : x) squares += (v - mean) * (v - mean);
    const double sd = std::sqrt(squares / (n - 1));
    EXPECT_NEAR(mean, c, 5 * u / std::sqrt(n));
    // The standard error of a standard deviation is about σ√((κ − 1)/(4n)): for the normal case
    // 2·√(2/4000000) ≈ 0.0014, so sd may miss 2 by about 0.007.
    EXPECT_NEAR(sd, u, 5 * u * std::sqrt((law.kurtosis - 1) / (4 * n)));

    std::sort(x.begin(), x.end());
    // √(p(1 − p)/n) is the error in probability; dividing by the density turns it into one in x.
    // densityThere is per unit of u, hence the division by u: the rectangular case gets
    // 5·0.000156/0.577 ≈ 0.00135.
    const double quantileError = 5 * std::sqrt(0.025 * 0.975 / n) / (law.densityThere / u);
    // Needs x sorted. The tolerance spans roughly 780 ranks, so one rank more or less does not
    // matter.
    EXPECT_NEAR(x[static_cast<std::size_t>(0.975 * n)], c + law.upper975 * u, quantileError);
    EXPECT_NEAR(x[static_cast<std::size_t>(0.025 * n)], c - law.upper975 * u, quantileError);
    if (law.halfWidth != kInf) {
      EXPECT_GE(x.front(), c - law.halfWidth * u);
      EXPECT_LE(x.back(), c + law.halfWidth * u);
    }
  }
}

// The first draws at the default seed, centre 0 and u 1 (ν = 5): they pin the generator and
// the transforms.
TEST(DrawLawByCentre, default_seed_gives_the_pinned_values) {
  struct Pinned {
    SampleLaw law;
    std::optional<double> dof;
    std::array<double, 3> values;
  };
  const std::array<Pinned, 4> pinned{{
      {SampleLaw::Normal, {}, {0.78984594911699346, -0.6871258490281843, 0.094861313337630593}},
      {SampleLaw::Rectangular, {}, {0.99357693301290551, -0.86436145483122229, 0.72978654456801595}},
      {SampleLaw::Triangular, {}, {1.3137608330713846, -0.5780711824026723, -0.94459939117488789}},
      {SampleLaw::StudentT, 5.0, {0.64692194863733232, 0.073661311173937635, -0.21639085688400703}},
  }};
  for (const Pinned& p : pinned) {
    const std::vector<double> x = Draw(ByCentre(p.law, 0, 1, p.dof), 3, kDefaultSampleSeed);
    for (std::size_t i = 0; i < 3; ++i) {
      // Compared exactly: 17 significant digits identify a double, so a change in the last place
      // of a value already fails.
      EXPECT_EQ(x[i], p.values[i]) << "law " << static_cast<int>(p.law) << " value " << i;
    }
  }
}

TEST(DrawLawByCentre, one_seed_repeats_its_values_and_another_changes_them) {
  for (const LawCase& law : kLaws) {
    SCOPED_TRACE(law.name);
    const std::vector<double> first = Draw(law.law, 1001, 7);
    EXPECT_EQ(Draw(law.law, 1001, 7), first);
    // A shorter draw is the start of a longer one, also for the odd n of the paired normal values.
    const std::vector<double> shorter = Draw(law.law, 3, 7);
    EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), first.begin()));
    const std::vector<double> other = Draw(law.law, 1001, 8);
    std::size_t equal = 0;
    for (std::size_t i = 0; i < first.size(); ++i) equal += first[i] == other[i];
    EXPECT_EQ(equal, 0u);
  }
}

TEST(DrawLawByCentre, inputs_out_of_range_are_refused_before_anything_is_written) {
  struct Refused {
    LawParameters law;
    std::int32_t n;
    const char* message;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // In the last case 1.5e308·√3 ≈ 2.6e308 lies beyond the largest double, about 1.8e308, though
  // the centre and u are finite.
  const std::array<Refused, 12> cases{{
      {ByCentre(SampleLaw::Normal, 1, 1), 0, "El número de muestras debe ser un entero entre 1 y 10000000"},
      {ByCentre(SampleLaw::Normal, 1, 1), MaxExperiments + 1,
       "El número de muestras debe ser un entero entre 1 y 10000000"},
      {ByCentre(SampleLaw::Rectangular, kInf, 1), 5, "El valor central debe ser un número finito"},
      {ByCentre(SampleLaw::Rectangular, nan, 1), 5, "El valor central debe ser un número finito"},
      {ByCentre(SampleLaw::Triangular, 1, -0.1), 5,
       "La incertidumbre típica debe ser un número finito mayor o igual que 0"},
      {ByCentre(SampleLaw::Triangular, 1, kInf), 5,
       "La incertidumbre típica debe ser un número finito mayor o igual que 0"},
      {ByCentre(SampleLaw::Normal, 1, 1, 5.0), 5, "Los grados de libertad solo se aplican a la ley t de Student"},
      {ByCentre(SampleLaw::StudentT, 1, 1), 5, "La ley t de Student necesita sus grados de libertad ν (mayores que 2)"},
      {ByCentre(SampleLaw::StudentT, 1, 1, 2.0), 5,
       "Los grados de libertad ν de la ley t deben ser un número finito mayor que 2"},
      {ByCentre(SampleLaw::StudentT, 1, 1, nan), 5,
       "Los grados de libertad ν de la ley t deben ser un número finito mayor que 2"},
      {ByCentre(SampleLaw::StudentT, 1, 1, kInf), 5,
       "Los grados de libertad ν de la ley t deben ser un número finito mayor que 2"},
      {ByCentre(SampleLaw::Rectangular, 0, 1.5e308), 5,
       "Desbordamiento en la muestra 1: el valor excede el rango de los números reales"},
  }};
  for (const Refused& r : cases) {
    std::array<double, 5> samples{};
    samples.fill(-7);
    // The count is checked before the samples are allocated; every other input by the draw too.
    EXPECT_EQ(test::UserErrorMessage([&] {
                // Must come first: with n = MaxExperiments + 1 it has to throw before first() is
                // asked for more than the five elements of samples, which would be undefined
                // behaviour.
                CheckLaw(r.law, r.n);
                DrawLaw(r.law, 1, std::span(samples).first(static_cast<std::size_t>(r.n)));
              }),
              r.message);
    EXPECT_EQ(samples[0], -7) << r.message;
  }
  // The span is empty and the centre infinite: the message about the count shows that DrawLaw
  // itself checks the count, and does so before the centre.
  EXPECT_EQ(test::UserErrorMessage([&] { DrawLaw(cases[2].law, 1, std::span<double>()); }),
            "El número de muestras debe ser un entero entre 1 y 10000000");
}

TEST(DrawLawByCentre, edge_inputs_are_accepted) {
  for (const LawCase& law : kLaws) {
    LawParameters exact = law.law;
    exact.u = 0;
    EXPECT_EQ(Draw(exact, 4, 1), std::vector<double>(4, *exact.centre)) << law.name;
  }
  // Just above the limit ν = 2 the factor to unit standard deviation, √((ν − 2)/ν), falls to about
  // 0.0007; the values must stay finite.
  const std::vector<double> nearCauchy = Draw(ByCentre(SampleLaw::StudentT, 0, 1, 2.000001), 1000, 1);
  EXPECT_TRUE(std::all_of(nearCauchy.begin(), nearCauchy.end(), [](double v) { return std::isfinite(v); }));
  EXPECT_EQ(Draw(ByCentre(SampleLaw::Normal, 1, 1), 1, 3).size(), 1u);
}

// Within a few units in the last place of the C library over the whole range.
TEST(PortableElementaryFunctions, agree_with_the_library) {
  // The gap from |v| to the next double up. It is NaN for an infinite v, so the loop keeps its
  // arguments where the results are finite.
  auto ulp = [](double v) { return std::nextafter(std::abs(v), kInf) - std::abs(v); };
  std::mt19937_64 bits(1);
  for (int i = 0; i < 200000; ++i) {
    const double mantissa = 1 + static_cast<double>(bits() >> 11) * 0x1p-53;
    // Exponents run from −1074 to 1022, so x reaches the subnormals and stays finite and positive.
    const double x = std::ldexp(mantissa, static_cast<int>(bits() % 2097) - 1074);
    ASSERT_LE(std::abs(PortableLog(x) - std::log(x)), 2 * ulp(std::log(x))) << x;
    // |y| runs from tiny values, where e^y − 1 computed directly would cancel, up to 512; z is
    // spread evenly over ±700, below the overflow near 709.8.
    const double y = std::ldexp(mantissa - 1.5, static_cast<int>(bits() % 60) - 50) * 2;
    const double z = (mantissa - 1.5) * 1400;
    ASSERT_LE(std::abs(PortableExpm1(y) - std::expm1(y)), 2 * ulp(std::expm1(y))) << y;
    ASSERT_LE(std::abs(PortableExpm1(z) - std::expm1(z)), 2 * ulp(std::expm1(z))) << z;
  }
  EXPECT_EQ(PortableLog(1), 0);
  EXPECT_EQ(PortableLog(std::numeric_limits<double>::denorm_min()),
            std::log(std::numeric_limits<double>::denorm_min()));
  EXPECT_EQ(PortableExpm1(0), 0);
  EXPECT_EQ(PortableExpm1(1e-300), 1e-300);
  // e^710 ≈ 2.2e308 exceeds the largest double, while e^−50 ≈ 2e−22 is lost beside −1.
  EXPECT_EQ(PortableExpm1(710), kInf);
  EXPECT_EQ(PortableExpm1(-50), -1);
}

}  // namespace
}  // namespace varento
