// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/formulas/formulas.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "engine/formulas/fill_pass.h"
#include "engine/formulas/formula_table.h"
#include "engine/power_scale.h"
#include "engine/text_numbers.h"
#include "engine/thread_pool.h"
#include "engine/user_error.h"

namespace varento {

namespace {

using enum FormulaKind;
using enum SourceCase;

template <SourceCase S>
using Source = std::integral_constant<SourceCase, S>;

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

template <FormulaKind K, SourceCase S>
Experiment Sample(double x0, double y0, double sx, double sy) {
  return Formula<K>::template Sample<S>(x0, y0, sx, sy);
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
double Fill(ThreadPool& pool, SimulationState& state, const PassCentral& at, std::int32_t start,
            std::int32_t experiments, const PendingScale& scaleX, const PendingScale& scaleY, PassSink* sink) {
  const double x0 = at.x0;
  const double y0 = at.y0;
  const double q0 = at.q0;
  const Filled filled = FillBlocks<0>(
      pool, state, start, experiments, scaleX, scaleY, sink,
      [x0, y0, q0](std::int32_t from, std::int32_t to, const double* xs, const double* ys, double* values, double*) {
        const double cx = x0;
        const double cy = y0;
        const double central = q0;
        for (std::int32_t i = from; i <= to; ++i) {
          const Experiment e = Sample<K, S>(cx, cy, xs[i], ys[i]);
          const double stored = Deviations ? central - e.q : e.q;
          if (!(e.finite && std::isfinite(stored))) [[unlikely]] {
            return i;
          }
          values[i - from] = stored;
        }
        return std::int32_t{0};
      });

  if (filled.failed != 0) {
    const double x = Formed<kXFromFile<S>>(x0, state.SampleX[filled.failed]);
    const double y = Formed<kYFromFile<S>>(y0, state.SampleY[filled.failed]);
    const Failure failure = FailedOperation(K, x, y);
    throw UserError("Experimento " + std::to_string(filled.failed) + ": " + Describe(failure));
  }
  return filled.sum;
}

// OneInputSpread of a tab's formula for a source in which the input that stays has deviate 0, so
// that it is formed at its central value.
template <FormulaKind K, SourceCase S, Input Varying>
double Spread(ThreadPool& pool, const SimulationState& state, std::int32_t n, double x0, double y0, double q0) {
  const double* samples = (Varying == Input::X ? state.SampleX : state.SampleY).data();
  return SpreadOf(pool, n, q0, [&](std::int32_t from, std::int32_t to, double* qs) {
    for (std::int32_t i = from; i <= to; ++i) {
      const Experiment e =
          Varying == Input::X ? Sample<K, S>(x0, y0, samples[i], 0.0) : Sample<K, S>(x0, y0, 0.0, samples[i]);
      if (!e.finite) [[unlikely]]
        return false;
      qs[i - from] = e.q;
    }
    return true;
  });
}

bool FromFile(SourceCase source, Input input) {
  return input == Input::X ? source == XFromFile || source == BothFromFile
                           : source == YFromFile || source == BothFromFile;
}

}  // namespace

double OneInputSpread(ThreadPool& pool, FormulaKind kind, SourceCase source, const SimulationState& state,
                      std::int32_t n, Input input, double x0, double y0, double q0) {
  assert(n >= 1 && n <= MaxExperiments);
  const SourceCase alone = !FromFile(source, input) ? BothGenerated : input == Input::X ? XFromFile : YFromFile;
  return WithKind(kind, [&](auto k) {
    return WithSource(alone, [&](auto s) {
      return input == Input::X ? Spread<decltype(k)::value, decltype(s)::value, Input::X>(pool, state, n, x0, y0, q0)
                               : Spread<decltype(k)::value, decltype(s)::value, Input::Y>(pool, state, n, x0, y0, q0);
    });
  });
}

double EvaluateCentral(FormulaKind kind, double x0, double y0) {
  return WithKind(kind, [&](auto k) { return Formula<decltype(k)::value>::Central(x0, y0); });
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

double FillPass(ThreadPool& pool, FormulaKind kind, SourceCase source, SimulationState& state,
                const PassCentral& central, std::int32_t first, std::int32_t count, const PendingScale& x,
                const PendingScale& y, Filling filling, PassSink* sink) {
  return WithKind(kind, [&](auto k) {
    return WithSource(source, [&](auto s) {
      constexpr FormulaKind K = decltype(k)::value;
      constexpr SourceCase S = decltype(s)::value;
      return filling == Filling::Deviations ? Fill<K, S, true>(pool, state, central, first, count, x, y, sink)
                                            : Fill<K, S, false>(pool, state, central, first, count, x, y, sink);
    });
  });
}

}  // namespace varento
