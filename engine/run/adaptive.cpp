// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/run/adaptive.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/analysis/correlation.h"
#include "engine/analysis/statistics.h"
#include "engine/draws/deviates.h"
#include "engine/draws/polar_draw.h"
#include "engine/formulas/fill_pass.h"
#include "engine/ordered_ring.h"
#include "engine/run/calculation.h"
#include "engine/run_control.h"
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

namespace {

// The order statistics of ranks `low` < `high` (from 0) of `values`, from the values beyond two
// thresholds that a sorted sample of them puts well outside both ranks; none where the thresholds
// turn out not to hold them, which a sample very rarely leaves.
std::optional<std::pair<double, double>> TailOrderStatistics(std::span<const double> values, std::size_t low,
                                                             std::size_t high) {
  constexpr std::size_t kSample = 512;
  constexpr std::size_t kMargin = 24;  // about seven standard deviations of a sample count at 2.5 %
  const std::size_t n = values.size();
  if (n < 8 * kSample) return std::nullopt;
  std::array<double, kSample> sample;
  for (std::size_t i = 0; i < kSample; ++i) sample[i] = values[i * (n / kSample)];
  std::sort(sample.begin(), sample.end());
  const std::size_t below = (low + 1) * kSample / n + kMargin;
  const std::size_t above = (n - high) * kSample / n + kMargin;
  if (below >= kSample || above >= kSample || below + above >= kSample) return std::nullopt;
  const double lowThreshold = sample[below];
  const double highThreshold = sample[kSample - 1 - above];
  std::vector<double> least;
  std::vector<double> most;
  for (const double v : values) {
    if (v <= lowThreshold) least.push_back(v);
    if (v >= highThreshold) most.push_back(v);
  }
  // The `low` smallest are all at most the threshold when more than `low` are; so for the largest.
  const std::size_t fromTop = n - 1 - high;
  if (least.size() <= low || most.size() <= fromTop) return std::nullopt;
  std::nth_element(least.begin(), least.begin() + static_cast<std::ptrdiff_t>(low), least.end());
  std::nth_element(most.begin(), most.begin() + static_cast<std::ptrdiff_t>(fromTop), most.end(), std::greater<>());
  return std::pair{least[low], most[fromTop]};
}

}  // namespace

BatchFigures BatchFiguresOf(const SampleArray& deviations, std::int32_t first, std::int32_t count, double q0,
                            double coverage) {
  assert(first >= 1 && count >= 1 && first - 1 + count <= MaxExperiments);
  const double* d = deviations.data() + first;
  std::vector<double> values(static_cast<std::size_t>(count));
  double sum = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = q0 - d[i];
    sum += d[i];
  }
  // The symmetric interval [y(r), y(r + q)] alone, as SummarizeOrder gives it.
  const auto n = static_cast<std::int64_t>(count);
  const auto q = static_cast<std::size_t>(coverage == 0.95 ? CoverageCount95(n) : CoverageCount(n, coverage));
  const std::size_t tail = values.size() - q;
  double low = 0;
  double high = 0;
  if (tail == 0) {
    const auto [least, most] = std::minmax_element(values.begin(), values.end());
    low = *least;
    high = *most;
  } else {
    const std::size_t r = (tail + 1) / 2 - 1;
    const std::optional<std::pair<double, double>> ends = TailOrderStatistics(values, r, r + q);
    if (ends) {
      low = ends->first;
      high = ends->second;
    } else {
      const auto top = values.begin() + static_cast<std::ptrdiff_t>(r + q);
      std::nth_element(values.begin(), top, values.end());
      std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(r), top);
      low = values[r];
      high = *top;
    }
  }
  return {q0 - sum / count, RootMeanSquareAbout(d - 1, count, 0), low, high};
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

