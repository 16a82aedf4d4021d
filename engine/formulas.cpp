#include "engine/formulas.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <type_traits>
#include <vector>

#include "engine/thread_pool.h"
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

constexpr std::int32_t kFillBlock = 16384;

// SampleQ(i) for every experiment, after the pending scaling of SampleX(i) and SampleY(i), block by
// block on the shared pool. Each block computes its values into a slot of a small ring; an ordered
// stage then takes the blocks in index order, adding up the squares and finding the first failure;
// only then are a block's values copied into SampleQ, up to that failure, by the task that next
// needs the slot or at the end. SampleQ's entries from the failing experiment on are never written,
// as in one sequential pass.
template <FormulaKind K, SourceCase S, bool Deviations>
double Fill(SimulationState& state, const PendingScale& scaleX, const PendingScale& scaleY) {
  const std::int32_t n = state.ExperimentCount;
  assert(n <= MaxExperiments);
  if (n <= 0) return 0;
  const double x0 = state.CentralX;
  const double y0 = state.CentralY;
  const double q0 = state.Central(CentralSlotOf(K));
  double* sx = state.SampleX.data();
  double* sy = state.SampleY.data();
  double* out = state.SampleQ.data();

  ThreadPool& pool = SharedThreadPool();
  const auto blocks = static_cast<std::size_t>((n + kFillBlock - 1) / kFillBlock);
  const std::size_t slots = std::min(blocks, static_cast<std::size_t>(pool.ThreadCount()) + 2);
  std::vector<double> ring(slots * kFillBlock);
  std::vector<std::int32_t> failures(blocks, 0);  // a block's first failing experiment, 0 for none
  std::vector<std::int32_t> kept(blocks, 0);      // its values that go into SampleQ
  auto first = [](std::size_t k) { return 1 + static_cast<std::int32_t>(k) * kFillBlock; };
  auto copy = [&](std::size_t k) {
    const double* values = &ring[(k % slots) * kFillBlock];
    std::copy(values, values + kept[k], out + first(k));
  };

  std::int32_t failed = 0;
  double sum = 0;
  OrderedStage stage(blocks, [&](std::size_t k) {
    if (failed != 0) return;
    const std::int32_t count = failures[k] != 0 ? failures[k] - first(k) : std::min(kFillBlock, n - first(k) + 1);
    const double* values = &ring[(k % slots) * kFillBlock];
    double running = sum;
    for (std::int32_t j = 0; j < count; ++j) running = values[j] * values[j] + running;
    sum = running;
    kept[k] = count;
    failed = failures[k];
  });

  pool.ParallelFor(blocks, [&](std::size_t k) {
    if (k >= slots) {
      stage.WaitFor(k - slots);
      copy(k - slots);
    }
    const std::int32_t from = first(k);
    const std::int32_t to = std::min(n, from + kFillBlock - 1);
    double* values = &ring[(k % slots) * kFillBlock];
    // Locals, which the stores into the arrays cannot alias.
    double* xs = sx;
    double* ys = sy;
    const PendingScale px = scaleX;
    const PendingScale py = scaleY;
    const double cx = x0;
    const double cy = y0;
    const double central = q0;
    // The scaling first, in loops of their own that the compiler may run two at a time.
    if (px.pending) {
      for (std::int32_t i = from; i <= to; ++i) xs[i] = (px.u * xs[i]) / px.rms;
    }
    if (py.pending) {
      for (std::int32_t i = from; i <= to; ++i) ys[i] = (py.u * ys[i]) / py.rms;
    }
    std::int32_t failure = 0;
    for (std::int32_t i = from; i <= to; ++i) {
      const Experiment e = Sample<K, S>(cx, cy, xs[i], ys[i]);
      const double stored = Deviations ? central - e.q : e.q;
      if (!(e.finite && std::isfinite(stored))) [[unlikely]] {
        failure = i;
        break;
      }
      values[i - from] = stored;
    }
    failures[k] = failure;
    stage.Ready(k);
  });
  pool.ParallelFor(slots, [&](std::size_t i) { copy(blocks - slots + i); });

  if (failed != 0) {
    const double x = Formed<kXFromFile<S>>(x0, sx[failed]);
    const double y = Formed<kYFromFile<S>>(y0, sy[failed]);
    const Failure failure = K == Suma ? Failure::Overflow : FailedOperation(K, x, y);
    throw UserError("Experimento " + std::to_string(failed) + ": " + Describe(failure));
  }
  return sum;
}

template <bool Deviations>
double FillAll(FormulaKind kind, SourceCase source, SimulationState& state, const PendingScale& x,
               const PendingScale& y) {
  return WithKind(kind, [&](auto k) {
    return WithSource(source,
                      [&](auto s) { return Fill<decltype(k)::value, decltype(s)::value, Deviations>(state, x, y); });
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
  FillAll<true>(kind, source, state, {}, {});
}

double ScaleAndFillDeviations(FormulaKind kind, SourceCase source, SimulationState& state, const PendingScale& x,
                              const PendingScale& y) {
  return FillAll<true>(kind, source, state, x, y);
}

void FillSimulatedValues(FormulaKind kind, SourceCase source, SimulationState& state) {
  FillAll<false>(kind, source, state, {}, {});
}

}  // namespace varento
