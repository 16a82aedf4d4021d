// SPDX-License-Identifier: GPL-3.0-or-later
// What a command runs on, read from the fields and checked once, before anything changes: the
// formula, N, each input's central value, uncertainty and source, the generator's restart and the
// correlation of the generated inputs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/formulas/evaluator.h"
#include "engine/formulas/formula_kind.h"
#include "engine/formulas/pass.h"
#include "engine/run/fields.h"
#include "engine/run/simulation_state.h"

namespace varento {

struct RunControl;

inline constexpr double CalculationSeedDivisor = 100000;
inline constexpr double SaveSeedDivisor = 10000;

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
  /// The progress and cancel of the run (engine/run_control.h); none by default.
  const RunControl* control = nullptr;
};

/// The failure of a number of experiments written with digit grouping ("100.000").
std::string GroupedCountMessage(std::string_view text);

/// The failure of a number of `counted` ("experimentos", "muestras") out of 1..MaxExperiments.
std::string CountRangeMessage(std::string_view counted = "experimentos");

struct RunInputs {
  RunFormula formula;
  Evaluator evaluator;
  int slot = 0;
  std::int32_t n = 0;
  /// x, then y.
  std::vector<RunInput> inputs;
  /// The value the generator restarts from (the seed over the command's divisor), when it does.
  std::optional<double> seed;
  double correlation = 0;
  /// The user's, for the numbers in a run's messages.
  char decimalSeparator = '.';

  SourceCase Source() const;
};

/// Checks R of RunSettings, which only inputs that are both generated can take. Throws UserError.
void CheckCorrelation(double r, bool xFromFile, bool yFromFile, char separator);

/// Reads and checks every field that a command of `command` on `formula` needs, in the order the
/// run reads them: the free formula's text, N (unless `experiments` gives it), u(x), u(y), the seed
/// when the generator restarts, x and y; then the correlation and the loads of the ticked boxes.
/// Throws UserError with the message of the first failure.
RunInputs ReadRunInputs(const FieldTexts& fields, RunFormula formula, SimulatedRun::Command command, Reseed reseed,
                        const RunSettings& settings, const SimulationState& state,
                        std::optional<std::int32_t> experiments = std::nullopt);

}  // namespace varento
