// SPDX-License-Identifier: GPL-3.0-or-later
// The adaptive Monte Carlo procedure of GUM Supplement 1, 7.9: batches of M experiments, each
// with fresh deviates, until the average of each batch figure is known to the digits of u(q) asked
// for: what a batch says, when the batches have settled, and the run itself.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "engine/draws/uniform.h"
#include "engine/run/calculation.h"
#include "engine/run/fields.h"
#include "engine/run/run_inputs.h"
#include "engine/run/simulation_state.h"
#include "engine/thread_pool.h"

namespace varento {

struct AdaptiveSettings {
  /// The significant digits of u(q) that the results must settle to, 1 to 15.
  int digits = 2;
  /// The coverage probability of the interval whose ends must settle, 0 < p < 1.
  double coverage = 0.95;
  /// The most experiments the run may take: MaxExperiments, less only in tests.
  std::int32_t maxExperiments = MaxExperiments;
};

/// Told on an adaptive run's thread, with q0, each time SampleQ(1..n) is final: the run's result
/// begins with them and nothing changes them any more; n grows each time, up to the N of the result.
using FinalValues = std::function<void(double q0, std::int32_t n)>;

/// Checks the digits of an adaptive run, 1 to 15, and that a tab's adaptive run reads neither x nor
/// y from a file. Throw UserError.
void CheckAdaptiveDigits(std::int32_t digits);
void CheckAdaptiveInputs(bool xFromFile, bool yFromFile);

/// M of 7.9.2: max(J, 10^4) with J the least integer at or above 100 / (1 - p), p taken as its
/// DecimalFractionOf when it has one.
std::int32_t AdaptiveBatchSize(double coverage);

/// The figures of one batch of simulated values.
struct BatchFigures {
  double mean;
  /// The root mean square about q0, as the run's u(q).
  double u;
  /// The ends of the probabilistically symmetric interval of the coverage asked for.
  double low;
  double high;
};

/// The figures of the batch of a calculation held in entries first..first + count - 1 of SampleQ,
/// whose values are q0 - SampleQ(i).
BatchFigures BatchFiguresOf(const SampleArray& deviations, std::int32_t first, std::int32_t count, double q0,
                            double coverage);

/// For each figure, twice the standard deviation of the average of its h >= 2 batch values,
/// 2 (Σ (v_r - v̄)² / (h (h - 1)))^½ (7.9.4 g).
BatchFigures TwiceStandardDeviations(std::span<const BatchFigures> batches);

/// The root mean square about q0 of all the values of the batches, each of the same size, from
/// their u alone.
double OverallUncertainty(std::span<const BatchFigures> batches);

/// Whether every figure of `twice` is at most `tolerance` (7.9.4 j).
bool Settled(const BatchFigures& twice, double tolerance);

/// What an adaptive calculation gives besides its results.
struct AdaptiveOutcome {
  CalculationOutcome results;
  /// M, the experiments of each batch, and h, the batches: N = h·M.
  std::int32_t batchSize;
  std::int32_t batches;
  /// Whether the batch figures settled before the most experiments allowed; when not, the notice
  /// says so.
  bool settled;
  std::optional<std::string> notice;
  /// Whether the run stopped because q may have no variance (VarianceMayNotExist of the tail
  /// index of all its values so far): no N would settle u(q).
  bool heavyTail = false;
};

/// What an adaptive run that ended at n = batches·m says: that it stopped on heavy tails, or that it
/// did not settle to `digits` digits; none when it settled.
std::optional<std::string> AdaptiveNotice(bool settled, bool heavyTail, std::int32_t n, std::int32_t batches,
                                          std::int32_t m, int digits);

/// "Calcular" by the adaptive procedure of GUM Supplement 1, 7.9, on the fields of `formula` but N: batches
/// of M = AdaptiveBatchSize experiments, both inputs generated, each batch drawn and evaluated as a
/// run of M experiments whose generator runs on, until twice the standard deviation of the average
/// of the batch means, u(q) and ends of the symmetric interval is at most the numerical tolerance
/// of u(q) with `adaptive.digits` digits, or no further batch fits in adaptive.maxExperiments,
/// or, unsettled, as soon as the tail index of |q - median| of all the values so far says that q
/// may have no variance (the median that of the first batch).
/// Then SampleQ(1..h·M) and the results are those of a calculation of N = h·M experiments.
/// Throws UserError as RunCalculation does, and for an input from a file or settings out of range.
AdaptiveOutcome RunAdaptiveCalculation(SimulationState& state, UniformGenerator& generator, RunFormula formula,
                                       FieldTexts& fields, const AdaptiveSettings& adaptive,
                                       Reseed reseed = Reseed::BeforeGeneratedX, const RunSettings& settings = {},
                                       ThreadPool& pool = SharedThreadPool(), const FinalValues& finalValues = {});

}  // namespace varento
