// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/formulas/expression.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "engine/formulas/formula_table.h"
#include "engine/shown_text.h"
#include "engine/thread_pool.h"
#include "engine_test_support.h"

namespace varento {
namespace {

using enum FormulaKind;

std::string CompileFailure(const std::string& text, char separator = '.') {
  return test::UserErrorMessage([&] { Expression(text, separator); });
}

// The position that the failure to compile `text` gives beside its message; 0 for none, -1 when
// it compiles or fails otherwise.
int FailurePosition(const std::string& text, char separator = '.') {
  try {
    Expression(text, separator);
  } catch (const FormulaError& error) {
    return error.Position();
  } catch (const UserError&) {
    return 0;
  }
  return -1;
}

// The position that `message` names, 0 for none.
int NamedPosition(const std::string& message) {
  const std::string at = " en la posición ";
  const std::size_t found = message.find(at);
  return found == std::string::npos ? 0 : std::stoi(message.substr(found + at.size()));
}

TEST(Expression, evaluates_every_operation_function_and_constant) {
  const double x = 2;
  const double y = 0.5;
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"x + y", x + y},
      {"x - y", x - y},
      {"x * y", x * y},
      {"x / y", x / y},
      {"x ^ y", std::pow(x, y)},
      {"-x^2", -4},
      {"2^3^2", 512},
      {"(x + y) * (x - y)", (x + y) * (x - y)},
      {"sin(y)", std::sin(y)},
      {"cos(y)", std::cos(y)},
      {"tan(y)", std::tan(y)},
      {"tg(y)", std::tan(y)},
      {"sen(y)", std::sin(y)},
      {"asin(y)", std::asin(y)},
      {"acos(y)", std::acos(y)},
      {"atan(y)", std::atan(y)},
      {"atan2(y, x)", std::atan2(y, x)},
      {"sinh(y)", std::sinh(y)},
      {"cosh(y)", std::cosh(y)},
      {"tanh(y)", std::tanh(y)},
      {"exp(y)", std::exp(y)},
      {"ln(x)", std::log(x)},
      {"log(x)", std::log10(x)},
      {"sqrt(x)", std::sqrt(x)},
      {"abs(y - x)", x - y},
      {"min(x, y)", y},
      {"max(x, y, 7)", 7},
      {"pi", std::numbers::pi},
      {"e", std::numbers::e},
      {"2*pi*x", 2 * std::numbers::pi * x},
      {"e^y", std::pow(std::numbers::e, y)},
      {"1.5e-3 * x", 1.5e-3 * x},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(Expression(c.text, '.').Evaluate(x, y), c.value) << c.text;
  }
}

// Beyond the functions of the help: inverse hyperbolic functions, log2 and log10, sign, sum and avg
// of any number of arguments, comparisons, && and || (1 or 0) and "condición ? a : b".
TEST(Expression, evaluates_the_further_functions_and_the_conditions) {
  const double x = 2;
  const double y = 0.5;
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"asinh(y)", std::asinh(y)},
      {"asinh(-1e9*x)", std::asinh(-2e9)},
      {"acosh(x)", std::acosh(x)},
      {"atanh(y)", std::atanh(y)},
      {"log2(x^10)", 10},
      {"log10(x)", std::log10(x)},
      {"sign(y - x) + sign(0*x)", -1},
      {"sum(x, y, 1)", 3.5},
      {"avg(x, y)", 1.25},
      {"x < y", 0},
      {"x > y", 1},
      {"x <= 2", 1},
      {"y >= 1", 0},
      {"x == 2", 1},
      {"x != 2", 0},
      {"x > 1 && y > 1", 0},
      {"x > 1 || y > 1", 1},
      {"x > y ? x - y : y - x", x - y},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(Expression(c.text, '.').Evaluate(x, y), c.value) << c.text;
  }
}

// muparser's rint, which rounds halves up, and its constants _pi (cut to 12 decimals) and _e.
TEST(Expression, refuses_the_names_that_pi_e_and_rounding_would_be_mistaken_for) {
  EXPECT_EQ(CompileFailure("rint(x)"), "Fórmula: nombre desconocido «rint» en la posición 1 (las variables son x e y)");
  EXPECT_EQ(CompileFailure("2*_pi"),
            "Fórmula: nombre desconocido «_pi» en la posición 3: ¿quiso decir «pi»? (las variables son x e y)");
  EXPECT_EQ(CompileFailure("_e^x"),
            "Fórmula: nombre desconocido «_e» en la posición 1: ¿quiso decir «e»? (las variables son x e y)");
}

