// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/formulas/expression.h"

#include <muParserBase.h>
#include <muParserTemplateMagic.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/edit_distance.h"
#include "engine/shown_text.h"
#include "engine/user_error.h"

namespace varento {

namespace {

double DecimalLogarithm(double v) { return std::log10(v); }
double BinaryLogarithm(double v) { return std::log2(v); }
double InverseSinh(double v) { return std::asinh(v); }
double InverseCosh(double v) { return std::acosh(v); }
double InverseTanh(double v) { return std::atanh(v); }

char ArgumentSeparator(char decimalSeparator) { return decimalSeparator == ',' ? ';' : ','; }

// A character that no token of muparser takes, as no token takes a '.' under a decimal comma.
constexpr char kNoToken = '@';

// The text in muparser's own convention, '.' in numbers and ',' between arguments, which every
// parser keeps: under a decimal comma ',' becomes '.', ';' becomes ',' and a '.' becomes a
// character that is no token either. Each stays one byte, so the positions hold.
std::string MuparserText(std::string_view text, char decimalSeparator) {
  std::string converted(text);
  if (decimalSeparator != ',') return converted;
  for (char& c : converted) {
    if (c == '.') c = kNoToken;
    else if (c == ',') c = '.';
    else if (c == ';') c = ',';
  }
  return converted;
}

// What the user typed for the `token` of an error of muparser at byte `pos` of `converted`.
std::string TypedToken(std::string_view text, std::string_view converted, int pos, const std::string& token,
                       char decimalSeparator) {
  // muparser reads the text with a space after it.
  const std::string read = std::string(converted) + ' ';
  if (pos >= 0 && static_cast<std::size_t>(pos) <= read.size() &&
      read.compare(static_cast<std::size_t>(pos), token.size(), token) == 0) {
    return (std::string(text) + ' ').substr(static_cast<std::size_t>(pos), token.size());
  }
  std::string typed = token;
  if (decimalSeparator != ',') return typed;
  for (char& c : typed) {
    if (c == '.') c = ',';
    else if (c == ',') c = ';';
    else if (c == kNoToken) c = '.';
  }
  return typed;
}

bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The 1-based position in characters of byte `pos` of `text` (its end at most).
int CharacterPosition(std::string_view text, int pos) {
  const std::size_t end = std::min(static_cast<std::size_t>(pos), text.size());
  int characters = 1;
  for (std::size_t i = 0; i < end; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++characters;
  }
  return characters;
}

std::string At(std::string_view text, int pos) {
  if (pos < 0) return {};
  return " en la posición " + std::to_string(CharacterPosition(text, pos));
}

// What is wrong with a text: its message is `head`, the position of byte `pos` (none when
// negative) and `tail`.
struct Failure {
  Failure(std::string message, int at = -1, std::string after = {})
      : head(std::move(message)), pos(at), tail(std::move(after)) {}
  std::string head;
  int pos;
  std::string tail;
};

[[noreturn]] void Throw(std::string_view text, const Failure& failure) {
  throw FormulaError(failure.head + At(text, failure.pos) + failure.tail,
                     failure.pos < 0 ? 0 : CharacterPosition(text, failure.pos));
}

// The name the parser knows (function, constant or variable) nearest to the unknown `name`: one
// edit away for names of two to four characters, two for longer ones, a letter of the other case
// for a name of one; among the nearest, the one
// that shares the longest start with it, then the first in alphabetical order. None when none is
// that near.
std::optional<std::string> NearestName(const mu::ParserBase& parser, std::string_view name) {
  const std::size_t most = name.size() <= 1 ? 0 : name.size() <= 4 ? 1 : 2;
  std::optional<std::string> nearest;
  // Distance, the opposite of the common start's length, the name: the least wins.
  std::tuple<std::size_t, std::ptrdiff_t, std::string> best{most + 1, 0, std::string()};
  const auto consider = [&](const std::string& known) {
    const auto start = std::ranges::mismatch(name, known).in1 - name.begin();
    std::tuple<std::size_t, std::ptrdiff_t, std::string> rank{EditDistance(name, known, true), -start, known};
    if (std::get<0>(rank) <= most && rank < best) {
      best = std::move(rank);
      nearest = known;
    }
  };
  for (const auto& entry : parser.GetFunDef()) consider(entry.first);
  for (const auto& entry : parser.GetConst()) consider(entry.first);
  for (const auto& entry : parser.GetVar()) consider(entry.first);
  return nearest;
}

// The first character of `token`, all its bytes.
std::string_view FirstCharacter(std::string_view token) {
  std::size_t length = 1;
  while (length < token.size() && (static_cast<unsigned char>(token[length]) & 0xC0) == 0x80) ++length;
  return token.substr(0, length);
}

// What muparser could not read at `pos`: an unknown name, a function without its parentheses, a
// number out of range, or a character that belongs to no token.
Failure UnreadToken(const mu::ParserBase& parser, int pos, std::string_view token, char decimalSeparator,
                    std::string_view unknownNameHint) {
  if (token.empty()) return {"Fórmula: error de sintaxis", pos};
  const char first = token.front();
  if (first >= '0' && first <= '9') {
    std::size_t length = 1;
    while (length < token.size() && (IsNameCharacter(token[length]) || token[length] == '.' || token[length] == ',' ||
                                     ((token[length] == '+' || token[length] == '-') &&
                                      (token[length - 1] == 'e' || token[length - 1] == 'E')))) {
      ++length;
    }
    return {"Fórmula: número no válido " + Quoted(token.substr(0, length)), pos};
  }
  if (IsNameCharacter(first)) {
    std::size_t length = 1;
    while (length < token.size() && IsNameCharacter(token[length])) ++length;
    const std::string name(token.substr(0, length));
    if (parser.GetFunDef().contains(name)) {
      return {"Fórmula: se esperaba «(» tras la función " + Quoted(name), pos + static_cast<int>(length)};
    }
    const std::optional<std::string> nearest = NearestName(parser, name);
    return {"Fórmula: nombre desconocido " + Quoted(name), pos,
            (nearest ? ": ¿quiso decir " + Quoted(*nearest) + "?" : std::string()) + std::string(unknownNameHint)};
  }
  const std::string_view character = FirstCharacter(token);
  Failure failure{"Fórmula: carácter no válido " + Quoted(character), pos};
  // The signs of the tabs' formulas and of print, which the keyboard writes otherwise.
  if (character == "·" || character == "×") failure.tail += " (multiplique con «*»)";
  if (character == "−") failure.tail += " (reste con «-»)";
  if (character == "÷") failure.tail += " (divida con «/»)";
  if (first == '.' || first == ',' || first == ';') {
    failure.tail += std::string(" (decimales con «") + decimalSeparator + "», argumentos separados por «" +
                    ArgumentSeparator(decimalSeparator) + "»)";
  }
  return failure;
}

// A syntax error of muparser, whose token stands for `token` of the typed text, as the user reads it.
Failure Described(const mu::ParserError& error, const mu::ParserBase& parser, std::string_view text,
                  const std::string& token, char decimalSeparator, std::string_view unknownNameHint) {
  const int pos = error.GetPos();
  switch (error.GetCode()) {
    case mu::ecUNEXPECTED_OPERATOR: return {"Fórmula: operador " + Quoted(token) + " inesperado", pos};
    case mu::ecUNASSIGNABLE_TOKEN: return UnreadToken(parser, pos, token, decimalSeparator, unknownNameHint);
    case mu::ecUNEXPECTED_EOF: return {"Fórmula: se esperaba un número, una variable o una función", pos};
    case mu::ecUNEXPECTED_ARG_SEP: return {"Fórmula: separador " + Quoted(token) + " inesperado", pos};
    case mu::ecUNEXPECTED_ARG: return {"Fórmula: argumentos separados fuera de una función", pos};
    case mu::ecUNEXPECTED_VAL:
    case mu::ecUNEXPECTED_VAR:
    case mu::ecUNEXPECTED_FUN: return {"Fórmula: se esperaba un operador antes de " + Quoted(token), pos};
    case mu::ecUNEXPECTED_PARENS: return {"Fórmula: paréntesis " + Quoted(token) + " inesperado", pos};
    case mu::ecMISSING_PARENS: return {"Fórmula: se esperaba «)»", pos};
    case mu::ecTOO_MANY_PARAMS: return {"Fórmula: demasiados argumentos para " + Quoted(token), pos};
    case mu::ecTOO_FEW_PARAMS: return {"Fórmula: faltan argumentos para " + Quoted(token), pos};
    case mu::ecUNEXPECTED_CONDITIONAL:
    case mu::ecMISSING_ELSE_CLAUSE:
    case mu::ecMISPLACED_COLON: return {"Fórmula: condición «? :» incompleta o mal situada", pos};
    case mu::ecINVALID_CHARACTERS_FOUND:
      if (pos >= 0 && static_cast<std::size_t>(pos) < text.size()) {
        return {"Fórmula: carácter no válido " + Quoted(FirstCharacter(text.substr(static_cast<std::size_t>(pos)))),
                pos};
      }
      return {"Fórmula: carácter no válido"};
    case mu::ecIDENTIFIER_TOO_LONG:
      return {"Fórmula: nombre de más de " + std::to_string(mu::MaxLenIdentifier) + " caracteres", pos};
    case mu::ecEXPRESSION_TOO_LONG:
      return {"La fórmula es demasiado larga: admite hasta " + std::to_string(mu::MaxLenExpression - 1) +
              " caracteres"};
    default: return {"Fórmula: error de sintaxis", pos};
  }
}

// A control character other than the blanks: muparser ends the text at a NUL and reads 0x01 to
// 0x08 as blanks, so that a pasted text would lose what follows them without a word.
void CheckNoControlCharacter(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c >= 0x20 && c != 0x7F) || std::string_view(" \t\n\r\v\f").find(text[i]) != std::string_view::npos) {
      continue;
    }
    Throw(text, {"Fórmula: carácter no válido " + Quoted(text.substr(i, 1)), static_cast<int>(i)});
  }
}

