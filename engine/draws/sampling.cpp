// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/draws/sampling.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <boost/math/distributions/beta.hpp>
#include <boost/math/distributions/gamma.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <boost/math/tools/roots.hpp>

#include "engine/compensated_sum.h"
#include "engine/power_scale.h"
#include "engine/run/simulation_state.h"
#include "engine/text_numbers.h"
#include "engine/user_error.h"

namespace varento {

namespace {

// ln 2 split so that k·kLn2High is exact for |k| < 2^20.
constexpr double kLn2High = 6.93147180369123816490e-01;
constexpr double kLn2Low = 1.90821492927058770002e-10;
constexpr double kInverseLn2 = 1.44269504088896338700e+00;
constexpr double kSqrtHalf = 0.70710678118654752440;
// The largest x with e^x below the double maximum.
constexpr double kLargestExponent = 7.09782712893383973096e+02;

// 2/3, 2/5, ...: the series of ln((1 + s)/(1 − s)) = 2s + s·(c1·s² + c2·s⁴ + ...).
constexpr std::array<double, 12> kLogSeries = [] {
  std::array<double, 12> c{};
  for (std::size_t k = 0; k < c.size(); ++k) c[k] = 2.0 / static_cast<double>(2 * k + 3);
  return c;
}();

// 1/2!, 1/3!, ..., 1/15!.
constexpr std::array<double, 14> kExpSeries = [] {
  std::array<double, 14> c{};
  double factorial = 1;
  for (std::size_t k = 0; k < c.size(); ++k) {
    factorial *= static_cast<double>(k + 2);
    c[k] = 1 / factorial;
  }
  return c;
}();

// e^r − 1 for |r| ≤ ln2 / 2, by its Taylor series.
double Expm1Reduced(double r) {
  double tail = 0;
  for (std::size_t k = kExpSeries.size(); k-- > 1;) tail = (tail + kExpSeries[k]) * r;
  return r + (r * r) * (kExpSeries[0] + tail);
}

// Uniform values from the 53 top bits of std::mt19937_64.
class Uniform53 {
 public:
  explicit Uniform53(std::uint64_t seed) : engine_(seed) {}
  /// A multiple of 2^-53 in [0, 1).
  double Next() { return static_cast<double>(engine_() >> 11) * 0x1p-53; }
  /// A multiple of 2^-52 in [-1, 1), exactly 2·Next() − 1.
  double NextSigned() { return 2 * Next() - 1; }

 private:
  std::mt19937_64 engine_;
};

// A point (u, v) uniform in the unit disc without its centre and its rim; w = u² + v².
struct DiscPoint {
  double u;
  double v;
  double w;
};

DiscPoint NextDiscPoint(Uniform53& uniforms) {
  for (;;) {
    const double u = uniforms.NextSigned();
    const double v = uniforms.NextSigned();
    const double w = u * u + v * v;
    if (w < 1 && w > 0) return {u, v, w};
  }
}

}  // namespace

namespace {

// Writes centre + scale·z(i) into sample i (counted from 1 in messages), z(i) from next().
template <class Next>
void Fill(double centre, double scale, std::span<double> samples, Next&& next) {
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double value = centre + scale * next();
    if (!std::isfinite(value)) [[unlikely]] {
      throw UserError("Desbordamiento en la muestra " + std::to_string(i + 1) +
                      ": el valor excede el rango de los números reales");
    }
    samples[i] = value;
  }
}

}  // namespace

double PortableLog(double x) {
  assert(x > 0 && std::isfinite(x));
  int exponent = 0;
  double m = std::frexp(x, &exponent);
  if (m < kSqrtHalf) {
    m *= 2;
    --exponent;
  }
  // x = 2^k·(1 + f) with 1 + f in [√½, √2); f is exact.
  const double k = exponent;
  const double f = m - 1;
  const double s = f / (2 + f);
  const double z = s * s;
  double r = 0;
  for (std::size_t i = kLogSeries.size(); i-- > 0;) r = (r + kLogSeries[i]) * z;
  const double halfSquare = 0.5 * f * f;
  return k * kLn2High - ((halfSquare - (s * (halfSquare + r) + k * kLn2Low)) - f);
}

double PortableExpm1(double x) {
  assert(std::isfinite(x));
  if (x > kLargestExponent) return std::numeric_limits<double>::infinity();
  if (x < -40) return -1;  // e^x is below half a unit of 1
  if (std::abs(x) <= 0.5 * kLn2High) return Expm1Reduced(x);
  // x = k·ln 2 + r with |r| ≤ ln2 / 2: e^x − 1 = 2^k·(1 + p) − 1, p = e^r − 1.
  const double k = std::floor(x * kInverseLn2 + 0.5);
  const double r = (x - k * kLn2High) - k * kLn2Low;
  const double p = Expm1Reduced(r);
  const int ki = static_cast<int>(k);
  if (ki > 56) return std::ldexp(1 + p, ki);
  return std::ldexp(p, ki) + (std::ldexp(1.0, ki) - 1);
}

namespace {

// Normal deviates of the polar method: both values of each point, the first, then the second.
class PolarNormals {
 public:
  double Next(Uniform53& uniforms) {
    if (haveSpare_) {
      haveSpare_ = false;
      return spare_;
    }
    const DiscPoint p = NextDiscPoint(uniforms);
    const double factor = std::sqrt(-2 * PortableLog(p.w) / p.w);
    spare_ = p.v * factor;
    haveSpare_ = true;
    return p.u * factor;
  }

