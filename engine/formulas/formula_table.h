// SPDX-License-Identifier: GPL-3.0-or-later
// Everything the engine knows of each of the ten formulas, one struct a formula: its slot, its
// command-line name and initial seed, its central value and its experiments in the order of
// evaluation that fixes their last bit, the operation that fails and its partial derivatives. The
// rest of the program reads them from here.
#pragma once

#include <cassert>
#include <cmath>
#include <string_view>
#include <type_traits>

#include "engine/formulas/formula_kind.h"
#include "engine/run/simulation_state.h"

namespace varento {

/// Where a formula's fields are, the seed they start with, its name on the command line. What the
/// window alone shows of it is in ui/tab_texts.h.
struct FormulaInfo {
  int slot;                      // its TabSlot
  std::string_view initialSeed;  // with a period; shown in the locale's form
  std::string_view cliName;      // varento-cli --formula
  std::string_view expression;   // q as a free formula writes it
};

/// ∂f/∂x and ∂f/∂y at a point.
struct Partials {
  double dx;
  double dy;
};

/// The operation of a formula that failed, from the arguments it was given.
enum class Failure { Overflow, DivisionByZero, NegativeBase, ZeroBase, Logarithm };

/// One experiment: q(i), and whether every step of it stayed finite.
struct Experiment {
  double q;
  bool finite;
};

template <SourceCase S>
inline constexpr bool kXFromFile = S == SourceCase::XFromFile || S == SourceCase::BothFromFile;
template <SourceCase S>
inline constexpr bool kYFromFile = S == SourceCase::YFromFile || S == SourceCase::BothFromFile;

/// The value an experiment uses: the central value plus the deviate when generated, the sample
/// itself when read from a file.
template <bool FromFile>
double Formed(double central, double sample) {
  if constexpr (FromFile) return sample;
  else return central + sample;
}

inline const double kLn10 = std::log(10.0);

/// Most formulas evaluate an experiment at its formed x and y; the formed arguments are checked
/// too, since an overflow there can vanish in the result (x / inf).
template <class F>
struct AtFormedValues {
  template <SourceCase S>
  static Experiment Sample(double x0, double y0, double sx, double sy) {
    const double x = Formed<kXFromFile<S>>(x0, sx);
    const double y = Formed<kYFromFile<S>>(y0, sy);
    const double q = F::Experiment(x, y);
    return {q, std::isfinite(x) && std::isfinite(y) && std::isfinite(q)};
  }
  static Failure FailureAt(double, double) { return Failure::Overflow; }
};

template <FormulaKind K>
struct Formula;

template <>
struct Formula<FormulaKind::Suma> {
  static constexpr FormulaInfo kInfo{0, "91234.0", "suma", "x + y"};
  static double Central(double x0, double y0) { return x0 + y0; }
  // The deviates are added after the central values, in this order.
  template <SourceCase S>
  static Experiment Sample(double x0, double y0, double sx, double sy) {
    double q;
    if constexpr (S == SourceCase::BothGenerated) q = ((x0 + sx) + y0) + sy;
    else if constexpr (S == SourceCase::XFromFile) q = (y0 + sx) + sy;
    else if constexpr (S == SourceCase::YFromFile) q = (x0 + sx) + sy;
    else q = sx + sy;
    // An overflowed partial sum stays infinite or turns into NaN.
    return {q, std::isfinite(q)};
  }
  static Failure FailureAt(double, double) { return Failure::Overflow; }
  static Partials PartialsAt(double, double) { return {1, 1}; }
};

template <>
struct Formula<FormulaKind::Producto> : AtFormedValues<Formula<FormulaKind::Producto>> {
  static constexpr FormulaInfo kInfo{1, "83972.0", "producto", "x * y"};
  static double Experiment(double x, double y) { return x * y; }
  static double Central(double x0, double y0) { return Experiment(x0, y0); }
  static Partials PartialsAt(double x0, double y0) { return {y0, x0}; }
};

template <>
struct Formula<FormulaKind::Division> : AtFormedValues<Formula<FormulaKind::Division>> {
  static constexpr FormulaInfo kInfo{2, "98743.0", "division", "x / y"};
  static double Experiment(double x, double y) { return x / y; }
  static double Central(double x0, double y0) { return Experiment(x0, y0); }
  static Failure FailureAt(double, double y) { return y == 0 ? Failure::DivisionByZero : Failure::Overflow; }
  static Partials PartialsAt(double x0, double y0) { return {1 / y0, -x0 / (y0 * y0)}; }
};

template <>
struct Formula<FormulaKind::Potencia> : AtFormedValues<Formula<FormulaKind::Potencia>> {
  static constexpr FormulaInfo kInfo{3, "91234.0", "potencia", "x ^ y"};
  static double Experiment(double x, double y) { return std::pow(x, y); }
  static double Central(double x0, double y0) { return Experiment(x0, y0); }
  static Failure FailureAt(double x, double y) {
    if (x < 0 && y != std::trunc(y)) return Failure::NegativeBase;
    if (x == 0 && y < 0) return Failure::ZeroBase;
    return Failure::Overflow;
  }
  static Partials PartialsAt(double x0, double y0) {
    return {y0 * std::pow(x0, y0 - 1), std::pow(x0, y0) * std::log(x0)};
  }
};

template <>
struct Formula<FormulaKind::Exp> : AtFormedValues<Formula<FormulaKind::Exp>> {
  static constexpr FormulaInfo kInfo{4, "93151.0", "exp", "x * exp(y)"};
  static double Experiment(double x, double y) { return x * std::exp(y); }
  static double Central(double x0, double y0) { return Experiment(x0, y0); }
  static Partials PartialsAt(double x0, double y0) { return {std::exp(y0), x0 * std::exp(y0)}; }
};

template <>
struct Formula<FormulaKind::LogDecimal> : AtFormedValues<Formula<FormulaKind::LogDecimal>> {
  static constexpr FormulaInfo kInfo{5, "89633.0", "log", "x * log(y)"};
  // The central value and the experiments divide by ln 10 at different steps.
  static double Experiment(double x, double y) { return (x * std::log(y)) / kLn10; }
  static double Central(double x0, double y0) { return (std::log(y0) / kLn10) * x0; }
  static Failure FailureAt(double, double y) { return y <= 0 ? Failure::Logarithm : Failure::Overflow; }
  static Partials PartialsAt(double x0, double y0) { return {std::log(y0) / kLn10, x0 / (y0 * kLn10)}; }
};

template <>
struct Formula<FormulaKind::Ln> : AtFormedValues<Formula<FormulaKind::Ln>> {
  static constexpr FormulaInfo kInfo{9, "89633.0", "ln", "x * ln(y)"};
  static double Experiment(double x, double y) { return x * std::log(y); }
  static double Central(double x0, double y0) { return Experiment(x0, y0); }
  static Failure FailureAt(double, double y) { return y <= 0 ? Failure::Logarithm : Failure::Overflow; }
  static Partials PartialsAt(double x0, double y0) { return {std::log(y0), x0 / y0}; }
};

template <>
struct Formula<FormulaKind::Sin> : AtFormedValues<Formula<FormulaKind::Sin>> {
  static constexpr FormulaInfo kInfo{6, "99884.0", "sin", "x * sin(y)"};
  static double Experiment(double x, double y) { return x * std::sin(y); }
  static double Central(double x0, double y0) { return Experiment(x0, y0); }
  static Partials PartialsAt(double x0, double y0) { return {std::sin(y0), x0 * std::cos(y0)}; }
};

template <>
struct Formula<FormulaKind::Cos> : AtFormedValues<Formula<FormulaKind::Cos>> {
  static constexpr FormulaInfo kInfo{7, "89999.0", "cos", "x * cos(y)"};
  static double Experiment(double x, double y) { return x * std::cos(y); }
  static double Central(double x0, double y0) { return Experiment(x0, y0); }
  static Partials PartialsAt(double x0, double y0) { return {std::cos(y0), -x0 * std::sin(y0)}; }
};

template <>
struct Formula<FormulaKind::Tan> : AtFormedValues<Formula<FormulaKind::Tan>> {
  static constexpr FormulaInfo kInfo{8, "97887.0", "tan", "x * tg(y)"};
  static double Experiment(double x, double y) { return x * std::tan(y); }
  static double Central(double x0, double y0) { return Experiment(x0, y0); }
  static Partials PartialsAt(double x0, double y0) { return {std::tan(y0), x0 / (std::cos(y0) * std::cos(y0))}; }
};

template <FormulaKind K>
using KindConstant = std::integral_constant<FormulaKind, K>;

/// f(KindConstant<kind>{}): the formula's struct is then Formula<decltype(k)::value>.
template <class F>
decltype(auto) WithKind(FormulaKind kind, F&& f) {
  using enum FormulaKind;
  switch (kind) {
    case Suma: return f(KindConstant<Suma>{});
    case Producto: return f(KindConstant<Producto>{});
    case Division: return f(KindConstant<Division>{});
    case Potencia: return f(KindConstant<Potencia>{});
    case Exp: return f(KindConstant<Exp>{});
    case LogDecimal: return f(KindConstant<LogDecimal>{});
    case Ln: return f(KindConstant<Ln>{});
    case Sin: return f(KindConstant<Sin>{});
    case Cos: return f(KindConstant<Cos>{});
    case Tan: return f(KindConstant<Tan>{});
  }
  assert(false && "unknown formula");
  return f(KindConstant<Suma>{});
}

/// The formulas in the order of the strip of tabs, which is the order of FormulaKind.
inline constexpr FormulaKind kFormulasInStripOrder[] = {
    FormulaKind::Suma,       FormulaKind::Producto, FormulaKind::Division, FormulaKind::Potencia, FormulaKind::Exp,
    FormulaKind::LogDecimal, FormulaKind::Ln,       FormulaKind::Sin,      FormulaKind::Cos,      FormulaKind::Tan};

/// The operation that failed at (x, y); an argument that is not finite is an overflow.
inline Failure FailedOperation(FormulaKind kind, double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return Failure::Overflow;
  return WithKind(kind, [&](auto k) { return Formula<decltype(k)::value>::FailureAt(x, y); });
}

inline Partials PartialsOf(FormulaKind kind, double x0, double y0) {
  return WithKind(kind, [&](auto k) { return Formula<decltype(k)::value>::PartialsAt(x0, y0); });
}

inline const FormulaInfo& InfoOf(FormulaKind kind) {
  return WithKind(kind, [](auto k) -> const FormulaInfo& { return Formula<decltype(k)::value>::kInfo; });
}

}  // namespace varento
