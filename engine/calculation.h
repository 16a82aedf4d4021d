// The calculation run behind a tab's "Calcular", driven by the texts of the tab's fields.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "engine/adaptive.h"
#include "engine/fields.h"
#include "engine/formulas.h"
#include "engine/simulation_state.h"
#include "engine/uniform.h"

namespace varento {

inline constexpr double CalculationSeedDivisor = 100000;
inline constexpr double SaveSeedDivisor = 10000;

inline constexpr std::string_view kUndefinedRelativeErrorNotice =
    "El error relativo no está definido porque q = 0";
inline constexpr std::string_view kOverflowingRelativeErrorNotice =
    "El error relativo no se puede mostrar: |u(q)/q| × 100 excede el rango de los números reales";

/// The failure of a number of experiments written with digit grouping ("100.000").
std::string GroupedCountMessage(std::string_view text);

/// The free formula: the text of Field::Formula at kFormulaSlot, with the other fields of that slot.
struct TypedFormula {};
inline constexpr TypedFormula kTypedFormula{};

/// What a run evaluates: the formula of a tab, or the typed one.
using RunFormula = std::variant<FormulaKind, TypedFormula>;

/// The slot of the fields that `formula` runs on: its tab's, or kFormulaSlot.
int SlotOf(const RunFormula& formula);

/// When a command restarts the generator from its tab's seed.
enum class Reseed {
  /// The window: only when x is generated; y continues the sequence, which runs on through the
  /// session.
  BeforeGeneratedX,
  /// One command per process (varento-cli): before the first generated input, x or y, so that
  /// every command's deviates depend on its seed.
  BeforeFirstGenerated
};

/// What a command takes besides its tab's fields; the window runs with the defaults.
struct RunSettings {
  /// The correlation R of generated x and y, −1 <= R <= 1: y's standard deviates become
  /// R·z_x + √(1 − R²)·z_y before their rescaling. Any other R than 0 needs both generated.
  double correlationXY = 0;
};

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
};

/// The root mean square of values[i] - about over i = 1..n, without spurious overflow or
/// underflow (ordinary magnitudes take the plain sum of squares in the order of i).
double RootMeanSquareAbout(const double* values, std::int32_t n, double about);

/// One "Calcular" of the tab of `formula` (or of the free formula): writes Text7, Text6 and Text8 of
/// its slot, and leaves SampleQ(1..N) holding the deviations q0 - q(i). Throws UserError; a failure
/// after Text7 was written empties the result fields it did not reach.
CalculationOutcome RunCalculation(SimulationState& state, UniformGenerator& generator, RunFormula formula,
                                  FieldTexts& fields, Reseed reseed = Reseed::BeforeGeneratedX,
                                  const RunSettings& settings = {});

/// The simulation of one "Guardar": the steps of RunCalculation with the seed divided by
/// SaveSeedDivisor, SampleQ(1..N) holding the simulated values q(i) themselves, and u(q) and the
/// relative error those of these values about q0. Throws UserError as RunCalculation does.
CalculationOutcome RunSaveSimulation(SimulationState& state, UniformGenerator& generator, RunFormula formula,
                                     FieldTexts& fields, Reseed reseed = Reseed::BeforeGeneratedX,
                                     const RunSettings& settings = {});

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
};

/// "Calcular" by the adaptive procedure of GUM Supplement 1, 7.9, on the fields of `formula` but N: batches
/// of M = AdaptiveBatchSize experiments, both inputs generated, each batch drawn and evaluated as a
/// run of M experiments whose generator runs on, until twice the standard deviation of the average
/// of the batch means, u(q) and ends of the symmetric interval is at most the numerical tolerance
/// of u(q) with `adaptive.digits` digits, or no further batch fits in adaptive.maxExperiments.
/// Then SampleQ(1..h·M) and the results are those of a calculation of N = h·M experiments.
/// Throws UserError as RunCalculation does, and for an input from a file or settings out of range.
AdaptiveOutcome RunAdaptiveCalculation(SimulationState& state, UniformGenerator& generator, RunFormula formula,
                                       FieldTexts& fields, const AdaptiveSettings& adaptive,
                                       Reseed reseed = Reseed::BeforeGeneratedX, const RunSettings& settings = {});

}  // namespace varento