 private:
  double spare_ = 0;
  bool haveSpare_ = false;
};

// Bailey's polar method: t = u·sqrt(ν·(w^(−2/ν) − 1)/w), one value per point. Where w^(−2/ν)
// leaves the double range (ν well below 1), its square root is taken instead.
double BaileyT(const DiscPoint& p, double nu) {
  const double g = -2 * PortableLog(p.w) / nu;
  if (g <= 700) return p.u * std::sqrt(nu * PortableExpm1(g) / p.w);
  return p.u * (std::sqrt(nu / p.w) * (1 + PortableExpm1(g / 2)));
}

// e^x for x ≤ 0, down to the subnormals.
double PortableExpOfNegative(double x) {
  if (!(x >= -746)) return 0;
  if (x >= -0.5 * kLn2High) return 1 + Expm1Reduced(x);
  const double k = std::floor(x * kInverseLn2 + 0.5);
  const double r = (x - k * kLn2High) - k * kLn2Low;
  return std::ldexp(1 + Expm1Reduced(r), static_cast<int>(k));
}

// A uniform value in (0, 1], exactly 1 − Next().
double NextPositive(Uniform53& uniforms) { return 1 - uniforms.Next(); }

// e^x, +inf beyond the double range.
double PortableExp(double x) { return x <= 0 ? PortableExpOfNegative(x) : 1 + PortableExpm1(x); }

// ln(1 + x) for x ≥ 0, accurate near 0 (Goldberg's correction of the rounded 1 + x).
double PortableLog1p(double x) {
  const double y = 1 + x;
  if (y == 1) return x;
  return PortableLog(y) * (x / (y - 1));
}

// Marsaglia and Tsang's gamma deviate of shape k and scale 1; below k = 1 that of k + 1 times
// U^(1/k).
double GammaDeviate(double k, Uniform53& uniforms, PolarNormals& normals) {
  const double shape = k < 1 ? k + 1 : k;
  const double d = shape - 1.0 / 3;
  const double c = 1 / std::sqrt(9 * d);
  double g = 0;
  for (;;) {
    const double x = normals.Next(uniforms);
    double v = 1 + c * x;
    if (v <= 0) continue;
    v = v * v * v;
    const double u = NextPositive(uniforms);
    const double x2 = x * x;
    if (u < 1 - 0.0331 * (x2 * x2) || PortableLog(u) < 0.5 * x2 + d * (1 - v + PortableLog(v))) {
      g = d * v;
      break;
    }
  }
  if (k >= 1) return g;
  return g * PortableExpOfNegative(PortableLog(NextPositive(uniforms)) / k);
}

// The logarithm of a gamma deviate of shape k, which stays finite where the deviate itself would
// round to 0; the same uniforms as GammaDeviate.
double LogGammaDeviate(double k, Uniform53& uniforms, PolarNormals& normals) {
  if (k >= 1) return PortableLog(GammaDeviate(k, uniforms, normals));
  const double g = GammaDeviate(k + 1, uniforms, normals);
  return PortableLog(g) + PortableLog(NextPositive(uniforms)) / k;
}

// A beta deviate of shapes k1, k2 on [0, 1] as G1/(G1 + G2).
double BetaDeviate(double k1, double k2, Uniform53& uniforms, PolarNormals& normals) {
  if (k1 >= 1 && k2 >= 1) {
    const double g1 = GammaDeviate(k1, uniforms, normals);
    return g1 / (g1 + GammaDeviate(k2, uniforms, normals));
  }
  const double l1 = LogGammaDeviate(k1, uniforms, normals);
  return 1 / (1 + PortableExp(LogGammaDeviate(k2, uniforms, normals) - l1));
}

// A standard normal deviate conditioned on [alpha, beta] (alpha < 37, beta > −37) by rejection:
// from the normal itself where the interval holds much of it; else from a uniform on the interval
// or, in a tail, from Robert's (1995) exponential of rate λ = (α + √(α² + 4))/2.
class TruncatedNormals {
 public:
  TruncatedNormals(double alpha, double beta) {
    // A tail below 0 is drawn as its mirror above.
    flip_ = beta <= 0;
    low_ = flip_ ? -beta : alpha;
    high_ = flip_ ? -alpha : beta;
    const double width = high_ - low_;
    if (low_ < 0) {
      method_ = width >= 2 ? Method::Normal : Method::Uniform;
    } else if (low_ < 0.25 && width >= 2) {
      method_ = Method::Normal;
    } else if (width * std::max(low_, 1.0) < 1) {
      method_ = Method::Uniform;
    } else {
      method_ = Method::Exponential;
      rate_ = (low_ + std::sqrt(low_ * low_ + 4)) / 2;
    }
    peak_ = std::max(low_, 0.0);
  }

  double Next(Uniform53& uniforms, PolarNormals& normals) const {
    const double z = Unflipped(uniforms, normals);
    return flip_ ? -z : z;
  }

 private:
  enum class Method { Normal, Uniform, Exponential };

  double Unflipped(Uniform53& uniforms, PolarNormals& normals) const {
    for (;;) {
      switch (method_) {
        case Method::Normal: {
          const double z = normals.Next(uniforms);
          if (z >= low_ && z <= high_) return z;
          break;
        }
        case Method::Uniform: {
          // The density over its value at the peak, e^((peak² − z²)/2).
          const double z = low_ + (high_ - low_) * uniforms.Next();
          if (PortableLog(NextPositive(uniforms)) <= (peak_ - z) * (peak_ + z) / 2) return z;
          break;
        }
        case Method::Exponential: {
          const double z = low_ - PortableLog(NextPositive(uniforms)) / rate_;
          if (z > high_) break;
          const double e = z - rate_;
          if (PortableLog(NextPositive(uniforms)) <= -(e * e) / 2) return z;
          break;
        }
      }
    }
  }

