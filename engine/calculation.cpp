#include "engine/calculation.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/correlation.h"
#include "engine/deviates.h"
#include "engine/expression.h"
#include "engine/power_scale.h"
#include "engine/shown_text.h"
#include "engine/statistics.h"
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
  const std::string text = fields.Text(Field::Text3, 0);
  const std::optional<std::int32_t> n = ParseFieldInt32(text, fields.DecimalSeparator());
  if (!n && LooksGrouped(text, fields.DecimalSeparator())) throw UserError(GroupedCountMessage(text));
  if (!n || *n < 1 || *n > MaxExperiments) {
    throw UserError("El número de experimentos debe ser un entero entre 1 y " + std::to_string(MaxExperiments));
  }
  return *n;
}

// A ticked "leer de fichero" box needs a completed load of at least n samples in its array.
void CheckLoadedSamples(const SampleOrigin& origin, std::string_view variable, std::int32_t n) {
  const std::string name(variable);
  switch (origin.kind) {
    case SampleOrigin::Kind::Loaded:
      if (origin.count >= n) return;
      throw UserError(name + " se lee de fichero, pero del fichero " + Quoted(origin.file) + " se leyeron " +
                      std::to_string(origin.count) + " muestras y N es " + std::to_string(n) +
                      ": vuelva a marcar «leer de fichero» de " + name + " con este N, o reduzca N");
    case SampleOrigin::Kind::Generated:
      if (!origin.file.empty()) {
        throw UserError(name + " se lee de fichero, pero una orden posterior generó " + name +
                        " y sus muestras ya no son las del fichero " + Quoted(origin.file) +
                        ": vuelva a marcar «leer de fichero» de " + name + " para leerlo otra vez");
      }
      [[fallthrough]];
    case SampleOrigin::Kind::Nothing:
      throw UserError(name + " se lee de fichero, pero no se ha leído ningún fichero de " + name +
                      " (la lectura se canceló o falló): vuelva a marcar «leer de fichero» y elija el fichero");
  }
}

}  // namespace

int SlotOf(const RunFormula& formula) {
  const FormulaKind* kind = std::get_if<FormulaKind>(&formula);
  return kind ? TabSlotOf(*kind) : kFormulaSlot;
}

std::string GroupedCountMessage(std::string_view text) {
  std::string digits;
  for (const char c : text) {
    if ((c >= '0' && c <= '9') || c == '-') digits += c;
  }
  return "El número de experimentos no admite separadores de miles: escriba «" + digits + "», no " + Quoted(text);
}