TEST(Expression, gives_what_is_not_a_number_as_such) {
  EXPECT_TRUE(std::isnan(Expression("sqrt(x)", '.').Evaluate(-1, 0)));
  EXPECT_EQ(Expression("x / y", '.').Evaluate(1, 0), HUGE_VAL);
  EXPECT_EQ(Expression("ln(y)", '.').Evaluate(1, 0), -HUGE_VAL);
}

// Positions count characters from 1; a missing closing parenthesis is expected where the text ends.
TEST(Expression, syntax_errors_and_unknown_names_say_what_and_where) {
  const struct {
    const char* text;
    char separator;
    const char* message;
  } cases[] = {
      {"", '.', "Falta la fórmula"},
      {" \t ", '.', "Falta la fórmula"},
      {"(x + y", '.', "Fórmula: se esperaba «)» en la posición 7"},
      {"sin(x*2", '.', "Fórmula: se esperaba «)» en la posición 8"},
      {"x*", '.', "Fórmula: se esperaba un número, una variable o una función en la posición 3"},
      {"x + *y", '.', "Fórmula: operador «*» inesperado en la posición 5"},
      {"2x", '.', "Fórmula: se esperaba un operador antes de «x» en la posición 2"},
      {"x y", '.', "Fórmula: se esperaba un operador antes de «y» en la posición 3"},
      {"x)", '.', "Fórmula: paréntesis «)» inesperado en la posición 2"},
      {"atan2(x)", '.', "Fórmula: faltan argumentos para «atan2» en la posición 8"},
      {"atan2(x, y, 1)", '.', "Fórmula: demasiados argumentos para «atan2» en la posición 14"},
      {"foo(x)", '.', "Fórmula: nombre desconocido «foo» en la posición 1 (las variables son x e y)"},
      {"2*X", '.', "Fórmula: nombre desconocido «X» en la posición 3: ¿quiso decir «x»? (las variables son x e y)"},
      {"x*Sin(y)", '.',
       "Fórmula: nombre desconocido «Sin» en la posición 3: ¿quiso decir «sin»? (las variables son x e y)"},
      {"x*sin y", '.', "Fórmula: se esperaba «(» tras la función «sin» en la posición 6"},
      {"1e400*x", '.', "Fórmula: número no válido «1e400» en la posición 1"},
      {"x·y", '.', "Fórmula: carácter no válido «·» en la posición 2 (multiplique con «*»)"},
      {"2 × x − y", '.', "Fórmula: carácter no válido «×» en la posición 3 (multiplique con «*»)"},
      {"x − y", '.', "Fórmula: carácter no válido «−» en la posición 3 (reste con «-»)"},
      {"x\x1b", '.', "Fórmula: carácter no válido «\\x1b» en la posición 2"},
      {"abs(x;y)", '.',
       "Fórmula: carácter no válido «;» en la posición 6 (decimales con «.», argumentos separados por «,»)"},
      {"x, y", '.', "Fórmula: separador «,» fuera de los argumentos de una función en la posición 2"},
      {"q = x*y", '.',
       "Fórmula: signo «=» no admitido en la posición 3: escriba solo la expresión de q, por ejemplo «x*exp(y)»"},
      {"2.5*x", ',',
       "Fórmula: carácter no válido «.» en la posición 2 (decimales con «,», argumentos separados por «;»)"},
      {"atan2(y; x; 1)", ',', "Fórmula: demasiados argumentos para «atan2» en la posición 14"},
      {"x; y", ',', "Fórmula: separador «;» fuera de los argumentos de una función en la posición 2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompileFailure(c.text, c.separator), c.message) << c.text;
    // The position beside the message, for the window to place its cursor there.
    EXPECT_EQ(FailurePosition(c.text, c.separator), NamedPosition(c.message)) << c.text;
  }
}

// An unknown name near a known one (a function, constant or variable) suggests it: one edit for
// names of two to four characters, two for longer ones, none for one (but its case), letters of
// either case alike.
TEST(Expression, an_unknown_name_near_a_known_one_suggests_it) {
  const std::string variables = " (las variables son x e y)";
  const struct {
    const char* text;
    const char* name;
    int position;
    const char* suggested;  // none where null
  } cases[] = {
      {"x*sinn(y)", "sinn", 3, "sin"},
      {"seno(y)", "seno", 1, "sen"},
      {"SQRT(x)", "SQRT", 1, "sqrt"},
      {"x*expo(y)", "expo", 3, "exp"},
      {"atn2(y, x)", "atn2", 1, "atan2"},
      {"x + tangh(y)", "tangh", 5, "tanh"},
      {"loga10(x)", "loga10", 1, "log10"},
      {"z + x", "z", 1, nullptr},
      {"2*Pi", "Pi", 3, "pi"},
      {"foo(x)", "foo", 1, nullptr},
      {"co(y)", "co", 1, "cos"},
      {"sx", "sx", 1, "x"},
      {"xx*y", "xx", 1, "x"},
      {"cosinus(y)", "cosinus", 1, nullptr},
      {"rint(x)", "rint", 1, nullptr},
  };
  for (const auto& c : cases) {
    const std::string suggestion = c.suggested ? std::string(": ¿quiso decir «") + c.suggested + "»?" : "";
    EXPECT_EQ(CompileFailure(c.text), std::string("Fórmula: nombre desconocido «") + c.name + "» en la posición " +
                                          std::to_string(c.position) + suggestion + variables)
        << c.text;
    EXPECT_EQ(FailurePosition(c.text), c.position) << c.text;
  }
}

// muparser ends the text at a NUL and reads 0x01 to 0x08 as blanks: a pasted text with one would
// lose what follows it. Every control character but the blanks is refused where it stands.
TEST(Expression, control_characters_are_refused_where_they_stand) {
  using namespace std::string_literals;
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {"x\0+y*1000"s, "Fórmula: carácter no válido «\\x00» en la posición 2"},
      {"\0"s, "Fórmula: carácter no válido «\\x00» en la posición 1"},
      {"x\x01+y", "Fórmula: carácter no válido «\\x01» en la posición 2"},
      {"x+y\x08", "Fórmula: carácter no válido «\\x08» en la posición 4"},
      {"x\x1f", "Fórmula: carácter no válido «\\x1f» en la posición 2"},
      {"\x7f", "Fórmula: carácter no válido «\\x7f» en la posición 1"},
      {"sin(π)\x02", "Fórmula: carácter no válido «\\x02» en la posición 7"},  // counted in characters
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompileFailure(c.text), c.message) << ShownText(c.text);
    EXPECT_EQ(FailurePosition(c.text), NamedPosition(c.message)) << ShownText(c.text);
  }
  // The blanks of a text pasted over several lines.
  EXPECT_EQ(Expression("x\t+\r\n y\v\f*1000\n", '.').Evaluate(2, 3), 3002);
}