  bool flip_ = false;
  double low_ = 0;
  double high_ = 0;
  double peak_ = 0;
  double rate_ = 0;
  Method method_ = Method::Normal;
};

constexpr std::array<LawParameterInfo, kLawParameterCount> kParameters{{
    {LawParameter::Centre, "C", "el valor central C", "Valor central C:", "--center"},
    {LawParameter::U, "U", "la incertidumbre típica U", "Incertidumbre típica U:", "--u"},
    {LawParameter::Lower, "a", "el límite inferior a", "Límite inferior a:", "--a"},
    {LawParameter::Upper, "b", "el límite superior b", "Límite superior b:", "--b"},
    {LawParameter::Mode, "c", "la moda c", "Moda c:", "--mode"},
    {LawParameter::Beta, "β", "el parámetro β", "β (base menor / base mayor):", "--beta"},
    {LawParameter::HalfWidth, "w", "la semianchura w", "Semianchura w:", "--half-width"},
    {LawParameter::HalfWidthUncertainty, "d", "la incertidumbre d de la semianchura",
     "Incertidumbre d de la semianchura:", "--d"},
    {LawParameter::Dof, "ν", "los grados de libertad ν", "Grados de libertad ν:", "--dof"},
    {LawParameter::Scale, "s", "la escala s", "Escala s:", "--scale"},
    {LawParameter::Mean, "μ", "la media μ", "Media μ:", "--mean"},
    {LawParameter::Shape, "k", "la forma k", "Forma k:", "--shape"},
    {LawParameter::Shape2, "k2", "la segunda forma k2", "Segunda forma k2:", "--shape2"},
    {LawParameter::UPercent, "U%", "la incertidumbre relativa U%", "U en % de |C|:", "--u-percent"},
    {LawParameter::Expanded, "Ue", "la incertidumbre expandida Ue", "Incertidumbre expandida Ue:", "--U"},
    {LawParameter::CoverageFactor, "k", "el factor de cobertura k", "Factor de cobertura k:", "--k"},
    {LawParameter::Resolution, "δ", "la resolución δ", "Resolución δ:", "--resolution"},
    {LawParameter::Value, "v", "el valor v", "Valor v:", "--value"},
}};

constexpr std::array<std::optional<double> LawParameters::*, kLawParameterCount> kMembers{
    &LawParameters::centre,     &LawParameters::u,
    &LawParameters::lower,      &LawParameters::upper,
    &LawParameters::mode,       &LawParameters::beta,
    &LawParameters::halfWidth,  &LawParameters::halfWidthUncertainty,
    &LawParameters::dof,        &LawParameters::scale,
    &LawParameters::mean,       &LawParameters::shape,
    &LawParameters::shape2,     &LawParameters::uPercent,
    &LawParameters::expanded,   &LawParameters::coverageFactor,
    &LawParameters::resolution, &LawParameters::value,
};

struct LawNames {
  std::string_view name;
  std::string_view cli;
};

constexpr std::array<LawNames, 15> kLawNames{{
    {"la ley normal", "normal"},
    {"la ley rectangular", "rectangular"},
    {"la ley triangular", "triangular"},
    {"la ley t de Student", "t"},
    {"la ley trapezoidal", "trapezoidal"},
    {"la ley de trapecio curvilíneo", "curvilinear"},
    {"la ley arcoseno", "arcsine"},
    {"la ley exponencial", "exponential"},
    {"la ley gamma", "gamma"},
    {"la ley lognormal", "lognormal"},
    {"la ley normal truncada", "truncated-normal"},
    {"la ley beta", "beta"},
    {"la ley de Weibull", "weibull"},
    {"la ley constante", "constant"},
    {"el remuestreo", "resampling"},
}};

constexpr std::size_t Index(LawParameter p) { return static_cast<std::size_t>(p); }

constexpr std::uint32_t Bit(LawParameter p) { return std::uint32_t{1} << Index(p); }

std::uint32_t BitsOf(std::span<const LawParameter> parameters) {
  std::uint32_t bits = 0;
  for (const LawParameter p : parameters) bits |= Bit(p);
  return bits;
}

std::uint32_t GivenBits(const LawParameters& law) {
  std::uint32_t bits = 0;
  for (std::size_t i = 0; i < kLawParameterCount; ++i) {
    if (law[static_cast<LawParameter>(i)]) bits |= std::uint32_t{1} << i;
  }
  return bits;
}

std::string Capitalised(std::string_view text) {
  std::string out(text);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

// "a, b y β".
std::string Listed(std::span<const LawParameter> parameters) {
  std::string out;
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    if (i > 0) out += i + 1 == parameters.size() ? " y " : ", ";
    out += InfoOf(parameters[i]).symbol;
  }
  return out;
}

void CheckCount(std::int64_t n) {
  if (n < 1 || n > MaxExperiments) {
    throw UserError("El número de muestras debe ser un entero entre 1 y " + std::to_string(MaxExperiments));
  }
}

// Why the given parameters are none of the law's forms.
std::string FormMessage(const LawParameters& law) {
  const std::uint32_t given = GivenBits(law);
  if (law.dof && law.law != SampleLaw::StudentT) return "Los grados de libertad solo se aplican a la ley t de Student";
  if (law.law == SampleLaw::StudentT && given == (Bit(LawParameter::Centre) | Bit(LawParameter::U))) {
    return "La ley t de Student necesita sus grados de libertad ν (mayores que 2)";
  }
  if (law.law == SampleLaw::StudentT && given == (Bit(LawParameter::Centre) | Bit(LawParameter::Scale))) {
    return "La ley t de Student necesita sus grados de libertad ν (mayores que 0)";
  }
  std::string message = Capitalised(LawName(law.law)) + " se da por ";
  bool first = true;
  for (const LawForm& form : kLawForms) {
    if (form.law != law.law || !form.NamedWith(given)) continue;
    message += (first ? "" : ", o por ") + Listed(form.Parameters());
    first = false;
  }
  std::vector<LawParameter> present;
  for (std::size_t i = 0; i < kLawParameterCount; ++i) {
    if (given & (std::uint32_t{1} << i)) present.push_back(static_cast<LawParameter>(i));
  }
  return message + (present.empty() ? "; no se ha dado ninguno" : "; se han dado: " + Listed(present));
}

// How the samples of a law are formed: location + scale·z, z from its transform.
enum class Transform {
  Normal,       // z normal
  Signed,       // z uniform on [−1, 1)
  Difference,   // z = U1 − U2, triangular on (−1, 1)
  Triangle,     // z = 2·((1 − p)·min(U1, U2) + p·max(U1, U2)) − 1, mode at 2p − 1 (Stein and Keblis)
  Trapezoid,    // z = ((1 + p)·S1 + (1 − p)·S2)/2, p = β
  Curvilinear,  // z = (p + q·S1)·S2, half-width p known to ±q
  Arcsine,      // z = (u² − v²)/(u² + v²) of a point of the disc: the cosine of a uniform angle
  StudentT,     // p = ν
  Exponential,  // z = −ln U
  Gamma,        // p = k
  Lognormal,    // z = e^(p·N − q), p = σ, q = σ²/2
  Truncated,    // z normal within [p, q]
  Beta,         // z beta of shapes p, q on [0, 1]
  Weibull,      // z = e^(p·ln(−ln U)), p = 1/k
  Constant,     // z = 0
  Resampling    // z one of the values
};

// A law checked and in the form that is drawn.
struct Resolved {
  Transform transform;
  double central;  // the first value of the file
  double location;
  double scale;
  double p = 0;
  double q = 0;
  std::optional<std::pair<double, double>> limits;  // the a and b given, which no sample leaves
  std::span<const double> values = {};              // those resampled
};

Resolved Drawn(Transform transform, double central, double location, double scale, double p = 0, double q = 0) {
  Resolved r{transform, central, location, scale, p, q, std::nullopt};
  return r;
}

// The limits a < b as a centre and a half-width that cannot overflow.
Resolved WithinLimits(const LawParameters& law, Transform transform) {
  const double a = *law.lower;
  const double b = *law.upper;
  if (!(a < b)) throw UserError("El límite inferior a debe ser menor que el límite superior b");
  const double centre = 0.5 * a + 0.5 * b;
  return {transform, centre, centre, 0.5 * b - 0.5 * a, 0, 0, std::pair(a, b)};
}

void CheckBeta(double beta) {
  if (!(beta >= 0 && beta <= 1)) {
    throw UserError("El parámetro β (la base menor entre la mayor) debe estar entre 0 y 1");
  }
}

void CheckD(double d) {
  if (d < 0) throw UserError("La incertidumbre d de la semianchura debe ser mayor o igual que 0");
}

// U given as U% of |C| or as Ue/k, once both of a pair are given with C and without U.
std::optional<LawParameters> Restated(const LawParameters& law) {
  if (law.expanded && !law.coverageFactor) {
    throw UserError("La incertidumbre expandida Ue se da con su factor de cobertura k");
  }
  if (law.coverageFactor && !law.expanded) {
    throw UserError("El factor de cobertura k se da con la incertidumbre expandida Ue");
  }
  const bool percent = law.uPercent.has_value();
  const bool expanded = law.expanded && law.coverageFactor;
  if (!law.centre || law.u || percent == expanded) return std::nullopt;
  LawParameters restated = law;
  if (percent) {
    if (*law.uPercent < 0) throw UserError("La incertidumbre relativa U% debe ser mayor o igual que 0");
    restated.u = std::abs(*law.centre) * (*law.uPercent / 100);
    if (!std::isfinite(*restated.u)) {
      throw UserError("La incertidumbre típica U = U%·|C|/100 excede el rango de los números reales");
    }
    restated.uPercent.reset();
  } else {
    if (*law.expanded < 0) throw UserError("La incertidumbre expandida Ue debe ser mayor o igual que 0");
    if (!(*law.coverageFactor > 0)) throw UserError("El factor de cobertura k debe ser mayor que 0");
    restated.u = *law.expanded / *law.coverageFactor;
    if (!std::isfinite(*restated.u)) {
      throw UserError("La incertidumbre típica U = Ue/k excede el rango de los números reales");
    }
    restated.expanded.reset();
    restated.coverageFactor.reset();
  }
  return restated;
}

Resolved ResolveResampling(const LawParameters& law) {
  if (GivenBits(law) != 0) {
    std::vector<LawParameter> present;
    for (std::size_t i = 0; i < kLawParameterCount; ++i) {
      if (law[static_cast<LawParameter>(i)]) present.push_back(static_cast<LawParameter>(i));
    }
    throw UserError("El remuestreo se da solo por sus valores medidos; se han dado además: " + Listed(present));
  }
  if (law.values.empty()) throw UserError("El remuestreo necesita al menos un valor medido");
  CompensatedSum sum;
  for (std::size_t i = 0; i < law.values.size(); ++i) {
    if (!std::isfinite(law.values[i])) {
      throw UserError("El valor medido " + std::to_string(i + 1) + " del remuestreo debe ser un número finito");
    }
    sum.Add(law.values[i]);
  }
  const auto n = static_cast<double>(law.values.size());
  double mean = sum.Value() / n;
  if (!std::isfinite(mean)) {
    CompensatedSum shares;
    for (const double v : law.values) shares.Add(v / n);
    mean = shares.Value();
  }
  Resolved r = Drawn(Transform::Resampling, mean, 0, 1);
  r.values = law.values;
  return r;
}

// P(α ≤ Z ≤ β) of a standard normal Z, from the tail it lies in, and the mean of Z within [α, β].
struct NormalSlice {
  double mass;
  double mean;
};

NormalSlice SliceOf(double alpha, double beta) {
  const auto upper = [](double x) { return std::erfc(x / std::numbers::sqrt2) / 2; };
  const auto density = [](double x) {
    return std::isfinite(x) ? std::exp(-(x * x) / 2) / std::sqrt(2 * std::numbers::pi) : 0.0;
  };
  double mass = 0;
  if (alpha >= 0) {
    mass = upper(alpha) - upper(beta);
  } else if (beta <= 0) {
    mass = upper(-beta) - upper(-alpha);
  } else {
    mass = 1 - upper(-alpha) - upper(beta);
  }
  return {mass, (density(alpha) - density(beta)) / mass};
}

Resolved ResolveTruncated(const LawParameters& law) {
  const double c = *law.centre;
  const double u = *law.u;
  if (!(u > 0)) throw UserError("La incertidumbre típica U de la normal truncada debe ser mayor que 0");
  Resolved r = WithinLimits(law, Transform::Truncated);
  r.location = c;
  r.scale = u;
  r.p = (*law.lower - c) / u;
  r.q = (*law.upper - c) / u;
  if (!(r.p < 37 && r.q > -37)) {
    throw UserError(
        "Los límites a y b de la normal truncada deben alcanzar a menos de 37·U de C: más allá la normal no "
        "tiene probabilidad representable");
  }
  const NormalSlice slice = SliceOf(r.p, r.q);
  const double mean = c + u * slice.mean;
  r.central = slice.mass > 0 && std::isfinite(mean) ? std::clamp(mean, *law.lower, *law.upper) : r.central;
  return r;
}

Resolved ResolveBeta(const LawParameters& law, bool byCentre) {
  Resolved r = WithinLimits(law, Transform::Beta);
  const double a = *law.lower;
  const double b = *law.upper;
  if (!std::isfinite(b - a)) throw UserError("La anchura b − a de la ley beta excede el rango de los números reales");
  r.location = a;
  r.scale = b - a;
  if (byCentre) {
    const double c = *law.centre;
    if (!(c > a && c < b)) {
      throw UserError("El valor central C de la ley beta debe estar entre los límites a y b, sin incluirlos");
    }
    const double m = (c - a) / (b - a);
    const double ratio = *law.u / (b - a);
    if (!(ratio > 0 && ratio * ratio < m * (1 - m))) {
      throw UserError("La incertidumbre típica U de la ley beta debe ser mayor que 0 y menor que √((C − a)·(b − C))");
    }
    const double sum = m * (1 - m) / (ratio * ratio) - 1;
    r.p = m * sum;
    r.q = (1 - m) * sum;
    r.central = c;
    if (!std::isfinite(sum) || !(r.p > 0 && r.q > 0)) {
      throw UserError("La ley beta de esos C, U, a y b tiene unas formas k y k2 fuera del rango de los números reales");
    }
    return r;
  }
  r.p = *law.shape;
  r.q = *law.shape2;
  if (!(r.p > 0)) throw UserError("La forma k de la ley beta debe ser mayor que 0");
  if (!(r.q > 0)) throw UserError("La segunda forma k2 de la ley beta debe ser mayor que 0");
  const double mean = a + (b - a) * (r.p / (r.p + r.q));
  r.central = std::clamp(std::isfinite(mean) ? mean : r.central, a, b);
  return r;
}

Resolved Resolve(const LawParameters& given) {
  if (given.law == SampleLaw::Resampling) return ResolveResampling(given);
  if (!given.values.empty()) throw UserError("Solo el remuestreo se da por valores medidos");
  for (std::size_t i = 0; i < kLawParameterCount; ++i) {
    const auto parameter = static_cast<LawParameter>(i);
    const std::optional<double>& value = given[parameter];
    // ν has messages of its own, by the form of t.
    if (!value || parameter == LawParameter::Dof) continue;
    if (parameter == LawParameter::Centre && !std::isfinite(*value)) {
      throw UserError("El valor central debe ser un número finito");
    }
    if (parameter == LawParameter::U && (!std::isfinite(*value) || *value < 0)) {
      throw UserError("La incertidumbre típica debe ser un número finito mayor o igual que 0");
    }
    if (!std::isfinite(*value)) throw UserError(Capitalised(InfoOf(parameter).name) + " debe ser un número finito");
  }
  const std::optional<LawParameters> restated = Restated(given);
  const LawParameters& law = restated ? *restated : given;
  const std::uint32_t bits = GivenBits(law);
  const LawForm* form = nullptr;
  for (const LawForm& candidate : kLawForms) {
    if (candidate.law == law.law && BitsOf(candidate.Parameters()) == bits) form = &candidate;
  }
  if (!form) throw UserError(FormMessage(given));
  const bool byCentre = law.centre.has_value();
  const bool byU = law.u.has_value();
  const double c = law.centre.value_or(0);
  const double u = law.u.value_or(0);

  switch (law.law) {
    case SampleLaw::Normal: return Drawn(Transform::Normal, c, c, u);
    case SampleLaw::Rectangular:
      if (law.resolution) {
        if (*law.resolution < 0) throw UserError("La resolución δ debe ser mayor o igual que 0");
        return Drawn(Transform::Signed, c, c, 0.5 * *law.resolution);
      }
      if (byCentre) return Drawn(Transform::Signed, c, c, std::sqrt(3.0) * u);
      return WithinLimits(law, Transform::Signed);
    case SampleLaw::Triangular: {
      if (byCentre) return Drawn(Transform::Difference, c, c, std::sqrt(6.0) * u);
      Resolved r = WithinLimits(law, Transform::Triangle);
      const double a = *law.lower;
      const double b = *law.upper;
      const double m = *law.mode;
      if (!(m >= a && m <= b)) throw UserError("La moda c debe estar entre los límites a y b");
      r.p = (0.5 * m - 0.5 * a) / r.scale;
      r.central = (a + m + b) / 3;
      if (!std::isfinite(r.central)) r.central = a / 3 + m / 3 + b / 3;
      return r;
    }
    case SampleLaw::Trapezoidal: {
      CheckBeta(*law.beta);
      Resolved r = byCentre ? Drawn(Transform::Trapezoid, c, c, u * std::sqrt(6 / (1 + *law.beta * *law.beta)))
                            : WithinLimits(law, Transform::Trapezoid);
      r.p = *law.beta;
      return r;
    }
    case SampleLaw::CurvilinearTrapezoid: {
      const double d = *law.halfWidthUncertainty;
      CheckD(d);
      Resolved r = Drawn(Transform::Curvilinear, c, c, 1);
      if (law.halfWidth) {
        r.p = *law.halfWidth;
        if (r.p < 0) throw UserError("La semianchura w debe ser mayor o igual que 0");
        if (!(d < r.p) && d != 0)
          throw UserError("La incertidumbre d de la semianchura debe ser menor que la semianchura w");
      } else if (byU) {
        // w²/3 + d²/9 = U².
        if (!(d < 1.5 * u) && d != 0) {
          throw UserError(
              "La incertidumbre d de la semianchura debe ser menor que 3·U/2, para que la semianchura sea "
              "mayor que d");
        }
        const double ratio = u > 0 ? d / (3 * u) : 0;
        r.p = u * std::sqrt(3 * ((1 - ratio) * (1 + ratio)));
      } else {
        const Resolved limits = WithinLimits(law, Transform::Curvilinear);
        r.central = r.location = limits.central;
        r.p = limits.scale;
        if (!(d < r.p)) {
          throw UserError("La incertidumbre d de la semianchura debe ser menor que la semianchura (b − a)/2");
        }
      }
      r.q = d;
      return r;
    }
    case SampleLaw::Arcsine:
      if (byCentre) return Drawn(Transform::Arcsine, c, c, std::sqrt(2.0) * u);
      return WithinLimits(law, Transform::Arcsine);
    case SampleLaw::StudentT: {
      const double nu = *law.dof;
      if (byU) {
        if (!std::isfinite(nu) || !(nu > 2)) {
          throw UserError("Los grados de libertad ν de la ley t deben ser un número finito mayor que 2");
        }
        return Drawn(Transform::StudentT, c, c, u * std::sqrt((nu - 2) / nu), nu);
      }
      if (!std::isfinite(nu) || !(nu > 0)) {
        throw UserError("Los grados de libertad ν de la ley t deben ser un número finito mayor que 0");
      }
      if (*law.scale < 0) throw UserError("La escala s debe ser mayor o igual que 0");
      return Drawn(Transform::StudentT, c, c, *law.scale, nu);
    }
    case SampleLaw::Exponential:
      if (!(*law.mean > 0)) throw UserError("La media μ de la ley exponencial debe ser mayor que 0");
      return Drawn(Transform::Exponential, *law.mean, 0, *law.mean);
    case SampleLaw::Gamma: {
      if (byCentre) {
        if (!(c > 0 && u > 0)) {
          throw UserError("La ley gamma dada por C y U necesita C mayor que 0 y U mayor que 0");
        }
        const double ratio = c / u;
        const double k = ratio * ratio;
        const double s = u * (u / c);
        if (!std::isfinite(k) || !(s > 0)) {
          throw UserError(
              "La ley gamma de esos C y U tiene una forma k = (C/U)² o una escala s = U²/C fuera del "
              "rango de los números reales");
        }
        return Drawn(Transform::Gamma, c, 0, s, k);
      }
      const double k = *law.shape;
      const double s = *law.scale;
      if (!(k > 0)) throw UserError("La forma k de la ley gamma debe ser mayor que 0");
      if (!(s > 0)) throw UserError("La escala s de la ley gamma debe ser mayor que 0");
      if (!std::isfinite(k * s)) throw UserError("La media k·s de la ley gamma excede el rango de los números reales");
      return Drawn(Transform::Gamma, k * s, 0, s, k);
    }
    case SampleLaw::Lognormal: {
      if (!(c > 0)) throw UserError("La media C de la ley lognormal debe ser mayor que 0");
      const double ratio = u / c;
      if (!std::isfinite(ratio * ratio)) {
        throw UserError("La ley lognormal de esos C y U tiene una varianza σ² = ln(1 + (U/C)²) fuera del rango");
      }
      const double variance = PortableLog1p(ratio * ratio);
      return Drawn(Transform::Lognormal, c, 0, c, std::sqrt(variance), variance / 2);
    }
    case SampleLaw::TruncatedNormal: return ResolveTruncated(law);
    case SampleLaw::Beta: return ResolveBeta(law, byCentre);
    case SampleLaw::Weibull: {
      const double k = *law.shape;
      const double s = *law.scale;
      if (!(k > 0)) throw UserError("La forma k de la ley de Weibull debe ser mayor que 0");
      if (!(s > 0)) throw UserError("La escala s de la ley de Weibull debe ser mayor que 0");
      const double mean = s * std::tgamma(1 + 1 / k);
      if (!std::isfinite(mean)) {
        throw UserError("La media s·Γ(1 + 1/k) de la ley de Weibull excede el rango de los números reales");
      }
      return Drawn(Transform::Weibull, mean, 0, s, 1 / k);
    }
    case SampleLaw::Constant: return Drawn(Transform::Constant, *law.value, *law.value, 0);
    case SampleLaw::Resampling: break;
  }
  assert(false && "unknown law");
  return {};
}

}  // namespace

