// SPDX-License-Identifier: GPL-3.0-or-later
// The laws of GUM Supplement 1 and the others as DrawLaw draws them: moments, quantiles and support
// against each law's closed form, the pinned first values, the refusals; LawQuantile against each
// distribution function; the Type A t law of a few readings; the correlated normal pair.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "engine/draws/sampling.h"
#include "engine/run/simulation_state.h"
#include "engine_test_support.h"

namespace varento {
namespace {

// Compares what the sampling code draws with distribution functions written out independently
// here. Law and Resampled build a parameter set, Draw turns one into samples, and small factories
// return a closure giving the probability below x. Cases joins parameter sets to their closures,
// expected moments and support, and that one table feeds the moment, repeatability and quantile
// tests, so a new row is checked by all three. Seeds are fixed, so a statistical test gives the
// same result on every run. The refusal tests compare whole messages and, where samples would be
// written, check that a prefilled buffer is untouched.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = std::numbers::pi;
// Large enough to make the statistical tolerances tight: they shrink with √n, which is 1000 here.
constexpr std::int32_t kN = 1'000'000;

using P = LawParameter;

// A law from (parameter, value) pairs.
LawParameters Law(SampleLaw law, std::initializer_list<std::pair<P, double>> values) {
  LawParameters parameters;
  parameters.law = law;
  // A parameter that is not listed keeps its default state, which is how the refusal tests express
  // a missing one. One listed twice would keep its last value.
  for (const auto& [parameter, value] : values) parameters[parameter] = value;
  return parameters;
}

// The vector is sized before the call because DrawLaw takes the number of samples from the buffer
// it is given.
std::vector<double> Draw(const LawParameters& law, std::int32_t n, std::uint64_t seed) {
  std::vector<double> samples(static_cast<std::size_t>(n));
  DrawLaw(law, seed, samples);
  return samples;
}

using Cdf = std::function<double(double)>;

Cdf Rectangular(double a, double b) {
  // The clamp gives 0 below a and 1 above b, so a sample that lands just outside by rounding still
  // has a valid probability. Needs a < b.
  return [=](double x) { return std::clamp((x - a) / (b - a), 0.0, 1.0); };
}

Cdf Triangle(double a, double c, double b) {
  // The end tests come first, and that also covers a mode placed at an end. With c = a no x
  // reaches the rising branch, and with c = b none reaches the falling one, so neither zero
  // divisor is used. The branches meet at the mode: for a = 1, c = 2, b = 5 and x = 2 they give
  // 1/(4·1) = 0.25 and 1 − 9/(4·3) = 0.25.
  return [=](double x) {
    if (x <= a) return 0.0;
    if (x >= b) return 1.0;
    if (x <= c) return (x - a) * (x - a) / ((b - a) * (c - a));
    return 1 - (b - x) * (b - x) / ((b - a) * (b - c));
  };
}

// Lower base [a, b], upper base β(b − a) about its middle.
Cdf Trapezoid(double a, double b, double beta) {
  // Width of each sloping side. For a = −1, b = 3, β = 0.4 it is 0.6·4/2 = 1.2, which leaves a
  // flat top of 4 − 2.4 = 1.6 = β(b − a).
  const double ramp = (1 - beta) * (b - a) / 2;
  // Density on the flat top, chosen so that the area is 1. In the same example it is 2/(4·1.4) ≈
  // 0.357: each side then holds 0.357·1.2/2 ≈ 0.214 and the top 0.357·1.6 ≈ 0.571, which add up to
  // 1.
  const double height = 2 / ((b - a) * (1 + beta));
  return [=](double x) {
    if (x <= a) return 0.0;
    if (x >= b) return 1.0;
    // Area of the small triangle under the rising side. With β = 1 the ramp is 0, but then x > a
    // already fails this test, so the division by ramp is not reached.
    if (x <= a + ramp) return height * (x - a) * (x - a) / (2 * ramp);
    if (x <= b - ramp) return height * ramp / 2 + height * (x - a - ramp);
    return 1 - height * (b - x) * (b - x) / (2 * ramp);
  };
}

// c + W·S, W uniform on [w − d, w + d], S on [−1, 1]: the density is ln((w + d)/max(|x − c|, w − d))/(4d).
Cdf Curvilinear(double c, double w, double d) {
  // Needs 0 < d < w. A d of 0 would make the result 0/0 through the divisor 4d, and w = d would
  // make low 0 and put a logarithm of 0 in the sum.
  const double low = w - d;
  const double high = w + d;
  return [=](double x) {
    // The law is symmetric about c, so only the distance from c matters. Capping it at high makes
    // every x beyond the support give exactly the value at its end.
    const double y = std::min(std::abs(x - c), high);
    // The mass between c and c ± y is built in two pieces. Up to low the density is constant, so
    // the integral is a plain product.
    double half = std::min(y, low) * std::log(high / low);
    // Beyond low the integrand is ln(high) − ln(t), whose antiderivative uses t·ln(t) − t; the
    // terms in low subtract its value at the start of the piece. At y = high the two pieces add up
    // to high − low = 2d, and dividing by 4d gives ½, the whole mass of one side.
    if (y > low) half += (y - low) * std::log(high) - (y * std::log(y) - y - low * std::log(low) + low);
    half /= 4 * d;
    return x >= c ? 0.5 + half : 0.5 - half;
  };
}

// From the nearer end, where the law crowds: (2/π)·asin(√((x − a)/(b − a))).
Cdf Arcsine(double c, double h) {
  return [=](double x) {
    // The slope of this function is unbounded at both ends, so the distance is measured from the
    // closer one to keep its digits. The clamp keeps the square root and asin inside their domains
    // when a sample passes an end by rounding. With c = h = 1 and x = 1 − √½ the ratio is 0.1464,
    // its root 0.3827 = sin(π/8), and the result 2/π·π/8 = 0.25.
    if (x <= c) return 2 / kPi * std::asin(std::sqrt(std::clamp((x - (c - h)) / (2 * h), 0.0, 1.0)));
    return 1 - 2 / kPi * std::asin(std::sqrt(std::clamp(((c + h) - x) / (2 * h), 0.0, 1.0)));
  };
}

// Student's t with ν = 1, 2, 3 about c with scale s.
Cdf StudentT(double c, double s, int nu) {
  // Any nu other than 1 and 2 takes the form for ν = 3, so callers must pass 1, 2 or 3. The scale
  // s must not be 0, since x is divided by it.
  return [=](double x) {
    const double t = (x - c) / s;
    switch (nu) {
      case 1: return 0.5 + std::atan(t) / kPi;
      case 2: return 0.5 + t / (2 * std::sqrt(2 + t * t));
      default: {
        const double r = t / std::sqrt(3.0);
        return 0.5 + (r / (1 + r * r) + std::atan(r)) / kPi;
      }
    }
  };
}

Cdf Exponential(double mean) {
  // expm1 keeps the digits of a probability near 0, such as the 1e-9 used in the quantile test; 1
  // − exp(−x/mean) would lose most of them in the subtraction.
  return [=](double x) { return x <= 0 ? 0.0 : -std::expm1(-x / mean); };
}

// Gamma of a whole shape k: 1 − e^(−y)·Σ y^j/j! for j < k.
Cdf GammaWhole(int k, double s) {
  return [=](double x) {
    if (x <= 0) return 0.0;
    const double y = x / s;
    double term = 1;
    double sum = 1;
    // The inner assignment runs first: term goes from y^(j−1)/(j−1)! to y^j/j! and is then added.
    // For k = 3 and y = 2 the sum is 1 + 2 + 2 = 5, so the probability is 1 − 5e^(−2) ≈ 0.323.
    // With k = 1 the loop does not run and the exponential law remains.
    for (int j = 1; j < k; ++j) sum += term *= y / j;
    return 1 - std::exp(-y) * sum;
  };
}

// Gamma of shape ½: s·Z²/2.
Cdf GammaHalf(double s) {
  // s·Z²/2 ≤ x means |Z| ≤ √(2x/s), and the probability of that is erf(√(x/s)): the factor √2
  // inside erf cancels the 2.
  return [=](double x) { return x <= 0 ? 0.0 : std::erf(std::sqrt(x / s)); };
}

// P(Z > z) of a standard normal.
double Upper(double z) { return std::erfc(z / std::numbers::sqrt2) / 2; }

double Density(double z) { return std::exp(-z * z / 2) / std::sqrt(2 * kPi); }

Cdf Normal(double c, double u) {
  // By symmetry P(Z ≤ z) = P(Z > −z), so the lower tail comes straight from erfc and keeps its
  // relative precision. Computing 1 − Upper(z) would round small probabilities away. Needs u > 0.
  return [=](double x) { return Upper((c - x) / u); };
}

// The normal of C and U given by its mean C and standard deviation U: σ² = ln(1 + (U/C)²).
Cdf Lognormal(double c, double u) {
  const double variance = std::log1p((u / c) * (u / c));
  // Half the variance is taken off because the mean of the law is exp(mu + variance/2), which has
  // to equal c. For c = 2 and u = 0.5 the variance is ln(1.0625) ≈ 0.0606, mu ≈ 0.6628 and the
  // median exp(mu) ≈ 1.940, a little below the mean.
  const double mu = std::log(c) - variance / 2;
  return [=](double x) { return x <= 0 ? 0.0 : Upper((mu - std::log(x)) / std::sqrt(variance)); };
}

// The normal of C and U within [a, b]: its distribution function, mean and standard deviation,
// computed from the upper tail where the interval lies above C.
struct Truncated {
  Cdf cdf;
  double mean;
  double sd;
};

// Works on the standardized limits alpha and beta, then scales back. The precision holds for
// intervals about or above C. Far below C both upper tails are close to 1 and their difference
// loses its digits, so a caller with such an interval passes its mirror image and negates the
// result, as one row of Cases does.
Truncated TruncatedNormal(double c, double u, double a, double b) {
  const double alpha = (a - c) / u;
  const double beta = (b - c) / u;
  const double mass = Upper(alpha) - Upper(beta);
  // Shift of the mean, in units of u. For alpha = −1 and beta = 2 the mass is 0.8186 and the
  // densities are 0.2420 and 0.0540, so m ≈ 0.230.
  const double m = (Density(alpha) - Density(beta)) / mass;
  // Variance in units of u². In the same example it is 1 − 0.3500/0.8186 − 0.0527 ≈ 0.520, a
  // standard deviation of about 0.72 against 1 for the full normal.
  const double variance = 1 + (alpha * Density(alpha) - beta * Density(beta)) / mass - m * m;
  Cdf cdf = [=](double x) {
    // Clamping z to the limits makes the function 0 below a and 1 above b. The closure copies
    // alpha, beta and mass, so it stays valid after this function returns.
    const double z = std::clamp((x - c) / u, alpha, beta);
    return (Upper(alpha) - Upper(z)) / mass;
  };
  return {cdf, c + u * m, u * std::sqrt(variance)};
}

// Beta of shapes 2 and 3 on [a, b]: I_y(2, 3) = 6y² − 8y³ + 3y⁴.
Cdf Beta23(double a, double b) {
  return [=](double x) {
    const double y = std::clamp((x - a) / (b - a), 0.0, 1.0);
    // The polynomial is nested to need few products. At y = 1 it gives 6 − 8 + 3 = 1, and at y = ½
    // it gives 0.25·2.75 = 0.6875.
    return y * y * (6 - 8 * y + 3 * y * y);
  };
}

Cdf Weibull(double k, double s) {
  // The same use of expm1 as for the exponential law, which this becomes when k = 1.
  return [=](double x) { return x <= 0 ? 0.0 : -std::expm1(-std::pow(x / s, k)); };
}

// The 10^4 values (i + ½)/10^4 resampled: a step of 10^-4 at each.
constexpr int kGrid = 10'000;

std::vector<double> Grid() {
  std::vector<double> values;
  // The values go in from largest to smallest, so the quantile test also shows that a resampled
  // law does not rely on receiving its values in order.
  for (int i = kGrid - 1; i >= 0; --i) values.push_back((i + 0.5) / kGrid);
  return values;
}

Cdf GridCdf() {
  // Counts the grid values at or below x and divides by their number. For the least value, x =
  // 0.00005, the product less ½ is 0, so the count is 1 and the probability 0.0001. The clamp
  // covers any x outside the grid.
  return [](double x) { return std::clamp(std::floor(x * kGrid - 0.5) + 1, 0.0, double{kGrid}) / kGrid; };
}

// Sets the measured values and no other parameter, because resampling refuses any parameter given
// beside them.
LawParameters Resampled(std::vector<double> values) {
  LawParameters law;
  law.law = SampleLaw::Resampling;
  law.values = std::move(values);
  return law;
}

// One row of the shared table. Rows are filled by position, so a new field or a change of order
// has to be followed in every row of Cases; only the last field has a default that a row may leave
// out.
struct LawCase {
  const char* name;
  LawParameters law;
  double central;              // the first value of its file
  std::optional<double> mean;  // absent when it has none
  std::optional<double> sd;    // absent when it has none, or no fourth moment to judge it by
  Cdf cdf;
  double low;  // the support
  double high;
  bool exactSupport;   // never a sample outside [low, high], not even by a rounding
  double cdfStep = 0;  // the largest step of the distribution function, 0 when it is continuous
};

// Expected values are derived here and not taken from the code under test. Where a law can be
// stated in several ways, each way has its own row, so the conversion from C and U to the law's
// own parameters is checked too.
std::vector<LawCase> Cases() {
  const double sqrt3 = std::sqrt(3.0);
  // Half the lower base h follows from U² = h²(1 + β²)/6. Here h = 2·√(6/1.49) ≈ 4.013, so the
  // support runs from about 5.987 to 14.013.
  const double trapezoidHalf = 2 * std::sqrt(6 / (1 + 0.49));  // C = 10, U = 2, β = 0.7
  // The variance is w²/3 + d²/9, so w = √(3(U² − d²/9)). With d = 0.9 the term d²/9 is 0.09 and w
  // = √2.73 ≈ 1.652, above d as the law requires.
  const double curvilinearW = std::sqrt(3 * (1 - 0.09));       // C = −5, U = 1, d = 0.9
  // Some rows need arithmetic to follow. A t law with U = 2√3 and ν = 3 has scale U·√((ν − 2)/ν) =
  // 2. A gamma law with C = 4 and U = 1 has shape (C/U)² = 16 and scale U²/C = 0.25. A beta law
  // with C = 1.2 and U = 0.6 on [0, 3] has mean 0.4 and variance 0.04 on the unit interval, hence
  // shapes 2 and 3. The normal far below C uses the mirrored interval [1.99, 2] about −1, with the
  // mean negated.
  return {
      {"rectangular a b", Law(SampleLaw::Rectangular, {{P::Lower, 2}, {P::Upper, 5}}), 3.5, 3.5, 3 / std::sqrt(12.0),
       Rectangular(2, 5), 2, 5, true},
      {"triangular a c b", Law(SampleLaw::Triangular, {{P::Lower, 1}, {P::Mode, 2}, {P::Upper, 5}}), 8.0 / 3, 8.0 / 3,
       std::sqrt(13.0 / 18), Triangle(1, 2, 5), 1, 5, true},
      {"triangular mode at a", Law(SampleLaw::Triangular, {{P::Lower, 0}, {P::Mode, 0}, {P::Upper, 1}}), 1.0 / 3,
       1.0 / 3, std::sqrt(1.0 / 18), Triangle(0, 1e-300, 1), 0, 1, true},
      {"trapezoidal a b beta", Law(SampleLaw::Trapezoidal, {{P::Lower, -1}, {P::Upper, 3}, {P::Beta, 0.4}}), 1, 1,
       std::sqrt(16 * 1.16 / 24), Trapezoid(-1, 3, 0.4), -1, 3, true},
      {"trapezoidal C U beta", Law(SampleLaw::Trapezoidal, {{P::Centre, 10}, {P::U, 2}, {P::Beta, 0.7}}), 10, 10, 2,
       Trapezoid(10 - trapezoidHalf, 10 + trapezoidHalf, 0.7), 10 - trapezoidHalf, 10 + trapezoidHalf, false},
      {"curvilinear C w d",
       Law(SampleLaw::CurvilinearTrapezoid, {{P::Centre, 0}, {P::HalfWidth, 1}, {P::HalfWidthUncertainty, 0.3}}), 0, 0,
       std::sqrt(1.0 / 3 + 0.09 / 9), Curvilinear(0, 1, 0.3), -1.3, 1.3, false},
      {"curvilinear a b d",
       Law(SampleLaw::CurvilinearTrapezoid, {{P::Lower, 2}, {P::Upper, 4}, {P::HalfWidthUncertainty, 0.5}}), 3, 3,
       std::sqrt(1.0 / 3 + 0.25 / 9), Curvilinear(3, 1, 0.5), 1.5, 4.5, false},
      {"curvilinear C U d",
       Law(SampleLaw::CurvilinearTrapezoid, {{P::Centre, -5}, {P::U, 1}, {P::HalfWidthUncertainty, 0.9}}), -5, -5, 1,
       Curvilinear(-5, curvilinearW, 0.9), -5 - curvilinearW - 0.9, -5 + curvilinearW + 0.9, false},
      {"arcsine a b", Law(SampleLaw::Arcsine, {{P::Lower, 0}, {P::Upper, 2}}), 1, 1, std::sqrt(0.5), Arcsine(1, 1), 0,
       2, true},
      {"arcsine C U", Law(SampleLaw::Arcsine, {{P::Centre, 3}, {P::U, 0.2}}), 3, 3, 0.2,
       Arcsine(3, std::sqrt(2.0) * 0.2), 3 - std::sqrt(2.0) * 0.2, 3 + std::sqrt(2.0) * 0.2, false},
      {"t scale nu 1",
       Law(SampleLaw::StudentT, {{P::Centre, 2}, {P::Scale, 0.5}, {P::Dof, 1}}),
       2,
       {},
       {},
       StudentT(2, 0.5, 1),
       -kInf,
       kInf,
       false},
      {"t scale nu 2",
       Law(SampleLaw::StudentT, {{P::Centre, -1}, {P::Scale, 3}, {P::Dof, 2}}),
       -1,
       -1,
       {},
       StudentT(-1, 3, 2),
       -kInf,
       kInf,
       false},
      {"t scale nu 3",
       Law(SampleLaw::StudentT, {{P::Centre, 0}, {P::Scale, 2}, {P::Dof, 3}}),
       0,
       0,
       {},
       StudentT(0, 2, 3),
       -kInf,
       kInf,
       false},
      {"t U nu 3",
       Law(SampleLaw::StudentT, {{P::Centre, 0}, {P::U, 2 * sqrt3}, {P::Dof, 3}}),
       0,
       0,
       {},
       StudentT(0, 2, 3),
       -kInf,
       kInf,
       false},
      {"exponential", Law(SampleLaw::Exponential, {{P::Mean, 2.5}}), 2.5, 2.5, 2.5, Exponential(2.5), 0, kInf, true},
      {"gamma k 3", Law(SampleLaw::Gamma, {{P::Shape, 3}, {P::Scale, 0.5}}), 1.5, 1.5, sqrt3 * 0.5, GammaWhole(3, 0.5),
       0, kInf, true},
      {"gamma k 0.5", Law(SampleLaw::Gamma, {{P::Shape, 0.5}, {P::Scale, 2}}), 1, 1, std::sqrt(2.0), GammaHalf(2), 0,
       kInf, true},
      {"gamma C U", Law(SampleLaw::Gamma, {{P::Centre, 4}, {P::U, 1}}), 4, 4, 1, GammaWhole(16, 0.25), 0, kInf, true},
      {"normal C U%", Law(SampleLaw::Normal, {{P::Centre, -10}, {P::UPercent, 5}}), -10, -10, 0.5, Normal(-10, 0.5),
       -kInf, kInf, false},
      {"normal C Ue k", Law(SampleLaw::Normal, {{P::Centre, 1}, {P::Expanded, 0.4}, {P::CoverageFactor, 2}}), 1, 1, 0.2,
       Normal(1, 0.2), -kInf, kInf, false},
      {"rectangular C U%", Law(SampleLaw::Rectangular, {{P::Centre, 4}, {P::UPercent, 10}}), 4, 4, 0.4,
       Rectangular(4 - sqrt3 * 0.4, 4 + sqrt3 * 0.4), 4 - sqrt3 * 0.4, 4 + sqrt3 * 0.4, false},
      {"t C Ue k nu 3",
       Law(SampleLaw::StudentT, {{P::Centre, 0}, {P::Expanded, 4 * sqrt3}, {P::CoverageFactor, 2}, {P::Dof, 3}}),
       0,
       0,
       {},
       StudentT(0, 2, 3),
       -kInf,
       kInf,
       false},
      {"rectangular resolution", Law(SampleLaw::Rectangular, {{P::Centre, 1}, {P::Resolution, 0.1}}), 1, 1,
       0.1 / std::sqrt(12.0), Rectangular(0.95, 1.05), 0.95, 1.05, false},
      {"lognormal C U", Law(SampleLaw::Lognormal, {{P::Centre, 2}, {P::U, 0.5}}), 2, 2, 0.5, Lognormal(2, 0.5), 0, kInf,
       true},
      {"lognormal wide", Law(SampleLaw::Lognormal, {{P::Centre, 1}, {P::U, 1}}), 1, 1, 1, Lognormal(1, 1), 0, kInf,
       true},
      {"truncated normal about C",
       Law(SampleLaw::TruncatedNormal, {{P::Centre, 0}, {P::U, 1}, {P::Lower, -1}, {P::Upper, 2}}),
       TruncatedNormal(0, 1, -1, 2).mean, TruncatedNormal(0, 1, -1, 2).mean, TruncatedNormal(0, 1, -1, 2).sd,
       TruncatedNormal(0, 1, -1, 2).cdf, -1, 2, true},
      {"truncated normal narrow about C",
       Law(SampleLaw::TruncatedNormal, {{P::Centre, 3}, {P::U, 2}, {P::Lower, 2}, {P::Upper, 5}}),
       TruncatedNormal(3, 2, 2, 5).mean, TruncatedNormal(3, 2, 2, 5).mean, TruncatedNormal(3, 2, 2, 5).sd,
       TruncatedNormal(3, 2, 2, 5).cdf, 2, 5, true},
      {"truncated normal in the upper tail",
       Law(SampleLaw::TruncatedNormal, {{P::Centre, 0}, {P::U, 1}, {P::Lower, 5}, {P::Upper, 6}}),
       TruncatedNormal(0, 1, 5, 6).mean, TruncatedNormal(0, 1, 5, 6).mean, TruncatedNormal(0, 1, 5, 6).sd,
       TruncatedNormal(0, 1, 5, 6).cdf, 5, 6, true},
      {"truncated normal far below C, narrow",
       Law(SampleLaw::TruncatedNormal, {{P::Centre, 1}, {P::U, 0.1}, {P::Lower, -2}, {P::Upper, -1.99}}),
       -TruncatedNormal(-1, 0.1, 1.99, 2).mean, -TruncatedNormal(-1, 0.1, 1.99, 2).mean,
       TruncatedNormal(-1, 0.1, 1.99, 2).sd, [](double x) { return 1 - TruncatedNormal(-1, 0.1, 1.99, 2).cdf(-x); }, -2,
       -1.99, true},
      {"beta a b k k2", Law(SampleLaw::Beta, {{P::Lower, 0}, {P::Upper, 1}, {P::Shape, 2}, {P::Shape2, 3}}), 0.4, 0.4,
       0.2, Beta23(0, 1), 0, 1, true},
      {"beta of shapes 1/2: arcsine",
       Law(SampleLaw::Beta, {{P::Lower, -1}, {P::Upper, 1}, {P::Shape, 0.5}, {P::Shape2, 0.5}}), 0, 0, std::sqrt(0.5),
       Arcsine(0, 1), -1, 1, true},
      {"beta C U a b", Law(SampleLaw::Beta, {{P::Centre, 1.2}, {P::U, 0.6}, {P::Lower, 0}, {P::Upper, 3}}), 1.2, 1.2,
       0.6, Beta23(0, 3), 0, 3, true},
      {"weibull k 2", Law(SampleLaw::Weibull, {{P::Shape, 2}, {P::Scale, 1.5}}), 1.5 * std::sqrt(kPi) / 2,
       1.5 * std::sqrt(kPi) / 2, 1.5 * std::sqrt(1 - kPi / 4), Weibull(2, 1.5), 0, kInf, true},
      {"weibull k 0.7", Law(SampleLaw::Weibull, {{P::Shape, 0.7}, {P::Scale, 1}}), std::tgamma(1 + 1 / 0.7),
       std::tgamma(1 + 1 / 0.7), std::sqrt(std::tgamma(1 + 2 / 0.7) - std::pow(std::tgamma(1 + 1 / 0.7), 2)),
       Weibull(0.7, 1), 0, kInf, true},
      {"resampling", Resampled(Grid()), 0.5, 0.5, std::sqrt((1.0 * kGrid * kGrid - 1) / (12.0 * kGrid * kGrid)),
       GridCdf(), 0.5 / kGrid, 1 - 0.5 / kGrid, true, 1.0 / kGrid},
  };
}

// 10^6 draws: the mean and the standard deviation within five Monte Carlo standard errors; at five
// quantiles the law's distribution function within five standard errors of the probability; the
// support; the central value of the file.
TEST(DrawLaw, each_law_has_its_moments_quantiles_and_support) {
  // Held as a double so that the divisions and square roots below are not done on integers.
  const double n = kN;
  for (const LawCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // The central value is computed from the parameters alone, without drawing, so it is compared
    // to within a few units in the last place and not statistically.
    EXPECT_DOUBLE_EQ(CentralValueOf(c.law), c.central);
    std::vector<double> x = Draw(c.law, kN, 20240611);
    double sum = 0;
    for (const double v : x) sum += v;
    const double mean = sum / n;
    double squares = 0;
    double fourth = 0;
    // A second pass about the finished mean. Gathering raw powers in one pass would lose digits
    // whenever the mean is large beside the spread.
    for (const double v : x) {
      const double e = (v - mean) * (v - mean);
      squares += e;
      fourth += e * e;
    }
    const double variance = squares / n;
    if (c.mean && c.sd) {
      // The standard error of a mean is sd/√n. For the rectangular law on [2, 5] the sd is 0.866,
      // so the mean must lie within 0.0043 of 3.5.
      EXPECT_NEAR(mean, *c.mean, 5 * *c.sd / std::sqrt(n));
    } else if (c.mean) {
      EXPECT_NEAR(mean, *c.mean, 0.05);  // heavy tails: a loose check
    }
    if (c.sd) {
      // The error of a sample standard deviation depends on the fourth moment, so the kurtosis is
      // estimated from the same draws. For a rectangular law it is about 1.8 and the bound is
      // 5·0.866·√(0.8/(4·10^6)) ≈ 0.0019; for a normal it is 3 and the error becomes sd/√(2n).
      // This is why a row whose law has no fourth moment leaves sd empty.
      const double kurtosis = fourth / n / (variance * variance);
      EXPECT_NEAR(std::sqrt(squares / (n - 1)), *c.sd, 5 * *c.sd * std::sqrt((kurtosis - 1) / (4 * n)));
    }
    // Sorting makes x[p·n] the sample quantile at p and puts the extremes at the two ends for the
    // support checks.
    std::sort(x.begin(), x.end());
    for (const double p : {0.025, 0.25, 0.5, 0.75, 0.975}) {
      // The comparison is between probabilities, not values of x, so one binomial bound serves
      // every law, heavy tails included. At p = 0.025 the index is 25000 and the tolerance
      // 5·√(0.025·0.975/10^6) ≈ 0.00078. A law with steps may miss by one step more.
      EXPECT_NEAR(c.cdf(x[static_cast<std::size_t>(p * n)]), p, 5 * std::sqrt(p * (1 - p) / n) + c.cdfStep)
          << "p = " << p;
    }
    // Ends computed from C and U carry rounding, so a sample may pass them by 1e-12 of the width.
    // An infinite width has to be excluded first, since the product would make the slack infinite
    // and the checks empty.
    const double slack = c.exactSupport || !std::isfinite(c.high - c.low) ? 0 : 1e-12 * (c.high - c.low);
    EXPECT_GE(x.front(), c.low - slack);
    EXPECT_LE(x.back(), c.high + slack);
    // Needed on its own because an infinite sample would satisfy the bounds of a law whose support
    // is unbounded.
    EXPECT_TRUE(std::isfinite(x.front()) && std::isfinite(x.back()));
  }
}

// A t law far below ν = 1, whose w^(−2/ν) leaves the double range in some draws: the samples stay
// finite, reach beyond 10^150 and keep their median at C.
TEST(DrawLaw, t_with_a_tiny_dof_stays_finite) {
  const std::vector<double> x =
      Draw(Law(SampleLaw::StudentT, {{P::Centre, 1}, {P::Scale, 0.5}, {P::Dof, 0.03}}), 100'000, 3);
  EXPECT_TRUE(std::all_of(x.begin(), x.end(), [](double v) { return std::isfinite(v); }));
  // With ν = 0.03 the exponent −2/ν is about −66.7, so a w below about 2.4·10^-5 already passes
  // 10^308. Asking for some huge values shows that such draws are not simply cut down to moderate
  // ones.
  EXPECT_TRUE(std::any_of(x.begin(), x.end(), [](double v) { return std::abs(v) > 1e150; }));
  std::vector<double> sorted = x;
  // The middle element is all that is needed, and nth_element puts it in place without sorting the
  // rest. It reorders its input, hence the copy.
  std::nth_element(sorted.begin(), sorted.begin() + 50'000, sorted.end());
  EXPECT_NEAR(sorted[50'000], 1, 0.05);
}

// Gamma of shape 0.05: a third of its mass lies below 10^-10, a three-hundredth below 10^-50, none
// of it at 0.
TEST(DrawLaw, gamma_of_a_small_shape_keeps_its_tiny_values) {
  constexpr std::int32_t kDraws = 100'000;
  const std::vector<double> x = Draw(Law(SampleLaw::Gamma, {{P::Shape, 0.05}, {P::Scale, 1}}), kDraws, 5);
  // At this shape the mass below the least positive double is about 10^-16, so a single 0 among
  // the draws would come from the arithmetic and not from the law.
  EXPECT_TRUE(std::all_of(x.begin(), x.end(), [](double v) { return v > 0; }));
  // P(X < 10^-50) is about 10^(−2.5)/Γ(1.05) ≈ 0.0032, some 325 of the 100000 draws, so finding
  // none could not be put down to chance.
  EXPECT_TRUE(std::any_of(x.begin(), x.end(), [](double v) { return v < 1e-50; }));
  // Converted to double here so that below / kDraws is not an integer division.
  const double below = static_cast<double>(std::count_if(x.begin(), x.end(), [](double v) { return v < 1e-10; }));
  // P(X < x) = x^k·e^(−x)·Σ x^j/Γ(k + j + 1) = 0.32483 at x = 10^-10.
  const double p = 0.3248344945181346;
  EXPECT_NEAR(below / kDraws, p, 5 * std::sqrt(p * (1 - p) / kDraws));
}

// Below a shape of about 10^-3 most of the gamma law lies under the least positive double: the
// draws that round to 0 are written as such and counted in a notice naming the shape.
TEST(DrawLaw, gamma_rounded_to_zero_says_so) {
  const LawParameters tiny = Law(SampleLaw::Gamma, {{P::Shape, 1e-300}, {P::Scale, 1}});
  const std::vector<double> zeros = Draw(tiny, 1000, 5);
  EXPECT_TRUE(std::all_of(zeros.begin(), zeros.end(), [](double v) { return v == 0; }));
  EXPECT_EQ(RoundedToZeroNotice(tiny, zeros, ','),
            "La ley gamma de forma k = 1e-300 redondea a 0 en los números reales: 1000 de las 1000 muestras son 0, "
            "por debajo del menor número positivo representable");
  // x^k at the least positive double is about 10^(−323.3·0.0005) ≈ 0.69, so roughly seven draws in
  // ten round to 0. That leaves both zeros and positive values, the mixed case the count in the
  // notice has to get right.
  const LawParameters small = Law(SampleLaw::Gamma, {{P::Shape, 0.0005}, {P::Scale, 2}});
  const std::vector<double> some = Draw(small, 1000, 5);
  const auto count = std::count(some.begin(), some.end(), 0.0);
  EXPECT_GT(count, 0);
  EXPECT_LT(count, 1000);
  // The expected text is built from the count found in the samples. An absent notice becomes an
  // empty string, which fails the comparison instead of throwing.
  EXPECT_TRUE(RoundedToZeroNotice(small, some, ',')
                  .value_or("")
                  .starts_with("La ley gamma de forma k = 5e-04 redondea a 0 en los números reales: " +
                               std::to_string(count) + " de las 1000"));
  // Zeros cannot reasonably occur at this shape, so no notice may appear.
  const LawParameters ordinary = Law(SampleLaw::Gamma, {{P::Shape, 0.05}, {P::Scale, 1}});
  EXPECT_FALSE(RoundedToZeroNotice(ordinary, Draw(ordinary, 1000, 5), '.'));
  // Other laws may hold a 0 of their own.
  EXPECT_FALSE(RoundedToZeroNotice(Law(SampleLaw::Normal, {{P::Centre, 0}, {P::U, 0}}), zeros, '.'));
}

// The first draws at the default seed: they pin the generator and each transform.
TEST(DrawLaw, default_seed_gives_the_pinned_values) {
  // The values are compared exactly, and their literals carry enough digits to read back as the
  // same doubles. A change in the order in which uniforms are consumed, or in the arithmetic of a
  // transform, shows up here even when the distribution stays right.
  struct Pinned {
    const char* name;
    LawParameters law;
    std::array<double, 3> values;
  };
  // The rows share the seed, so some can be checked against each other. The rectangular row on [0,
  // 1] shows the first uniform as 0.78682, and the exponential row begins with −ln(1 − 0.78682) =
  // 1.54562.
  const std::vector<Pinned> pinned{
      {"rectangular a b",
       Law(SampleLaw::Rectangular, {{P::Lower, 0}, {P::Upper, 1}}),
       {0.7868209548678019, 0.2504803406880286, 0.71067122897865542}},
      {"triangular a c b",
       Law(SampleLaw::Triangular, {{P::Lower, 0}, {P::Mode, 0.25}, {P::Upper, 1}}),
       {0.38456549423297193, 0.76967037197423416, 0.11567882985090222}},
      {"trapezoidal",
       Law(SampleLaw::Trapezoidal, {{P::Centre, 0}, {P::U, 1}, {P::Beta, 0.5}}),
       {0.66925474978525623, 1.1816363665687759, -1.6840109937395353}},
      {"curvilinear",
       Law(SampleLaw::CurvilinearTrapezoid, {{P::Centre, 0}, {P::HalfWidth, 1}, {P::HalfWidthUncertainty, 0.5}}),
       {-0.64217425250823923, 1.081535711069223, -0.098763127786921812}},
      {"arcsine",
       Law(SampleLaw::Arcsine, {{P::Centre, 0}, {P::U, 1}}),
       {0.19576391994890746, -0.8995144016602119, 1.3076975629898435}},
      {"t scale",
       Law(SampleLaw::StudentT, {{P::Centre, 0}, {P::Scale, 1}, {P::Dof, 1.5}}),
       {0.95869944859583234, 0.095648531256132055, -0.28200897234538558}},
      {"exponential",
       Law(SampleLaw::Exponential, {{P::Mean, 1}}),
       {1.545622878893397, 0.28832273188091895, 1.2401916214736266}},
      {"gamma",
       Law(SampleLaw::Gamma, {{P::Shape, 0.7}, {P::Scale, 1}}),
       {0.038168839466976259, 0.33848557418865433, 0.53240121278657904}},
      {"gamma k 3",
       Law(SampleLaw::Gamma, {{P::Shape, 3}, {P::Scale, 1}}),
       {4.1756077194397161, 1.6946174819761339, 2.2376250184733202}},
  };
  for (const Pinned& p : pinned) {
    const std::vector<double> x = Draw(p.law, 3, kDefaultSampleSeed);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(x[i], p.values[i]) << p.name << " value " << i;
  }
}

TEST(DrawLaw, one_seed_repeats_its_values_and_a_shorter_draw_is_their_start) {
  for (const LawCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // Odd lengths, 1001 here and 3 below, end in the middle of a pair, which matters for a
    // transform that makes two values at a time.
    const std::vector<double> first = Draw(c.law, 1001, 7);
    EXPECT_EQ(Draw(c.law, 1001, 7), first);
    // Value i must depend on the seed and on i but not on how many samples were asked for, so the
    // shorter result has to be an exact prefix of the longer one.
    const std::vector<double> shorter = Draw(c.law, 3, 7);
    EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), first.begin()));
    EXPECT_NE(Draw(c.law, 1001, 8), first);
  }
}

TEST(DrawLaw, parameters_out_of_range_are_refused_before_anything_is_written) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Refused {
    LawParameters law;
    const char* message;
  };
  // Messages are compared whole, including the list of parameters given. That list has an order of
  // its own: a, b and C set in that sequence are reported as C, a y b. Boundaries are tried at
  // equality where the rule is strict. For the curvilinear law with U = 1 and d = 1.5, w = √(3(1 −
  // 0.25)) = 1.5 equals d, so d must stay under 3U/2.
  const std::vector<Refused> cases{
      {Law(SampleLaw::Rectangular, {{P::Lower, 2}, {P::Upper, 1}}),
       "El límite inferior a debe ser menor que el límite superior b"},
      {Law(SampleLaw::Arcsine, {{P::Lower, 1}, {P::Upper, 1}}),
       "El límite inferior a debe ser menor que el límite superior b"},
      {Law(SampleLaw::Rectangular, {{P::Lower, -kInf}, {P::Upper, 1}}),
       "El límite inferior a debe ser un número finito"},
      {Law(SampleLaw::Rectangular, {{P::Lower, 2}}), "La ley rectangular se da por a y b, o por C y U; se han dado: a"},
      {Law(SampleLaw::Rectangular, {{P::Lower, 0}, {P::Upper, 1}, {P::Centre, 0.5}}),
       "La ley rectangular se da por a y b, o por C y U; se han dado: C, a y b"},
      {Law(SampleLaw::Normal, {}), "La ley normal se da por C y U; no se ha dado ninguno"},
      {Law(SampleLaw::Triangular, {{P::Lower, 0}, {P::Mode, 2}, {P::Upper, 1}}),
       "La moda c debe estar entre los límites a y b"},
      {Law(SampleLaw::Trapezoidal, {{P::Lower, 0}, {P::Upper, 1}, {P::Beta, 1.5}}),
       "El parámetro β (la base menor entre la mayor) debe estar entre 0 y 1"},
      {Law(SampleLaw::Trapezoidal, {{P::Centre, 0}, {P::U, 1}, {P::Beta, -0.1}}),
       "El parámetro β (la base menor entre la mayor) debe estar entre 0 y 1"},
      {Law(SampleLaw::Trapezoidal, {{P::Centre, 0}, {P::U, 1}, {P::Beta, nan}}),
       "El parámetro β debe ser un número finito"},
      {Law(SampleLaw::Trapezoidal, {{P::Centre, 0}, {P::U, 1}}),
       "La ley trapezoidal se da por a, b y β, o por C, U y β; se han dado: C y U"},
      {Law(SampleLaw::CurvilinearTrapezoid, {{P::Centre, 0}, {P::HalfWidth, 1}, {P::HalfWidthUncertainty, 1}}),
       "La incertidumbre d de la semianchura debe ser menor que la semianchura w"},
      {Law(SampleLaw::CurvilinearTrapezoid, {{P::Centre, 0}, {P::HalfWidth, 1}, {P::HalfWidthUncertainty, -0.1}}),
       "La incertidumbre d de la semianchura debe ser mayor o igual que 0"},
      {Law(SampleLaw::CurvilinearTrapezoid, {{P::Centre, 0}, {P::HalfWidth, -1}, {P::HalfWidthUncertainty, 0}}),
       "La semianchura w debe ser mayor o igual que 0"},
      {Law(SampleLaw::CurvilinearTrapezoid, {{P::Centre, 0}, {P::HalfWidth, nan}, {P::HalfWidthUncertainty, 0}}),
       "La semianchura w debe ser un número finito"},
      {Law(SampleLaw::CurvilinearTrapezoid, {{P::Lower, 0}, {P::Upper, 2}, {P::HalfWidthUncertainty, 1}}),
       "La incertidumbre d de la semianchura debe ser menor que la semianchura (b − a)/2"},
      {Law(SampleLaw::CurvilinearTrapezoid, {{P::Centre, 0}, {P::U, 1}, {P::HalfWidthUncertainty, 1.5}}),
       "La incertidumbre d de la semianchura debe ser menor que 3·U/2, para que la semianchura sea mayor que d"},
      {Law(SampleLaw::StudentT, {{P::Centre, 0}, {P::Scale, 1}, {P::Dof, 0}}),
       "Los grados de libertad ν de la ley t deben ser un número finito mayor que 0"},
      {Law(SampleLaw::StudentT, {{P::Centre, 0}, {P::Scale, 1}}),
       "La ley t de Student necesita sus grados de libertad ν (mayores que 0)"},
      {Law(SampleLaw::StudentT, {{P::Centre, 0}, {P::Scale, -1}, {P::Dof, 3}}),
       "La escala s debe ser mayor o igual que 0"},
      {Law(SampleLaw::StudentT, {{P::Centre, 0}, {P::U, 1}, {P::Scale, 1}, {P::Dof, 3}}),
       "La ley t de Student se da por C, s y ν, o por C, U y ν; se han dado: C, U, ν y s"},
      {Law(SampleLaw::Exponential, {{P::Mean, 0}}), "La media μ de la ley exponencial debe ser mayor que 0"},
      {Law(SampleLaw::Exponential, {{P::Centre, 1}, {P::U, 1}}), "La ley exponencial se da por μ; se han dado: C y U"},
      {Law(SampleLaw::Gamma, {{P::Shape, 0}, {P::Scale, 1}}), "La forma k de la ley gamma debe ser mayor que 0"},
      {Law(SampleLaw::Gamma, {{P::Shape, 2}, {P::Scale, 0}}), "La escala s de la ley gamma debe ser mayor que 0"},
      {Law(SampleLaw::Gamma, {{P::Centre, -1}, {P::U, 1}}),
       "La ley gamma dada por C y U necesita C mayor que 0 y U mayor que 0"},
      {Law(SampleLaw::Gamma, {{P::Centre, 1e200}, {P::U, 1e-200}}),
       "La ley gamma de esos C y U tiene una forma k = (C/U)² o una escala s = U²/C fuera del rango de los números "
       "reales"},
      {Law(SampleLaw::Normal, {{P::Centre, 0}, {P::U, 1}, {P::Beta, 0.5}}),
       "La ley normal se da por C y U; se han dado: C, U y β"},
  };
  for (const Refused& r : cases) {
    // The fill value −7 marks the buffer. If it is still there after the call, the parameters were
    // checked before the first sample was written.
    std::vector<double> samples(5, -7);
    EXPECT_EQ(test::UserErrorMessage([&] { DrawLaw(r.law, 1, samples); }), r.message);
    // CheckLaw must give the same message as DrawLaw, so a caller can check the parameters without
    // holding a buffer.
    EXPECT_EQ(test::UserErrorMessage([&] { CheckLaw(r.law, 5); }), r.message);
    EXPECT_EQ(samples, std::vector<double>(5, -7)) << r.message;
  }
  // With valid parameters only the number of samples can be at fault. The two calls try the values
  // just outside the permitted range, 0 and one above the maximum.
  const LawParameters good = Law(SampleLaw::Exponential, {{P::Mean, 1}});
  EXPECT_EQ(test::UserErrorMessage([&] { CheckLaw(good, 0); }),
            "El número de muestras debe ser un entero entre 1 y 10000000");
  EXPECT_EQ(test::UserErrorMessage([&] { CheckLaw(good, MaxExperiments + 1); }),
            "El número de muestras debe ser un entero entre 1 y 10000000");
}

TEST(DrawLaw, degenerate_parameters_give_their_constant) {
  // U = 0 and d = 0 give a half-width of 0. The rule that d be less than the half-width must let
  // this case through, and each sample is then C itself.
  EXPECT_EQ(Draw(Law(SampleLaw::CurvilinearTrapezoid, {{P::Centre, 2}, {P::U, 0}, {P::HalfWidthUncertainty, 0}}), 3, 1),
            std::vector<double>(3, 2));
  // At ν = 0.5 the unscaled t values can be enormous. Multiplied by a scale of 0 they must still
  // give exactly C, which an infinite value would not: 0·∞ is not a number.
  EXPECT_EQ(Draw(Law(SampleLaw::StudentT, {{P::Centre, 2}, {P::Scale, 0}, {P::Dof, 0.5}}), 3, 1),
            std::vector<double>(3, 2));
  // Limits one unit in the last place apart: every sample is one of them.
  const double a = 1;
  // No double lies between a and b, so any value other than these two would have been rounded
  // outside the limits.
  const double b = std::nextafter(1.0, 2.0);
  for (const double v : Draw(Law(SampleLaw::Arcsine, {{P::Lower, a}, {P::Upper, b}}), 1000, 1)) {
    EXPECT_TRUE(v == a || v == b) << v;
  }
}

// The first draws of the laws drawn by transforms of their own, at the default seed.
TEST(DrawLaw, default_seed_gives_the_pinned_values_of_the_further_laws) {
  struct Pinned {
    const char* name;
    LawParameters law;
    std::array<double, 3> values;
  };
  // Several rows follow from uniforms pinned in the earlier test, 0.78682, 0.25048 and 0.71067.
  // Resampling five values takes index ⌊5u⌋ = 3, 1, 3 and so gives 4, 2, 4. The Weibull row starts
  // with 2·(−ln(1 − 0.78682))^(1/1.5) = 2·1.5456^(2/3) ≈ 2.6736. The lognormal and the first
  // truncated normal row start from the same normal value, 0.78985.
  const std::vector<Pinned> pinned{
      {"lognormal",
       Law(SampleLaw::Lognormal, {{P::Centre, 1}, {P::U, 0.5}}),
       {1.2989239982237959, 0.64651635468858126, 0.93541862792740837}},
      {"truncated normal",
       Law(SampleLaw::TruncatedNormal, {{P::Centre, 0}, {P::U, 1}, {P::Lower, -1}, {P::Upper, 2}}),
       {0.78984594911699346, -0.6871258490281843, 0.094861313337630593}},
      {"truncated normal by a uniform",
       Law(SampleLaw::TruncatedNormal, {{P::Centre, 0}, {P::U, 1}, {P::Lower, 1}, {P::Upper, 1.5}}),
       {1.3553356144893276, 1.0096355290979069, 1.2603215762867459}},
      {"truncated normal in a tail",
       Law(SampleLaw::TruncatedNormal, {{P::Centre, 0}, {P::U, 1}, {P::Lower, -9}, {P::Upper, -4}}),
       {-4.3648720669977665, -4.2927695277934639, -4.0045936858777935}},
      {"beta",
       Law(SampleLaw::Beta, {{P::Lower, 0}, {P::Upper, 1}, {P::Shape, 2}, {P::Shape2, 3}}),
       {0.631849755094399, 0.34079307918159091, 0.81150871426137172}},
      {"beta small shapes",
       Law(SampleLaw::Beta, {{P::Lower, 0}, {P::Upper, 1}, {P::Shape, 0.3}, {P::Shape2, 0.5}}),
       {0.00055614057552101723, 0.042983897061377119, 0.88789190137744323}},
      {"weibull",
       Law(SampleLaw::Weibull, {{P::Shape, 1.5}, {P::Scale, 2}}),
       {2.6736159338383896, 0.87286936597459386, 2.3086380947787895}},
      {"resampling", Resampled({1, 2, 3, 4, 5}), {4, 2, 4}},
  };
  for (const Pinned& p : pinned) {
    const std::vector<double> x = Draw(p.law, 3, kDefaultSampleSeed);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(x[i], p.values[i]) << p.name << " value " << i;
  }
}

// Every law's quantile at p gives back p through its distribution function (within the step of a
// resampled law), and rises with p out to the far tails.
TEST(LawQuantile, the_distribution_function_gives_back_p) {
  // Must stay in ascending order, because the loop below compares each quantile with the one
  // before it.
  const std::vector<double> ps{1e-9, 0.001, 0.025, 0.1, 0.3, 0.5, 0.7, 0.9, 0.975, 0.999, 1 - 1e-9};
  for (const LawCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    std::vector<double> x(ps.size());
    LawQuantiles(c.law, ps, x);
    for (std::size_t i = 0; i < ps.size(); ++i) {
      const double p = ps[i];
      // The batch call and the single call must agree to the last bit, so callers may use either.
      EXPECT_EQ(LawQuantile(c.law, p), x[i]);
      EXPECT_TRUE(std::isfinite(x[i])) << "p = " << p;
      // Quantiles get no slack at the ends of the support, unlike the samples, even for laws whose
      // ends are computed from C and U.
      EXPECT_GE(x[i], c.low) << "p = " << p;
      EXPECT_LE(x[i], c.high) << "p = " << p;
      if (i > 0) {
        EXPECT_LE(x[i - 1], x[i]) << "p = " << p;
      }
      const double cdf = c.cdf(x[i]);
      if (c.cdfStep > 0) {
        // The quantile of a stepped law is the least value whose distribution function reaches p,
        // so the function may exceed p by less than one step but not fall short. For p = 1e-9 the
        // answer is the least grid value, where the function is already 0.0001. The 1e-12 allows
        // for rounding.
        EXPECT_GE(cdf, p - 1e-12) << "p = " << p;
        EXPECT_LT(cdf, p + c.cdfStep + 1e-12) << "p = " << p;
      } else {
        // Where the law is steep, one unit in the last place of x moves the probability further.
        const double ulp = std::abs(c.cdf(std::nextafter(x[i], kInf)) - c.cdf(std::nextafter(x[i], -kInf)));
        // The tolerance follows the distance of p from the nearer end, so the tails are held to a
        // finer absolute error. It is 5e-7 at p = 0.5, 1e-9 at p = 0.001, and stops falling at
        // 1e-12, the value used at p = 1e-9.
        EXPECT_NEAR(cdf, p, std::max(1e-9 * std::max(std::min(p, 1 - p) / 1e-3, 1e-3), ulp)) << "p = " << p;
      }
    }
  }
}

// Extreme shapes and tails: a value, no exception.
TEST(LawQuantile, extreme_laws_give_a_value) {
  // Each law puts the inversion near a limit of the double range or of its parameters. The
  // truncated normal, for example, begins 36·U from C, just inside the 37·U beyond which such
  // limits are refused.
  const std::vector<LawParameters> laws{
      Law(SampleLaw::Gamma, {{P::Shape, 1e-300}, {P::Scale, 1}}),
      Law(SampleLaw::Gamma, {{P::Shape, 1e6}, {P::Scale, 1}}),
      Law(SampleLaw::Beta, {{P::Lower, 0}, {P::Upper, 1}, {P::Shape, 1e-3}, {P::Shape2, 1e-3}}),
      Law(SampleLaw::Beta, {{P::Lower, 0}, {P::Upper, 1}, {P::Shape, 1e5}, {P::Shape2, 2}}),
      Law(SampleLaw::StudentT, {{P::Centre, 0}, {P::Scale, 1}, {P::Dof, 0.03}}),
      Law(SampleLaw::TruncatedNormal, {{P::Centre, 0}, {P::U, 1}, {P::Lower, 36}, {P::Upper, 36.5}}),
      Law(SampleLaw::Weibull, {{P::Shape, 0.01}, {P::Scale, 1}}),
  };
  for (const LawParameters& law : laws) {
    for (const double p : {1e-300, 1e-12, 0.5, 1 - 1e-12}) {
      // Given a value first, so the check for NaN below reads something defined even if the call
      // throws.
      double x = 0;
      EXPECT_NO_THROW(x = LawQuantile(law, p)) << static_cast<int>(law.law) << " p = " << p;
      // Only NaN is refused. An infinite quantile passes, because a tail as far out as p = 1e-300
      // may lie beyond the largest double.
      EXPECT_FALSE(std::isnan(x)) << static_cast<int>(law.law) << " p = " << p;
    }
  }
}

// Unlike the round trip through the distribution function, this checks x itself, at points where
// the inverse can be worked out by hand.
TEST(LawQuantile, known_values) {
  struct Known {
    const char* name;
    LawParameters law;
    double p;
    double x;
  };
  // The resolution row is 1 + (0.3 − 0.5)·0.1 = 0.98. The trapezoid has top density 2/(4·1.5) =
  // 1/3, so x = 0.5 lies 1/6 above the middle probability. The symmetric triangle has half-width
  // U·√6 = 1, and x = −0.5 leaves 0.5²/2 = 0.125 below it. For the Weibull law p = 1 − 1/e gives
  // the scale whatever the shape. Resampling sorts to 1, 2, 3, 10: p = 0.25 still gives the first
  // value and 0.26 the second.
  const std::vector<Known> known{
      {"normal", Law(SampleLaw::Normal, {{P::Centre, 1}, {P::U, 2}}), 0.975, 1 + 2 * 1.959963984540054},
      {"normal by U%", Law(SampleLaw::Normal, {{P::Centre, -10}, {P::UPercent, 5}}), 0.025,
       -10 - 0.5 * 1.959963984540054},
      {"rectangular", Law(SampleLaw::Rectangular, {{P::Lower, 2}, {P::Upper, 6}}), 0.3, 3.2},
      {"resolution", Law(SampleLaw::Rectangular, {{P::Centre, 1}, {P::Resolution, 0.1}}), 0.3, 0.98},
      {"triangular", Law(SampleLaw::Triangular, {{P::Lower, 0}, {P::Mode, 1}, {P::Upper, 4}}), 0.25, 1},
      {"symmetric triangle", Law(SampleLaw::Triangular, {{P::Centre, 0}, {P::U, 1 / std::sqrt(6.0)}}), 0.125, -0.5},
      {"trapezoid", Law(SampleLaw::Trapezoidal, {{P::Lower, -2}, {P::Upper, 2}, {P::Beta, 0.5}}), 0.5 + 1.0 / 6, 0.5},
      {"curvilinear without d",
       Law(SampleLaw::CurvilinearTrapezoid, {{P::Centre, 1}, {P::HalfWidth, 2}, {P::HalfWidthUncertainty, 0}}), 0.75,
       2},
      {"arcsine", Law(SampleLaw::Arcsine, {{P::Lower, 0}, {P::Upper, 2}}), 0.25, 1 - std::sqrt(0.5)},
      {"t with one degree", Law(SampleLaw::StudentT, {{P::Centre, 3}, {P::Scale, 2}, {P::Dof, 1}}), 0.75, 5},
      {"exponential", Law(SampleLaw::Exponential, {{P::Mean, 2}}), 0.5, 2 * std::numbers::ln2},
      {"gamma of shape 1", Law(SampleLaw::Gamma, {{P::Shape, 1}, {P::Scale, 2}}), 0.5, 2 * std::numbers::ln2},
      {"lognormal median", Law(SampleLaw::Lognormal, {{P::Centre, 2}, {P::U, 1.5}}), 0.5, 2 / std::sqrt(1 + 0.5625)},
      {"truncated normal symmetric",
       Law(SampleLaw::TruncatedNormal, {{P::Centre, 4}, {P::U, 1}, {P::Lower, 3}, {P::Upper, 5}}), 0.5, 4},
      {"beta of shapes 1 and 1", Law(SampleLaw::Beta, {{P::Lower, 2}, {P::Upper, 4}, {P::Shape, 1}, {P::Shape2, 1}}),
       0.3, 2.6},
      {"beta of shapes 2 and 1", Law(SampleLaw::Beta, {{P::Lower, 0}, {P::Upper, 1}, {P::Shape, 2}, {P::Shape2, 1}}),
       0.25, 0.5},
      {"weibull", Law(SampleLaw::Weibull, {{P::Shape, 2}, {P::Scale, 1.5}}), -std::expm1(-1.0), 1.5},
      {"constant", Law(SampleLaw::Constant, {{P::Value, 3}}), 0.9, 3},
      {"resampling at a step", Resampled({3, 1, 2, 10}), 0.25, 1},
      {"resampling past a step", Resampled({3, 1, 2, 10}), 0.26, 2},
      {"resampling at the middle", Resampled({3, 1, 2, 10}), 0.5, 2},
      {"resampling at the top", Resampled({3, 1, 2, 10}), 0.99, 10},
  };
  // The tolerance is relative for results larger than 1 and absolute for smaller ones.
  for (const Known& k : known)
    EXPECT_NEAR(LawQuantile(k.law, k.p), k.x, 1e-14 * std::max(1.0, std::abs(k.x))) << k.name;
}

// The further laws' parameters, and the other ways to state U, out of range or out of place: the
// same message from CheckLaw, DrawLaw (which writes nothing) and LawQuantile.
TEST(DrawLaw, further_parameters_out_of_range_are_refused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // These two are finished by hand because neither helper can build them: Law does not set
  // measured values, and Resampled does not set any other parameter.
  LawParameters normalWithValues = Law(SampleLaw::Normal, {{P::Centre, 0}, {P::U, 1}});
  normalWithValues.values = {1, 2};
  LawParameters resampledWithCentre = Resampled({1, 2});
  resampledWithCentre.centre = 1;
  struct Refused {
    LawParameters law;
    const char* message;
  };
  // Several rows use parameters that are valid one by one and fail only when combined. 1000% of
  // 1e308 is 1e309, past the largest double, as are Ue/k = 1e600 and a beta width of 2e308. A
  // Weibull shape of 1e-3 needs Γ(1001) = 1000!. For the beta law with C = 0.5 on [0, 1], U = 0.5
  // equals √(0.5·0.5), which would make the two shapes add up to 0.
  const std::vector<Refused> cases{
      {Law(SampleLaw::Normal, {{P::Centre, 1}, {P::UPercent, -1}}),
       "La incertidumbre relativa U% debe ser mayor o igual que 0"},
      {Law(SampleLaw::Normal, {{P::Centre, 1}, {P::UPercent, kInf}}),
       "La incertidumbre relativa U% debe ser un número finito"},
      {Law(SampleLaw::Normal, {{P::UPercent, 5}}), "La ley normal se da por C y U, o por C y U%; se han dado: U%"},
      {Law(SampleLaw::Normal, {{P::Centre, 1}, {P::U, 1}, {P::UPercent, 5}}),
       "La ley normal se da por C y U, o por C y U%; se han dado: C, U y U%"},
      {Law(SampleLaw::Normal, {{P::Centre, 1e308}, {P::UPercent, 1000}}),
       "La incertidumbre típica U = U%·|C|/100 excede el rango de los números reales"},
      {Law(SampleLaw::Normal, {{P::Centre, 1}, {P::Expanded, -1}, {P::CoverageFactor, 2}}),
       "La incertidumbre expandida Ue debe ser mayor o igual que 0"},
      {Law(SampleLaw::Normal, {{P::Centre, 1}, {P::Expanded, 1}, {P::CoverageFactor, 0}}),
       "El factor de cobertura k debe ser mayor que 0"},
      {Law(SampleLaw::Normal, {{P::Centre, 1}, {P::Expanded, 1e300}, {P::CoverageFactor, 1e-300}}),
       "La incertidumbre típica U = Ue/k excede el rango de los números reales"},
      {Law(SampleLaw::Normal, {{P::Centre, 1}, {P::Expanded, 1}}),
       "La incertidumbre expandida Ue se da con su factor de cobertura k"},
      {Law(SampleLaw::Rectangular, {{P::Centre, 1}, {P::CoverageFactor, 2}}),
       "El factor de cobertura k se da con la incertidumbre expandida Ue"},
      {Law(SampleLaw::Rectangular, {{P::Centre, 1}, {P::Resolution, -0.1}}),
       "La resolución δ debe ser mayor o igual que 0"},
      {Law(SampleLaw::Rectangular, {{P::Resolution, 0.1}}),
       "La ley rectangular se da por a y b, o por C y U, o por C y δ; se han dado: δ"},
      {Law(SampleLaw::Lognormal, {{P::Centre, 0}, {P::U, 1}}), "La media C de la ley lognormal debe ser mayor que 0"},
      {Law(SampleLaw::Lognormal, {{P::Centre, 1e-300}, {P::U, 1e300}}),
       "La ley lognormal de esos C y U tiene una varianza σ² = ln(1 + (U/C)²) fuera del rango"},
      {Law(SampleLaw::TruncatedNormal, {{P::Centre, 0}, {P::U, 0}, {P::Lower, -1}, {P::Upper, 1}}),
       "La incertidumbre típica U de la normal truncada debe ser mayor que 0"},
      {Law(SampleLaw::TruncatedNormal, {{P::Centre, 0}, {P::U, 1}, {P::Lower, 1}, {P::Upper, 1}}),
       "El límite inferior a debe ser menor que el límite superior b"},
      {Law(SampleLaw::TruncatedNormal, {{P::Centre, 0}, {P::U, 1}, {P::Lower, -41}, {P::Upper, -40}}),
       "Los límites a y b de la normal truncada deben alcanzar a menos de 37·U de C: más allá la normal no tiene "
       "probabilidad representable"},
      {Law(SampleLaw::TruncatedNormal, {{P::Centre, 0}, {P::U, 1}, {P::Lower, -1}}),
       "La ley normal truncada se da por C, U, a y b; se han dado: C, U y a"},
      {Law(SampleLaw::Beta, {{P::Lower, 0}, {P::Upper, 1}, {P::Shape, 0}, {P::Shape2, 1}}),
       "La forma k de la ley beta debe ser mayor que 0"},
      {Law(SampleLaw::Beta, {{P::Lower, 0}, {P::Upper, 1}, {P::Shape, 1}, {P::Shape2, -1}}),
       "La segunda forma k2 de la ley beta debe ser mayor que 0"},
      {Law(SampleLaw::Beta, {{P::Lower, 0}, {P::Upper, 1}, {P::Shape, 1}, {P::Shape2, nan}}),
       "La segunda forma k2 debe ser un número finito"},
      {Law(SampleLaw::Beta, {{P::Lower, -1e308}, {P::Upper, 1e308}, {P::Shape, 1}, {P::Shape2, 1}}),
       "La anchura b − a de la ley beta excede el rango de los números reales"},
      {Law(SampleLaw::Beta, {{P::Centre, 0}, {P::U, 0.1}, {P::Lower, 0}, {P::Upper, 1}}),
       "El valor central C de la ley beta debe estar entre los límites a y b, sin incluirlos"},
      {Law(SampleLaw::Beta, {{P::Centre, 0.5}, {P::U, 0.5}, {P::Lower, 0}, {P::Upper, 1}}),
       "La incertidumbre típica U de la ley beta debe ser mayor que 0 y menor que √((C − a)·(b − C))"},
      {Law(SampleLaw::Beta, {{P::Lower, 0}, {P::Upper, 1}, {P::Shape, 2}}),
       "La ley beta se da por a, b, k y k2, o por C, U, a y b; se han dado: a, b y k"},
      {Law(SampleLaw::Weibull, {{P::Shape, 0}, {P::Scale, 1}}), "La forma k de la ley de Weibull debe ser mayor que 0"},
      {Law(SampleLaw::Weibull, {{P::Shape, 1}, {P::Scale, 0}}),
       "La escala s de la ley de Weibull debe ser mayor que 0"},
      {Law(SampleLaw::Weibull, {{P::Shape, 1e-3}, {P::Scale, 1}}),
       "La media s·Γ(1 + 1/k) de la ley de Weibull excede el rango de los números reales"},
      {Law(SampleLaw::Constant, {{P::Value, kInf}}), "El valor v debe ser un número finito"},
      {Law(SampleLaw::Constant, {}), "La ley constante se da por v; no se ha dado ninguno"},
      {Resampled({}), "El remuestreo necesita al menos un valor medido"},
      {Resampled({1, nan}), "El valor medido 2 del remuestreo debe ser un número finito"},
      {resampledWithCentre, "El remuestreo se da solo por sus valores medidos; se han dado además: C"},
      {normalWithValues, "Solo el remuestreo se da por valores medidos"},
  };
  for (const Refused& r : cases) {
    std::vector<double> samples(5, -7);
    EXPECT_EQ(test::UserErrorMessage([&] { DrawLaw(r.law, 1, samples); }), r.message);
    EXPECT_EQ(test::UserErrorMessage([&] { CheckLaw(r.law, 5); }), r.message);
    // LawQuantile takes no sample count or buffer, yet has to apply the same parameter checks with
    // the same wording.
    EXPECT_EQ(test::UserErrorMessage([&] { LawQuantile(r.law, 0.5); }), r.message);
    EXPECT_EQ(samples, std::vector<double>(5, -7)) << r.message;
  }
}

// A constant, a resolution of 0 and a single value resampled give their value; a short list is
// resampled evenly, each draw one of its values.
TEST(DrawLaw, constants_and_a_short_list_resampled) {
  EXPECT_EQ(Draw(Law(SampleLaw::Constant, {{P::Value, -2.5}}), 3, 1), std::vector<double>(3, -2.5));
  EXPECT_EQ(CentralValueOf(Law(SampleLaw::Constant, {{P::Value, -2.5}})), -2.5);
  // A resolution of 0 is a rectangle of width 0 and is accepted, although equal limits a and b are
  // refused.
  EXPECT_EQ(Draw(Law(SampleLaw::Rectangular, {{P::Centre, 7}, {P::Resolution, 0}}), 3, 1), std::vector<double>(3, 7));
  EXPECT_EQ(Draw(Resampled({4.25}), 3, 1), std::vector<double>(3, 4.25));
  const std::vector<double> values{3, 1, 2, 10};
  const std::vector<double> x = Draw(Resampled(values), kN, 6);
  // The central value of a resampled law is the mean of its values, (3 + 1 + 2 + 10)/4 = 4, which
  // is not itself one of them.
  EXPECT_EQ(CentralValueOf(Resampled(values)), 4);
  for (const double v : values) {
    const double share = static_cast<double>(std::count(x.begin(), x.end(), v)) / kN;
    // Each value should take a quarter of the draws. Five binomial standard errors are
    // 5·√(0.25·0.75/10^6) ≈ 0.0022.
    EXPECT_NEAR(share, 0.25, 5 * std::sqrt(0.25 * 0.75 / kN)) << v;
  }
  // The counts must cover every draw, so no sample may lie between two values as interpolation
  // would put it.
  EXPECT_EQ(std::count_if(x.begin(), x.end(), [](double v) { return v == 1 || v == 2 || v == 3 || v == 10; }), kN);
}

// Student's t closed forms for ν = n − 1 = 1, 2, 3.
TEST(SummarizeReadings, readings_give_the_t_law_of_their_mean_and_scale) {
  struct Case {
    std::vector<double> readings;
    double mean;
    double s;
  };
  // Each s can be checked by hand with the divisor n − 1. The two readings lie 0.01 either side of
  // 9.8, giving √(0.0002/1). The four have squared deviations 0, 0.0004, 0.0004 and 0, giving
  // √(0.0008/3).
  const std::vector<Case> cases{
      {{9.81, 9.79}, 9.8, std::sqrt(0.0002)},
      {{10, 12, 11}, 11, 1},
      {{9.81, 9.79, 9.83, 9.81}, 9.81, std::sqrt(0.0008 / 3)},
  };
  const double n = kN;
  for (const Case& c : cases) {
    const auto count = static_cast<double>(c.readings.size());
    SCOPED_TRACE(count);
    const ReadingsSummary summary = SummarizeReadings(c.readings);
    EXPECT_EQ(summary.n, static_cast<std::int64_t>(c.readings.size()));
    EXPECT_NEAR(summary.mean, c.mean, 1e-14 * c.mean);
    // Looser than the check of the mean: decimal readings are not exact doubles, and subtracting
    // nearly equal ones magnifies that error.
    EXPECT_NEAR(summary.s, c.s, 1e-10 * c.s);
    EXPECT_NEAR(summary.scale, c.s / std::sqrt(count), 1e-10 * c.s);
    EXPECT_EQ(summary.dof, count - 1);
    const LawParameters law = ReadingsLaw(summary);
    EXPECT_EQ(CentralValueOf(law), summary.mean);
    std::vector<double> x = Draw(law, kN, 99);
    std::sort(x.begin(), x.end());
    // StudentT has closed forms up to ν = 3 only, so a case here may hold at most four readings.
    const Cdf cdf = StudentT(summary.mean, summary.scale, static_cast<int>(count) - 1);
    for (const double p : {0.025, 0.16, 0.5, 0.84, 0.975}) {
      EXPECT_NEAR(cdf(x[static_cast<std::size_t>(p * n)]), p, 5 * std::sqrt(p * (1 - p) / n)) << "p = " << p;
    }
  }
  // Equal readings have s = 0, so their t law has scale 0 and every draw is the common value.
  EXPECT_EQ(Draw(ReadingsLaw(SummarizeReadings(std::vector<double>{3, 3, 3})), 2, 1), std::vector<double>(2, 3));
  EXPECT_EQ(test::UserErrorMessage([] { SummarizeReadings(std::vector<double>{9.81}); }),
            "Una evaluación de tipo A necesita al menos dos lecturas, y hay 1");
  // Each reading is finite, but their sum, 2.5e308, is above the largest double, about 1.8e308.
  EXPECT_EQ(test::UserErrorMessage([] {
              SummarizeReadings(std::vector<double>{1e308, 1.5e308});
            }),
            "Las lecturas exceden el rango de los números reales: su suma o la de sus cuadrados no es finita");
}

// The mean is the correctly rounded one, and s is as exact, however many readings there are, however
// far from 1 they lie and however much of the sum cancels.
TEST(SummarizeReadings, the_mean_and_s_are_exact_to_the_last_bit) {
  struct Case {
    const char* what;
    std::vector<double> readings;
    double mean;
    double s;
  };
  // Each row would go wrong with plain summation. Adding 1.1 ten thousand times gathers rounding
  // error. Deviations near 1e190 have squares near 1e380, which overflow, and those near 1e-210
  // have squares that vanish to 0. In the cancelling row 1e16 + 1 rounds back to 1e16, so a
  // running sum would end at 0 instead of 1 and lose the mean of 1/3.
  const std::vector<Case> cases{
      {"ten thousand equal readings", std::vector<double>(10000, 1.1), 1.1, 0},
      {"squares past the double range",
       {1e200, 1e200, 1.0000000001e200},
       1.0000000000333333e+200,
       5.773509148125769e+189},
      {"squares below the double range",
       {1e-200, 1e-200, 1.0000000001e-200},
       1.0000000000333333e-200,
       5.773506603489974e-211},
      {"a sum that cancels", {1e16, 1, -1e16}, 0.3333333333333333, 1e16},
      {"decimal readings", {9.81, 9.79, 9.83, 9.80}, 9.807500000000001, 0.017078251276599572},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ReadingsSummary summary = SummarizeReadings(c.readings);
    EXPECT_EQ(summary.mean, c.mean);
    // The bound is a few units in the last place. For the equal readings it is 0, so s must be
    // exactly 0 there.
    EXPECT_NEAR(summary.s, c.s, 4e-16 * c.s);
    EXPECT_NEAR(summary.scale, c.s / std::sqrt(static_cast<double>(c.readings.size())), 1e-15 * c.s);
  }
}

TEST(DrawNormalPair, the_pair_has_its_moments_and_correlation) {
  const double n = kN;
  for (const double r : {0.9, -0.5, 0.0, 1.0}) {
    SCOPED_TRACE(r);
    // The fields go by position: centre and standard uncertainty of the first quantity, the same
    // two for the second, then r. Unequal scales and centres of opposite sign would expose a
    // mix-up between the two.
    const NormalPair pair{1, 0.1, -20, 3, r};
    std::vector<double> x(kN);
    std::vector<double> y(kN);
    DrawNormalPair(pair, 4, x, y);
    double mx = 0, my = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      mx += x[i];
      my += y[i];
    }
    mx /= n;
    my /= n;
    double sxx = 0, syy = 0, sxy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      sxx += (x[i] - mx) * (x[i] - mx);
      syy += (y[i] - my) * (y[i] - my);
      sxy += (x[i] - mx) * (y[i] - my);
    }
    EXPECT_NEAR(mx, 1, 5 * 0.1 / std::sqrt(n));
    EXPECT_NEAR(my, -20, 5 * 3 / std::sqrt(n));
    // The standard error of a normal sample's standard deviation is sd/√(2n), here about 0.00007
    // for the first quantity.
    EXPECT_NEAR(std::sqrt(sxx / (n - 1)), 0.1, 5 * 0.1 / std::sqrt(2 * n));
    EXPECT_NEAR(std::sqrt(syy / (n - 1)), 3, 5 * 3 / std::sqrt(2 * n));
    // The standard error of a correlation is (1 − r²)/√n, so r = 0.9 is allowed 5·0.19/1000 =
    // 0.00095. At r = 1 the formula gives 0, and the floor of 1e-12 leaves room for rounding in
    // the sums.
    EXPECT_NEAR(sxy / std::sqrt(sxx * syy), r, std::max(5 * (1 - r * r) / std::sqrt(n), 1e-12));
  }
}