TEST(Expression, a_comma_locale_writes_decimals_with_a_comma_and_separates_arguments_with_semicolons) {
  const Expression comma("atan2(y; x) + 0,5*min(x; y) + 1,5e-1", ',');
  const Expression period("atan2(y, x) + 0.5*min(x, y) + 1.5e-1", '.');
  EXPECT_EQ(comma.Evaluate(2, 0.5), period.Evaluate(2, 0.5));
  EXPECT_DOUBLE_EQ(comma.Evaluate(2, 0.5), std::atan2(0.5, 2) + 0.25 + 0.15);
  // Either kind goes on working after the other was used.
  const double xs[] = {1, 2, 3};
  const double ys[] = {0.5, 0.25, 0.125};
  double commaValues[3];
  double periodValues[3];
  comma.Evaluate(xs, ys, commaValues, 3);
  period.Evaluate(xs, ys, periodValues, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(commaValues[i], periodValues[i]) << i;
    EXPECT_EQ(commaValues[i], period.Evaluate(xs[i], ys[i])) << i;
  }
}

// Under a decimal comma a '.' is no part of a number and a ',' no separator of arguments, wherever
// they stand; a ',' that begins a number reads as "0,".
TEST(Expression, a_comma_locale_refuses_periods_and_stray_commas_and_reads_its_own_decimals) {
  const struct {
    const char* text;
    const char* message;
  } refused[] = {
      {"x + 1.5", "Fórmula: carácter no válido «.» en la posición 6 (decimales con «,», argumentos separados por «;»)"},
      {".", "Fórmula: carácter no válido «.» en la posición 1 (decimales con «,», argumentos separados por «;»)"},
      {"min(x; y) + 0,5.5",
       "Fórmula: carácter no válido «.» en la posición 16 (decimales con «,», argumentos separados por «;»)"},
      {"x ? 1,5 : 2.5",
       "Fórmula: carácter no válido «.» en la posición 12 (decimales con «,», argumentos separados por «;»)"},
      {"atan2(y, x)",
       "Fórmula: carácter no válido «,» en la posición 8 (decimales con «,», argumentos separados por «;»)"},
      {",", "Fórmula: carácter no válido «,» en la posición 1 (decimales con «,», argumentos separados por «;»)"},
      {"x@.y", "Fórmula: carácter no válido «@» en la posición 2"},
      {"sin.(x)", "Fórmula: se esperaba «(» tras la función «sin» en la posición 4"},
      {"x 2,5", "Fórmula: se esperaba un operador antes de «2,5» en la posición 3"},
      {"1,2,3", "Fórmula: se esperaba un operador antes de «,3» en la posición 4"},
      {"x*1e,5", "Fórmula: número no válido «1e» en la posición 3"},
      {";", "Fórmula: separador «;» inesperado en la posición 1"},
      {"(x;y)", "Fórmula: argumentos separados fuera de una función en la posición 6"},
  };
  for (const auto& c : refused) EXPECT_EQ(CompileFailure(c.text, ','), c.message) << c.text;
  EXPECT_EQ(Expression("x*,5", ',').Evaluate(2, 0), 1);
  EXPECT_EQ(Expression("max(1,5; 2,5; x) + 1,e1", ',').Evaluate(2, 0), 12.5);
  EXPECT_EQ(CompileFailure("x*,5"), "Fórmula: separador «,» inesperado en la posición 3");
  EXPECT_EQ(Expression("x*.5", '.').Evaluate(2, 0), 1);
}