const LawParameterInfo& InfoOf(LawParameter parameter) {
  const LawParameterInfo& info = kParameters[Index(parameter)];
  assert(info.parameter == parameter);
  return info;
}

std::optional<double>& LawParameters::operator[](LawParameter parameter) { return this->*kMembers[Index(parameter)]; }

const std::optional<double>& LawParameters::operator[](LawParameter parameter) const {
  return this->*kMembers[Index(parameter)];
}

std::string_view LawName(SampleLaw law) { return kLawNames[static_cast<std::size_t>(law)].name; }

std::string_view LawCliName(SampleLaw law) { return kLawNames[static_cast<std::size_t>(law)].cli; }

void CheckLaw(const LawParameters& law, std::int64_t n) {
  CheckCount(n);
  Resolve(law);
}

double CentralValueOf(const LawParameters& law) { return Resolve(law).central; }

void DrawLaw(const LawParameters& law, std::uint64_t seed, std::span<double> samples) {
  CheckCount(static_cast<std::int64_t>(samples.size()));
  const Resolved r = Resolve(law);
  Uniform53 uniforms(seed);
  PolarNormals normals;
  const double p = r.p;
  const double q = r.q;
  auto fill = [&](auto&& next) { Fill(r.location, r.scale, samples, next); };
  switch (r.transform) {
    case Transform::Normal: fill([&] { return normals.Next(uniforms); }); break;
    case Transform::Signed: fill([&] { return uniforms.NextSigned(); }); break;
    case Transform::Difference:
      // The difference of two uniforms is triangular on (−1, 1), and exact.
      fill([&] {
        const double a = uniforms.Next();
        return a - uniforms.Next();
      });
      break;
    case Transform::Triangle:
      fill([&] {
        const double a = uniforms.Next();
        const double b = uniforms.Next();
        return 2 * ((1 - p) * std::min(a, b) + p * std::max(a, b)) - 1;
      });
      break;
    case Transform::Trapezoid:
      fill([&] {
        const double a = uniforms.NextSigned();
        return ((1 + p) * a + (1 - p) * uniforms.NextSigned()) / 2;
      });
      break;
    case Transform::Curvilinear:
      fill([&] {
        const double halfWidth = p + q * uniforms.NextSigned();
        return halfWidth * uniforms.NextSigned();
      });
      break;
    case Transform::Arcsine:
      fill([&] {
        const DiscPoint point = NextDiscPoint(uniforms);
        return (point.u * point.u - point.v * point.v) / point.w;
      });
      break;
    case Transform::StudentT: fill([&] { return BaileyT(NextDiscPoint(uniforms), p); }); break;
    case Transform::Exponential: fill([&] { return -PortableLog(NextPositive(uniforms)); }); break;
    case Transform::Gamma: fill([&] { return GammaDeviate(p, uniforms, normals); }); break;
    case Transform::Lognormal: fill([&] { return 1 + PortableExpm1(p * normals.Next(uniforms) - q); }); break;
    case Transform::Truncated: {
      const TruncatedNormals truncated(p, q);
      fill([&] { return truncated.Next(uniforms, normals); });
      break;
    }
    case Transform::Beta: fill([&] { return BetaDeviate(p, q, uniforms, normals); }); break;
    case Transform::Weibull:
      fill([&] {
        const double e = -PortableLog(NextPositive(uniforms));
        return e > 0 ? PortableExp(p * PortableLog(e)) : 0.0;
      });
      break;
    case Transform::Constant: fill([] { return 0.0; }); break;
    case Transform::Resampling: {
      const std::size_t count = r.values.size();
      fill([&] {
        const auto index = static_cast<std::size_t>(uniforms.Next() * static_cast<double>(count));
        return r.values[std::min(index, count - 1)];
      });
      break;
    }
  }
  if (r.limits) {
    for (double& value : samples) value = std::clamp(value, r.limits->first, r.limits->second);
  }
}

