// SPDX-License-Identifier: GPL-3.0-or-later
// The passes of the ten formulas q = f(x, y) over a command's experiments; each of the ten itself, with
// its order of evaluation, is in engine/formula_table.h.
#pragma once

#include <string>

#include "engine/formulas/formula_kind.h"
#include "engine/formulas/formula_table.h"
#include "engine/formulas/pass.h"
#include "engine/input.h"
#include "engine/run/simulation_state.h"
#include "engine/thread_pool.h"

namespace varento {

/// q0 = f(x0, y0). Non-finite when the formula fails there.
double EvaluateCentral(FormulaKind kind, double x0, double y0);

/// q(i) for sx = SampleX(i), sy = SampleY(i). Non-finite when the formula fails there.
double EvaluateSample(FormulaKind kind, SourceCase source, double x0, double y0, double sx, double sy);

/// EvaluateCentral that throws a UserError naming the failed operation.
double CheckedCentral(FormulaKind kind, double x0, double y0);

/// The central values a pass forms the experiments from, and q0.
struct PassCentral {
  double x0;
  double y0;
  double q0;
};

/// The pass of a tab's formula over experiments first..first + count - 1: the pending scaling of
/// SampleX and SampleY, then SampleQ(i) as `filling` says. Returns the sum of the squares of those
/// SampleQ entries added in index order. On a failure at experiment i it throws a UserError
/// naming i and the operation, with the samples scaled in full, SampleQ entries before i written
/// and the rest as they were. With a sink, SampleQ stays as it was and the values go to the sink
/// (FillBlocks).
double FillPass(ThreadPool& pool, FormulaKind kind, SourceCase source, SimulationState& state,
                const PassCentral& central, std::int32_t first, std::int32_t count, const PendingScale& x,
                const PendingScale& y, Filling filling, PassSink* sink = nullptr);

/// The root mean square about q0 of q(i), i = 1..n, when only `input` varies: it takes its value
/// of experiment i as a run of `source` formed it, the other input stays at its central value.
/// Added up in fixed blocks whatever the number of threads; NaN when an experiment fails.
double OneInputSpread(ThreadPool& pool, FormulaKind kind, SourceCase source, const SimulationState& state,
                      std::int32_t n, Input input, double x0, double y0, double q0);

}  // namespace varento
