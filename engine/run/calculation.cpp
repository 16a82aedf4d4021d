// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/run/calculation.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/analysis/correlation.h"
#include "engine/analysis/statistics.h"
#include "engine/draws/deviates.h"
#include "engine/run_control.h"
#include "engine/shown_text.h"
#include "engine/text_numbers.h"
#include "engine/user_error.h"

namespace varento {

// Draws the deviates of x and y into the state's samples, evaluates the formula over them, reduces
// the outcome to u(q) and a relative error, and shows the texts in the fields. The three public
// runs differ only in the command and sink they hand to one shared path. A calculation defers
// scaling to the evaluation pass, so each drawn input carries a pending scale until that pass, or
// a failure handler, applies it. LastRun is cleared before the first draw and set again only as
// the last step of a run, so it never describes samples that were half replaced.
PendingScales DrawInputs(ThreadPool& pool, SimulationState& state, UniformGenerator& generator, const RunInputs& inputs,
                         std::int32_t first, std::int32_t count, bool deferScaling) {
  // A range that starts past entry 1 is accepted only with deferred scaling.
  assert(deferScaling || first == 1);
  const bool correlated = inputs.correlation != 0;
  auto draw = [&](SampleArray& target, SampleOrigin& origin, double u, std::string_view name) {
    origin.kind = SampleOrigin::Kind::Generated;
    const double rms = DrawUnscaledDeviateRange(pool, generator, target, first, count, u, name);
    // Correlated deviates are combined before either is scaled.
    if (!deferScaling && !correlated) {
      ScaleDeviates(pool, target, first, count, u, rms);
      return PendingScale{};
    }
    return PendingScale{true, u, rms};
  };
  const RunInput& x = inputs.inputs[0];
  const RunInput& y = inputs.inputs[1];
  PendingScales scales;
  if (!x.fromFile) {
    const RunStage stage(0, 0.5);
    // x is drawn before y from the same generator, so swapping the two would change both samples
    // for a given seed. A failure here leaves no pending scale, which is why it can stay outside
    // the try.
    scales.x = draw(state.SampleX, state.OriginX, x.u, "u(x)");
  }
  try {
    if (!y.fromFile) {
      const RunStage stage(0.5, 1);
      scales.y = draw(state.SampleY, state.OriginY, y.u, "u(y)");
    }
    if (correlated) {
      CheckCancel();
      // The combination gives y a new root mean square, which replaces the one from its draw;
      // scaling with the old one would give y the wrong u.
      scales.y.rms =
          CorrelateDeviates(pool, state.SampleY, state.SampleX, first, count, inputs.correlation, y.u, "u(y)");
      if (!deferScaling) {
        ScaleDeviates(pool, state.SampleX, first, count, scales.x.u, scales.x.rms);
        ScaleDeviates(pool, state.SampleY, first, count, scales.y.u, scales.y.rms);
        // Nothing is left to apply, and a scale still marked pending would be applied a second
        // time by the caller's pass.
        scales = {};
      }
    }
    return scales;
  } catch (...) {
    // A failure leaves the samples scaled, as when nothing is deferred.
    if (scales.x.pending) ScaleDeviates(pool, state.SampleX, first, count, scales.x.u, scales.x.rms);
    if (scales.y.pending) ScaleDeviates(pool, state.SampleY, first, count, scales.y.u, scales.y.rms);
    throw;
  }
}

namespace {

// Whether u(q) can be had from the plain sum of the squares, without the values themselves.
bool WithinRange(double sumOfSquares) {
  // A sum below the smallest normal double has lost digits, or is zero: values near 1e-170 have
  // squares near 1e-340, which underflow. Values near 1e200 overflow to infinity instead. Either
  // way the caller must go back to the values.
  return std::isfinite(sumOfSquares) && sumOfSquares >= std::numeric_limits<double>::min();
}

}  // namespace

// Needs q0 already set. `about` is the centre of the squares: 0 when SampleQ holds deviations, q0
// when it holds values.
void FinishResult(const SimulationState& state, std::int32_t n, double about, std::optional<double> plainSumOfSquares,
                  RunResult& result) {
  assert(result.q0);
  // The divisor is n, not n - 1: a sum of 400 over 100 experiments gives sqrt(4) = 2.
  const double uq = plainSumOfSquares && WithinRange(*plainSumOfSquares)
                        ? std::sqrt(*plainSumOfSquares / static_cast<double>(n))
                        : RootMeanSquareAbout(state.SampleQ.data(), n, about);
  if (!std::isfinite(uq)) throw UserError("Desbordamiento al calcular u(q)");
  // Stored only once known to be finite, so after an overflow the display has q but no u(q).
  result.u = uq;
  const double q0 = *result.q0;
  const double relative = std::abs(uq / q0) * 100;
  // Zero is tested first because the division above then gives infinity or NaN, which would
  // otherwise be reported as an overflow. With u(q) = 0.5 and q0 = -20 the relative error is 2.5.
  if (q0 == 0) result.relativeErrorNotice = kUndefinedRelativeErrorNotice;
  else if (!std::isfinite(relative)) result.relativeErrorNotice = kOverflowingRelativeErrorNotice;
  else result.relativeError = relative;
}

void RecordRun(SimulationState& state, SimulatedRun::Command command, const RunInputs& inputs, const RunResult& result,
               std::int32_t n) {
  state.LastRun = SimulatedRun{
      command, inputs.evaluator, n, *result.q0, inputs.inputs, inputs.correlation, result.correlationWarning};
}

std::vector<PassInput> PassInputs(const RunInputs& inputs, const PendingScales& scales) {
  return {{inputs.inputs[0].central, inputs.inputs[0].fromFile, scales.x},
          {inputs.inputs[1].central, inputs.inputs[1].fromFile, scales.y}};
}

StartedRun StartRun(ThreadPool& pool, SimulationState& state, UniformGenerator& generator, const RunInputs& inputs,
                    bool deferScaling) {
  state.LastRun.reset();
  // Reseeding must come before the draws; without a seed the generator runs on from its present
  // state.
  if (inputs.seed) generator.ReseedUniform(-*inputs.seed);
  const PendingScales scales = [&] {
    const RunStage stage(0, 0.7);
    return DrawInputs(pool, state, generator, inputs, 1, inputs.n, deferScaling);
  }();
  try {
    CheckCancel();
    const std::vector<double> central{inputs.inputs[0].central, inputs.inputs[1].central};
    return {inputs.evaluator.CheckedCentral(central), scales};
  } catch (...) {
    // DrawInputs settles its own failures; this covers a cancel or a formula error at the central
    // values, after the draws have succeeded.
    if (scales.x.pending) ScaleDeviates(pool, state.SampleX, 1, inputs.n, scales.x.u, scales.x.rms);
    if (scales.y.pending) ScaleDeviates(pool, state.SampleY, 1, inputs.n, scales.y.u, scales.y.rms);
    throw;
  }
}

void Simulate(ThreadPool& pool, SimulationState& state, UniformGenerator& generator, const RunInputs& inputs,
              SimulatedRun::Command command, RunResult& result, PassSink* sink) {
  // A calculation scales the drawn deviates, evaluates the formula and adds up the squares of u(q)
  // in one pass.
  const bool calculation = command == SimulatedRun::Command::Calculation;
  assert(calculation || sink == nullptr);
  // Tells whether SampleQ holds this run's deviations. With a sink it starts false and turns true
  // only if the pass is repeated without one.
  bool kept = sink == nullptr;
  const StartedRun started = StartRun(pool, state, generator, inputs, calculation);
  const double q0 = started.q0;
  // Stored before the pass, so that q can still be shown if a later step fails.
  result.q0 = q0;
  const SourceCase source = inputs.Source();
  const std::int32_t n = inputs.n;
  const RunStage pass(0.7, 1);
  if (calculation) {
    if (sink) sink->Start(q0, n);
    const double sumOfSquares =
        inputs.evaluator.Fill(pool, state, PassInputs(inputs, started.scales), q0, 1, n, Filling::Deviations, sink);
    CheckCancel();
    // The deviations are needed in SampleQ when the sink did not take them all, or when the plain
    // sum is unusable and FinishResult must work from the values.
    if (!kept && (!sink->Complete() || !WithinRange(sumOfSquares))) {
      // The samples are scaled by now: the same pass again gives the same deviations.
      inputs.evaluator.Fill(pool, state, PassInputs(inputs, PendingScales{}), q0, 1, n, Filling::Deviations);
      kept = true;
      CheckCancel();
    }
    // Scaled deviates only: a negative u turns the sign of r.
    result.correlationWarning = CorrelationWarning(state, source, n, inputs.decimalSeparator);
    FinishResult(state, n, 0, sumOfSquares, result);
  } else {
    // Here the samples were scaled as they were drawn, so the correlation can be checked before
    // the pass.
    result.correlationWarning = CorrelationWarning(state, source, n, inputs.decimalSeparator);
    CheckCancel();
    inputs.evaluator.Fill(pool, state, PassInputs(inputs, started.scales), q0, 1, n, Filling::Values);
    CheckCancel();
    FinishResult(state, n, q0, std::nullopt, result);
  }
  CheckCancel();
  // A run whose deviations went only to the sink leaves LastRun empty, since SampleQ does not hold
  // them.
  if (kept) RecordRun(state, command, inputs, result, n);
}

CalculationOutcome ShowResults(const RunResult& result, std::int32_t n, int slot, FieldTexts& fields) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  CalculationOutcome outcome{result.q0.value_or(nan),
                             result.u.value_or(nan),
                             result.relativeError.has_value(),
                             result.correlationWarning,
                             result.relativeErrorNotice,
                             {},
                             {},
                             {},
                             n};
  // Without q0 the fields keep their earlier texts.
  if (!result.q0) return outcome;
  const char separator = fields.DecimalSeparator();
  outcome.qText = FormatScientific(*result.q0, separator);
  if (result.u) outcome.uqText = FormatScientific(*result.u, separator);
  if (result.relativeError) outcome.relativeErrorText = FormatFixed3(*result.relativeError, separator);
  // No earlier u(q) or relative error stays beside a new q.
  fields.SetText(Field::Text7, slot, outcome.qText);
  fields.SetText(Field::Text6, slot, outcome.uqText);
  fields.SetText(Field::Text8, slot, outcome.relativeErrorText);
  return outcome;
}

