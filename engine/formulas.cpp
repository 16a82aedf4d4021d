#include "engine/formulas.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "engine/expression.h"
#include "engine/formula_table.h"
#include "engine/ordered_ring.h"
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

constexpr std::int32_t kFillBlock = 16384;

// The sum of the squares of the SampleQ entries filled and the first failing experiment, 0 for none.
struct Filled {
  double sum;
  std::int32_t failed;
};

// SampleQ(i) for the experiments start..start + experiments - 1, after the pending scaling of
// SampleX(i) and SampleY(i), block by
// block on the shared pool: evaluate(from, to, xs, ys, values, scratch) writes the values of
// experiments from..to into `values` and returns the first that fails, or 0; `scratch` holds
// ScratchArrays arrays of kFillBlock doubles that the block may use. Each block computes its values
// into a slot of a small ring; an ordered stage then takes the blocks in index order, adding up the
// squares and finding the first failure; only then are a block's values copied into SampleQ, up to
// that failure, by the task that next needs the slot or at the end. SampleQ's entries from the
// failing experiment on are never written, as in one sequential pass.
template <int ScratchArrays, class Evaluate>
Filled FillBlocks(SimulationState& state, std::int32_t start, std::int32_t experiments, const PendingScale& scaleX,
                  const PendingScale& scaleY, Evaluate&& evaluate) {
  // The experiments start..n.
  const std::int32_t n = start - 1 + experiments;
  assert(start >= 1 && n <= MaxExperiments);
  if (experiments <= 0) return {0, 0};
  double* sx = state.SampleX.data();
  double* sy = state.SampleY.data();
  double* out = state.SampleQ.data();

  ThreadPool& pool = SharedThreadPool();
  const auto blocks = static_cast<std::size_t>((experiments + kFillBlock - 1) / kFillBlock);
  const std::size_t slots = std::min(blocks, static_cast<std::size_t>(pool.ThreadCount()) + 2);
  constexpr std::size_t kStride = static_cast<std::size_t>(kFillBlock) * (1 + ScratchArrays);
  std::vector<double> ring(slots * kStride);
  std::vector<std::int32_t> failures(blocks, 0);  // a block's first failing experiment, 0 for none
  std::vector<std::int32_t> kept(blocks, 0);      // its values that go into SampleQ
  auto first = [start](std::size_t k) { return start + static_cast<std::int32_t>(k) * kFillBlock; };
  auto copy = [&](std::size_t k) {
    const double* values = &ring[(k % slots) * kStride];
    std::copy(values, values + kept[k], out + first(k));
  };

  // The pending scaling of experiments from..to, in loops of their own that the compiler may run two
  // at a time.
  auto scale = [&](std::int32_t from, std::int32_t to) {
    // Locals, which the stores into the arrays cannot alias.
    double* xs = sx;
    double* ys = sy;
    const PendingScale px = scaleX;
    const PendingScale py = scaleY;
    if (px.pending) {
      for (std::int32_t i = from; i <= to; ++i) xs[i] = (px.u * xs[i]) / px.rms;
    }
    if (py.pending) {
      for (std::int32_t i = from; i <= to; ++i) ys[i] = (py.u * ys[i]) / py.rms;
    }
  };
  std::vector<char> scaled(blocks, 0);

  std::int32_t failed = 0;
  double sum = 0;
  OrderedRing stage(blocks, [&](std::size_t k) {
    if (failed != 0) return;
    const std::int32_t count = failures[k] != 0 ? failures[k] - first(k) : std::min(kFillBlock, n - first(k) + 1);
    const double* values = &ring[(k % slots) * kStride];
    double running = sum;
    for (std::int32_t j = 0; j < count; ++j) running = values[j] * values[j] + running;
    sum = running;
    kept[k] = count;
    failed = failures[k];
  });

  try {
    stage.ParallelFor(pool, blocks, [&](std::size_t k) {
      if (k >= slots) {
        stage.WaitFor(k - slots);
        copy(k - slots);
      }
      const std::int32_t from = first(k);
      const std::int32_t to = std::min(n, from + kFillBlock - 1);
      double* values = &ring[(k % slots) * kStride];
      scale(from, to);
      scaled[k] = 1;
      failures[k] = evaluate(from, to, static_cast<const double*>(sx), static_cast<const double*>(sy), values,
                             values + kFillBlock);
      stage.Ready(k);
    });
  } catch (...) {
    // An evaluation that throws ends the pass, and the samples are scaled in full all the same.
    for (std::size_t k = 0; k < blocks; ++k) {
      if (!scaled[k]) scale(first(k), std::min(n, first(k) + kFillBlock - 1));
    }
    throw;
  }
  pool.ParallelFor(slots, [&](std::size_t i) { copy(blocks - slots + i); });
  return {sum, failed};
}