// Batch h's inputs from its placed deviates, as DrawInputs draws them unscaled.
PendingScales PlaceBatch(ThreadPool& pool, SimulationState& state, const RunInputs& inputs, double rmsX, double rmsY,
                         const std::exception_ptr& failure, bool xFailed, std::int32_t first, std::int32_t m) {
  const RunInput& x = inputs.inputs[0];
  const RunInput& y = inputs.inputs[1];
  if (xFailed) std::rethrow_exception(failure);
  PendingScales scales;
  scales.x = {true, x.u, rmsX};
  try {
    if (failure) std::rethrow_exception(failure);
    scales.y = {true, y.u, rmsY};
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

// The batches after the first, drawn a group at a time in one draw of the generator's stream
// (x's deviates then y's of each batch), which the parallel draw takes as it takes a long run: the
// same values as a draw per batch. The batches of a group are placed in the samples side by side,
// then evaluated (Run), each on its own or with the pool inside it. A batch's failure is kept in
// it until the run reaches it: the run never hears of one past the batch it stops at.
class BatchDraws {
 public:
  struct Batch {
    std::exception_ptr failure;
    // The deviates a draw per batch would have taken by the failure: M when x's scaling overflows.
    std::int64_t used = 0;
    BatchFigures figures{};
    // |d - centre| of the batch's deviations d, in the order of its experiments.
    std::span<const double> magnitudes;
  };

  // `evaluate(pool, first, scales, magnitudes)` fills the SampleQ of the batch from experiment
  // `first` on with its pending scales, writes its magnitudes and returns its figures.
  using Evaluate = std::function<BatchFigures(ThreadPool&, std::int32_t, const PendingScales&, double*)>;

  BatchDraws(std::int32_t m, std::int32_t most, Evaluate evaluate)
      : m_(m), most_(most), evaluate_(std::move(evaluate)) {}

  // Draws the group of batches from h >= 2 on, the more batches the further the run has gone, or
  // takes it from DrawNext, and returns how many; the generator stands after them.
  std::size_t Draw(ThreadPool& pool, UniformGenerator& generator, std::int32_t h) {
    assert(h >= 2 && h <= most_);
    const std::int32_t count = std::min(ahead_, most_ - h + 1);
    base_ = generator;
    from_ = h;
    to_ = h + count;
    if (next_.count == count && next_.from == h) {
      assert(next_.base == generator);
      std::swap(values_, next_.values);
      generator = next_.after;
    } else {
      values_.resize(2 * static_cast<std::size_t>(m_) * static_cast<std::size_t>(count));
      DrawRaw(generator, values_.data(), static_cast<std::int64_t>(values_.size()), pool);
    }
    next_.count = 0;
    ahead_ = std::min(2 * ahead_, kMostAhead);
    magnitudes_.resize(static_cast<std::size_t>(m_) * static_cast<std::size_t>(count));
    batches_.assign(static_cast<std::size_t>(count), Batch{});
    placed_.assign(static_cast<std::size_t>(count), Placed{});
    return batches_.size();
  }

  // Whether the group after this one is drawn (DrawNext) while this one is evaluated: on a few
  // threads, where one of them drawing in order keeps pace with the batches on the others, and
  // spares the parallel draw's extra pass.
  bool DrawsAhead(const ThreadPool& pool) const {
    return pool.ThreadCount() >= 2 && pool.ThreadCount() <= kMostThreadsDrawingAhead && to_ <= most_;
  }

  // Draws the group after this one on the calling thread alone, a few batches at a time, from
  // `generator` standing after this group; gives up once `stopped` reads true or on a cancel.
  void DrawNext(const UniformGenerator& generator, const std::atomic<bool>& stopped, const StepControl& control) {
    const std::int32_t count = std::min(ahead_, most_ - to_ + 1);
    const std::size_t per = 2 * static_cast<std::size_t>(m_);
    next_.values.resize(per * static_cast<std::size_t>(count));
    next_.base = generator;
    next_.from = to_;
    next_.count = 0;
    // In pieces of a few batches, long enough for the draw in blocks.
    const std::size_t batches = static_cast<std::size_t>(count);
    const std::size_t piece = std::max<std::size_t>(1, kLeastPiece / per);
    ThreadPool alone(1);
    UniformGenerator g = generator;
    for (std::size_t k = 0; k < batches; k += piece) {
      if (stopped.load() || control.CancelRequested()) return;
      const std::size_t drawn = std::min(piece, batches - k);
      DrawRaw(g, next_.values.data() + per * k, static_cast<std::int64_t>(per * drawn), alone);
    }
    next_.after = g;
    next_.count = count;
  }

  // Whether the group's batches are each evaluated on one thread, side by side: when a batch is too
  // small to share out, or there are enough of them for every thread.
  bool SideBySide(const ThreadPool& pool) const {
    return m_ < 2 * kFillBlock || batches_.size() >= static_cast<std::size_t>(pool.ThreadCount());
  }

  // Places the group's k-th batch, unscaled, in the samples.
  void Place(SimulationState& state, const RunInputs& inputs, std::size_t k) {
    Batch& batch = batches_[k];
    Placed& placed = placed_[k];
    const std::int32_t first = First(k);
    const double* drawn = values_.data() + 2 * static_cast<std::size_t>(m_) * k;
    // The pages of the samples are first touched here, by all the threads.
    std::fill_n(state.SampleQ.data() + first, m_, 0.0);
    try {
      batch.used = m_;
      placed.rmsX = PlaceUnscaledDeviateRange(state.SampleX, first, m_, drawn, inputs.inputs[0].u, "u(x)");
      batch.used = 2 * static_cast<std::int64_t>(m_);
      placed.rmsY = PlaceUnscaledDeviateRange(state.SampleY, first, m_, drawn + m_, inputs.inputs[1].u, "u(y)");
    } catch (...) {
      batch.failure = std::current_exception();
    }
  }

  // Scales and evaluates the group's k-th batch once placed, keeping its failure.
  void Run(ThreadPool& pool, SimulationState& state, const RunInputs& inputs, std::size_t k) {
    Batch& batch = batches_[k];
    const Placed& placed = placed_[k];
    const std::int32_t first = First(k);
    double* magnitudes = magnitudes_.data() + static_cast<std::size_t>(m_) * k;
    try {
      const PendingScales scales =
          PlaceBatch(pool, state, inputs, placed.rmsX, placed.rmsY, batch.failure, batch.used == m_, first, m_);
      batch.figures = evaluate_(pool, first, scales, magnitudes);
      batch.magnitudes = {magnitudes, static_cast<std::size_t>(m_)};
    } catch (...) {
      batch.failure = std::current_exception();
    }
  }

  const Batch& operator[](std::size_t k) const { return batches_[k]; }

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
  // What placing a batch's deviates leaves for its evaluation.
  struct Placed {
    double rmsX = 0;
    double rmsY = 0;
  };

  std::int32_t First(std::size_t k) const { return (from_ + static_cast<std::int32_t>(k) - 1) * m_ + 1; }

  // Up to 2^6 batches a draw: about 10^6 deviates when M is 10^4.
  static constexpr std::int32_t kMostAhead = 64;
  static constexpr int kMostThreadsDrawingAhead = 4;
  static constexpr std::size_t kLeastPiece = 65'536;
  std::int32_t m_;
  std::int32_t most_;
  Evaluate evaluate_;
  std::int32_t ahead_ = 1;
  std::int32_t from_ = 0;
  std::int32_t to_ = 0;
  UniformGenerator base_;
  std::vector<double> values_;
  std::vector<double> magnitudes_;
  std::vector<Batch> batches_;
  std::vector<Placed> placed_;
  // The group after this one, drawn ahead: `count` batches from `from` on, 0 for none yet.
  struct Next {
    std::int32_t from = 0;
    std::int32_t count = 0;
    UniformGenerator base;
    UniformGenerator after;
    std::vector<double> values;
  } next_;
};

}  // namespace

AdaptiveOutcome RunAdaptiveCalculation(SimulationState& state, UniformGenerator& generator, RunFormula formula,
                                       FieldTexts& fields, const AdaptiveSettings& adaptive, Reseed reseed,
                                       const RunSettings& settings, ThreadPool& pool, const FinalValues& finalValues) {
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
  double centre = 0;
  std::int32_t n = m;
  double q0 = 0;
  // Batch h's pass, its figures and |q - median| = |d - median of d| for its deviations d = q0 - q.
  const auto evaluate = [&](ThreadPool& p, std::int32_t first, const PendingScales& scales, double* magnitudes) {
    inputs.evaluator.Fill(p, state, PassInputs(inputs, scales), q0, first, m, Filling::Deviations);
    const BatchFigures figures = BatchFiguresOf(state.SampleQ, first, m, q0, adaptive.coverage);
    const double* d = state.SampleQ.data() + first;
    for (std::int32_t i = 0; i < m; ++i) magnitudes[i] = std::abs(d[i] - centre);
    return figures;
  };
  BatchDraws draws(m, most, evaluate);
  // The batch being placed and the deviates of it placed so far, where the generator is left.
  std::int32_t batch = 1;
  std::int64_t used = 0;
  try {
    StartedRun run = StartRun(pool, state, generator, inputs, true);
    q0 = run.q0;
    result.q0 = q0;
    // Batch 1, a calculation of M, gives the centre of the magnitudes.
    inputs.evaluator.Fill(pool, state, PassInputs(inputs, run.scales), q0, 1, m, Filling::Deviations);
    batches.push_back(BatchFiguresOf(state.SampleQ, 1, m, q0, adaptive.coverage));
    const auto final = [&](std::int32_t through) {
      if (finalValues) finalValues(q0, through);
    };
    {
      std::vector<double> magnitudes(state.SampleQ.data() + 1, state.SampleQ.data() + 1 + m);
      const auto middle = magnitudes.begin() + (m + 1) / 2 - 1;
      std::nth_element(magnitudes.begin(), middle, magnitudes.end());
      centre = *middle;
      for (std::int32_t i = 0; i < m; ++i) magnitudes[i] = std::abs(state.SampleQ[1 + i] - centre);
      largest.Add(magnitudes);
    }
    final(m);
    // The squares of the deviations in the order of i, as a calculation of N adds them up.
    double squares = 0;
    const auto addSquares = [&](std::int32_t first) {
      const double* d = state.SampleQ.data() + first;
      double running = squares;
      for (std::int32_t i = 0; i < m; ++i) running = d[i] * d[i] + running;
      squares = running;
    };
    addSquares(1);
    // The batches after it, a group at a time: the run takes them in order, up to a failure, figures
    // that settle or the last batch; then their tail indices, side by side, may stop it earlier.
    std::atomic<bool> stopped{false};
    std::exception_ptr failure;
    // For each batch of the group taken, the magnitudes kept after it and whether its figures settle.
    std::vector<LargestMagnitudes> kept;
    std::vector<double> squaresThrough;
    std::vector<char> calm;
    for (std::int32_t from = 2; !stopped.load();) {
      batch = from;
      used = 0;
      const std::size_t count = draws.Draw(pool, generator, from);
      kept.clear();
      calm.clear();
      squaresThrough.clear();
      const auto reach = [&](std::size_t k) {
        if (stopped.load()) return;
        const BatchDraws::Batch& reached = draws[k];
        batch = from + static_cast<std::int32_t>(k);
        n = batch * m;
        used = reached.used;
        if (reached.failure) {
          failure = reached.failure;
          stopped.store(true);
          return;
        }
        batches.push_back(reached.figures);
        largest.Add(reached.magnitudes);
        kept.push_back(largest);
        addSquares((batch - 1) * m + 1);
        squaresThrough.push_back(squares);
        const double tolerance = NumericalTolerance(OverallUncertainty(batches), adaptive.digits);
        calm.push_back(Settled(TwiceStandardDeviations(batches), tolerance));
        if (calm.back() || batch == most) stopped.store(true);
      };
      if (draws.SideBySide(pool)) {
        // Each batch on one thread, which the run takes as soon as the batches before it.
        // On a few threads, the first task draws the next group meanwhile.
        const std::size_t ahead = draws.DrawsAhead(pool) ? 1 : 0;
        const StepControl control;
        OrderedRing ring(count, reach);
        ring.ParallelFor(pool, ahead + count, [&](std::size_t i) {
          if (i < ahead) {
            draws.DrawNext(generator, stopped, control);
            return;
          }
          const std::size_t k = i - ahead;
          if (stopped.load()) return;
          draws.Place(state, inputs, k);
          draws.Run(pool, state, inputs, k);
          ring.Ready(k);
        });
      } else {
        pool.ParallelFor(count, [&](std::size_t k) { draws.Place(state, inputs, k); });
        for (std::size_t k = 0; k < count && !stopped.load(); ++k) {
          draws.Run(pool, state, inputs, k);
          reach(k);
        }
      }
      std::vector<char> heavy(kept.size());
      pool.ParallelFor(kept.size(), [&](std::size_t k) {
        const auto all = static_cast<std::size_t>(from + static_cast<std::int32_t>(k)) * static_cast<std::size_t>(m);
        heavy[k] = VarianceMayNotExist(kept[k].TailIndex(all), TailCount(all));
      });
      std::size_t stop = 0;
      while (stop < kept.size() && !heavy[stop] && !calm[stop] && from + static_cast<std::int32_t>(stop) != most) {
        ++stop;
      }
      if (stop < kept.size()) {
        // The run stops here; a failure past it goes unheard.
        batch = from + static_cast<std::int32_t>(stop);
        n = batch * m;
        used = draws[stop].used;
        squares = squaresThrough[stop];
        heavyTail = heavy[stop] != 0;
        settled = !heavyTail && calm[stop];
        batches.resize(static_cast<std::size_t>(batch));
        stopped.store(true);
        final(n);
        break;
      }
      if (failure) std::rethrow_exception(failure);
      from += static_cast<std::int32_t>(count);
      final((from - 1) * m);
    }
    draws.Leave(pool, generator, batch, used);
    result.correlationWarning = CorrelationWarning(state, source, n, inputs.decimalSeparator);
    FinishResult(state, n, 0, squares, result);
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
