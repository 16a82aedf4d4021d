// SPDX-License-Identifier: GPL-3.0-or-later
// The run behind a tab's "Calcular" and the simulation of its "Guardar": the inputs read once from
// the fields, simulated, then shown in the result fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/draws/uniform.h"
#include "engine/formulas/formulas.h"
#include "engine/run/fields.h"
#include "engine/run/run_inputs.h"
#include "engine/run/simulation_state.h"
#include "engine/run_control.h"
#include "engine/thread_pool.h"

namespace varento {

inline constexpr std::string_view kUndefinedRelativeErrorNotice = "El error relativo no está definido porque q = 0";
inline constexpr std::string_view kOverflowingRelativeErrorNotice =
    "El error relativo no se puede mostrar: |u(q)/q| × 100 excede el rango de los números reales";

/// What a run has found so far: each part is set once it is known, so that a run that fails
/// leaves what it had.
struct RunResult {
  std::optional<double> q0;
  std::optional<double> u;
  /// |u(q)/q0| × 100; unset when it is not defined, relativeErrorNotice then says why.
  std::optional<double> relativeError;
  std::string_view relativeErrorNotice;
  std::optional<std::string> correlationWarning;
};

/// The pending scaling of each generated input's deviates, x then y.
struct PendingScales {
  PendingScale x;
  PendingScale y;
};

/// Draws the generated inputs of experiments first..first + count - 1, y correlated with x as
/// `inputs` says; scaled to their u unless `deferScaling`, when the pass of the formula scales them.
/// Marks the arrays of generated inputs as such. On a failure the deviates drawn are left scaled.
PendingScales DrawInputs(ThreadPool& pool, SimulationState& state, UniformGenerator& generator, const RunInputs& inputs,
                         std::int32_t first, std::int32_t count, bool deferScaling);

/// u(q) of the N values of SampleQ about `about` (0 for deviations, q0 for values), or from the
/// sum of their squares added up by the pass that filled them when it is within range; with the
/// relative error. Throws UserError when u(q) overflows.
void FinishResult(const SimulationState& state, std::int32_t n, double about, std::optional<double> plainSumOfSquares,
                  RunResult& result);

/// Notes in state.LastRun that SampleQ(1..n) now holds the complete result of the run.
void RecordRun(SimulationState& state, SimulatedRun::Command command, const RunInputs& inputs, const RunResult& result,
               std::int32_t n);

/// The first steps of every run: forgets the last run, restarts the generator when inputs.seed
/// says so, draws the generated inputs of experiments 1..N as DrawInputs does, and evaluates q0,
/// throwing UserError when the formula fails there.
struct StartedRun {
  double q0;
  PendingScales scales;
};
StartedRun StartRun(ThreadPool& pool, SimulationState& state, UniformGenerator& generator, const RunInputs& inputs,
                    bool deferScaling);

/// The inputs of a run as its pass over the experiments takes them.
std::vector<PassInput> PassInputs(const RunInputs& inputs, const PendingScales& scales);

/// One run of `command` on `inputs`: restarts the generator when inputs.seed says so, draws the
/// generated inputs, evaluates q0 and fills SampleQ(1..N) with the deviations q0 − q(i) of a
/// calculation or the values q(i) of a save, and u(q) about q0. Fills `result` as it goes; throws
/// UserError as the formula, the draws or u(q) fail. A calculation with a sink hands the deviations
/// to it instead (PassSink) and records no last run, unless the sink turns out not complete or u(q)
/// needs them: SampleQ is then filled after all, as without a sink.
void Simulate(ThreadPool& pool, SimulationState& state, UniformGenerator& generator, const RunInputs& inputs,
              SimulatedRun::Command command, RunResult& result, PassSink* sink = nullptr);

struct CalculationOutcome {
  double q0;
  double uq;
  /// False when q0 = 0 or |u(q)/q0| × 100 overflows: Text8 is then empty and
  /// relativeErrorNotice says why.
  bool relativeErrorDefined;
  std::optional<std::string> correlationWarning;
  std::string_view relativeErrorNotice;
  /// The three results as Text7, Text6 and Text8 show them (the last empty when not defined).
  std::string qText;
  std::string uqText;
  std::string relativeErrorText;
  /// The experiments of the run.
  std::int32_t n = 0;
};

/// Writes what `result` has into Text7, Text6 and Text8 of `slot`: nothing when q0 is unknown, else
/// q0 with u(q) and the relative error, each field empty that the result has not reached.
CalculationOutcome ShowResults(const RunResult& result, std::int32_t n, int slot, FieldTexts& fields);

/// Runs `command` and returns what it returns; a Cancelled out of it first puts the generator and
/// the result fields (Text7, Text6, Text8) of `slot` back as they were, and forgets the last run.
template <class Command>
auto UndoneOnCancel(SimulationState& state, UniformGenerator& generator, FieldTexts& fields, int slot,
                    Command&& command) {
  const UniformGenerator before = generator;
  const std::string q = fields.Text(Field::Text7, slot);
  const std::string u = fields.Text(Field::Text6, slot);
  const std::string relative = fields.Text(Field::Text8, slot);
  try {
    return command();
  } catch (const Cancelled&) {
    generator = before;
    state.LastRun.reset();
    fields.SetText(Field::Text7, slot, q);
    fields.SetText(Field::Text6, slot, u);
    fields.SetText(Field::Text8, slot, relative);
    throw;
  }
}

/// One "Calcular" of the tab of `formula` (or of the free formula): writes Text7, Text6 and Text8 of
/// its slot, and leaves SampleQ(1..N) holding the deviations q0 - q(i). Throws UserError; a failure
/// after q0 was found shows it and empties the result fields it did not reach. Reports to and obeys
/// settings.control; a cancel throws Cancelled as UndoneOnCancel leaves it.
CalculationOutcome RunCalculation(SimulationState& state, UniformGenerator& generator, RunFormula formula,
                                  FieldTexts& fields, Reseed reseed = Reseed::BeforeGeneratedX,
                                  const RunSettings& settings = {}, ThreadPool& pool = SharedThreadPool());

/// RunCalculation with its deviations handed to `sink` as Simulate does: SampleQ holds them, and
/// state.LastRun is set, only where the sink was not complete or u(q) needed them.
CalculationOutcome RunCalculationInto(SimulationState& state, UniformGenerator& generator, RunFormula formula,
                                      FieldTexts& fields, Reseed reseed, const RunSettings& settings, ThreadPool& pool,
                                      PassSink& sink);

/// The simulation of one "Guardar": the steps of RunCalculation with the seed divided by
/// SaveSeedDivisor, SampleQ(1..N) holding the simulated values q(i) themselves, and u(q) and the
/// relative error those of these values about q0. Throws UserError as RunCalculation does.
CalculationOutcome RunSaveSimulation(SimulationState& state, UniformGenerator& generator, RunFormula formula,
                                     FieldTexts& fields, Reseed reseed = Reseed::BeforeGeneratedX,
                                     const RunSettings& settings = {}, ThreadPool& pool = SharedThreadPool());

}  // namespace varento