namespace {

namespace bm = boost::math;
// Double precision throughout, and no exceptions: an overflow gives ±inf, a series that does not
// settle its best value.
using QuantilePolicy =
    bm::policies::policy<bm::policies::promote_double<false>, bm::policies::overflow_error<bm::policies::ignore_error>,
                         bm::policies::evaluation_error<bm::policies::ignore_error>,
                         bm::policies::domain_error<bm::policies::errno_on_error>,
                         bm::policies::pole_error<bm::policies::errno_on_error>,
                         bm::policies::rounding_error<bm::policies::errno_on_error>>;

double NormalQuantile(double p) { return bm::quantile(bm::normal_distribution<double, QuantilePolicy>(), p); }

// The standard normal's quantile at P(Z > z) = q, accurate for a small q.
double NormalUpperQuantile(double q) {
  return bm::quantile(bm::complement(bm::normal_distribution<double, QuantilePolicy>(), q));
}

// The distribution function of the curvilinear trapezoid about 0, of half-width w known to ± d
// (0 < d < w), at y ≥ 0, less ½: [min(y, w − d)·ln((w + d)/(w − d)) + the rest beyond w − d]/(4d).
double CurvilinearHalf(double y, double w, double d) {
  const double low = w - d;
  const double high = w + d;
  y = std::min(y, high);
  double half = std::min(y, low) * std::log(high / low);
  if (y > low) half += (y - low) * std::log(high) - (y * std::log(y) - y - low * std::log(low) + low);
  return half / (4 * d);
}

double CurvilinearQuantile(double p, double w, double d) {
  const double target = std::abs(p - 0.5);
  if (d == 0 || w == 0) return w * (2 * p - 1);
  auto f = [&](double y) { return CurvilinearHalf(y, w, d) - target; };
  std::uintmax_t iterations = 200;
  const auto [low, high] =
      bm::tools::toms748_solve(f, 0.0, w + d, -target, 0.5 - target, bm::tools::eps_tolerance<double>(52), iterations);
  const double y = low / 2 + high / 2;
  return p < 0.5 ? -y : y;
}

// z of the trapezoid on [−1, 1] whose top is [−β, β].
double TrapezoidQuantile(double p, double beta) {
  const double q = std::min(p, 1 - p);
  const double ramp = (1 - beta) / (2 * (1 + beta));  // the probability below −β
  const double z = q <= ramp ? -1 + std::sqrt(2 * q * (1 - beta) * (1 + beta)) : -beta + (q - ramp) * (1 + beta);
  return p > 0.5 ? -z : z;
}

// z of the normal within [α, β], from the tail the interval lies in.
double TruncatedQuantile(double p, double alpha, double beta) {
  const auto upper = [](double x) { return std::erfc(x / std::numbers::sqrt2) / 2; };
  if (alpha >= 0) {
    const double qa = upper(alpha);
    return NormalUpperQuantile(qa - p * (qa - upper(beta)));
  }
  if (beta <= 0) {
    const double qb = upper(-beta);
    return -NormalUpperQuantile(qb - (1 - p) * (qb - upper(-alpha)));
  }
  const double below = upper(-alpha);
  return NormalQuantile(below + p * (1 - below - upper(beta)));
}

// The quantile of a resolved law; `sorted` holds the values of Resampling in order.
double QuantileOf(const Resolved& r, std::span<const double> sorted, double p) {
  assert(p > 0 && p < 1);
  double z = 0;
  switch (r.transform) {
    case Transform::Normal: z = NormalQuantile(p); break;
    case Transform::Signed: z = 2 * p - 1; break;
    case Transform::Difference: z = p < 0.5 ? -1 + std::sqrt(2 * p) : 1 - std::sqrt(2 * (1 - p)); break;
    case Transform::Triangle: z = p < r.p ? -1 + 2 * std::sqrt(p * r.p) : 1 - 2 * std::sqrt((1 - p) * (1 - r.p)); break;
    case Transform::Trapezoid: z = TrapezoidQuantile(p, r.p); break;
    case Transform::Curvilinear: z = CurvilinearQuantile(p, r.p, r.q); break;
    case Transform::Arcsine: {
      // From the nearer end, which the law crowds: 1 − cos(πq) = 2·sin²(πq/2).
      const double q = std::min(p, 1 - p);
      const double s = std::sin(std::numbers::pi * q / 2);
      const double offset = 2 * r.scale * (s * s);
      const double end = p < 0.5 ? (r.limits ? r.limits->first : r.location - r.scale)
                                 : (r.limits ? r.limits->second : r.location + r.scale);
      const double x = p < 0.5 ? end + offset : end - offset;
      return r.limits ? std::clamp(x, r.limits->first, r.limits->second) : x;
    }
    case Transform::StudentT: z = bm::quantile(bm::students_t_distribution<double, QuantilePolicy>(r.p), p); break;
    case Transform::Exponential: z = -std::log1p(-p); break;
    case Transform::Gamma: z = bm::quantile(bm::gamma_distribution<double, QuantilePolicy>(r.p), p); break;
    case Transform::Lognormal: z = std::exp(r.p * NormalQuantile(p) - r.q); break;
    case Transform::Truncated: z = TruncatedQuantile(p, r.p, r.q); break;
    case Transform::Beta: z = bm::quantile(bm::beta_distribution<double, QuantilePolicy>(r.p, r.q), p); break;
    case Transform::Weibull: z = std::pow(-std::log1p(-p), r.p); break;
    case Transform::Constant: break;
    case Transform::Resampling: {
      const auto n = static_cast<double>(sorted.size());
      const auto index = static_cast<std::size_t>(std::max(std::ceil(p * n), 1.0)) - 1;
      z = sorted[std::min(index, sorted.size() - 1)];
      break;
    }
  }
  const double x = r.location + r.scale * z;
  return r.limits ? std::clamp(x, r.limits->first, r.limits->second) : x;
}

}  // namespace