// q = f(x, y) is typed without "q =": a lone "=" would assign to x or y.
void CheckNoAssignment(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=') continue;
    const bool compared = (i > 0 && std::string_view("<>!=").find(text[i - 1]) != std::string_view::npos) ||
                          (i + 1 < text.size() && text[i + 1] == '=');
    if (compared) {
      ++i;
      continue;
    }
    Throw(text, {"Fórmula: signo «=» no admitido", static_cast<int>(i),
                 ": escriba solo la expresión de q, por ejemplo «x*exp(y)»"});
  }
}

// Where a separator stands outside every parenthesis, which muparser takes for a second result.
int TopLevelSeparator(std::string_view text, char separator) {
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '(') ++depth;
    else if (text[i] == ')') --depth;
    else if (text[i] == separator && depth <= 0) return static_cast<int>(i);
  }
  return -1;
}

// ∂f/∂v from muparser's five-point differences `difference(h)` (error of order h⁴) at steps halving
// from hMax to hMin, extrapolated towards a step of 0 (Richardson): the estimate that differs least
// from its neighbours in the table, until rounding takes over (Ridders' method).
template <class Difference>
double Extrapolated(Difference&& difference, double hMax, double hMin) {
  constexpr int kColumns = 5;  // orders h⁴ to h¹²
  constexpr int kMaxRows = 256;
  std::array<double, kColumns> previous{};
  std::array<double, kColumns> current{};
  double best = std::numeric_limits<double>::quiet_NaN();
  double bestError = std::numeric_limits<double>::infinity();
  double lastFinite = best;
  int rows = 0;  // the finite differences so far at consecutive steps
  int row = 0;
  for (double h = hMax; h >= hMin && row < kMaxRows; h /= 2, ++row) {
    current[0] = difference(h);
    if (!std::isfinite(current[0])) {
      rows = 0;  // the steps that reach where f gives no number start the table again
      continue;
    }
    lastFinite = current[0];
    const int columns = std::min(rows + 1, kColumns);
    double factor = 16;
    for (int j = 1; j < columns; ++j, factor *= 4) {
      current[j] = current[j - 1] + (current[j - 1] - previous[j - 1]) / (factor - 1);
      const double error = std::max(std::abs(current[j] - current[j - 1]), std::abs(current[j] - previous[j - 1]));
      if (error <= bestError) {
        bestError = error;
        best = current[j];
      }
    }
    const int previousColumns = std::min(rows, kColumns);
    const bool converged = bestError <= 1e-6 * std::abs(best);
    if (rows > 0 && converged && std::abs(current[columns - 1] - previous[previousColumns - 1]) >= 2 * bestError) {
      break;
    }
    previous = current;
    ++rows;
  }
  return std::isfinite(bestError) ? best : lastFinite;
}