// Threads evaluating formulas of both locales at once each get their own parser and separator: a
// decimal literal of either reads the same on any thread.
TEST(Expression, bulk_evaluation_on_many_threads_matches_one_point_at_a_time) {
  constexpr int kBlocks = 64;
  constexpr int kBlock = 1000;
  std::vector<double> xs(kBlocks * kBlock);
  std::vector<double> ys(xs.size());
  for (std::size_t i = 0; i < xs.size(); ++i) {
    xs[i] = 1 + 1e-3 * static_cast<double>(i);
    ys[i] = std::sin(static_cast<double>(i));
  }
  const Expression period("0.5*x*exp(y) - atan2(y, x)", '.');
  const Expression comma("0,5*x*exp(y) - atan2(y; x)", ',');
  std::vector<double> values(xs.size());
  ThreadPool pool(4);
  pool.ParallelFor(kBlocks, [&](std::size_t k) {
    const std::size_t from = k * kBlock;
    (k % 2 == 0 ? period : comma).Evaluate(&xs[from], &ys[from], &values[from], kBlock);
  });
  for (std::size_t i = 0; i < xs.size(); ++i) {
    ASSERT_EQ(values[i], 0.5 * xs[i] * std::exp(ys[i]) - std::atan2(ys[i], xs[i])) << i;
  }
}