double LawQuantile(const LawParameters& law, double p) {
  double x = 0;
  LawQuantiles(law, std::span(&p, 1), std::span(&x, 1));
  return x;
}

void LawQuantiles(const LawParameters& law, std::span<const double> p, std::span<double> x) {
  assert(p.size() == x.size());
  const Resolved r = Resolve(law);
  std::vector<double> sorted(r.values.begin(), r.values.end());
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 0; i < p.size(); ++i) x[i] = QuantileOf(r, sorted, p[i]);
}

std::optional<std::string> RoundedToZeroNotice(const LawParameters& law, std::span<const double> samples,
                                               char decimalSeparator) {
  if (law.law != SampleLaw::Gamma) return std::nullopt;
  const auto zeros = std::count(samples.begin(), samples.end(), 0.0);
  if (zeros == 0) return std::nullopt;
  return "La ley gamma de forma k = " + FormatGeneral(Resolve(law).p, decimalSeparator) +
         " redondea a 0 en los números reales: " + std::to_string(zeros) + " de las " + std::to_string(samples.size()) +
         " muestras son 0, por debajo del menor número positivo representable";
}

namespace {

// The rounding error of a − b, whose rounded value is `difference`: exactly, by Knuth's TwoSum.
double SubtractionError(double a, double b, double difference) {
  const double bRounded = a - difference;
  const double aRounded = difference + bRounded;
  return (a - aRounded) + (bRounded - b);
}

}  // namespace

