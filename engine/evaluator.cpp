/*
 * Gives one interface to two sorts of formula for q: a tabulated FormulaKind or a typed
 * Expression. A non-null expression_ decides for the latter in each method, which then unpacks its
 * inputs, x first and y second, for the matching free functions. Fill applies the pending scales
 * to the samples, so it goes before OneInputSpread, which reads them as they stand.
 */
#include "engine/evaluator.h"

#include <cassert>
#include <cmath>
#include <limits>
#include <utility>

#include "engine/expression.h"
#include "engine/formula_table.h"
#include "engine/formulas.h"
#include "engine/simulation_state.h"

namespace varento {

namespace {

SourceCase SourceOf(std::span<const PassInput> inputs) {
  assert(inputs.size() == 2);
  return SourceCaseOf(inputs[0].fromFile, inputs[1].fromFile);
}

}  // namespace

Evaluator::Evaluator(FormulaKind kind) : kind_(kind) {}

Evaluator::Evaluator(std::shared_ptr<const Expression> expression) : expression_(std::move(expression)) {
  assert(expression_);
}

std::optional<FormulaKind> Evaluator::Kind() const {
  if (expression_) return std::nullopt;
  return kind_;
}

std::string Evaluator::Description() const {
  if (expression_) return "q = " + expression_->Text();
  return "q = " + std::string(InfoOf(kind_).expression);
}

double Evaluator::CheckedCentral(std::span<const double> central) const {
  assert(central.size() == InputCount());
  // Qualified, since the member of the same name hides the free functions; these throw UserError
  // when q is not finite.
  if (expression_) return varento::CheckedCentral(*expression_, central[0], central[1]);
  return varento::CheckedCentral(kind_, central[0], central[1]);
}

std::vector<double> Evaluator::PartialsAt(std::span<const double> central, std::span<const double> u) const {
  assert(central.size() == InputCount() && u.size() == InputCount());
  // Only the typed formula uses u, to size its numerical step: u = 0.5 gives 0.005.
  const Partials p = expression_ ? expression_->PartialsAt(central[0], central[1], u[0], u[1])
                                 : PartialsOf(kind_, central[0], central[1]);
  return {p.dx, p.dy};
}

// Returns the sum of squares of the values stored in SampleQ; a failing experiment throws
// UserError instead, after the scaling is done. Passing the same pending scale again would scale
// those samples twice.
double Evaluator::Fill(SimulationState& state, std::span<const PassInput> inputs, double q0, std::int32_t first,
                       std::int32_t count, Filling filling) const {
  const PassCentral central{inputs[0].central, inputs[1].central, q0};
  const SourceCase source = SourceOf(inputs);
  if (expression_) {
    return FillPass(*expression_, source, state, central, first, count, inputs[0].scale, inputs[1].scale, filling);
  }
  return FillPass(kind_, source, state, central, first, count, inputs[0].scale, inputs[1].scale, filling);
}

double Evaluator::OneInputSpread(const SimulationState& state, std::span<const PassInput> inputs, std::int32_t n,
                                 std::size_t varying, double q0) const {
  assert(varying < InputCount());
  // Index 0 varies x while y stays at its central value; index 1 does the reverse.
  const Input input = varying == 0 ? Input::X : Input::Y;
  const SourceCase source = SourceOf(inputs);
  if (expression_) {
    return varento::OneInputSpread(*expression_, source, state, n, input, inputs[0].central, inputs[1].central, q0);
  }
  return varento::OneInputSpread(kind_, source, state, n, input, inputs[0].central, inputs[1].central, q0);
}

}  // namespace varento
