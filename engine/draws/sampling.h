// SPDX-License-Identifier: GPL-3.0-or-later
// Samples of a named law for the sample files of the command line and of "Generar muestras...",
// and each law's quantile function. The samples come from std::mt19937_64 (fixed by the C++
// standard) through transforms of this file built from +, −, ×, ÷, sqrt, PortableLog and
// PortableExpm1 alone, so one seed gives the same values on every platform with IEEE doubles. The
// laws are those of GUM Supplement 1 (JCGM 101:2008, 6.4) and a few more: lognormal, truncated
// normal, beta, Weibull, a constant and the resampling of measured values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varento {

enum class SampleLaw {
  Normal,
  Rectangular,
  Triangular,
  StudentT,
  Trapezoidal,
  CurvilinearTrapezoid,
  Arcsine,
  Exponential,
  Gamma,
  Lognormal,
  TruncatedNormal,
  Beta,
  Weibull,
  Constant,
  Resampling  // measured values drawn with replacement
};

inline constexpr std::uint64_t kDefaultSampleSeed = 5489;

/// The parameters a law may be given by.
enum class LawParameter {
  Centre,                // C: the centre, the first value of the file
  U,                     // U: the standard deviation
  Lower,                 // a: the lower limit
  Upper,                 // b: the upper limit
  Mode,                  // c: the mode of the triangular law
  Beta,                  // β: the trapezoid's top over its base
  HalfWidth,             // w: the half-width of the curvilinear trapezoid
  HalfWidthUncertainty,  // d: how far its half-width is known
  Dof,                   // ν: the degrees of freedom of t
  Scale,                 // s: the scale of t and of gamma
  Mean,                  // μ: the mean of the exponential law
  Shape,                 // k: the shape of gamma, of Weibull and the first of beta
  Shape2,                // k2: the second shape of beta
  UPercent,              // U%: U in percent of |C|, in place of U
  Expanded,              // Ue: an expanded uncertainty, in place of U = Ue/k
  CoverageFactor,        // k: the coverage factor of Ue
  Resolution,            // δ: an instrument's resolution, the width of a rectangle about C
  Value                  // v: the value of a constant
};
inline constexpr std::size_t kLawParameterCount = 18;

struct LawParameterInfo {
  LawParameter parameter;
  std::string_view symbol;  // as the messages and the dialog write it
  std::string_view name;    // "el límite inferior a", for a message
  std::string_view label;   // "Límite inferior a:", for a field
  std::string_view option;  // its option of varento-cli sample
};

const LawParameterInfo& InfoOf(LawParameter parameter);

/// A law by one of the sets of parameters that kLawForms lists for it; a parameter not given is
/// absent. Wherever a form takes C and U, U may be given instead as U% (U = U%·|C|/100) or as Ue
/// with its k (U = Ue/k). Resampling takes its values alone.
struct LawParameters {
  SampleLaw law = SampleLaw::Normal;
  std::optional<double> centre, u, lower, upper, mode, beta, halfWidth, halfWidthUncertainty, dof, scale, mean, shape,
      shape2, uPercent, expanded, coverageFactor, resolution, value;
  std::vector<double> values;  // those of Resampling

  std::optional<double>& operator[](LawParameter parameter);
  const std::optional<double>& operator[](LawParameter parameter) const;
};

/// One set of parameters that gives a law, in the order the dialog shows them.
struct LawForm {
  SampleLaw law;
  std::string_view title;  // for the dialog's list
  std::array<LawParameter, 4> parameters;
  std::size_t count;
  /// Another way to state a form given by C and U (U as U% or as Ue and k, a resolution): named by
  /// the messages only when one of its own parameters is given.
  bool restates = false;
  std::span<const LawParameter> Parameters() const { return {parameters.data(), count}; }
  /// Whether the form is one to name, given `given` (one bit per LawParameter).
  bool NamedWith(std::uint32_t given) const {
    if (!restates) return true;
    for (const LawParameter p : Parameters()) {
      if (p != LawParameter::Centre && (given & (std::uint32_t{1} << static_cast<std::size_t>(p)))) return true;
    }
    return false;
  }
};