namespace {

// What the shared first steps of a calculation and a save leave behind.
struct PreparedSimulation {
  FormulaKind kind;
  std::shared_ptr<const Expression> expression;  // the free formula's; null for a tab's
  int slot;
  SourceCase source;
  double q0;
  // Set when the two inputs are correlated far beyond chance (CorrelationWarning).
  std::optional<std::string> correlationWarning;
  double correlationXY = 0;
};

// Notes in state.LastRun that SampleQ now holds the complete result of `run`.
void RecordRun(SimulationState& state, SimulatedRun::Command command, const PreparedSimulation& run) {
  state.LastRun = SimulatedRun{command,          run.kind,         run.source,         state.ExperimentCount,
                               run.q0,           state.CentralX,   state.CentralY,     state.UncertaintyX,
                               state.UncertaintyY, run.correlationWarning, run.correlationXY,
                               run.expression};
}

// R of RunSettings, which only inputs that are both generated can take.
void CheckCorrelation(double r, bool xFromFile, bool yFromFile, char separator) {
  if (!(r >= -1 && r <= 1)) {
    throw UserError("La correlación r(x, y) de las entradas generadas debe estar entre -1 y 1" +
                    (std::isfinite(r) ? ", no " + FormatGeneral(r, separator) : std::string()));
  }
  if (r != 0 && (xFromFile || yFromFile)) {
    throw UserError(std::string("Una correlación r(x, y) distinta de 0 solo se aplica a x e y generadas, y ") +
                    (xFromFile ? "x" : "y") + " se lee de fichero: quite la correlación o genere " +
                    (xFromFile ? "x" : "y"));
  }
}

// The steps a calculation and a save share: reads and checks every field the formula needs, the
// free formula's text first (all before anything changes), draws the generated sources after
// reseeding from the seed divided by `seedDivisor` as `reseed` says, evaluates q0 (a tab's into
// its CentralQ slot) and shows it in Text7. The scaling of the drawn deviates is done, or left to
// the caller's pass over the experiments.
struct Prepared {
  PreparedSimulation run;
  PendingScale x;
  PendingScale y;
};

Prepared Prepare(SimulationState& state, UniformGenerator& generator, RunFormula formula, FieldTexts& fields,
                 double seedDivisor, Reseed reseed, bool deferScaling, const RunSettings& settings,
                 std::optional<std::int32_t> experiments = std::nullopt) {
  const bool typed = std::holds_alternative<TypedFormula>(formula);
  const FormulaKind kind = typed ? FormulaKind::Suma : std::get<FormulaKind>(formula);  // unused when typed
  const int slot = SlotOf(formula);
  const std::shared_ptr<const Expression> expression =
      typed ? std::make_shared<const Expression>(fields.Text(Field::Formula, slot), fields.DecimalSeparator())
            : nullptr;
  const bool xFromFile = fields.Ticked(Input::X, slot);
  const bool yFromFile = fields.Ticked(Input::Y, slot);

  // Every field is converted first, in the order the run reads them, so an input error changes nothing.
  const std::int32_t n = experiments ? *experiments : ReadExperimentCount(fields);
  const double ux = ReadDouble(fields, Field::Text4, slot, "u(x)");
  const double uy = ReadDouble(fields, Field::Text5, slot, "u(y)");
  const bool seeded = !xFromFile || (reseed == Reseed::BeforeFirstGenerated && !yFromFile);
  const double seed = seeded ? ReadDouble(fields, Field::Sem, slot, "la semilla") : 0;
  const double x0 = ReadDouble(fields, Field::Text1, slot, "x");
  const double y0 = ReadDouble(fields, Field::Text2, slot, "y");

  CheckCorrelation(settings.correlationXY, xFromFile, yFromFile, fields.DecimalSeparator());
  // Correlated deviates are combined before either is scaled.
  const bool correlated = settings.correlationXY != 0;
  if (xFromFile) CheckLoadedSamples(state.OriginX, "x", n);
  if (yFromFile) CheckLoadedSamples(state.OriginY, "y", n);

  state.LastRun.reset();
  state.ExperimentCount = n;
  state.UncertaintyX = ux;
  state.UncertaintyY = uy;
  Prepared prepared{};
  auto draw = [&](SampleArray& target, SampleOrigin& origin, double u, std::string_view name) {
    origin.kind = SampleOrigin::Kind::Generated;
    if (!deferScaling && !correlated) {
      DrawDeviates(state, generator, target, u, name);
      return PendingScale{};
    }
    return PendingScale{true, u, DrawUnscaledDeviates(state, generator, target, u, name)};
  };
  if (seeded) {
    state.ScaledSeed = seed / seedDivisor;
    generator.ReseedUniform(-state.ScaledSeed);
  }
  if (!xFromFile) prepared.x = draw(state.SampleX, state.OriginX, state.UncertaintyX, "u(x)");
  try {
    if (!yFromFile) prepared.y = draw(state.SampleY, state.OriginY, state.UncertaintyY, "u(y)");
    if (correlated) {
      prepared.y.rms = CorrelateDeviates(state.SampleY, state.SampleX, 1, n, settings.correlationXY,
                                         state.UncertaintyY, "u(y)");
      if (!deferScaling) {
        ScaleDeviates(state.SampleX, n, prepared.x.u, prepared.x.rms);
        ScaleDeviates(state.SampleY, n, prepared.y.u, prepared.y.rms);
        prepared.x = prepared.y = PendingScale{};
      }
    }

    state.CentralX = x0;
    state.CentralY = y0;
    const double q0 = expression ? CheckedCentral(*expression, state.CentralX, state.CentralY)
                                 : CheckedCentral(kind, state.CentralX, state.CentralY);
    if (!expression) state.Central(CentralSlotOf(kind)) = q0;
    fields.SetText(Field::Text7, slot, FormatScientific(q0, fields.DecimalSeparator()));
    prepared.run = {kind,         expression,  slot, SourceCaseOf(xFromFile, yFromFile), q0, std::nullopt,
                    settings.correlationXY};
    // Scaled deviates only: a negative u turns the sign of r.
    if (!deferScaling) {
      prepared.run.correlationWarning = CorrelationWarning(state, prepared.run.source, n, fields.DecimalSeparator());
    }
    return prepared;
  } catch (...) {
    // A failure here leaves the samples scaled, as when nothing is deferred.
    if (prepared.x.pending) ScaleDeviates(state.SampleX, n, prepared.x.u, prepared.x.rms);
    if (prepared.y.pending) ScaleDeviates(state.SampleY, n, prepared.y.u, prepared.y.rms);
    throw;
  }
}

// The pass over the experiments that `fill` makes; when it fails, the results that would stand
// beside the new q are emptied.
template <class Fill>
auto FillOrEmptyResults(FieldTexts& fields, int slot, Fill&& fill) {
  try {
    return fill();
  } catch (const UserError&) {
    fields.SetText(Field::Text6, slot, "");
    fields.SetText(Field::Text8, slot, "");
    throw;
  }
}

}  // namespace

