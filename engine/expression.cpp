#include "engine/expression.h"

#include <muParser.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <shared_mutex>
#include <utility>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "engine/shown_text.h"
#include "engine/user_error.h"

namespace varento {

namespace {

double DecimalLogarithm(double v) { return std::log10(v); }
double Tangent(double v) { return std::tan(v); }

// muparser reads numbers through one locale for the whole process. Its decimal separator changes
// under the exclusive lock; every call that may parse (a bulk evaluation parses again) holds the
// shared lock with the separator it needs.
std::shared_mutex separatorMutex;
char parserSeparator = '.';

template <class F>
decltype(auto) WithSeparator(mu::Parser& parser, char separator, F&& f) {
  for (;;) {
    {
      std::shared_lock lock(separatorMutex);
      if (parserSeparator == separator) return f();
    }
    std::unique_lock lock(separatorMutex);
    if (parserSeparator != separator) {
      parser.SetDecSep(separator);
      parserSeparator = separator;
    }
  }
}

char ArgumentSeparator(char decimalSeparator) { return decimalSeparator == ',' ? ';' : ','; }

// muparser's functions and constants, with those it lacks or names otherwise.
std::unique_ptr<mu::Parser> NewParser(char decimalSeparator) {
  auto parser = std::make_unique<mu::Parser>();
  parser->DefineFun("log", DecimalLogarithm);  // muparser's own log is the natural one
  parser->DefineFun("tg", Tangent);
  parser->DefineConst("pi", std::numbers::pi);
  parser->DefineConst("e", std::numbers::e);
  parser->SetArgSep(ArgumentSeparator(decimalSeparator));
  return parser;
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

// The first character of `token`, all its bytes.
std::string_view FirstCharacter(std::string_view token) {
  std::size_t length = 1;
  while (length < token.size() && (static_cast<unsigned char>(token[length]) & 0xC0) == 0x80) ++length;
  return token.substr(0, length);
}

// What muparser could not read at `pos`: an unknown name, a function without its parentheses, a
// number out of range, or a character that belongs to no token.
std::string UnreadToken(const mu::Parser& parser, std::string_view text, int pos, std::string_view token,
                        char decimalSeparator) {
  if (token.empty()) return "Fórmula: error de sintaxis" + At(text, pos);
  const char first = token.front();
  if (first >= '0' && first <= '9') {
    std::size_t length = 1;
    while (length < token.size() &&
           (IsNameCharacter(token[length]) || token[length] == '.' || token[length] == ',' ||
            ((token[length] == '+' || token[length] == '-') && (token[length - 1] == 'e' || token[length - 1] == 'E')))) {
      ++length;
    }
    return "Fórmula: número no válido " + Quoted(token.substr(0, length)) + At(text, pos);
  }
  if (IsNameCharacter(first)) {
    std::size_t length = 1;
    while (length < token.size() && IsNameCharacter(token[length])) ++length;
    const std::string name(token.substr(0, length));
    if (parser.GetFunDef().contains(name)) {
      return "Fórmula: se esperaba «(» tras la función " + Quoted(name) + At(text, pos + static_cast<int>(length));
    }
    return "Fórmula: nombre desconocido " + Quoted(name) + At(text, pos) + " (las variables son x e y)";
  }
  const std::string_view character = FirstCharacter(token);
  std::string message = "Fórmula: carácter no válido " + Quoted(character) + At(text, pos);
  // The signs of the tabs' formulas and of print, which the keyboard writes otherwise.
  if (character == "·" || character == "×") message += " (multiplique con «*»)";
  if (character == "−") message += " (reste con «-»)";
  if (character == "÷") message += " (divida con «/»)";
  if (first == '.' || first == ',' || first == ';') {
    message += std::string(" (decimales con «") + decimalSeparator + "», argumentos separados por «" +
               ArgumentSeparator(decimalSeparator) + "»)";
  }
  return message;
}

// A syntax error of muparser as the user reads it.
std::string Described(const mu::ParserError& error, const mu::Parser& parser, std::string_view text,
                      char decimalSeparator) {
  const int pos = error.GetPos();
  const std::string& token = error.GetToken();
  switch (error.GetCode()) {
    case mu::ecUNEXPECTED_OPERATOR: return "Fórmula: operador " + Quoted(token) + " inesperado" + At(text, pos);
    case mu::ecUNASSIGNABLE_TOKEN: return UnreadToken(parser, text, pos, token, decimalSeparator);
    case mu::ecUNEXPECTED_EOF:
      return "Fórmula: se esperaba un número, una variable o una función" + At(text, pos);
    case mu::ecUNEXPECTED_ARG_SEP: return "Fórmula: separador " + Quoted(token) + " inesperado" + At(text, pos);
    case mu::ecUNEXPECTED_ARG: return "Fórmula: argumentos separados fuera de una función" + At(text, pos);
    case mu::ecUNEXPECTED_VAL:
    case mu::ecUNEXPECTED_VAR:
    case mu::ecUNEXPECTED_FUN:
      return "Fórmula: se esperaba un operador antes de " + Quoted(token) + At(text, pos);
    case mu::ecUNEXPECTED_PARENS: return "Fórmula: paréntesis " + Quoted(token) + " inesperado" + At(text, pos);
    case mu::ecMISSING_PARENS: return "Fórmula: se esperaba «)»" + At(text, pos);
    case mu::ecTOO_MANY_PARAMS: return "Fórmula: demasiados argumentos para " + Quoted(token) + At(text, pos);
    case mu::ecTOO_FEW_PARAMS: return "Fórmula: faltan argumentos para " + Quoted(token) + At(text, pos);
    case mu::ecUNEXPECTED_CONDITIONAL:
    case mu::ecMISSING_ELSE_CLAUSE:
    case mu::ecMISPLACED_COLON: return "Fórmula: condición «? :» incompleta o mal situada" + At(text, pos);
    case mu::ecINVALID_CHARACTERS_FOUND:
      if (pos >= 0 && static_cast<std::size_t>(pos) < text.size()) {
        return "Fórmula: carácter no válido " + Quoted(FirstCharacter(text.substr(static_cast<std::size_t>(pos)))) +
               At(text, pos);
      }
      return "Fórmula: carácter no válido";
    case mu::ecIDENTIFIER_TOO_LONG:
      return "Fórmula: nombre de más de " + std::to_string(mu::MaxLenIdentifier) + " caracteres" + At(text, pos);
    case mu::ecEXPRESSION_TOO_LONG:
      return "La fórmula es demasiado larga: admite hasta " + std::to_string(mu::MaxLenExpression - 1) +
             " caracteres";
    default: return "Fórmula: error de sintaxis" + At(text, pos);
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
    throw UserError("Fórmula: signo «=» no admitido" + At(text, static_cast<int>(i)) +
                    ": escriba solo la expresión de q, por ejemplo «x*exp(y)»");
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

}  // namespace

/// A compiled parser of the expression, taken from the idle ones or made anew, and given back.
class Expression::Lease {
 public:
  explicit Lease(const Expression& owner) : owner_(owner) {
    {
      const std::scoped_lock lock(owner_.idleMutex_);
      if (!owner_.idle_.empty()) {
        parser_ = std::move(owner_.idle_.back());
        owner_.idle_.pop_back();
      }
    }
    if (!parser_) {
      parser_ = NewParser(owner_.separator_);
      WithSeparator(*parser_, owner_.separator_, [this] { parser_->SetExpr(owner_.text_); });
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

  mu::Parser& operator*() const { return *parser_; }
  mu::Parser* operator->() const { return parser_.get(); }

 private:
  const Expression& owner_;
  std::unique_ptr<mu::Parser> parser_;
};

Expression::Expression(std::string_view text, char decimalSeparator) : text_(text), separator_(decimalSeparator) {
  if (text_.find_first_not_of(" \t\n\r\v\f") == std::string::npos) throw UserError("Falta la fórmula");
  CheckNoAssignment(text_);
  std::unique_ptr<mu::Parser> parser = NewParser(separator_);
  double x = 1;
  double y = 1;
  parser->DefineVar("x", &x);
  parser->DefineVar("y", &y);
  try {
    WithSeparator(*parser, separator_, [&] {
      parser->SetExpr(text_);
      parser->Eval();
    });
  } catch (const mu::ParserError& error) {
    throw UserError(Described(error, *parser, text_, separator_));
  }
  if (parser->GetNumResults() != 1) {
    const char separator = ArgumentSeparator(separator_);
    throw UserError("Fórmula: separador " + Quoted(std::string(1, separator)) + " fuera de los argumentos de una función" +
                    At(text_, TopLevelSeparator(text_, separator)));
  }
  idle_.push_back(std::move(parser));
}

Expression::~Expression() = default;

double Expression::Evaluate(double x, double y) const {
  const Lease parser(*this);
  parser->DefineVar("x", &x);
  parser->DefineVar("y", &y);
  return WithSeparator(*parser, separator_, [&] { return parser->Eval(); });
}

void Expression::Evaluate(const double* xs, const double* ys, double* results, int n) const {
  if (n <= 0) return;
#ifdef _OPENMP
  // muparser's bulk loop stays on the calling thread: the callers spread the work over theirs.
  omp_set_num_threads(1);
#endif
  const Lease parser(*this);
  // muparser reads the variables it is given; only an assignment, refused at compilation, writes.
  parser->DefineVar("x", const_cast<double*>(xs));
  parser->DefineVar("y", const_cast<double*>(ys));
  WithSeparator(*parser, separator_, [&] { parser->Eval(results, n); });
}

Partials Expression::PartialsAt(double x0, double y0, double ux, double uy) const {
  // A step within the spread of the input: the linear propagation concerns changes of that size.
  const auto step = [](double centre, double u) {
    if (u != 0) return 1e-2 * std::abs(u);
    return centre != 0 ? 1e-7 * std::abs(centre) : 1e-7;
  };
  const Lease parser(*this);
  double x = x0;
  double y = y0;
  parser->DefineVar("x", &x);
  parser->DefineVar("y", &y);
  return WithSeparator(*parser, separator_, [&] {
    const double dx = parser->Diff(&x, x0, step(x0, ux));
    const double dy = parser->Diff(&y, y0, step(y0, uy));
    return Partials{dx, dy};
  });
}

}  // namespace varento