TEST(DrawNormalPair, seeds_and_refusals) {
  const NormalPair pair{1, 0.1, 2, 0.2, 0.3};
  std::vector<double> x(101), y(101), x2(101), y2(101);
  DrawNormalPair(pair, 5, x, y);
  DrawNormalPair(pair, 5, x2, y2);
  EXPECT_EQ(x, x2);
  EXPECT_EQ(y, y2);
  std::vector<double> x3(3), y3(3);
  DrawNormalPair(pair, kDefaultSampleSeed, x3, y3);
  // The first pair comes from the two normal values 0.789846 and −0.687126, which are also the
  // first draws of the truncated normal pinned above. The first quantity is 1 + 0.1·0.789846 =
  // 1.078985. The second mixes both: 2 + 0.2·(0.3·0.789846 − √(1 − 0.09)·0.687126) ≈ 1.916296.
  EXPECT_EQ(x3, (std::vector<double>{1.0789845949116994, 1.0094861313337631, 0.97217635025312765}));
  EXPECT_EQ(y3, (std::vector<double>{1.9162955002080422, 2.0440641035111167, 1.9728046993155242}));

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::pair<NormalPair, const char*>> refused{
      {{kInf, 1, 0, 1, 0}, "El valor central C1 debe ser un número finito"},
      {{0, 1, nan, 1, 0}, "El valor central C2 debe ser un número finito"},
      {{0, -1, 0, 1, 0}, "La incertidumbre típica U1 debe ser un número finito mayor o igual que 0"},
      {{0, 1, 0, kInf, 0}, "La incertidumbre típica U2 debe ser un número finito mayor o igual que 0"},
      {{0, 1, 0, 1, 1.5}, "El coeficiente de correlación r debe ser un número entre −1 y 1"},
      {{0, 1, 0, 1, nan}, "El coeficiente de correlación r debe ser un número entre −1 y 1"},
  };
  for (const auto& [bad, message] : refused) {
    std::vector<double> bx(2, -7), by(2, -7);
    // The initializer in the capture gives the lambda an ordinary reference, since bad is a
    // structured binding and capturing one directly is not accepted everywhere.
    EXPECT_EQ(test::UserErrorMessage([&, &law = bad] { DrawNormalPair(law, 1, bx, by); }), message);
    // Both buffers are checked, because a late refusal could have filled one and not the other.
    EXPECT_EQ(bx[0], -7);
    EXPECT_EQ(by[0], -7);
  }
  EXPECT_EQ(test::UserErrorMessage([&] { CheckNormalPair(pair, 0); }),
            "El número de muestras debe ser un entero entre 1 y 10000000");
}

}  // namespace
}  // namespace varento