// muparser keeps the bytecode of a compiled text to itself; its members are reached by an explicit
// instantiation, which C++ exempts from access checks.
template <class Tag, typename Tag::type Member>
struct Reach {
  friend typename Tag::type Reached(Tag) { return Member; }
};
struct ByteCodeTag {
  using type = mu::ParserByteCode mu::ParserBase::*;
  friend type Reached(ByteCodeTag);
};
template struct Reach<ByteCodeTag, &mu::ParserBase::m_vRPN>;

// The points that a block evaluation takes at a time, each value on its stack a column of them.
constexpr int kChunk = 256;

}  // namespace

/// A parser of the text that reads each named variable from a variable of its own, bound once: the
/// text is compiled once, and each evaluation only sets the variables and runs the bytecode. It is
/// muparser's mu::Parser but for its reading of numbers, which copies the rest of the text for
/// each token, its functions and constants and its operator characters (see Init*).
class NamedExpression::Compiled : public mu::ParserBase {
 public:
  /// `used`, when given, marks the names the text uses as it is compiled.
  Compiled(std::atomic<std::int64_t>& namesRead, const std::vector<std::string>& names,
           std::vector<char>* used = nullptr)
      : namesRead_(namesRead), names_(names), values_(std::make_unique<double[]>(names.size())), used_(used) {
    AddValIdent(ReadNumber);
    InitCharSets();
    InitFun();
    InitConst();
    InitOprt();
    for (std::size_t k = 0; k < names.size(); ++k) {
      values_[k] = 1;
      DefineVar(names[k], &values_[k]);
    }
  }

