// The passes of the ten formulas q = f(x, y) over a command's experiments, and of the free formula;
// each of the ten itself, with its order of evaluation, is in engine/formula_table.h.
#pragma once

#include <string>

#include "engine/formula_kind.h"
#include "engine/formula_table.h"
#include "engine/simulation_state.h"

namespace varento {

class Expression;

SourceCase SourceCaseOf(bool xFromFile, bool yFromFile);

/// q0 = f(x0, y0). Non-finite when the formula fails there.
double EvaluateCentral(FormulaKind kind, double x0, double y0);

/// q(i) for sx = SampleX(i), sy = SampleY(i). Non-finite when the formula fails there.
double EvaluateSample(FormulaKind kind, SourceCase source, double x0, double y0, double sx, double sy);

/// EvaluateCentral that throws a UserError naming the failed operation.
double CheckedCentral(FormulaKind kind, double x0, double y0);

/// SampleQ(i) := q0 - q(i) for i = 1..ExperimentCount, q0 from the formula's CentralQ slot. On a
/// failure at experiment i it throws a UserError naming i and the operation, with entries 1..i-1
/// written and the rest as they were.
void FillDeviations(FormulaKind kind, SourceCase source, SimulationState& state);

/// A generated source whose deviates are still unscaled (DrawUnscaledDeviates): the pass stores
/// (u * SampleX(i)) / rms over them first.
struct PendingScale {
  bool pending = false;
  double u = 0;
  double rms = 1;
};

/// FillDeviations after the pending scaling of SampleX and SampleY, in the same pass; returns the
/// sum of the squares of SampleQ(1..N) added in index order. On a failure the samples are scaled
/// in full, and SampleQ is left as FillDeviations leaves it.
double ScaleAndFillDeviations(FormulaKind kind, SourceCase source, SimulationState& state, const PendingScale& x,
                              const PendingScale& y);

/// ScaleAndFillDeviations over experiments first..first + count - 1 alone: a batch of a longer
/// sequence of experiments, whose pending scales are those of its own deviates.
double ScaleAndFillDeviationRange(FormulaKind kind, SourceCase source, SimulationState& state, std::int32_t first,
                                  std::int32_t count, const PendingScale& x, const PendingScale& y);

/// The save command's pass: SampleQ(i) := q(i) itself, with the same failures.
void FillSimulatedValues(FormulaKind kind, SourceCase source, SimulationState& state);

/// The input that a pass lets vary.
enum class Input { X, Y };

/// The root mean square about q0 of q(i), i = 1..n, when only `input` varies: it takes its value
/// of experiment i as a run of `source` formed it, the other input stays at its central value.
/// Added up in fixed blocks whatever the number of threads; NaN when an experiment fails.
double OneInputSpread(FormulaKind kind, SourceCase source, const SimulationState& state, std::int32_t n,
                      Input input, double x0, double y0, double q0);

/// q0 of the free formula; throws a UserError naming x0 and y0 when it is not finite.
double CheckedCentral(const Expression& expression, double x0, double y0);

/// The passes for the free formula, q0 given: an experiment whose formed x or y, or q, is not
/// finite fails as «Experimento i: la fórmula no da un número finito (x = ..., y = ...)».
double ScaleAndFillDeviations(const Expression& expression, SourceCase source, SimulationState& state, double q0,
                              const PendingScale& x, const PendingScale& y);
double ScaleAndFillDeviationRange(const Expression& expression, SourceCase source, SimulationState& state,
                                  double q0, std::int32_t first, std::int32_t count, const PendingScale& x,
                                  const PendingScale& y);
void FillSimulatedValues(const Expression& expression, SourceCase source, SimulationState& state, double q0);
double OneInputSpread(const Expression& expression, SourceCase source, const SimulationState& state,
                      std::int32_t n, Input input, double x0, double y0, double q0);

/// For tests: when set, the free formula's passes call it before each block, on the thread that
/// evaluates it, with its first experiment; what it throws fails the pass as the evaluation would.
extern void (*freeFormulaBlockProbe)(std::int32_t first);

}  // namespace varento