inline constexpr std::array<LawForm, 26> kLawForms{{
    {SampleLaw::Normal, "Normal (gaussiana): C, U", {LawParameter::Centre, LawParameter::U}, 2},
    {SampleLaw::Rectangular, "Rectangular: límites a, b", {LawParameter::Lower, LawParameter::Upper}, 2},
    {SampleLaw::Rectangular, "Rectangular: C, U", {LawParameter::Centre, LawParameter::U}, 2},
    {SampleLaw::Triangular,
     "Triangular: a, moda c, b",
     {LawParameter::Lower, LawParameter::Mode, LawParameter::Upper},
     3},
    {SampleLaw::Triangular, "Triangular simétrica: C, U", {LawParameter::Centre, LawParameter::U}, 2},
    {SampleLaw::Trapezoidal, "Trapezoidal: a, b, β", {LawParameter::Lower, LawParameter::Upper, LawParameter::Beta}, 3},
    {SampleLaw::Trapezoidal, "Trapezoidal: C, U, β", {LawParameter::Centre, LawParameter::U, LawParameter::Beta}, 3},
    {SampleLaw::CurvilinearTrapezoid,
     "Trapecio curvilíneo: C, semianchura w, d",
     {LawParameter::Centre, LawParameter::HalfWidth, LawParameter::HalfWidthUncertainty},
     3},
    {SampleLaw::CurvilinearTrapezoid,
     "Trapecio curvilíneo: a, b, d",
     {LawParameter::Lower, LawParameter::Upper, LawParameter::HalfWidthUncertainty},
     3},
    {SampleLaw::CurvilinearTrapezoid,
     "Trapecio curvilíneo: C, U, d",
     {LawParameter::Centre, LawParameter::U, LawParameter::HalfWidthUncertainty},
     3},
    {SampleLaw::Arcsine, "Arcoseno (en U): límites a, b", {LawParameter::Lower, LawParameter::Upper}, 2},
    {SampleLaw::Arcsine, "Arcoseno (en U): C, U", {LawParameter::Centre, LawParameter::U}, 2},
    {SampleLaw::StudentT,
     "t de Student: C, escala s, ν",
     {LawParameter::Centre, LawParameter::Scale, LawParameter::Dof},
     3},
    {SampleLaw::StudentT,
     "t de Student: C, U, ν (ν > 2)",
     {LawParameter::Centre, LawParameter::U, LawParameter::Dof},
     3},
    {SampleLaw::Exponential, "Exponencial: media μ", {LawParameter::Mean}, 1},
    {SampleLaw::Gamma, "Gamma: forma k, escala s", {LawParameter::Shape, LawParameter::Scale}, 2},
    {SampleLaw::Gamma, "Gamma: C, U (C > 0)", {LawParameter::Centre, LawParameter::U}, 2},
    {SampleLaw::Lognormal, "Lognormal: media C, U (C > 0)", {LawParameter::Centre, LawParameter::U}, 2},
    {SampleLaw::TruncatedNormal,
     "Normal truncada: C, U de la normal, a, b",
     {LawParameter::Centre, LawParameter::U, LawParameter::Lower, LawParameter::Upper},
     4},
    {SampleLaw::Beta,
     "Beta: a, b, formas k, k2",
     {LawParameter::Lower, LawParameter::Upper, LawParameter::Shape, LawParameter::Shape2},
     4},
    {SampleLaw::Beta,
     "Beta: C, U, a, b",
     {LawParameter::Centre, LawParameter::U, LawParameter::Lower, LawParameter::Upper},
     4},
    {SampleLaw::Weibull, "Weibull: forma k, escala s", {LawParameter::Shape, LawParameter::Scale}, 2},
    {SampleLaw::Constant, "Constante: valor v", {LawParameter::Value}, 1},
    {SampleLaw::Normal, "Normal: C, U en % de |C|", {LawParameter::Centre, LawParameter::UPercent}, 2, true},
    {SampleLaw::Normal,
     "Normal: C, U expandida Ue, k",
     {LawParameter::Centre, LawParameter::Expanded, LawParameter::CoverageFactor},
     3,
     true},
    {SampleLaw::Rectangular, "Resolución: C, resolución δ", {LawParameter::Centre, LawParameter::Resolution}, 2, true},
}};

/// The last law, for a loop over them all.
inline constexpr SampleLaw kLastLaw = SampleLaw::Resampling;

/// The law's name in a sentence ("la ley trapezoidal") and on the command line ("trapezoidal").
std::string_view LawName(SampleLaw law);
std::string_view LawCliName(SampleLaw law);