template <FormulaKind K, SourceCase S, bool Deviations>
double Fill(SimulationState& state, const PassCentral& at, std::int32_t start, std::int32_t experiments,
            const PendingScale& scaleX, const PendingScale& scaleY) {
  const double x0 = at.x0;
  const double y0 = at.y0;
  const double q0 = at.q0;
  const Filled filled = FillBlocks<0>(
      state, start, experiments, scaleX, scaleY,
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

// A value of x or y for a message: shortest form, or what the infinities are.
std::string Shown(double value, char separator) {
  if (std::isfinite(value)) return FormatGeneral(value, separator);
  if (std::isnan(value)) return "NaN";
  return value > 0 ? "infinito" : "-infinito";
}

std::string AtInputs(double x, double y, char separator) {
  return "(x = " + Shown(x, separator) + (separator == ',' ? "; " : ", ") + "y = " + Shown(y, separator) + ")";
}

// The pass of the free formula: each block forms the generated inputs, central value plus deviate,
// into its scratch arrays and evaluates the expression over the block in muparser's bulk mode.
template <bool Deviations>
double FillTyped(const Expression& expression, SourceCase source, SimulationState& state, const PassCentral& central,
                 std::int32_t start, std::int32_t experiments, const PendingScale& scaleX,
                 const PendingScale& scaleY) {
  const double x0 = central.x0;
  const double y0 = central.y0;
  const double q0 = central.q0;
  const bool xFromFile = source == XFromFile || source == BothFromFile;
  const bool yFromFile = source == YFromFile || source == BothFromFile;
  auto evaluate = [&](std::int32_t from, std::int32_t to, const double* xs, const double* ys, double* values,
                      double* scratch) {
    if (freeFormulaBlockProbe) freeFormulaBlockProbe(from);
    const std::int32_t count = to - from + 1;
    const double* x = xs + from;
    const double* y = ys + from;
    if (!xFromFile) {
      for (std::int32_t j = 0; j < count; ++j) scratch[j] = x0 + x[j];
      x = scratch;
    }
    if (!yFromFile) {
      double* formed = scratch + kFillBlock;
      for (std::int32_t j = 0; j < count; ++j) formed[j] = y0 + y[j];
      y = formed;
    }
    expression.Evaluate(x, y, values, count);
    for (std::int32_t j = 0; j < count; ++j) {
      const double q = values[j];
      const double stored = Deviations ? q0 - q : q;
      if (!(std::isfinite(x[j]) && std::isfinite(y[j]) && std::isfinite(q) && std::isfinite(stored))) [[unlikely]] {
        return from + j;
      }
      values[j] = stored;
    }
    return std::int32_t{0};
  };
  const Filled filled = FillBlocks<2>(state, start, experiments, scaleX, scaleY, evaluate);
  if (filled.failed != 0) {
    const double x = xFromFile ? state.SampleX[filled.failed] : x0 + state.SampleX[filled.failed];
    const double y = yFromFile ? state.SampleY[filled.failed] : y0 + state.SampleY[filled.failed];
    throw UserError("Experimento " + std::to_string(filled.failed) + ": la fórmula no da un número finito " +
                    AtInputs(x, y, expression.DecimalSeparator()));
  }
  return filled.sum;
}


constexpr std::int32_t kSpreadBlock = 16384;

// The root mean square about q0 of q(i), i = 1..n, that values(from, to, qs) writes into qs for
// the experiments from..to, false when one fails: the squares in blocks, scaled by a power of two
// near the largest deviation when their plain sum leaves the range; NaN when an experiment fails.
template <class Values>
double SpreadOf(std::int32_t n, double q0, const Values& values) {
  const auto blocks = static_cast<std::size_t>((n + kSpreadBlock - 1) / kSpreadBlock);
  const auto pass = [&](PowerScale scale, double& largest) {
    std::vector<double> sums(blocks);
    std::vector<double> most(blocks);
    std::vector<char> failed(blocks, 0);
    SharedThreadPool().ParallelFor(blocks, [&](std::size_t k) {
      const std::int32_t from = 1 + static_cast<std::int32_t>(k) * kSpreadBlock;
      const std::int32_t to = std::min(n, from + kSpreadBlock - 1);
      std::vector<double> qs(static_cast<std::size_t>(to - from + 1));
      if (!values(from, to, qs.data())) {
        failed[k] = 1;
        return;
      }
      double sum = 0;
      double top = 0;
      for (const double q : qs) {
        const double d = scale.Apply(q - q0);
        if (!std::isfinite(d)) [[unlikely]] {
          failed[k] = 1;
          return;
        }
        sum = d * d + sum;
        top = std::max(top, std::abs(d));
      }
      sums[k] = sum;
      most[k] = top;
    });
    largest = 0;
    double total = 0;
    for (std::size_t k = 0; k < blocks; ++k) {
      if (failed[k]) return std::numeric_limits<double>::quiet_NaN();
      total += sums[k];
      largest = std::max(largest, most[k]);
    }
    return total;
  };
  double largest = 0;
  const double plain = pass(PowerScale{}, largest);
  if (std::isnan(plain)) return plain;
  if (std::isfinite(plain) && plain >= std::numeric_limits<double>::min()) return std::sqrt(plain / n);
  if (largest == 0 || !std::isfinite(largest)) return largest;
  const PowerScale scale = PowerScale::Near(largest);
  return scale.Undo(std::sqrt(pass(scale, largest) / n));
}

// OneInputSpread of a tab's formula for a source in which the input that stays has deviate 0, so
// that it is formed at its central value.
template <FormulaKind K, SourceCase S, Input Varying>
double Spread(const SimulationState& state, std::int32_t n, double x0, double y0, double q0) {
  const double* samples = (Varying == Input::X ? state.SampleX : state.SampleY).data();
  return SpreadOf(n, q0, [&](std::int32_t from, std::int32_t to, double* qs) {
    for (std::int32_t i = from; i <= to; ++i) {
      const Experiment e =
          Varying == Input::X ? Sample<K, S>(x0, y0, samples[i], 0.0) : Sample<K, S>(x0, y0, 0.0, samples[i]);
      if (!e.finite) [[unlikely]] return false;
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

void (*freeFormulaBlockProbe)(std::int32_t first) = nullptr;

double OneInputSpread(FormulaKind kind, SourceCase source, const SimulationState& state, std::int32_t n,
                      Input input, double x0, double y0, double q0) {
  assert(n >= 1 && n <= MaxExperiments);
  const SourceCase alone = !FromFile(source, input) ? BothGenerated : input == Input::X ? XFromFile : YFromFile;
  return WithKind(kind, [&](auto k) {
    return WithSource(alone, [&](auto s) {
      return input == Input::X ? Spread<decltype(k)::value, decltype(s)::value, Input::X>(state, n, x0, y0, q0)
                               : Spread<decltype(k)::value, decltype(s)::value, Input::Y>(state, n, x0, y0, q0);
    });
  });
}

double OneInputSpread(const Expression& expression, SourceCase source, const SimulationState& state,
                      std::int32_t n, Input input, double x0, double y0, double q0) {
  assert(n >= 1 && n <= MaxExperiments);
  const double* samples = (input == Input::X ? state.SampleX : state.SampleY).data();
  const bool fromFile = FromFile(source, input);
  return SpreadOf(n, q0, [&](std::int32_t from, std::int32_t to, double* qs) {
    const auto count = static_cast<std::size_t>(to - from + 1);
    std::vector<double> varying(count);
    std::vector<double> staying(count, input == Input::X ? y0 : x0);
    for (std::size_t j = 0; j < count; ++j) {
      const double sample = samples[from + static_cast<std::int32_t>(j)];
      varying[j] = fromFile ? sample : (input == Input::X ? x0 : y0) + sample;
      if (!std::isfinite(varying[j])) [[unlikely]] return false;
    }
    const double* xs = input == Input::X ? varying.data() : staying.data();
    const double* ys = input == Input::X ? staying.data() : varying.data();
    expression.Evaluate(xs, ys, qs, static_cast<std::int32_t>(count));
    return std::all_of(qs, qs + count, [](double q) { return std::isfinite(q); });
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

double FillPass(FormulaKind kind, SourceCase source, SimulationState& state, const PassCentral& central,
                std::int32_t first, std::int32_t count, const PendingScale& x, const PendingScale& y, Filling filling) {
  return WithKind(kind, [&](auto k) {
    return WithSource(source, [&](auto s) {
      constexpr FormulaKind K = decltype(k)::value;
      constexpr SourceCase S = decltype(s)::value;
      return filling == Filling::Deviations ? Fill<K, S, true>(state, central, first, count, x, y)
                                          : Fill<K, S, false>(state, central, first, count, x, y);
    });
  });
}

double CheckedCentral(const Expression& expression, double x0, double y0) {
  const double q0 = expression.Evaluate(x0, y0);
  if (std::isfinite(q0)) return q0;
  throw UserError("La fórmula no da un número finito al calcular q " + AtInputs(x0, y0, expression.DecimalSeparator()));
}

double FillPass(const Expression& expression, SourceCase source, SimulationState& state, const PassCentral& central,
                std::int32_t first, std::int32_t count, const PendingScale& x, const PendingScale& y, Filling filling) {
  return filling == Filling::Deviations ? FillTyped<true>(expression, source, state, central, first, count, x, y)
                                      : FillTyped<false>(expression, source, state, central, first, count, x, y);
}

}  // namespace varento