// A block is evaluated step by step over columns of points, and gives the bits that muparser gives
// at each point alone: for every kind of step, the conditions that it evaluates point by point,
// blocks that end inside a column, and points where the formula gives no number.
TEST(Expression, a_block_gives_the_bits_of_each_point_evaluated_alone) {
  constexpr int kPoints = 1000;
  std::vector<double> xs(kPoints);
  std::vector<double> ys(kPoints);
  for (int i = 0; i < kPoints; ++i) {
    xs[i] = -3 + 6.0 * i / kPoints + 1e-3 * std::sin(i);
    ys[i] = 2 * std::cos(0.37 * i);
  }
  xs[7] = 0;
  ys[8] = 0;
  xs[9] = std::numeric_limits<double>::infinity();
  ys[10] = std::numeric_limits<double>::quiet_NaN();
  for (const char* text : {"x*y",
                           "x*exp(y)",
                           "x^3 - y",
                           "sin(x)+log(y)",
                           "x",
                           "2.5",
                           "-x",
                           "+y",
                           "x^2",
                           "x^4 + y^3",
                           "3*x + 1",
                           "x/2 - 4*y",
                           "x*x",
                           "x^y",
                           "2^x",
                           "atan2(y, x)",
                           "min(x, y, 1)",
                           "sum(x, y, x*y, 2) / avg(x, y)",
                           "max(x, y)",
                           "(x < y) + (x <= 1)*2 + (x > y)*4",
                           "(x >= y) - (x == 0) + (y != 0)",
                           "x && y || 0",
                           "x < y ? x : y*2",
                           "x > 0 ? (y > 0 ? 1 : 2) : 3",
                           "sqrt(x) + ln(y) + log2(x) + log10(abs(y)) + asinh(x) + acosh(y) + atanh(x/4)",
                           "tg(x) - sen(y) + cos(x)*tanh(y) - sinh(y) / cosh(x) + sign(x) + pi - e",
                           "exp(-(x - 1)^2 / (2*y^2)) / (y*sqrt(2*pi))",
                           "((((x + y) * (x - y)) / (x + 1)) ^ 2)"}) {
    const Expression expression(text, '.');
    std::vector<double> values(kPoints);
    expression.Evaluate(xs.data(), ys.data(), values.data(), kPoints);
    for (int i = 0; i < kPoints; ++i) {
      const double alone = expression.Evaluate(xs[i], ys[i]);
      // Any NaN for a NaN, whose sign a compiler may take from either operand: a pass stores none.
      if (std::isnan(alone) && std::isnan(values[i])) continue;
      ASSERT_EQ(std::bit_cast<std::uint64_t>(values[i]), std::bit_cast<std::uint64_t>(alone)) << text << " at " << i;
    }
  }
}

// A parser reads the text once, when it is compiled: evaluating in bulk or at a point and
// differentiating read it no more, on one thread or on several.
TEST(Expression, each_parser_reads_the_text_once_however_often_it_evaluates) {
  for (const char separator : {'.', ','}) {
    SCOPED_TRACE(separator);
    const Expression expression(separator == '.' ? "x*exp(y) - atan2(y, x)" : "x*exp(y) - atan2(y; x)", separator);
    constexpr std::int64_t kNames = 4;
    EXPECT_EQ(expression.VariableNamesRead(), kNames);
    constexpr int kBlock = 4096;
    constexpr int kBlocks = 32;
    const std::vector<double> xs(kBlock, 1.5);
    const std::vector<double> ys(kBlock, 0.25);
    std::vector<double> values(static_cast<std::size_t>(kBlock) * kBlocks);
    for (int k = 0; k < 4; ++k) expression.Evaluate(xs.data(), ys.data(), values.data(), kBlock);
    EXPECT_EQ(expression.Evaluate(2, 0.5), 2 * std::exp(0.5) - std::atan2(0.5, 2));
    expression.PartialsAt(2, 0.5, 0.1, 0.1);
    EXPECT_EQ(expression.VariableNamesRead(), kNames);

    ThreadPool pool(4);
    pool.ParallelFor(kBlocks,
                     [&](std::size_t k) { expression.Evaluate(xs.data(), ys.data(), &values[k * kBlock], kBlock); });
    // At most a parser more for each thread of the pool.
    EXPECT_LE(expression.VariableNamesRead(), kNames * (1 + pool.ThreadCount()));
    EXPECT_EQ(expression.VariableNamesRead() % kNames, 0);
    for (const double v : values) ASSERT_EQ(v, 1.5 * std::exp(0.25) - std::atan2(0.25, 1.5));
  }
}

// A formula as long as the field admits is read once by each parser that evaluates it, however many
// blocks it evaluates.
TEST(Expression, a_long_formula_is_read_once_by_each_parser) {
  constexpr int kTerms = 9999;
  std::string text = "x";
  for (int i = 1; i < kTerms; ++i) text += i % 2 ? "+y" : "+x";
  ASSERT_EQ(text.size(), 19997u);
  const Expression expression(text, '.');
  EXPECT_EQ(expression.VariableNamesRead(), kTerms);
  constexpr int kBlock = 16;
  constexpr int kBlocks = 64;
  const std::vector<double> xs(kBlock, 2);
  const std::vector<double> ys(kBlock, 3);
  std::vector<double> values(static_cast<std::size_t>(kBlock) * kBlocks);
  ThreadPool pool(4);
  pool.ParallelFor(kBlocks,
                   [&](std::size_t k) { expression.Evaluate(xs.data(), ys.data(), &values[k * kBlock], kBlock); });
  EXPECT_LE(expression.VariableNamesRead(), kTerms * (1 + pool.ThreadCount()));
  for (const double v : values) ASSERT_EQ(v, 5000 * 2 + 4999 * 3);
}