double RootMeanSquareAbout(const double* values, std::int32_t n, double about) {
  double sum = 0;
  for (std::int32_t i = 1; i <= n; ++i) {
    const double d = values[i] - about;
    sum = d * d + sum;
  }
  if (std::isfinite(sum) && sum >= std::numeric_limits<double>::min()) return std::sqrt(sum / n);
  // The squares overflowed, or underflowed to nothing: the same sum of the deviations scaled by a
  // power of two near the largest, as hypot does.
  double largest = 0;
  for (std::int32_t i = 1; i <= n; ++i) largest = std::max(largest, std::abs(values[i] - about));
  if (largest == 0 || !std::isfinite(largest)) return largest;
  const PowerScale scale = PowerScale::Near(largest);
  double scaled = 0;
  for (std::int32_t i = 1; i <= n; ++i) {
    const double d = scale.Apply(values[i] - about);
    scaled = d * d + scaled;
  }
  return scale.Undo(std::sqrt(scaled / n));
}

namespace {

// After SampleQ(1..N) was filled, by a calculation (deviations q0 - q(i)) or by a save (values q(i)):
// u(q), the root mean square about q0, into Text6 and the relative error into Text8 (empty when it
// is not defined), and the run recorded. A plain sum of the squares that the filling pass took in
// the order of i saves a pass when it is within range. Throws UserError when u(q) overflows, after
// emptying Text6 and Text8.
CalculationOutcome ShowUncertainty(SimulationState& state, const PreparedSimulation& run, FieldTexts& fields,
                                   SimulatedRun::Command command, std::optional<double> plainSumOfSquares) {
  const char separator = fields.DecimalSeparator();
  // Text7 now shows the new q: a failure from here on empties the result fields it did not reach,
  // so that no earlier u(q) or relative error stands beside it.
  bool uqShown = false;
  try {
    const bool deviations = command == SimulatedRun::Command::Calculation;
    const std::int32_t n = state.ExperimentCount;
    const double uq = plainSumOfSquares && std::isfinite(*plainSumOfSquares) &&
                              *plainSumOfSquares >= std::numeric_limits<double>::min()
                          ? std::sqrt(*plainSumOfSquares / static_cast<double>(n))
                          : RootMeanSquareAbout(state.SampleQ.data(), n, deviations ? 0 : run.q0);
    if (!std::isfinite(uq)) throw UserError("Desbordamiento al calcular u(q)");
    CalculationOutcome outcome{run.q0, uq, true, run.correlationWarning, {}, FormatScientific(run.q0, separator),
                               FormatScientific(uq, separator), {}};
    fields.SetText(Field::Text6, run.slot, outcome.uqText);
    uqShown = true;

    const double relative = std::abs(uq / run.q0) * 100;
    if (run.q0 == 0) outcome.relativeErrorNotice = kUndefinedRelativeErrorNotice;
    else if (!std::isfinite(relative)) outcome.relativeErrorNotice = kOverflowingRelativeErrorNotice;
    outcome.relativeErrorDefined = outcome.relativeErrorNotice.empty();
    if (outcome.relativeErrorDefined) outcome.relativeErrorText = FormatFixed3(relative, separator);
    fields.SetText(Field::Text8, run.slot, outcome.relativeErrorText);
    RecordRun(state, command, run);
    return outcome;
  } catch (const UserError&) {
    if (!uqShown) fields.SetText(Field::Text6, run.slot, "");
    fields.SetText(Field::Text8, run.slot, "");
    throw;
  }
}

}  // namespace

