#include "engine/formulas.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "engine/formula_table.h"
#include "engine/power_scale.h"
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

// SampleQ(i) for every experiment, after the pending scaling of SampleX(i) and SampleY(i), block by
// block on the shared pool. Each block computes its values into a slot of a small ring; an ordered
// stage then takes the blocks in index order, adding up the squares and finding the first failure;
// only then are a block's values copied into SampleQ, up to that failure, by the task that next
// needs the slot or at the end. SampleQ's entries from the failing experiment on are never written,
// as in one sequential pass.
template <FormulaKind K, SourceCase S, bool Deviations>
double Fill(SimulationState& state, std::int32_t start, std::int32_t experiments, const PendingScale& scaleX,
            const PendingScale& scaleY) {
  // The experiments start..n.
  const std::int32_t n = start - 1 + experiments;
  assert(start >= 1 && n <= MaxExperiments);
  if (experiments <= 0) return 0;
  const double x0 = state.CentralX;
  const double y0 = state.CentralY;
  const double q0 = state.Central(CentralSlotOf(K));
  double* sx = state.SampleX.data();
  double* sy = state.SampleY.data();
  double* out = state.SampleQ.data();

  ThreadPool& pool = SharedThreadPool();
  const auto blocks = static_cast<std::size_t>((experiments + kFillBlock - 1) / kFillBlock);
  const std::size_t slots = std::min(blocks, static_cast<std::size_t>(pool.ThreadCount()) + 2);
  std::vector<double> ring(slots * kFillBlock);
  std::vector<std::int32_t> failures(blocks, 0);  // a block's first failing experiment, 0 for none
  std::vector<std::int32_t> kept(blocks, 0);      // its values that go into SampleQ
  auto first = [start](std::size_t k) { return start + static_cast<std::int32_t>(k) * kFillBlock; };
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
    const Failure failure = FailedOperation(K, x, y);
    throw UserError("Experimento " + std::to_string(failed) + ": " + Describe(failure));
  }
  return sum;
}

template <bool Deviations>
double FillAll(FormulaKind kind, SourceCase source, SimulationState& state, std::int32_t start, std::int32_t count,
               const PendingScale& x, const PendingScale& y) {
  return WithKind(kind, [&](auto k) {
    return WithSource(source, [&](auto s) {
      return Fill<decltype(k)::value, decltype(s)::value, Deviations>(state, start, count, x, y);
    });
  });
}

constexpr std::int32_t kSpreadBlock = 16384;

// OneInputSpread for a source in which the input that stays has deviate 0, so that it is formed
// at its central value: the squares of q(i) - q0 in blocks, scaled by a power of two near the
// largest deviation when their plain sum leaves the range.
template <FormulaKind K, SourceCase S, Input Varying>
double Spread(const SimulationState& state, std::int32_t n, double x0, double y0, double q0) {
  const double* samples = (Varying == Input::X ? state.SampleX : state.SampleY).data();
  const auto blocks = static_cast<std::size_t>((n + kSpreadBlock - 1) / kSpreadBlock);
  const auto pass = [&](PowerScale scale, double& largest) {
    std::vector<double> sums(blocks);
    std::vector<double> most(blocks);
    std::vector<char> failed(blocks, 0);
    SharedThreadPool().ParallelFor(blocks, [&](std::size_t k) {
      const std::int32_t from = 1 + static_cast<std::int32_t>(k) * kSpreadBlock;
      const std::int32_t to = std::min(n, from + kSpreadBlock - 1);
      double sum = 0;
      double top = 0;
      for (std::int32_t i = from; i <= to; ++i) {
        const Experiment e = Varying == Input::X ? Sample<K, S>(x0, y0, samples[i], 0.0)
                                                 : Sample<K, S>(x0, y0, 0.0, samples[i]);
        const double d = scale.Apply(e.q - q0);
        if (!(e.finite && std::isfinite(d))) [[unlikely]] {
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

}  // namespace

double OneInputSpread(FormulaKind kind, SourceCase source, const SimulationState& state, std::int32_t n,
                      Input input, double x0, double y0, double q0) {
  assert(n >= 1 && n <= MaxExperiments);
  const bool fromFile = input == Input::X ? source == XFromFile || source == BothFromFile
                                          : source == YFromFile || source == BothFromFile;
  const SourceCase alone = !fromFile ? BothGenerated : input == Input::X ? XFromFile : YFromFile;
  return WithKind(kind, [&](auto k) {
    return WithSource(alone, [&](auto s) {
      return input == Input::X ? Spread<decltype(k)::value, decltype(s)::value, Input::X>(state, n, x0, y0, q0)
                               : Spread<decltype(k)::value, decltype(s)::value, Input::Y>(state, n, x0, y0, q0);
    });
  });
}

SourceCase SourceCaseOf(bool xFromFile, bool yFromFile) {
  if (xFromFile) return yFromFile ? BothFromFile : XFromFile;
  return yFromFile ? YFromFile : BothGenerated;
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

void FillDeviations(FormulaKind kind, SourceCase source, SimulationState& state) {
  FillAll<true>(kind, source, state, 1, state.ExperimentCount, {}, {});
}

double ScaleAndFillDeviations(FormulaKind kind, SourceCase source, SimulationState& state, const PendingScale& x,
                              const PendingScale& y) {
  return FillAll<true>(kind, source, state, 1, state.ExperimentCount, x, y);
}

double ScaleAndFillDeviationRange(FormulaKind kind, SourceCase source, SimulationState& state, std::int32_t first,
                                  std::int32_t count, const PendingScale& x, const PendingScale& y) {
  return FillAll<true>(kind, source, state, first, count, x, y);
}

void FillSimulatedValues(FormulaKind kind, SourceCase source, SimulationState& state) {
  FillAll<false>(kind, source, state, 1, state.ExperimentCount, {}, {});
}

}  // namespace varento