TEST(Expression, partial_derivatives_agree_with_those_of_the_tabs) {
  const struct {
    FormulaKind kind;
    const char* text;
  } cases[] = {
      {Suma, "x + y"},          {Producto, "x*y"}, {Division, "x/y"}, {Potencia, "x^y"}, {Exp, "x*exp(y)"},
      {LogDecimal, "x*log(y)"}, {Ln, "x*ln(y)"},   {Sin, "x*sin(y)"}, {Cos, "x*cos(y)"}, {Tan, "x*tg(y)"},
  };
  for (const auto& c : cases) {
    for (const auto& [x0, y0] : {std::pair{2.0, 0.5}, {1e-6, 3.0}, {-4e5, 1.2}}) {
      if (c.kind == Potencia && x0 < 0) continue;
      SCOPED_TRACE(c.text);
      // The terms of the linear propagation, to a small part of u_lin.
      const double u = 0.01;
      const Partials numeric = Expression(c.text, '.').PartialsAt(x0, y0, u, u);
      const Partials exact = PartialsOf(c.kind, x0, y0);
      const double linear = std::hypot(exact.dx * u, exact.dy * u);
      EXPECT_NEAR(numeric.dx * u, exact.dx * u, 1e-6 * linear) << x0;
      EXPECT_NEAR(numeric.dy * u, exact.dy * u, 1e-6 * linear) << x0;
    }
  }
  // The step follows the input's own scale, however small.
  EXPECT_NEAR(Expression("sqrt(x)", '.').PartialsAt(1e-20, 0, 1e-24, 0).dx, 0.5e10, 1e2);
  EXPECT_NEAR(Expression("sin(x)", '.').PartialsAt(0, 0, 1e-9, 0).dx, 1, 1e-12);
  EXPECT_NEAR(Expression("sqrt(x)", '.').PartialsAt(1e-20, 0, 0, 0).dx, 0.5e10, 1e2);
}

// The extrapolated differences meet the closed forms to 1e-9 of each partial derivative, at central
// values far from and close to 0 and with steps much smaller or larger than u.
TEST(Expression, partial_derivatives_meet_the_closed_forms_of_the_tabs) {
  const struct {
    FormulaKind kind;
    const char* text;
  } cases[] = {
      {Suma, "x + y"},          {Producto, "x*y"}, {Division, "x/y"}, {Potencia, "x^y"}, {Exp, "x*exp(y)"},
      {LogDecimal, "x*log(y)"}, {Ln, "x*ln(y)"},   {Sin, "x*sin(y)"}, {Cos, "x*cos(y)"}, {Tan, "x*tg(y)"},
  };
  const struct {
    double x0, y0, ux, uy;
  } points[] = {
      {2, 0.5, 0.01, 0.01},  {1.7, 0.6, 0.01, 0.02}, {1e-6, 3, 0.01, 0.01}, {-4e5, 1.2, 0.01, 0.01},
      {2, 1e-3, 0.01, 0.01}, {3, 0.7, 0, 0},         {0.4, 1.4, 2, 0.5},    {250, 0.8, 1e-8, 1e-6},
  };
  for (const auto& c : cases) {
    const Expression expression(c.text, '.');
    for (const auto& p : points) {
      if (c.kind == Potencia && p.x0 < 0) continue;
      SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(p.x0) + ", " + std::to_string(p.y0));
      const Partials numeric = expression.PartialsAt(p.x0, p.y0, p.ux, p.uy);
      const Partials exact = PartialsOf(c.kind, p.x0, p.y0);
      EXPECT_NEAR(numeric.dx, exact.dx, 1e-9 * std::abs(exact.dx));
      EXPECT_NEAR(numeric.dy, exact.dy, 1e-9 * std::abs(exact.dy));
    }
  }
}