  /// Compiles `text`, written in muparser's convention, by evaluating it once.
  void Compile(const std::string& text) {
    SetExpr(text);
    Eval();
    used_ = nullptr;
  }

  double At(std::span<const double> values) {
    std::copy(values.begin(), values.end(), values_.get());
    return Eval();
  }

  /// results[i] = f(columns[k][i]...) from the compiled bytecode. muparser's bulk evaluation would
  /// parse the text again on every call; its evaluation of one point runs the bytecode alone.
  void AtEach(std::span<const double* const> columns, double* results, int n) {
    if (!planned_) Plan();
    if (!plan_.empty()) {
      for (int from = 0; from < n; from += kChunk) Run(columns, from, std::min(kChunk, n - from), results + from);
      return;
    }
    if (columns.size() == 2) {
      const double* xs = columns[0];
      const double* ys = columns[1];
      for (int i = 0; i < n; ++i) {
        values_[0] = xs[i];
        values_[1] = ys[i];
        results[i] = Eval();
      }
      return;
    }
    const std::size_t count = columns.size();
    for (int i = 0; i < n; ++i) {
      for (std::size_t k = 0; k < count; ++k) values_[k] = columns[k][i];
      results[i] = Eval();
    }
  }

  /// ∂f/∂v_k at `central`, with steps from hMax down to hMin.
  double Derivative(std::size_t k, std::span<const double> central, double hMax, double hMin) {
    std::copy(central.begin(), central.end(), values_.get());
    double* variable = &values_[k];
    return Extrapolated([&](double h) { return Difference(variable, central[k], h); }, hMax, hMin);
  }

