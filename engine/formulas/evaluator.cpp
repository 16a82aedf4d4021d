// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/formulas/evaluator.h"

#include <cassert>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "engine/formulas/expression.h"
#include "engine/formulas/fill_pass.h"
#include "engine/formulas/formula_table.h"
#include "engine/formulas/formulas.h"
#include "engine/run/simulation_state.h"
#include "engine/text_numbers.h"
#include "engine/user_error.h"

namespace varento {

void (*freeFormulaBlockProbe)(std::int32_t first) = nullptr;

namespace {

// A value of x or y for a message: shortest form, or what the infinities are.
std::string Shown(double value, char separator) {
  if (std::isfinite(value)) return FormatGeneral(value, separator);
  if (std::isnan(value)) return "NaN";
  return value > 0 ? "infinito" : "-infinito";
}

std::string AtInputs(double x, double y, char separator) {
  return "(x = " + Shown(x, separator) + (separator == ',' ? "; " : ", ") + "y = " + Shown(y, separator) + ")";
}

// The pass of the free formula: each block forms the generated inputs, central value plus deviate,
// into its scratch arrays and evaluates the expression over the block.
template <bool Deviations>
double FillTyped(ThreadPool& pool, const Expression& expression, SimulationState& state,
                 std::span<const PassInput> inputs, double q0, std::int32_t start, std::int32_t experiments,
                 PassSink* sink) {
  const double x0 = inputs[0].central;
  const double y0 = inputs[1].central;
  const bool xFromFile = inputs[0].fromFile;
  const bool yFromFile = inputs[1].fromFile;
  auto evaluate = [&](std::int32_t from, std::int32_t to, const double* xs, const double* ys, double* values,
                      double* scratch) {
    if (freeFormulaBlockProbe) freeFormulaBlockProbe(from);
    const std::int32_t count = to - from + 1;
    const double* x = xs + from;
    const double* y = ys + from;
    if (!xFromFile) {
      for (std::int32_t j = 0; j < count; ++j) scratch[j] = x0 + x[j];
      x = scratch;
    }
    if (!yFromFile) {
      double* formed = scratch + kFillBlock;
      for (std::int32_t j = 0; j < count; ++j) formed[j] = y0 + y[j];
      y = formed;
    }
    expression.Evaluate(x, y, values, count);
    for (std::int32_t j = 0; j < count; ++j) {
      const double q = values[j];
      const double stored = Deviations ? q0 - q : q;
      if (!(std::isfinite(x[j]) && std::isfinite(y[j]) && std::isfinite(q) && std::isfinite(stored))) [[unlikely]] {
        return from + j;
      }
      values[j] = stored;
    }
    return std::int32_t{0};
  };
  const Filled filled =
      FillBlocks<2>(pool, state, start, experiments, inputs[0].scale, inputs[1].scale, sink, evaluate);
  if (filled.failed != 0) {
    const double x = xFromFile ? state.SampleX[filled.failed] : x0 + state.SampleX[filled.failed];
    const double y = yFromFile ? state.SampleY[filled.failed] : y0 + state.SampleY[filled.failed];
    throw UserError("Experimento " + std::to_string(filled.failed) + ": la fórmula no da un número finito " +
                    AtInputs(x, y, expression.DecimalSeparator()));
  }
  return filled.sum;
}

// The one-input spread of the free formula, the other input at its central value.
double TypedSpread(ThreadPool& pool, const Expression& expression, const SimulationState& state,
                   std::span<const PassInput> inputs, std::int32_t n, Input input, double q0) {
  assert(n >= 1 && n <= MaxExperiments);
  const double x0 = inputs[0].central;
  const double y0 = inputs[1].central;
  const double* samples = (input == Input::X ? state.SampleX : state.SampleY).data();
  const bool fromFile = inputs[input == Input::X ? 0 : 1].fromFile;
  return SpreadOf(pool, n, q0, [&](std::int32_t from, std::int32_t to, double* qs) {
    const auto count = static_cast<std::size_t>(to - from + 1);
    std::vector<double> varying(count);
    std::vector<double> staying(count, input == Input::X ? y0 : x0);
    for (std::size_t j = 0; j < count; ++j) {
      const double sample = samples[from + static_cast<std::int32_t>(j)];
      varying[j] = fromFile ? sample : (input == Input::X ? x0 : y0) + sample;
      if (!std::isfinite(varying[j])) [[unlikely]]
        return false;
    }
    const double* xs = input == Input::X ? varying.data() : staying.data();
    const double* ys = input == Input::X ? staying.data() : varying.data();
    expression.Evaluate(xs, ys, qs, static_cast<std::int32_t>(count));
    return std::all_of(qs, qs + count, [](double q) { return std::isfinite(q); });
  });
}

double TypedCentral(const Expression& expression, double x0, double y0) {
  const double q0 = expression.Evaluate(x0, y0);
  if (std::isfinite(q0)) return q0;
  throw UserError("La fórmula no da un número finito al calcular q " + AtInputs(x0, y0, expression.DecimalSeparator()));
}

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
  if (expression_) return TypedCentral(*expression_, central[0], central[1]);
  return varento::CheckedCentral(kind_, central[0], central[1]);
}

std::vector<double> Evaluator::PartialsAt(std::span<const double> central, std::span<const double> u) const {
  assert(central.size() == InputCount() && u.size() == InputCount());
  const Partials p = expression_ ? expression_->PartialsAt(central[0], central[1], u[0], u[1])
                                 : PartialsOf(kind_, central[0], central[1]);
  return {p.dx, p.dy};
}

double Evaluator::Fill(ThreadPool& pool, SimulationState& state, std::span<const PassInput> inputs, double q0,
                       std::int32_t first, std::int32_t count, Filling filling, PassSink* sink) const {
  assert(inputs.size() == InputCount());
  if (expression_) {
    return filling == Filling::Deviations ? FillTyped<true>(pool, *expression_, state, inputs, q0, first, count, sink)
                                          : FillTyped<false>(pool, *expression_, state, inputs, q0, first, count, sink);
  }
  const PassCentral central{inputs[0].central, inputs[1].central, q0};
  return FillPass(pool, kind_, SourceOf(inputs), state, central, first, count, inputs[0].scale, inputs[1].scale,
                  filling, sink);
}

double Evaluator::OneInputSpread(ThreadPool& pool, const SimulationState& state, std::span<const PassInput> inputs,
                                 std::int32_t n, std::size_t varying, double q0) const {
  assert(varying < InputCount());
  const Input input = varying == 0 ? Input::X : Input::Y;
  if (expression_) return TypedSpread(pool, *expression_, state, inputs, n, input, q0);
  return varento::OneInputSpread(pool, kind_, SourceOf(inputs), state, n, input, inputs[0].central, inputs[1].central,
                                 q0);
}

}  // namespace varento
