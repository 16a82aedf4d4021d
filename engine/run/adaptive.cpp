// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/run/adaptive.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <exception>
#include <limits>
#include <string>
#include <vector>

#include "engine/analysis/correlation.h"
#include "engine/analysis/statistics.h"
#include "engine/draws/deviates.h"
#include "engine/draws/polar_draw.h"
#include "engine/run/calculation.h"
#include "engine/shown_text.h"
#include "engine/text_numbers.h"
#include "engine/user_error.h"

namespace varento {

std::int32_t AdaptiveBatchSize(double coverage) {
  assert(coverage > 0 && coverage < 1);
  constexpr std::int64_t kLeast = 10'000;
  std::int64_t j = 0;
  if (const std::optional<DecimalFraction> f = DecimalFractionOf(coverage)) {
    // 100 / (1 - a / b) = 100 b / (b - a), rounded up.
    const std::int64_t rest = f->denominator - f->numerator;
    j = (100 * f->denominator + rest - 1) / rest;
  } else {
    j = static_cast<std::int64_t>(std::min(std::ceil(100 / (1 - coverage)), 1e18));
  }
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(j, kLeast, std::numeric_limits<std::int32_t>::max()));
}

BatchFigures BatchFiguresOf(const SampleArray& deviations, std::int32_t first, std::int32_t count, double q0,
                            double coverage, ThreadPool& pool) {
  assert(first >= 1 && count >= 1 && first - 1 + count <= MaxExperiments);
  const double* d = deviations.data() + first;
  std::vector<double> values(static_cast<std::size_t>(count));
  double sum = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = q0 - d[i];
    sum += d[i];
  }
  const OrderSummary order = SummarizeOrder(values, coverage, pool);
  return {q0 - sum / count, RootMeanSquareAbout(d - 1, count, 0), order.symmetric.low, order.symmetric.high};
}

BatchFigures TwiceStandardDeviations(std::span<const BatchFigures> batches) {
  assert(batches.size() >= 2);
  const auto h = static_cast<double>(batches.size());
  const auto twice = [&](double BatchFigures::*figure) {
    double mean = 0;
    for (const BatchFigures& b : batches) mean += b.*figure;
    mean /= h;
    double squares = 0;
    for (const BatchFigures& b : batches) squares += (b.*figure - mean) * (b.*figure - mean);
    return 2 * std::sqrt(squares / (h * (h - 1)));
  };
  return {twice(&BatchFigures::mean), twice(&BatchFigures::u), twice(&BatchFigures::low), twice(&BatchFigures::high)};
}

double OverallUncertainty(std::span<const BatchFigures> batches) {
  assert(!batches.empty());
  double largest = 0;
  for (const BatchFigures& b : batches) largest = std::max(largest, b.u);
  if (largest == 0 || !std::isfinite(largest)) return largest;
  double squares = 0;
  for (const BatchFigures& b : batches) squares += (b.u / largest) * (b.u / largest);
  return largest * std::sqrt(squares / static_cast<double>(batches.size()));
}

void CheckAdaptiveDigits(std::int32_t digits) {
  if (digits < 1 || digits > 15) {
    throw UserError("Las cifras significativas de u(q) del cálculo adaptativo deben estar entre 1 y 15, no " +
                    std::to_string(digits));
  }
}

void CheckAdaptiveInputs(bool xFromFile, bool yFromFile) {
  if (xFromFile || yFromFile) {
    throw UserError("El cálculo adaptativo genera x e y de nuevo en cada lote: no admite entradas leídas de fichero");
  }
}

bool Settled(const BatchFigures& twice, double tolerance) {
  return twice.mean <= tolerance && twice.u <= tolerance && twice.low <= tolerance && twice.high <= tolerance;
}

namespace {

// The checks of an adaptive run, before anything changes.
void CheckAdaptive(const AdaptiveSettings& adaptive, const FieldTexts& fields, int slot, std::int32_t m) {
  CheckAdaptiveInputs(fields.Ticked(Input::X, slot), fields.Ticked(Input::Y, slot));
  CheckAdaptiveDigits(adaptive.digits);
  if (m > adaptive.maxExperiments / 2) {
    throw UserError("El cálculo adaptativo con una probabilidad de cobertura de " +
                    FormatGeneral(adaptive.coverage, fields.DecimalSeparator()) + " necesita lotes de " +
                    std::to_string(m) + " experimentos, y no caben dos en el máximo de " +
                    std::to_string(adaptive.maxExperiments));
  }
}

// The unscaled inputs of the batches after the first, drawn several batches ahead in one draw of
// the generator's stream (x's deviates then y's of each batch), which the parallel draw takes as it
// takes a long run: the same values as a draw per batch. The batches drawn are placed in the samples
// side by side; a failure of one is kept until the run reaches it.
class BatchDraws {
 public:
  struct Placed {
    double rmsX = 0;
    double rmsY = 0;
    std::exception_ptr failure;
    // The deviates a draw per batch would have taken by the failure: M when x's scaling overflows.
    std::int64_t used = 0;
  };