ReadingsSummary SummarizeReadings(std::span<const double> readings) {
  const auto count = static_cast<std::int64_t>(readings.size());
  if (count < 2) {
    throw UserError("Una evaluación de tipo A necesita al menos dos lecturas, y hay " + std::to_string(count));
  }
  auto refuse = [] {
    throw UserError("Las lecturas exceden el rango de los números reales: su suma o la de sus cuadrados no es finita");
  };
  const auto n = static_cast<double>(count);
  CompensatedSum sum;
  for (const double v : readings) sum.Add(v);
  const double first = sum.Value() / n;
  if (!std::isfinite(first)) refuse();
  // The mean of the deviations from the first mean, each with the error of its subtraction,
  // corrects it to the last bit.
  CompensatedSum deviations;
  double largest = 0;
  for (const double v : readings) {
    const double d = v - first;
    deviations.Add(d);
    deviations.Add(SubtractionError(v, first, d));
    largest = std::max(largest, std::abs(d));
  }
  const double mean = first + deviations.Value() / n;
  if (!std::isfinite(largest)) refuse();
  double s = 0;
  if (largest > 0) {
    // The squares scaled by a power of two near the largest deviation neither overflow nor vanish.
    const PowerScale scale = PowerScale::Near(largest);
    CompensatedSum squares;
    for (const double v : readings) {
      const double e = scale.Apply(v - first);
      squares.Add(e * e);
    }
    const double spread = scale.Apply(deviations.Value());
    s = scale.Undo(std::sqrt(std::max(0.0, squares.Value() - spread * spread / n) / (n - 1)));
    if (!std::isfinite(s)) refuse();
  }
  return {count, mean, s, s / std::sqrt(n), n - 1};
}

