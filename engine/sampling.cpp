#include "engine/sampling.h"

#include <array>
#include <cassert>
#include <cmath>
#include <span>
#include <limits>
#include <random>
#include <string>

#include "engine/simulation_state.h"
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

void CheckSampling(const SampleDistribution& d, std::int64_t n) {
  if (n < 1 || n > MaxExperiments) {
    throw UserError("El número de muestras debe ser un entero entre 1 y " + std::to_string(MaxExperiments));
  }
  if (!std::isfinite(d.centre)) throw UserError("El valor central debe ser un número finito");
  if (!std::isfinite(d.u) || d.u < 0) {
    throw UserError("La incertidumbre típica debe ser un número finito mayor o igual que 0");
  }
  if (d.law != SampleLaw::StudentT) {
    if (d.dof) throw UserError("Los grados de libertad solo se aplican a la ley t de Student");
    return;
  }
  if (!d.dof) throw UserError("La ley t de Student necesita sus grados de libertad ν (mayores que 2)");
  if (!std::isfinite(*d.dof) || !(*d.dof > 2)) {
    throw UserError("Los grados de libertad ν de la ley t deben ser un número finito mayor que 2");
  }
}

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

void DrawSamples(const SampleDistribution& distribution, std::uint64_t seed, std::span<double> samples) {
  CheckSampling(distribution, static_cast<std::int64_t>(samples.size()));
  Uniform53 uniforms(seed);
  const double centre = distribution.centre;
  const double u = distribution.u;
  switch (distribution.law) {
    case SampleLaw::Normal: {
      // Both values of each point; the second of the last one is dropped when n is odd.
      double spare = 0;
      bool haveSpare = false;
      Fill(centre, u, samples, [&] {
        if (haveSpare) {
          haveSpare = false;
          return spare;
        }
        const DiscPoint p = NextDiscPoint(uniforms);
        const double factor = std::sqrt(-2 * PortableLog(p.w) / p.w);
        spare = p.v * factor;
        haveSpare = true;
        return p.u * factor;
      });
      return;
    }
    case SampleLaw::Rectangular:
      Fill(centre, std::sqrt(3.0) * u, samples, [&] { return uniforms.NextSigned(); });
      return;
    case SampleLaw::Triangular:
      // The difference of two uniforms is triangular on (−1, 1), and exact.
      Fill(centre, std::sqrt(6.0) * u, samples, [&] {
        const double a = uniforms.Next();
        return a - uniforms.Next();
      });
      return;
    case SampleLaw::StudentT: {
      // Bailey: t = u·sqrt(ν·(w^(−2/ν) − 1)/w), one value per point.
      const double nu = *distribution.dof;
      Fill(centre, u * std::sqrt((nu - 2) / nu), samples, [&] {
        const DiscPoint p = NextDiscPoint(uniforms);
        return p.u * std::sqrt(nu * PortableExpm1(-2 * PortableLog(p.w) / nu) / p.w);
      });
      return;
    }
  }
  assert(false && "unknown law");
}

}  // namespace varento