  BatchDraws(std::int32_t m, std::int32_t most) : m_(m), most_(most) {}

  // Batch h >= 2, placed in the samples; the generator stands after a later batch.
  const Placed& Batch(ThreadPool& pool, UniformGenerator& generator, SimulationState& state, const RunInputs& inputs,
                      std::int32_t h) {
    assert(h >= 2 && h <= most_);
    if (h >= to_) {
      const std::int32_t count = std::min(ahead_, most_ - h + 1);
      base_ = generator;
      from_ = h;
      to_ = h + count;
      const std::size_t per = 2 * static_cast<std::size_t>(m_);
      values_.resize(per * static_cast<std::size_t>(count));
      DrawRaw(generator, values_.data(), static_cast<std::int64_t>(values_.size()), pool);
      ahead_ = std::min(2 * ahead_, kMostAhead);
      placed_.assign(static_cast<std::size_t>(count), Placed{});
      pool.ParallelFor(placed_.size(), [&](std::size_t k) {
        Placed& placed = placed_[k];
        const double* drawn = values_.data() + per * k;
        const std::int32_t first = (h + static_cast<std::int32_t>(k) - 1) * m_ + 1;
        // The pages of the samples are first touched here, by all the threads.
        std::fill_n(state.SampleQ.data() + first, m_, 0.0);
        try {
          placed.used = m_;
          placed.rmsX = PlaceUnscaledDeviateRange(state.SampleX, first, m_, drawn, inputs.inputs[0].u, "u(x)");
          placed.used = 2 * static_cast<std::int64_t>(m_);
          placed.rmsY = PlaceUnscaledDeviateRange(state.SampleY, first, m_, drawn + m_, inputs.inputs[1].u, "u(y)");
        } catch (...) {
          placed.failure = std::current_exception();
        }
      });
    }
    return placed_[static_cast<std::size_t>(h - from_)];
  }

  // Moves the generator back to just after the first `deviates` of batch h onwards, 0 to 2 M, as
  // a draw per batch leaves it. `failing`: on the way out of a failed run, which is not cancelled
  // again.
  void Leave(ThreadPool& pool, UniformGenerator& generator, std::int32_t h, std::int64_t deviates,
             bool failing = false) {
    if (h < from_ || h >= to_) return;
    const std::int64_t taken = 2 * static_cast<std::int64_t>(m_) * (h - from_) + deviates;
    if (taken == static_cast<std::int64_t>(values_.size())) return;
    generator = base_;
    if (taken == 0) return;
    if (failing) DrawRawInOrder(generator, values_.data(), taken);
    else DrawRaw(generator, values_.data(), taken, pool);
  }

 private:
  // Up to 2^6 batches a draw: about 10^6 deviates when M is 10^4.
  static constexpr std::int32_t kMostAhead = 64;
  std::int32_t m_;
  std::int32_t most_;
  std::int32_t ahead_ = 1;
  std::int32_t from_ = 0;
  std::int32_t to_ = 0;
  UniformGenerator base_;
  std::vector<double> values_;
  std::vector<Placed> placed_;
};

// Batch h's inputs from its placed deviates, as DrawInputs draws them unscaled; `used` counts the
// deviates taken, as far as a draw per batch would have drawn.
PendingScales PlaceBatch(ThreadPool& pool, SimulationState& state, const RunInputs& inputs,
                         const BatchDraws::Placed& placed, std::int32_t first, std::int32_t m, std::int64_t& used) {
  const RunInput& x = inputs.inputs[0];
  const RunInput& y = inputs.inputs[1];
  used = placed.used;
  if (placed.failure && placed.used == m) std::rethrow_exception(placed.failure);
  PendingScales scales;
  scales.x = {true, x.u, placed.rmsX};
  try {
    if (placed.failure) std::rethrow_exception(placed.failure);
    scales.y = {true, y.u, placed.rmsY};
    if (inputs.correlation != 0) {
      CheckCancel();
      scales.y.rms = CorrelateDeviates(pool, state.SampleY, state.SampleX, first, m, inputs.correlation, y.u, "u(y)");
    }
    return scales;
  } catch (...) {
    // A failure leaves the samples scaled, as when nothing is deferred.
    ScaleDeviates(pool, state.SampleX, first, m, scales.x.u, scales.x.rms);
    if (scales.y.pending) ScaleDeviates(pool, state.SampleY, first, m, scales.y.u, scales.y.rms);
    throw;
  }
}

}  // namespace