/// Throws UserError naming the parameter when the parameters are not one of the law's forms in
/// kLawForms, or a value is out of its range (a < b, a ≤ c ≤ b, 0 ≤ β ≤ 1, 0 ≤ d < w, ν > 0, and
/// so on), or n is not in 1..MaxExperiments.
void CheckLaw(const LawParameters& law, std::int64_t n);

/// The value a sample file of the law starts with: C where the law is given by it, else its mean
/// (the midpoint of a and b; (a + b + c)/3 for the triangle; μ; k·s; λ·Γ(1 + 1/k) for Weibull and
/// that of the values resampled). The truncated normal starts with its mean, not the normal's C.
/// The law must pass CheckLaw.
double CentralValueOf(const LawParameters& law);

/// The law's quantile at 0 < p < 1: the least x with P(X ≤ x) ≥ p. Closed forms where there are
/// (normal, t, gamma, beta and the truncated normal by Boost.Math), the curvilinear trapezoid by
/// inverting its distribution function; resampling's is the empirical one, a value of its list.
/// Throws UserError as CheckLaw does.
double LawQuantile(const LawParameters& law, double p);

/// x[i] = LawQuantile(law, p[i]), with the law checked (and resampling's values sorted) once.
void LawQuantiles(const LawParameters& law, std::span<const double> p, std::span<double> x);

/// Fills `samples` (n = its size) with n draws of `law`, from a generator seeded with `seed`:
/// Normal by Marsaglia's polar method; Rectangular on centre ± √3·U (± δ/2 by a resolution);
/// Triangular (symmetric) on centre ± √6·U as the difference of two uniforms; StudentT by Bailey's
/// polar method, scaled by U·sqrt((ν − 2)/ν) when given by U; Lognormal as C·e^(σz − σ²/2) of a
/// polar normal z; TruncatedNormal by rejection, from the normal, or where [a, b] holds little of
/// it from a uniform or (in a tail) Robert's exponential proposal; Beta as G1/(G1 + G2) of two
/// gamma deviates (through their logarithms below a shape of 1); Weibull by inversion,
/// s·e^(ln(−ln U)/k); Resampling by a uniform index into the values. The first m draws do not
/// depend on n ≥ m. A law given by its limits a and b never leaves [a, b]. Throws UserError before writing as CheckLaw
/// does, and on a draw that overflows, with the earlier entries written.
void DrawLaw(const LawParameters& law, std::uint64_t seed, std::span<double> samples);

/// What is to be said of `samples` of `law` that DrawLaw wrote: a gamma law of a shape k so small
/// that some of them round to 0, below the least positive double, says how many; none otherwise.
std::optional<std::string> RoundedToZeroNotice(const LawParameters& law, std::span<const double> samples,
                                               char decimalSeparator);

/// What a Type A evaluation of n ≥ 2 readings gives (JCGM 101:2008, 6.4.9): the t law with
/// ν = n − 1 about their mean with the scale s/√n.
struct ReadingsSummary {
  std::int64_t n;
  double mean;
  double s;      // the standard deviation of the readings, divisor n − 1
  double scale;  // s/√n
  double dof;    // n − 1
};

/// The mean and s are exact to about the last bit however many readings there are and however far
/// from 1 they lie. Throws UserError when there are fewer than two readings, or their sum or s
/// leaves the double range.
ReadingsSummary SummarizeReadings(std::span<const double> readings);

/// The t law of the summary by its scale.
LawParameters ReadingsLaw(const ReadingsSummary& summary);

/// Two normal inputs with correlation coefficient r.
struct NormalPair {
  double centreX = 0;
  double uX = 0;
  double centreY = 0;
  double uY = 0;
  double r = 0;
};

/// Throws UserError when a centre or u is not finite, u < 0, |r| > 1, or n is out of range.
void CheckNormalPair(const NormalPair& pair, std::int64_t n);

/// Fills x and y (of one size n) with n pairs: both normal deviates z1, z2 of one point of the polar
/// method give x = Cx + Ux·z1 and y = Cy + Uy·(r·z1 + √(1 − r²)·z2).
void DrawNormalPair(const NormalPair& pair, std::uint64_t seed, std::span<double> x, std::span<double> y);

/// ln x for positive finite x (subnormals too), within about one unit in the last place.
double PortableLog(double x);

/// e^x − 1 for finite x, accurate near 0; +inf beyond the double range.
double PortableExpm1(double x);

}  // namespace varento
