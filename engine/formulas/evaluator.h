// SPDX-License-Identifier: GPL-3.0-or-later
// What a run evaluates, behind one interface: a tab's formula or a compiled free formula. Its
// inputs are a list (x, then y).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/formulas/formula_kind.h"
#include "engine/formulas/pass.h"

namespace varento {

class Expression;
class ThreadPool;
struct SimulationState;

class Evaluator {
 public:
  /// The formula of the Suma tab, until one is given.
  Evaluator() = default;
  explicit Evaluator(FormulaKind kind);
  explicit Evaluator(std::shared_ptr<const Expression> expression);

  std::size_t InputCount() const { return 2; }
  /// The tab's formula; none for a free formula.
  std::optional<FormulaKind> Kind() const;
  /// The free formula; null for a tab's.
  const Expression* Typed() const { return expression_.get(); }
  /// "q = x · y" as the tab shows it, or "q = " and the free formula's text.
  std::string Description() const;

  /// q0 at the central values; throws UserError naming the failure when the formula gives no
  /// finite number there.
  double CheckedCentral(std::span<const double> central) const;

  /// The partial derivative for each input at the central values: a tab's in closed form, a free
  /// formula's numerically with steps scaled to each input's u.
  std::vector<double> PartialsAt(std::span<const double> central, std::span<const double> u) const;

  /// The pass over experiments first..first + count - 1 (FillPass): pending scaling, then SampleQ
  /// as `filling` says, or into `sink` in its place; returns the sum of the squares stored, added
  /// in index order.
  double Fill(ThreadPool& pool, SimulationState& state, std::span<const PassInput> inputs, double q0,
              std::int32_t first, std::int32_t count, Filling filling, PassSink* sink = nullptr) const;

  /// The root mean square about q0 of q(i), i = 1..n, when only input `varying` varies (as the
  /// run formed it) and the others stay at their central values; NaN when an experiment fails.
  double OneInputSpread(ThreadPool& pool, const SimulationState& state, std::span<const PassInput> inputs,
                        std::int32_t n, std::size_t varying, double q0) const;

 private:
  FormulaKind kind_ = FormulaKind::Suma;
  std::shared_ptr<const Expression> expression_;
};

/// For tests: when set, the free formula's passes call it before each block, on the thread that
/// evaluates it, with its first experiment; what it throws fails the pass as the evaluation would.
extern void (*freeFormulaBlockProbe)(std::int32_t first);

}  // namespace varento