namespace {

CalculationOutcome SimulateAndShow(ThreadPool& pool, SimulationState& state, UniformGenerator& generator,
                                   const RunInputs& inputs, SimulatedRun::Command command, FieldTexts& fields,
                                   PassSink* sink) {
  RunResult result;
  try {
    Simulate(pool, state, generator, inputs, command, result, sink);
  } catch (const Cancelled&) {
    throw;
  } catch (...) {
    // An error still shows what was obtained before it, for example q without u(q). A cancel skips
    // this because the caller undoes the run.
    ShowResults(result, inputs.n, inputs.slot, fields);
    throw;
  }
  return ShowResults(result, inputs.n, inputs.slot, fields);
}

// The run of `command` on the fields of `formula`, shown in them, undone on a cancel.
CalculationOutcome RunTabCommand(SimulationState& state, UniformGenerator& generator, RunFormula formula,
                                 FieldTexts& fields, Reseed reseed, const RunSettings& settings, ThreadPool& pool,
                                 SimulatedRun::Command command, PassSink* sink = nullptr) {
  const ScopedRunControl control(settings.control);
  // The inputs are read inside the undone scope, so a cancel from that point on restores the
  // earlier state.
  return UndoneOnCancel(state, generator, fields, SlotOf(formula), [&] {
    const RunInputs inputs = ReadRunInputs(fields, formula, command, reseed, settings, state);
    return SimulateAndShow(pool, state, generator, inputs, command, fields, sink);
  });
}

}  // namespace

CalculationOutcome RunCalculation(SimulationState& state, UniformGenerator& generator, RunFormula formula,
                                  FieldTexts& fields, Reseed reseed, const RunSettings& settings, ThreadPool& pool) {
  return RunTabCommand(state, generator, formula, fields, reseed, settings, pool, SimulatedRun::Command::Calculation);
}

CalculationOutcome RunCalculationInto(SimulationState& state, UniformGenerator& generator, RunFormula formula,
                                      FieldTexts& fields, Reseed reseed, const RunSettings& settings, ThreadPool& pool,
                                      PassSink& sink) {
  return RunTabCommand(state, generator, formula, fields, reseed, settings, pool, SimulatedRun::Command::Calculation,
                       &sink);
}

CalculationOutcome RunSaveSimulation(SimulationState& state, UniformGenerator& generator, RunFormula formula,
                                     FieldTexts& fields, Reseed reseed, const RunSettings& settings, ThreadPool& pool) {
  return RunTabCommand(state, generator, formula, fields, reseed, settings, pool, SimulatedRun::Command::Save);
}

}  // namespace varento
