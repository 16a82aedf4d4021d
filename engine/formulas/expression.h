// SPDX-License-Identifier: GPL-3.0-or-later
// The free formula: a text in x and y that the user types, compiled and evaluated by muparser; and
// a formula of any named variables in the same syntax, for a measurement model.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/formulas/formula_table.h"
#include "engine/user_error.h"

namespace varento {

/// A text that is no formula, and where: the position that its message names, in characters from
/// 1, or 0 when it names none.
class FormulaError : public UserError {
 public:
  FormulaError(const std::string& message, int position) : UserError(message), position_(position) {}
  int Position() const { return position_; }

 private:
  int position_;
};

/// A compiled formula of named variables, in the syntax and with the functions of Expression: the
/// names are letters, digits and "_", starting with a letter. Every method may run on several
/// threads at once.
class NamedExpression;
std::vector<std::string> FormulaVariableNames(std::string_view text, char decimalSeparator);
bool IsReservedFormulaName(std::string_view name);

/// A formula typed under `separator` as a model file writes it: under ',' the decimal comma and the
/// ';' between arguments become '.' and ','. FormulaUnderSeparator goes back.
std::string FormulaUnderPeriod(std::string text, char separator);
std::string FormulaUnderSeparator(std::string text, char separator);

class NamedExpression {
 public:
  /// Compiles `text` over the variables `names`, in this order, with numbers written with
  /// `decimalSeparator`. Throws UserError as Expression does; a name the text uses that is not
  /// among `names` is unknown, and its message ends with `unknownNameHint`.
  NamedExpression(std::string_view text, char decimalSeparator, std::vector<std::string> names,
                  std::string unknownNameHint);
  ~NamedExpression();
  NamedExpression(const NamedExpression&) = delete;
  NamedExpression& operator=(const NamedExpression&) = delete;

  const std::string& Text() const { return text_; }
  char DecimalSeparator() const { return separator_; }
  const std::vector<std::string>& Names() const { return names_; }
  /// Whether the text uses the variable names()[k].
  bool Uses(std::size_t k) const { return used_[k] != 0; }

  /// f at `values`, one per name: not finite where the formula gives no number.
  double Evaluate(std::span<const double> values) const;

  /// results[i] = f(columns[0][i], columns[1][i], ...) for i in [0, n), one column per name, on the
  /// calling thread, by a parser compiled once and bound to its own variables.
  void Evaluate(std::span<const double* const> columns, double* results, int n) const;

  /// The partial derivative of f in each variable at `central`, by the method of
  /// Expression::PartialsAt with steps scaled to each variable's `u`.
  std::vector<double> PartialsAt(std::span<const double> central, std::span<const double> u) const;

  /// How many times muparser has read the name of a variable in the text, over all the parsers.
  std::int64_t VariableNamesRead() const { return namesRead_.load(std::memory_order_relaxed); }

 private:
  class Compiled;
  class Lease;
  friend std::vector<std::string> FormulaVariableNames(std::string_view text, char decimalSeparator);
  friend bool IsReservedFormulaName(std::string_view name);

  std::string text_;
  char separator_;
  std::vector<std::string> names_;
  std::vector<char> used_;
  mutable std::atomic<std::int64_t> namesRead_{0};
  /// Compiled parsers not in use: a muparser object serves one thread at a time.
  mutable std::mutex idleMutex_;
  mutable std::vector<std::unique_ptr<Compiled>> idle_;
};

/// The names that `text` uses as variables, each once, in the order they first appear. Throws
/// UserError on a text that does not compile, as Expression does.
std::vector<std::string> FormulaVariableNames(std::string_view text, char decimalSeparator);

/// Whether `name` is that of a function or a constant of the formulas.
bool IsReservedFormulaName(std::string_view name);

/// A compiled formula of x and y: + - * / ^ and parentheses, the functions sin (also sen), cos, tan (also tg),
/// asin, acos, atan, atan2, sinh, cosh, tanh, asinh, acosh, atanh, exp, ln (natural), log and log10
/// (decimal), log2, sqrt, abs, sign, min, max, sum, avg, the constants pi and e, the comparisons
/// < > <= >= == != and && || (1 or 0), and "c ? a : b". Every method may run on several threads at
/// once.
class Expression {
 public:
  /// Compiles `text` with numbers written with `decimalSeparator`; under ',' the arguments of a
  /// function are separated by ';', else by ','. Throws FormulaError saying what is wrong and where:
  /// the position (in characters, from 1) and what was expected, an unknown name and the known one
  /// nearest to it, a control character (any but tab, LF, VT, FF and CR); UserError for an empty text.
  Expression(std::string_view text, char decimalSeparator);
  ~Expression();
  Expression(const Expression&) = delete;
  Expression& operator=(const Expression&) = delete;

  /// The text as typed.
  const std::string& Text() const { return named_.Text(); }
  char DecimalSeparator() const { return named_.DecimalSeparator(); }

  /// f(x, y): not finite where the formula gives no number.
  double Evaluate(double x, double y) const;

  /// results[i] = f(xs[i], ys[i]) for i in [0, n), on the calling thread, by a parser compiled
  /// once and bound to its own x and y.
  void Evaluate(const double* xs, const double* ys, double* results, int n) const;

  /// ∂f/∂x and ∂f/∂y at (x0, y0) by muparser's central differences at steps halving from an eighth
  /// of the larger of |x0| and the input's uncertainty to far below the smaller, extrapolated to a
  /// step of 0: to about 10^-9 of the derivative wherever f is smooth on the scale of those steps.
  Partials PartialsAt(double x0, double y0, double ux, double uy) const;

  /// How many times muparser has read the name of x or y in the text, over all the expression's
  /// parsers: each parser reads the text once, when it is compiled.
  std::int64_t VariableNamesRead() const { return named_.VariableNamesRead(); }

 private:
  NamedExpression named_;
};

}  // namespace varento