// Near a point where f has no derivative the steps shrink to its scale, not only to u's: atan(y/x)
// at x = 0.001 with u = 0.01, the phase of a complex number near 0.
TEST(Expression, partial_derivatives_near_a_singular_point_meet_the_closed_form) {
  const struct {
    const char* text;
    double x0, y0, ux, uy;
  } cases[] = {
      {"atan(y/x)", 1e-3, 0, 1e-2, 1e-2}, {"atan2(y, x)", 1e-3, 2e-4, 1e-2, 1e-2},
      {"atan(y/x)", 1e-6, 0, 1e-2, 1e-2}, {"sqrt(x^2 + y^2)", 1e-3, 1e-4, 1e-2, 1e-2},
      {"ln(x)*y", 1e-4, 2, 1e-2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const double r2 = c.x0 * c.x0 + c.y0 * c.y0;
    Partials exact{-c.y0 / r2, c.x0 / r2};
    if (c.text[0] == 's') exact = {c.x0 / std::sqrt(r2), c.y0 / std::sqrt(r2)};
    if (c.text[0] == 'l') exact = {c.y0 / c.x0, std::log(c.x0)};
    const Partials numeric = Expression(c.text, '.').PartialsAt(c.x0, c.y0, c.ux, c.uy);
    EXPECT_NEAR(numeric.dx, exact.dx, 1e-9 * std::hypot(exact.dx, exact.dy));
    EXPECT_NEAR(numeric.dy, exact.dy, 1e-9 * std::hypot(exact.dx, exact.dy));
  }
}

}  // namespace
}  // namespace varento

namespace varento {
namespace {

// A formula of any named variables: evaluated at a point and in columns, differentiated, and told
// which names it uses; an unknown name ends with the hint given.
TEST(NamedExpression, evaluates_differentiates_and_knows_its_names) {
  const NamedExpression f("m_1*exp(k) + 0*unused2 + ln(T)", '.', {"m_1", "k", "T", "unused2", "none"}, " (pista)");
  const std::vector<double> at{2, 0.5, 3, 7, 9};
  EXPECT_EQ(f.Evaluate(at), 2 * std::exp(0.5) + 0 * 7.0 + std::log(3.0));
  EXPECT_EQ(std::vector<bool>({f.Uses(0), f.Uses(1), f.Uses(2), f.Uses(3), f.Uses(4)}),
            std::vector<bool>({true, true, true, true, false}));
  const std::vector<double> ms{1, 2, 3};
  const std::vector<double> ks{0, 0.5, 1};
  const std::vector<double> ts{1, 3, 9};
  const std::vector<double> zero(3, 0);
  const std::vector<const double*> columns{ms.data(), ks.data(), ts.data(), zero.data(), zero.data()};
  std::vector<double> q(3);
  f.Evaluate(columns, q.data(), 3);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(q[i], ms[i] * std::exp(ks[i]) + 0 * 0.0 + std::log(ts[i]));
  const std::vector<double> partials = f.PartialsAt(at, std::vector<double>(5, 0.1));
  EXPECT_NEAR(partials[0], std::exp(0.5), 1e-9);
  EXPECT_NEAR(partials[1], 2 * std::exp(0.5), 1e-9);
  EXPECT_NEAR(partials[2], 1 / 3.0, 1e-9);
  EXPECT_NEAR(partials[4], 0, 1e-12);
  EXPECT_EQ(test::UserErrorMessage([] { NamedExpression("a + b", '.', {"a"}, " (pista)"); }),
            "Fórmula: nombre desconocido «b» en la posición 5 (pista)");
  // The names in the order they first appear, each once, whatever their meaning.
  EXPECT_EQ(FormulaVariableNames("rho*V + V^2 - sin(rho)/alpha_2", '.'),
            (std::vector<std::string>{"rho", "V", "alpha_2"}));
  EXPECT_EQ(FormulaVariableNames("max(a; 1,5) + b", ','), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(test::UserErrorMessage([] { FormulaVariableNames("a +* b", '.'); }),
            "Fórmula: operador «*» inesperado en la posición 4");
  for (const char* name : {"sin", "tg", "ln", "log", "sum", "pi", "e", "atan2"})
    EXPECT_TRUE(IsReservedFormulaName(name));
  for (const char* name : {"x", "E", "rho", "Sin"}) EXPECT_FALSE(IsReservedFormulaName(name)) << name;
}

}  // namespace
}  // namespace varento
