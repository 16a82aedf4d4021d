#include "engine/formulas.h"

#include <cassert>
#include <cmath>
#include <type_traits>

#include "engine/user_error.h"

namespace varento {

namespace {

using enum FormulaKind;
using enum SourceCase;

template <FormulaKind K>
using Kind = std::integral_constant<FormulaKind, K>;
template <SourceCase S>
using Source = std::integral_constant<SourceCase, S>;

template <class F>
decltype(auto) WithKind(FormulaKind kind, F&& f) {
  switch (kind) {
    case Suma: return f(Kind<Suma>{});
    case Producto: return f(Kind<Producto>{});
    case Division: return f(Kind<Division>{});
    case Potencia: return f(Kind<Potencia>{});
    case Exp: return f(Kind<Exp>{});
    case LogDecimal: return f(Kind<LogDecimal>{});
    case Ln: return f(Kind<Ln>{});
    case Sin: return f(Kind<Sin>{});
    case Cos: return f(Kind<Cos>{});
    case Tan: return f(Kind<Tan>{});
  }
  assert(false && "unknown formula");
  return f(Kind<Suma>{});
}

template <class F>
decltype(auto) WithSource(SourceCase source, F&& f) {
  switch (source) {
    case BothGenerated: return f(Source<BothGenerated>{});
    case XFromFile: return f(Source<XFromFile>{});
    case YFromFile: return f(Source<YFromFile>{});
    case BothFromFile: return f(Source<BothFromFile>{});
  }
  assert(false && "unknown source case");
  return f(Source<BothGenerated>{});
}

const double L10 = std::log(10.0);

// f(x, y) for every formula except Suma and LogDecimal, whose orders of evaluation differ
// between the central value and the experiments.
template <FormulaKind K>
double Apply(double x, double y) {
  if constexpr (K == Producto) return x * y;
  else if constexpr (K == Division) return x / y;
  else if constexpr (K == Potencia) return std::pow(x, y);
  else if constexpr (K == Exp) return x * std::exp(y);
  else if constexpr (K == Ln) return x * std::log(y);
  else if constexpr (K == Sin) return x * std::sin(y);
  else if constexpr (K == Cos) return x * std::cos(y);
  else if constexpr (K == Tan) return x * std::tan(y);
  else static_assert(K == Producto, "no common form");
}

template <FormulaKind K>
double Central(double x0, double y0) {
  if constexpr (K == Suma) return x0 + y0;
  else if constexpr (K == LogDecimal) return (std::log(y0) / L10) * x0;
  else return Apply<K>(x0, y0);
}

// The value an experiment uses: the central value plus the deviate when generated, the sample
// itself when read from a file.
template <bool FromFile>
double Formed(double central, double sample) {
  if constexpr (FromFile) return sample;
  else return central + sample;
}

template <SourceCase S>
inline constexpr bool kXFromFile = S == XFromFile || S == BothFromFile;
template <SourceCase S>
inline constexpr bool kYFromFile = S == YFromFile || S == BothFromFile;

// One experiment: q(i), and whether every step of it stayed finite.
struct Experiment {
  double q;
  bool finite;
};

template <FormulaKind K, SourceCase S>
Experiment Sample(double x0, double y0, double sx, double sy) {
  if constexpr (K == Suma) {
    double q;
    if constexpr (S == BothGenerated) q = ((x0 + sx) + y0) + sy;
    else if constexpr (S == XFromFile) q = (y0 + sx) + sy;
    else if constexpr (S == YFromFile) q = (x0 + sx) + sy;
    else q = sx + sy;
    // An overflowed partial sum stays infinite or turns into NaN.
    return {q, std::isfinite(q)};
  } else {
    const double x = Formed<kXFromFile<S>>(x0, sx);
    const double y = Formed<kYFromFile<S>>(y0, sy);
    double q;
    if constexpr (K == LogDecimal) q = (x * std::log(y)) / L10;
    else q = Apply<K>(x, y);
    // The formed arguments are checked too: an overflow there can vanish in the result (x / inf).
    return {q, std::isfinite(x) && std::isfinite(y) && std::isfinite(q)};
  }
}

// The operation that failed, from the arguments it was given.
enum class Failure { Overflow, DivisionByZero, NegativeBase, ZeroBase, Logarithm };

Failure FailedOperation(FormulaKind kind, double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return Failure::Overflow;
  switch (kind) {
    case Division:
      if (y == 0) return Failure::DivisionByZero;
      break;
    case Potencia:
      if (x < 0 && y != std::trunc(y)) return Failure::NegativeBase;
      if (x == 0 && y < 0) return Failure::ZeroBase;
      break;
    case LogDecimal:
    case Ln:
      if (y <= 0) return Failure::Logarithm;
      break;
    default: break;
  }
  return Failure::Overflow;
}

std::string Describe(Failure failure) {
  switch (failure) {
    case Failure::DivisionByZero: return "división por cero";
    case Failure::NegativeBase: return "potencia de base negativa con exponente no entero";
    case Failure::ZeroBase: return "potencia de base cero con exponente negativo";
    case Failure::Logarithm: return "logaritmo de un número no positivo";
    case Failure::Overflow: break;
  }
  return "desbordamiento (el resultado excede el rango de los números reales)";
}

template <FormulaKind K, SourceCase S, bool Deviations>
void Fill(SimulationState& state) {
  const std::int32_t n = state.ExperimentCount;
  assert(n <= MaxExperiments);
  const double x0 = state.CentralX;
  const double y0 = state.CentralY;
  const double q0 = state.Central(CentralSlotOf(K));
  const double* sx = state.SampleX.data();
  const double* sy = state.SampleY.data();
  double* out = state.SampleQ.data();
  for (std::int32_t i = 1; i <= n; ++i) {
    const Experiment e = Sample<K, S>(x0, y0, sx[i], sy[i]);
    const double stored = Deviations ? q0 - e.q : e.q;
    if (!(e.finite && std::isfinite(stored))) [[unlikely]] {
      const double x = Formed<kXFromFile<S>>(x0, sx[i]);
      const double y = Formed<kYFromFile<S>>(y0, sy[i]);
      const Failure failure = K == Suma ? Failure::Overflow : FailedOperation(K, x, y);
      throw UserError("Experimento " + std::to_string(i) + ": " + Describe(failure));
    }
    out[i] = stored;
  }
}

template <bool Deviations>
void FillAll(FormulaKind kind, SourceCase source, SimulationState& state) {
  WithKind(kind, [&](auto k) {
    WithSource(source, [&](auto s) { Fill<decltype(k)::value, decltype(s)::value, Deviations>(state); });
  });
}

}  // namespace

SourceCase SourceCaseOf(bool xFromFile, bool yFromFile) {
  if (xFromFile) return yFromFile ? BothFromFile : XFromFile;
  return yFromFile ? YFromFile : BothGenerated;
}

CentralSlot CentralSlotOf(FormulaKind kind) {
  switch (kind) {
    case Suma: return CentralSlot::Sum;
    case Producto: return CentralSlot::Product;
    case Division: return CentralSlot::Quotient;
    case Potencia: return CentralSlot::Power;
    case Exp: return CentralSlot::Exponential;
    case LogDecimal:
    case Ln: return CentralSlot::Logarithm;
    case Sin: return CentralSlot::Sine;
    case Cos: return CentralSlot::Cosine;
    case Tan: return CentralSlot::Tangent;
  }
  assert(false && "unknown formula");
  return CentralSlot::Sum;
}

double EvaluateCentral(FormulaKind kind, double x0, double y0) {
  return WithKind(kind, [&](auto k) { return Central<decltype(k)::value>(x0, y0); });
}

double EvaluateSample(FormulaKind kind, SourceCase source, double x0, double y0, double sx, double sy) {
  return WithKind(kind, [&](auto k) {
    return WithSource(source, [&](auto s) { return Sample<decltype(k)::value, decltype(s)::value>(x0, y0, sx, sy).q; });
  });
}

double CheckedCentral(FormulaKind kind, double x0, double y0) {
  const double q0 = EvaluateCentral(kind, x0, y0);
  if (std::isfinite(q0)) return q0;
  switch (FailedOperation(kind, x0, y0)) {
    case Failure::DivisionByZero: throw UserError("y = 0: división por cero al calcular q");
    case Failure::Logarithm: throw UserError("y ≤ 0: logaritmo de un número no positivo al calcular q");
    case Failure::NegativeBase:
      throw UserError("x < 0 con y no entero: potencia de base negativa con exponente no entero al calcular q");
    case Failure::ZeroBase:
      throw UserError("x = 0 con y < 0: potencia de base cero con exponente negativo al calcular q");
    case Failure::Overflow: break;
  }
  throw UserError("Desbordamiento al calcular q: el resultado excede el rango de los números reales");
}

void FillDeviations(FormulaKind kind, SourceCase source, SimulationState& state) {
  FillAll<true>(kind, source, state);
}

void FillSimulatedValues(FormulaKind kind, SourceCase source, SimulationState& state) {
  FillAll<false>(kind, source, state);
}

}  // namespace varento