CalculationOutcome RunCalculation(SimulationState& state, UniformGenerator& generator, RunFormula formula,
                                  FieldTexts& fields, Reseed reseed, const RunSettings& settings) {
  // The scaling of the drawn deviates, the formula and the sum of squares of u(q) share one pass.
  Prepared prepared = Prepare(state, generator, formula, fields, CalculationSeedDivisor, reseed, true, settings);
  PreparedSimulation& run = prepared.run;
  const double sumOfSquares = FillOrEmptyResults(fields, run.slot, [&] {
    return run.expression
               ? ScaleAndFillDeviations(*run.expression, run.source, state, run.q0, prepared.x, prepared.y)
               : ScaleAndFillDeviations(run.kind, run.source, state, prepared.x, prepared.y);
  });
  run.correlationWarning = CorrelationWarning(state, run.source, state.ExperimentCount, fields.DecimalSeparator());
  return ShowUncertainty(state, run, fields, SimulatedRun::Command::Calculation, sumOfSquares);
}

CalculationOutcome RunSaveSimulation(SimulationState& state, UniformGenerator& generator, RunFormula formula,
                                     FieldTexts& fields, Reseed reseed, const RunSettings& settings) {
  const PreparedSimulation run =
      Prepare(state, generator, formula, fields, SaveSeedDivisor, reseed, false, settings).run;
  FillOrEmptyResults(fields, run.slot, [&] {
    if (run.expression) FillSimulatedValues(*run.expression, run.source, state, run.q0);
    else FillSimulatedValues(run.kind, run.source, state);
  });
  return ShowUncertainty(state, run, fields, SimulatedRun::Command::Save, std::nullopt);
}

