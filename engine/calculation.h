// The calculation run behind a tab's "Calcular", driven by the texts of the tab's fields.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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

/// When a command restarts the generator from its tab's seed.
enum class Reseed {
  /// The window: only when x is generated; y continues the sequence, which runs on through the
  /// session.
  BeforeGeneratedX,
  /// One command per process (varento-cli): before the first generated input, x or y, so that
  /// every command's deviates depend on its seed.
  BeforeFirstGenerated
};

/// What the shared first steps of a calculation and a save leave behind.
struct PreparedSimulation {
  FormulaKind kind;
  int slot;
  SourceCase source;
  double q0;
  /// Set when the two inputs are correlated far beyond chance (CorrelationWarning).
  std::optional<std::string> correlationWarning;
};

/// The steps a calculation and a save share: reads and checks every field the tab needs (all
/// before anything changes), draws the generated sources after reseeding from the seed divided by
/// `seedDivisor` as `reseed` says, evaluates q0 into its CentralQ slot and shows it in Text7.
/// Throws UserError.
PreparedSimulation PrepareSimulation(SimulationState& state, UniformGenerator& generator, FormulaKind kind,
                                     FieldTexts& fields, double seedDivisor,
                                     Reseed reseed = Reseed::BeforeGeneratedX);

/// Notes in state.LastRun that SampleQ now holds the complete result of `run`.
void RecordRun(SimulationState& state, SimulatedRun::Command command, const PreparedSimulation& run);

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

/// After SampleQ(1..N) was filled, by a calculation (deviations q0 - q(i)) or by a save (values
/// q(i)): u(q), the root mean square about q0, into Text6 and the relative error into Text8 (empty
/// when it is not defined), and the run recorded. A plain sum of the squares that the filling
/// pass took in the order of i saves a pass when it is within range. Throws UserError when u(q) overflows, after
/// emptying Text6 and Text8.
CalculationOutcome ShowUncertainty(SimulationState& state, const PreparedSimulation& run, FieldTexts& fields,
                                   SimulatedRun::Command command,
                                   std::optional<double> plainSumOfSquares = std::nullopt);

/// One "Calcular" of the tab of `kind`: writes Text7, Text6 and Text8 of its TabSlot, and leaves
/// SampleQ(1..N) holding the deviations q0 - q(i). Throws UserError; a failure after Text7 was
/// written empties the result fields it did not reach.
CalculationOutcome RunCalculation(SimulationState& state, UniformGenerator& generator, FormulaKind kind,
                                  FieldTexts& fields, Reseed reseed = Reseed::BeforeGeneratedX);

}  // namespace varento