AdaptiveOutcome RunAdaptiveCalculation(SimulationState& state, UniformGenerator& generator, RunFormula formula,
                                       FieldTexts& fields, const AdaptiveSettings& adaptive, Reseed reseed,
                                       const RunSettings& settings, ThreadPool& pool) {
  assert(adaptive.maxExperiments >= 1 && adaptive.maxExperiments <= MaxExperiments);
  if (!(adaptive.coverage > 0 && adaptive.coverage < 1)) {
    throw UserError("La probabilidad de cobertura del cálculo adaptativo debe estar entre 0 y 1, sin incluirlos");
  }
  const std::int32_t m = AdaptiveBatchSize(adaptive.coverage);
  CheckAdaptive(adaptive, fields, SlotOf(formula), m);
  // The first batch is a calculation of M experiments; each further one draws on after it.
  const RunInputs inputs =
      ReadRunInputs(fields, formula, SimulatedRun::Command::Calculation, reseed, settings, state, m);
  const SourceCase source = inputs.Source();
  RunResult result;
  std::vector<BatchFigures> batches;
  const std::int32_t most = adaptive.maxExperiments / m;
  bool settled = false;
  bool heavyTail = false;
  // The largest |q - median| of the run so far, as many as the tail index at the most needs.
  LargestMagnitudes largest(TailCount(static_cast<std::size_t>(adaptive.maxExperiments)) + 1);
  std::vector<double> magnitudes(static_cast<std::size_t>(m));
  double centre = 0;
  std::int32_t n = m;
  BatchDraws draws(m, most);
  // The batch being placed and the deviates of it placed so far, where the generator is left.
  std::int32_t batch = 1;
  std::int64_t used = 0;
  try {
    StartedRun run = StartRun(pool, state, generator, inputs, true);
    const double q0 = run.q0;
    result.q0 = q0;
    for (std::int32_t h = 1;; ++h) {
      const std::int32_t first = (h - 1) * m + 1;
      n = h * m;
      if (h > 1) {
        batch = h;
        used = 0;
        run.scales = PlaceBatch(pool, state, inputs, draws.Batch(pool, generator, state, inputs, h), first, m, used);
      }
      inputs.evaluator.Fill(pool, state, PassInputs(inputs, run.scales), q0, first, m, Filling::Deviations);
      batches.push_back(BatchFiguresOf(state.SampleQ, first, m, q0, adaptive.coverage, pool));
      // |q - median| is |d - median of d| for the deviations d = q0 - q.
      const double* d = state.SampleQ.data() + first;
      if (h == 1) {
        std::copy(d, d + m, magnitudes.begin());
        const auto middle = magnitudes.begin() + (m + 1) / 2 - 1;
        std::nth_element(magnitudes.begin(), middle, magnitudes.end());
        centre = *middle;
      }
      for (std::size_t i = 0; i < magnitudes.size(); ++i) magnitudes[i] = std::abs(d[i] - centre);
      largest.Add(magnitudes);
      if (h >= 2) {
        const auto count = static_cast<std::size_t>(n);
        heavyTail = VarianceMayNotExist(largest.TailIndex(count), TailCount(count));
        const double tolerance = NumericalTolerance(OverallUncertainty(batches), adaptive.digits);
        settled = !heavyTail && Settled(TwiceStandardDeviations(batches), tolerance);
      }
      if (settled || heavyTail || h == most) break;
    }
    draws.Leave(pool, generator, batch, used);
    result.correlationWarning = CorrelationWarning(state, source, n, inputs.decimalSeparator);
    FinishResult(state, n, 0, std::nullopt, result);
    RecordRun(state, SimulatedRun::Command::Calculation, inputs, result, n);
  } catch (...) {
    draws.Leave(pool, generator, batch, used, true);
    ShowResults(result, n, inputs.slot, fields);
    throw;
  }
  AdaptiveOutcome outcome{ShowResults(result, n, inputs.slot, fields),
                          m,
                          static_cast<std::int32_t>(batches.size()),
                          settled,
                          std::nullopt,
                          heavyTail};
  outcome.notice = AdaptiveNotice(settled, heavyTail, n, outcome.batches, m, adaptive.digits);
  return outcome;
}

std::optional<std::string> AdaptiveNotice(bool settled, bool heavyTail, std::int32_t n, std::int32_t batches,
                                          std::int32_t m, int digits) {
  const std::string count = " (" + std::to_string(batches) + " lotes de " + std::to_string(m) + ")";
  if (heavyTail) {
    return "El cálculo adaptativo se detiene sin resultados estables en N = " + std::to_string(n) + count +
           ": las colas de q son tan pesadas que ningún N estabilizaría u(q)";
  }
  if (!settled) {
    return "Los resultados aún no son estables a " + std::to_string(digits) +
           " cifras significativas de u(q) al llegar al máximo de experimentos: se dan los de N = " +
           std::to_string(n) + count;
  }
  return std::nullopt;
}

}  // namespace varento