namespace {

// The checks of an adaptive run, before anything changes.
void CheckAdaptive(const AdaptiveSettings& adaptive, const FieldTexts& fields, int slot, std::int32_t m) {
  if (fields.Ticked(Input::X, slot) || fields.Ticked(Input::Y, slot)) {
    throw UserError("El cálculo adaptativo genera x e y de nuevo en cada lote: no admite entradas leídas de fichero");
  }
  if (adaptive.digits < 1 || adaptive.digits > 15) {
    throw UserError("Las cifras significativas de u(q) del cálculo adaptativo deben estar entre 1 y 15, no " +
                    std::to_string(adaptive.digits));
  }
  if (m > adaptive.maxExperiments / 2) {
    throw UserError("El cálculo adaptativo con una probabilidad de cobertura de " +
                    FormatGeneral(adaptive.coverage, fields.DecimalSeparator()) + " necesita lotes de " +
                    std::to_string(m) + " experimentos, y no caben dos en el máximo de " +
                    std::to_string(adaptive.maxExperiments));
  }
}

// Draws the generated inputs of experiments first..first + count - 1 unscaled, y correlated with x
// as the settings say, for their scaling in the pass of the formula.
void DrawBatch(SimulationState& state, UniformGenerator& generator, std::int32_t first, std::int32_t count,
               const RunSettings& settings, PendingScale& x, PendingScale& y) {
  x = {true, state.UncertaintyX,
       DrawUnscaledDeviateRange(generator, state.SampleX, first, count, state.UncertaintyX, "u(x)")};
  y = {true, state.UncertaintyY,
       DrawUnscaledDeviateRange(generator, state.SampleY, first, count, state.UncertaintyY, "u(y)")};
  if (settings.correlationXY != 0) {
    y.rms = CorrelateDeviates(state.SampleY, state.SampleX, first, count, settings.correlationXY,
                              state.UncertaintyY, "u(y)");
  }
}

}  // namespace

AdaptiveOutcome RunAdaptiveCalculation(SimulationState& state, UniformGenerator& generator, RunFormula formula,
                                       FieldTexts& fields, const AdaptiveSettings& adaptive, Reseed reseed,
                                       const RunSettings& settings) {
  assert(adaptive.maxExperiments >= 1 && adaptive.maxExperiments <= MaxExperiments);
  if (!(adaptive.coverage > 0 && adaptive.coverage < 1)) {
    throw UserError("La probabilidad de cobertura del cálculo adaptativo debe estar entre 0 y 1, sin incluirlos");
  }
  const std::int32_t m = AdaptiveBatchSize(adaptive.coverage);
  CheckAdaptive(adaptive, fields, SlotOf(formula), m);
  // The first batch is a calculation of M experiments; each further one draws on after it.
  Prepared prepared = Prepare(state, generator, formula, fields, CalculationSeedDivisor, reseed, true, settings, m);
  PreparedSimulation& run = prepared.run;
  std::vector<BatchFigures> batches;
  const std::int32_t most = adaptive.maxExperiments / m;
  bool settled = false;
  for (std::int32_t h = 1;; ++h) {
    const std::int32_t first = (h - 1) * m + 1;
    state.ExperimentCount = h * m;
    if (h > 1) DrawBatch(state, generator, first, m, settings, prepared.x, prepared.y);
    FillOrEmptyResults(fields, run.slot, [&] {
      return run.expression ? ScaleAndFillDeviationRange(*run.expression, run.source, state, run.q0, first, m,
                                                         prepared.x, prepared.y)
                            : ScaleAndFillDeviationRange(run.kind, run.source, state, first, m, prepared.x, prepared.y);
    });
    batches.push_back(BatchFiguresOf(state.SampleQ, first, m, run.q0, adaptive.coverage));
    if (h >= 2) {
      const double tolerance = NumericalTolerance(OverallUncertainty(batches), adaptive.digits);
      settled = Settled(TwiceStandardDeviations(batches), tolerance);
    }
    if (settled || h == most) break;
  }
  run.correlationWarning = CorrelationWarning(state, run.source, state.ExperimentCount, fields.DecimalSeparator());
  AdaptiveOutcome outcome{ShowUncertainty(state, run, fields, SimulatedRun::Command::Calculation, std::nullopt), m,
                          static_cast<std::int32_t>(batches.size()), settled, std::nullopt};
  if (!settled) {
    outcome.notice = "Los resultados aún no son estables a " + std::to_string(adaptive.digits) +
                     " cifras significativas de u(q) al llegar al máximo de experimentos: se dan los de N = " +
                     std::to_string(state.ExperimentCount) + " (" + std::to_string(outcome.batches) +
                     " lotes de " + std::to_string(m) + ")";
  }
  return outcome;
}

}  // namespace varento