LawParameters ReadingsLaw(const ReadingsSummary& summary) {
  LawParameters law;
  law.law = SampleLaw::StudentT;
  law.centre = summary.mean;
  law.scale = summary.scale;
  law.dof = summary.dof;
  return law;
}

void CheckNormalPair(const NormalPair& pair, std::int64_t n) {
  CheckCount(n);
  const std::array<std::pair<double, double>, 2> inputs{{{pair.centreX, pair.uX}, {pair.centreY, pair.uY}}};
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string index = std::to_string(i + 1);
    if (!std::isfinite(inputs[i].first)) throw UserError("El valor central C" + index + " debe ser un número finito");
    if (!std::isfinite(inputs[i].second) || inputs[i].second < 0) {
      throw UserError("La incertidumbre típica U" + index + " debe ser un número finito mayor o igual que 0");
    }
  }
  if (!(pair.r >= -1 && pair.r <= 1)) {
    throw UserError("El coeficiente de correlación r debe ser un número entre −1 y 1");
  }
}

void DrawNormalPair(const NormalPair& pair, std::uint64_t seed, std::span<double> x, std::span<double> y) {
  assert(x.size() == y.size());
  CheckNormalPair(pair, static_cast<std::int64_t>(x.size()));
  Uniform53 uniforms(seed);
  const double other = std::sqrt((1 - pair.r) * (1 + pair.r));
  for (std::size_t i = 0; i < x.size(); ++i) {
    const DiscPoint p = NextDiscPoint(uniforms);
    const double factor = std::sqrt(-2 * PortableLog(p.w) / p.w);
    const double z1 = p.u * factor;
    const double z2 = p.v * factor;
    x[i] = pair.centreX + pair.uX * z1;
    y[i] = pair.centreY + pair.uY * (pair.r * z1 + other * z2);
    if (!std::isfinite(x[i]) || !std::isfinite(y[i])) [[unlikely]] {
      throw UserError("Desbordamiento en la muestra " + std::to_string(i + 1) +
                      ": el valor excede el rango de los números reales");
    }
  }
}

}  // namespace varento
