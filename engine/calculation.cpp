#include "engine/calculation.h"

#include <cmath>
#include <optional>
#include <string>

#include "engine/deviates.h"
#include "engine/text_numbers.h"
#include "engine/user_error.h"

namespace varento {

namespace {

double ReadDouble(const FieldTexts& fields, Field field, int slot, std::string_view name) {
  const std::string text = fields.Text(field, slot);
  const char separator = fields.DecimalSeparator();
  if (const std::optional<double> value = ParseFieldDouble(text, separator)) return *value;
  if (text.find_first_not_of(" \t\n\r\v\f") == std::string::npos) {
    throw UserError("Falta el valor de " + std::string(name));
  }
  throw UserError(std::string(name) + " no es un número válido: «" + text + "» (separador decimal «" +
                  std::string(1, separator) + "»)");
}

std::int32_t ReadExperimentCount(const FieldTexts& fields) {
  const std::optional<std::int32_t> n = ParseFieldInt32(fields.Text(Field::Text3, 0), fields.DecimalSeparator());
  if (!n || *n < 1 || *n > MaxExperiments) {
    throw UserError("El número de experimentos debe ser un entero entre 1 y " + std::to_string(MaxExperiments));
  }
  return *n;
}

}  // namespace

void RecordRun(SimulationState& state, SimulatedRun::Command command, const PreparedSimulation& run) {
  state.LastRun = SimulatedRun{command,          run.kind,         run.source,         state.ExperimentCount,
                               run.q0,           state.CentralX,   state.CentralY,     state.UncertaintyX,
                               state.UncertaintyY};
}

namespace {

// The shared steps, with the scaling of the generated sources either done (as PrepareSimulation
// leaves them) or left to the caller's pass over the experiments.
struct Prepared {
  PreparedSimulation run;
  PendingScale x;
  PendingScale y;
};

Prepared Prepare(SimulationState& state, UniformGenerator& generator, FormulaKind kind, FieldTexts& fields,
                 double seedDivisor, bool deferScaling) {
  const int slot = TabSlotOf(kind);
  const bool xFromFile = fields.Ticked(Box::Check1, slot);
  const bool yFromFile = fields.Ticked(Box::Check2, slot);

  // Every field is converted first, in the order the run reads them, so an input error changes nothing.
  const std::int32_t n = ReadExperimentCount(fields);
  const double ux = ReadDouble(fields, Field::Text4, slot, "u(x)");
  const double uy = ReadDouble(fields, Field::Text5, slot, "u(y)");
  const double seed = xFromFile ? 0 : ReadDouble(fields, Field::Sem, slot, "la semilla");
  const double x0 = ReadDouble(fields, Field::Text1, slot, "x");
  const double y0 = ReadDouble(fields, Field::Text2, slot, "y");

  state.LastRun.reset();
  state.ExperimentCount = n;
  state.UncertaintyX = ux;
  state.UncertaintyY = uy;
  Prepared prepared{};
  auto draw = [&](SampleArray& target, double u, std::string_view name) {
    if (!deferScaling) {
      DrawDeviates(state, generator, target, u, name);
      return PendingScale{};
    }
    return PendingScale{true, u, DrawUnscaledDeviates(state, generator, target, u, name)};
  };
  if (!xFromFile) {
    state.ScaledSeed = seed / seedDivisor;
    generator.ReseedUniform(-state.ScaledSeed);
    prepared.x = draw(state.SampleX, state.UncertaintyX, "u(x)");
  }
  try {
    if (!yFromFile) prepared.y = draw(state.SampleY, state.UncertaintyY, "u(y)");

    state.CentralX = x0;
    state.CentralY = y0;
    const double q0 = CheckedCentral(kind, state.CentralX, state.CentralY);
    state.Central(CentralSlotOf(kind)) = q0;
    fields.SetText(Field::Text7, slot, FormatScientific(q0, fields.DecimalSeparator()));
    prepared.run = {kind, slot, SourceCaseOf(xFromFile, yFromFile), q0};
    return prepared;
  } catch (...) {
    // A failure here leaves the samples scaled, as when nothing is deferred.
    if (prepared.x.pending) ScaleDeviates(state.SampleX, n, prepared.x.u, prepared.x.rms);
    if (prepared.y.pending) ScaleDeviates(state.SampleY, n, prepared.y.u, prepared.y.rms);
    throw;
  }
}

}  // namespace

PreparedSimulation PrepareSimulation(SimulationState& state, UniformGenerator& generator, FormulaKind kind,
                                     FieldTexts& fields, double seedDivisor) {
  return Prepare(state, generator, kind, fields, seedDivisor, false).run;
}

CalculationOutcome RunCalculation(SimulationState& state, UniformGenerator& generator, FormulaKind kind,
                                  FieldTexts& fields) {
  // The scaling of the drawn deviates, the formula and the sum of squares of u(q) share one pass.
  const Prepared prepared = Prepare(state, generator, kind, fields, CalculationSeedDivisor, true);
  const PreparedSimulation& run = prepared.run;
  const char separator = fields.DecimalSeparator();
  // Text7 now shows the new q: a failure from here on empties the result fields it did not reach,
  // so that no earlier u(q) or relative error stands beside it.
  bool uqShown = false;
  try {
    const double sumOfSquares = ScaleAndFillDeviations(kind, run.source, state, prepared.x, prepared.y);
    state.Accumulator = std::sqrt(sumOfSquares / static_cast<double>(state.ExperimentCount));
    const double uq = state.Accumulator;
    if (!std::isfinite(uq)) throw UserError("Desbordamiento al calcular u(q)");
    fields.SetText(Field::Text6, run.slot, FormatScientific(uq, separator));
    uqShown = true;

    if (run.q0 == 0) {
      fields.SetText(Field::Text8, run.slot, "");
      RecordRun(state, SimulatedRun::Command::Calculation, run);
      return {run.q0, uq, false};
    }
    const double relative = std::abs(uq / run.q0) * 100;
    if (!std::isfinite(relative)) throw UserError("Desbordamiento al calcular el error relativo");
    fields.SetText(Field::Text8, run.slot, FormatFixed3(relative, separator));
    RecordRun(state, SimulatedRun::Command::Calculation, run);
    return {run.q0, uq, true};
  } catch (const UserError&) {
    if (!uqShown) fields.SetText(Field::Text6, run.slot, "");
    fields.SetText(Field::Text8, run.slot, "");
    throw;
  }
}

}  // namespace varento