 protected:
  void InitCharSets() override {
    DefineNameChars("0123456789_abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
    // No binary operators of its own, so none named with letters: with letters among these signs
    // muparser would read, before each token, every letter and sign after it as a candidate
    // operator, which costs the square of the length of texts such as "x+x+...+x".
    DefineOprtChars("+-*^/?<>=#!$%&|~'_{}");
    DefineInfixOprtChars("+-");
  }

  // muparser's own functions as it computes them, but for log (its own is the natural one), the
  // inverse hyperbolic ones and log2, which its formulas lose to cancellation; not its rint, which
  // rounds halves up.
  void InitFun() override {
    using Math = mu::MathImpl<double>;
    using Unary = double (*)(double);
    using Several = double (*)(const double*, int);
    for (const auto& [name, function] : {std::pair<const char*, Unary>{"sin", Math::Sin},
                                         {"cos", Math::Cos},
                                         {"tan", Math::Tan},
                                         {"tg", Math::Tan},
                                         {"sen", Math::Sin},
                                         {"asin", Math::ASin},
                                         {"acos", Math::ACos},
                                         {"atan", Math::ATan},
                                         {"sinh", Math::Sinh},
                                         {"cosh", Math::Cosh},
                                         {"tanh", Math::Tanh},
                                         {"asinh", InverseSinh},
                                         {"acosh", InverseCosh},
                                         {"atanh", InverseTanh},
                                         {"exp", Math::Exp},
                                         {"ln", Math::Log},
                                         {"log", DecimalLogarithm},
                                         {"log10", DecimalLogarithm},
                                         {"log2", BinaryLogarithm},
                                         {"sqrt", Math::Sqrt},
                                         {"abs", Math::Abs},
                                         {"sign", Math::Sign}}) {
      DefineFun(name, function);
    }
    DefineFun("atan2", Math::ATan2);
    for (const auto& [name, function] : {std::pair<const char*, Several>{"min", Math::Min},
                                         {"max", Math::Max},
                                         {"sum", Math::Sum},
                                         {"avg", Math::Avg}}) {
      DefineFun(name, function);
    }
  }

  // pi and e; not muparser's _pi (cut to 12 decimals) and _e.
  void InitConst() override {
    DefineConst("pi", std::numbers::pi);
    DefineConst("e", std::numbers::e);
  }

  void InitOprt() override {
    DefineInfixOprt("-", mu::MathImpl<double>::UnaryMinus);
    DefineInfixOprt("+", mu::MathImpl<double>::UnaryPlus);
  }

  void OnDetectVar(mu::string_type* text, int& start, int& end) override {
    namesRead_.fetch_add(1, std::memory_order_relaxed);
    if (!used_) return;
    const std::string_view name =
        std::string_view(*text).substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
    for (std::size_t k = 0; k < names_.size(); ++k) {
      if (names_[k] == name) (*used_)[k] = 1;
    }
  }

 private:
  // A number at the start of `text` as mu::Parser reads it, by a C++ stream in its locale, but
  // given only the characters that a number may span and the one after them.
  static int ReadNumber(const char* text, int* pos, double* value) {
    const auto digitOrPoint = [](char c) { return (c >= '0' && c <= '9') || c == '.'; };
    std::size_t length = 0;
    if (text[length] == '+' || text[length] == '-') ++length;
    while (digitOrPoint(text[length])) ++length;
    if (text[length] == 'e' || text[length] == 'E') {
      ++length;
      if (text[length] == '+' || text[length] == '-') ++length;
      while (text[length] >= '0' && text[length] <= '9') ++length;
    }
    if (text[length] != '\0') ++length;
    std::istringstream stream(std::string(text, length));
    stream.imbue(s_locale);
    double read = 0;
    stream >> read;
    const std::istringstream::pos_type end = stream.tellg();
    if (end == std::istringstream::pos_type(-1)) return 0;
    *pos += static_cast<int>(end);
    *value = read;
    return 1;
  }

  // muparser's five-point difference of f in `variable` at `at` with step h (mu::Parser::Diff).
  double Difference(double* variable, double at, double h) {
    const double kept = *variable;
    double f[4];
    *variable = at + 2 * h;
    f[0] = Eval();
    *variable = at + 1 * h;
    f[1] = Eval();
    *variable = at - 1 * h;
    f[2] = Eval();
    *variable = at - 2 * h;
    f[3] = Eval();
    *variable = kept;
    return (-f[0] + 8 * f[1] - 8 * f[2] + f[3]) / (12 * h);
  }

  // The bytecode, for evaluating a block one operation at a time over columns of points: the same
  // operations and functions, in the same order, that muparser applies to each point. None when
  // the bytecode has steps that depend on the point (? :) or that it does not take over.
  void Plan() {
    planned_ = true;
    const mu::ParserByteCode& code = this->*Reached(ByteCodeTag{});
    const mu::SToken* token = code.GetBase();
    std::vector<mu::SToken> plan;
    int depth = 0;
    int deepest = 0;
    for (; token->Cmd != mu::cmEND; ++token) {
      const mu::ECmdCode cmd = token->Cmd;
      if (cmd <= mu::cmLOR) {
        --depth;
      } else if (cmd == mu::cmVAR || cmd == mu::cmVARPOW2 || cmd == mu::cmVARPOW3 || cmd == mu::cmVARPOW4 ||
                 cmd == mu::cmVARMUL) {
        const std::ptrdiff_t k = token->Val.ptr - values_.get();
        if (k < 0 || static_cast<std::size_t>(k) >= names_.size()) return;
        ++depth;
      } else if (cmd == mu::cmVAL) {
        ++depth;
      } else if (cmd == mu::cmFUNC && token->Fun.argc >= 1 && token->Fun.argc <= 2) {
        depth -= token->Fun.argc - 1;
      } else if (cmd == mu::cmFUNC && token->Fun.argc < 0) {
        depth -= -token->Fun.argc - 1;
      } else {
        return;
      }
      if (depth < 1) return;
      deepest = std::max(deepest, depth);
      plan.push_back(*token);
    }
    if (depth != 1) return;
    stack_.assign(static_cast<std::size_t>(deepest + 1) * kChunk, 0);
    plan_ = std::move(plan);
  }

  // results[0, count) for the points from..from + count - 1 of `columns`, by the plan.
  void Run(std::span<const double* const> columns, int from, int count, double* results) {
    std::array<const double*, 64> local{};
    std::vector<const double*> wide;
    const double** top = local.data();
    if (stack_.size() / kChunk > local.size()) {
      wide.resize(stack_.size() / kChunk);
      top = wide.data();
    }
    // The last step writes into `results` itself, which no column of the stack or input shares.
    const mu::SToken* last = &plan_.back();
    const mu::SToken* current = nullptr;
    const auto slot = [&](int s) { return current == last ? results : &stack_[static_cast<std::size_t>(s) * kChunk]; };
    int s = 0;
    for (const mu::SToken& token : plan_) {
      current = &token;
      const mu::ECmdCode cmd = token.Cmd;
      if (cmd <= mu::cmLOR) {
        --s;
        const double* a = top[s];
        const double* b = top[s + 1];
        double* out = slot(s);
        switch (cmd) {
          case mu::cmLE:
            for (int i = 0; i < count; ++i) out[i] = a[i] <= b[i];
            break;
          case mu::cmGE:
            for (int i = 0; i < count; ++i) out[i] = a[i] >= b[i];
            break;
          case mu::cmNEQ:
            for (int i = 0; i < count; ++i) out[i] = a[i] != b[i];
            break;
          case mu::cmEQ:
            for (int i = 0; i < count; ++i) out[i] = a[i] == b[i];
            break;
          case mu::cmLT:
            for (int i = 0; i < count; ++i) out[i] = a[i] < b[i];
            break;
          case mu::cmGT:
            for (int i = 0; i < count; ++i) out[i] = a[i] > b[i];
            break;
          case mu::cmADD:
            for (int i = 0; i < count; ++i) out[i] = a[i] + b[i];
            break;
          case mu::cmSUB:
            for (int i = 0; i < count; ++i) out[i] = a[i] - b[i];
            break;
          case mu::cmMUL:
            for (int i = 0; i < count; ++i) out[i] = a[i] * b[i];
            break;
          case mu::cmDIV:
            for (int i = 0; i < count; ++i) out[i] = a[i] / b[i];
            break;
          case mu::cmPOW:
            for (int i = 0; i < count; ++i) out[i] = mu::MathImpl<double>::Pow(a[i], b[i]);
            break;
          case mu::cmLAND:
            for (int i = 0; i < count; ++i) out[i] = a[i] != 0 && b[i] != 0;
            break;
          case mu::cmLOR:
            for (int i = 0; i < count; ++i) out[i] = a[i] != 0 || b[i] != 0;
            break;
          default: assert(false);
        }
        top[s] = out;
        continue;
      }
      if (cmd == mu::cmFUNC) {
        const int argc = token.Fun.argc;
        const mu::generic_callable_type& f = token.Fun.cb;
        if (argc == 1) {
          const double* a = top[s];
          double* out = slot(s);
          for (int i = 0; i < count; ++i) out[i] = f.call_fun<1>(a[i]);
          top[s] = out;
        } else if (argc == 2) {
          --s;
          const double* a = top[s];
          const double* b = top[s + 1];
          double* out = slot(s);
          for (int i = 0; i < count; ++i) out[i] = f.call_fun<2>(a[i], b[i]);
          top[s] = out;
        } else {
          const int args = -argc;
          s -= args - 1;
          double* out = slot(s);
          std::array<double, 64> gathered{};
          std::vector<double> many(args > 64 ? static_cast<std::size_t>(args) : 0);
          double* point = args > 64 ? many.data() : gathered.data();
          for (int i = 0; i < count; ++i) {
            for (int j = 0; j < args; ++j) point[j] = top[s + j][i];
            out[i] = f.call_multfun(point, args);
          }
          top[s] = out;
        }
        continue;
      }
      ++s;
      double* out = slot(s);
      if (cmd == mu::cmVAL) {
        std::fill(out, out + count, token.Val.data2);
        top[s] = out;
        continue;
      }
      const double* v = columns[static_cast<std::size_t>(token.Val.ptr - values_.get())] + from;
      switch (cmd) {
        case mu::cmVAR: top[s] = v; break;
        case mu::cmVARPOW2:
          for (int i = 0; i < count; ++i) out[i] = v[i] * v[i];
          top[s] = out;
          break;
        case mu::cmVARPOW3:
          for (int i = 0; i < count; ++i) out[i] = v[i] * v[i] * v[i];
          top[s] = out;
          break;
        case mu::cmVARPOW4:
          for (int i = 0; i < count; ++i) out[i] = v[i] * v[i] * v[i] * v[i];
          top[s] = out;
          break;
        case mu::cmVARMUL:
          for (int i = 0; i < count; ++i) out[i] = v[i] * token.Val.data + token.Val.data2;
          top[s] = out;
          break;
        default: assert(false);
      }
    }
    assert(s == 1);
    if (top[1] != results) std::copy(top[1], top[1] + count, results);
  }

  std::atomic<std::int64_t>& namesRead_;
  const std::vector<std::string>& names_;
  std::unique_ptr<double[]> values_;
  std::vector<char>* used_;
  bool planned_ = false;
  std::vector<mu::SToken> plan_;
  std::vector<double> stack_;
};

/// A compiled parser of the expression, taken from the idle ones or made anew, and given back.
class NamedExpression::Lease {
 public:
  explicit Lease(const NamedExpression& owner) : owner_(owner) {
    {
      const std::scoped_lock lock(owner_.idleMutex_);
      if (!owner_.idle_.empty()) {
        parser_ = std::move(owner_.idle_.back());
        owner_.idle_.pop_back();
      }
    }
    if (!parser_) {
      parser_ = std::make_unique<Compiled>(owner_.namesRead_, owner_.names_);
      parser_->Compile(MuparserText(owner_.text_, owner_.separator_));
    }
  }
  ~Lease() {
    try {
      const std::scoped_lock lock(owner_.idleMutex_);
      owner_.idle_.push_back(std::move(parser_));
    } catch (...) {
      // Without memory for the list the parser goes; the next lease makes another.
    }
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  Compiled& operator*() const { return *parser_; }
  Compiled* operator->() const { return parser_.get(); }

 private:
  const NamedExpression& owner_;
  std::unique_ptr<Compiled> parser_;
};

namespace {

// The checks of a typed text before muparser reads it.
void CheckTyped(std::string_view text) {
  if (text.find_first_not_of(" \t\n\r\v\f") == std::string::npos) throw UserError("Falta la fórmula");
  CheckNoControlCharacter(text);
  CheckNoAssignment(text);
}

// Compiles `parser` with the converted `text`, throwing UserError as the user reads a failure.
void CompileTyped(mu::ParserBase& parser, std::string_view text, char separator, std::string_view unknownNameHint,
                  const std::function<void(const std::string&)>& compile) {
  const std::string converted = MuparserText(text, separator);
  try {
    compile(converted);
  } catch (const mu::ParserError& error) {
    const std::string token = TypedToken(text, converted, error.GetPos(), error.GetToken(), separator);
    Throw(text, Described(error, parser, text, token, separator, unknownNameHint));
  }
  if (parser.GetNumResults() != 1) {
    const char argumentSeparator = ArgumentSeparator(separator);
    Throw(text, {"Fórmula: separador " + Quoted(std::string(1, argumentSeparator)) +
                     " fuera de los argumentos de una función",
                 TopLevelSeparator(text, argumentSeparator)});
  }
}

// Steps from an eighth of the larger of |v0| and u down to far below the smaller nonzero one, near
// which f may bend: the extrapolation keeps the steps where the differences settle.
std::pair<double, double> StepsOf(double centre, double u) {
  const double a = std::abs(u);
  const double c = std::abs(centre);
  double large = std::max(a, c);
  double small = a == 0 || c == 0 ? large : std::min(a, c);
  if (!(large > 0) || !std::isfinite(large)) large = small = 1;
  const double hMax = std::ldexp(1.0, std::ilogb(large) - 3);
  double hMin = std::ldexp(1.0, std::ilogb(small) - 24);
  // Steps near the spacing of the doubles around v0 would leave only rounding.
  if (c > 0) hMin = std::max(hMin, std::ldexp(1.0, std::ilogb(c) - 30));
  return {hMax, hMin};
}

// The variables a factory of muparser makes for the names it meets, in their order.
struct NamesMet {
  std::vector<std::string> names;
  std::deque<double> values;
  static double* Make(const char* name, void* data) {
    auto* met = static_cast<NamesMet*>(data);
    met->names.emplace_back(name);
    return &met->values.emplace_back(1);
  }
};

}  // namespace

NamedExpression::NamedExpression(std::string_view text, char decimalSeparator, std::vector<std::string> names,
                                 std::string unknownNameHint)
    : text_(text), separator_(decimalSeparator), names_(std::move(names)), used_(names_.size(), 0) {
  assert(separator_ == '.' || separator_ == ',');
  CheckTyped(text_);
  auto parser = std::make_unique<Compiled>(namesRead_, names_, &used_);
  CompileTyped(*parser, text_, separator_, unknownNameHint,
               [&](const std::string& converted) { parser->Compile(converted); });
  idle_.push_back(std::move(parser));
}

NamedExpression::~NamedExpression() = default;

double NamedExpression::Evaluate(std::span<const double> values) const {
  assert(values.size() == names_.size());
  const Lease parser(*this);
  return parser->At(values);
}

void NamedExpression::Evaluate(std::span<const double* const> columns, double* results, int n) const {
  assert(columns.size() == names_.size());
  const Lease parser(*this);
  parser->AtEach(columns, results, n);
}

std::vector<double> NamedExpression::PartialsAt(std::span<const double> central, std::span<const double> u) const {
  assert(central.size() == names_.size() && u.size() == names_.size());
  const Lease parser(*this);
  std::vector<double> partials(names_.size());
  for (std::size_t k = 0; k < names_.size(); ++k) {
    const auto [hMax, hMin] = StepsOf(central[k], u[k]);
    partials[k] = parser->Derivative(k, central, hMax, hMin);
  }
  return partials;
}

std::vector<std::string> FormulaVariableNames(std::string_view text, char decimalSeparator) {
  assert(decimalSeparator == '.' || decimalSeparator == ',');
  CheckTyped(text);
  std::atomic<std::int64_t> namesRead{0};
  const std::vector<std::string> none;
  NamedExpression::Compiled parser(namesRead, none);
  NamesMet met;
  parser.SetVarFactory(NamesMet::Make, &met);
  CompileTyped(parser, text, decimalSeparator, "", [&](const std::string& converted) { parser.Compile(converted); });
  return met.names;
}

std::string FormulaUnderPeriod(std::string text, char separator) {
  if (separator != ',') return text;
  for (char& c : text) {
    if (c == ',') c = '.';
    else if (c == ';') c = ',';
  }
  return text;
}

std::string FormulaUnderSeparator(std::string text, char separator) {
  if (separator != ',') return text;
  for (char& c : text) {
    if (c == ',') c = ';';
    else if (c == '.') c = ',';
  }
  return text;
}

bool IsReservedFormulaName(std::string_view name) {
  std::atomic<std::int64_t> namesRead{0};
  const std::vector<std::string> none;
  const NamedExpression::Compiled parser(namesRead, none);
  const std::string key(name);
  return parser.GetFunDef().contains(key) || parser.GetConst().contains(key);
}

Expression::Expression(std::string_view text, char decimalSeparator)
    : named_(text, decimalSeparator, {"x", "y"}, " (las variables son x e y)") {}

Expression::~Expression() = default;

double Expression::Evaluate(double x, double y) const {
  const std::array<double, 2> values{x, y};
  return named_.Evaluate(values);
}

void Expression::Evaluate(const double* xs, const double* ys, double* results, int n) const {
  const std::array<const double*, 2> columns{xs, ys};
  named_.Evaluate(columns, results, n);
}

Partials Expression::PartialsAt(double x0, double y0, double ux, double uy) const {
  const std::array<double, 2> central{x0, y0};
  const std::array<double, 2> u{ux, uy};
  const std::vector<double> p = named_.PartialsAt(central, u);
  return Partials{p[0], p[1]};
}

}  // namespace varento
