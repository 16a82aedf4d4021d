// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/messages.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "cli/option_values.h"
#include "engine/analysis/conformity.h"
#include "engine/edit_distance.h"
#include "engine/formulas/expression.h"
#include "engine/run/adaptive.h"
#include "engine/run/run_inputs.h"
#include "engine/run/simulation_state.h"
#include "engine/shown_text.h"
#include "engine/text_numbers.h"

namespace varento::cli {

namespace {

// A message of CLI11, which repeats the texts given as they are, with each of its lines shown safely.
std::string ShownLines(std::string_view message) {
  std::string out;
  for (std::size_t from = 0;;) {
    const std::size_t end = message.find('\n', from);
    out += ShownText(message.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from));
    if (end == std::string_view::npos) return out;
    out += '\n';
    from = end + 1;
  }
}

// The option names of `app` ("-n", "--ux").
void AddOptionNames(const CLI::App& app, std::vector<std::string>& names) {
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& name : option->get_snames()) names.push_back("-" + name);
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
  }
}

// «; ¿quiso decir --ux?» for the first of `args` that looks like an unknown option, if any is near.
std::string Suggestion(const CLI::App* app, const std::vector<std::string>& args) {
  if (app == nullptr) return "";
  std::vector<std::string> names;
  AddOptionNames(*app, names);
  for (const CLI::App* command : app->get_subcommands()) AddOptionNames(*command, names);
  for (const std::string& arg : args) {
    if (arg.size() < 2 || arg[0] != '-' || (arg[1] >= '0' && arg[1] <= '9') || arg[1] == '.') continue;
    const std::string nearest = NearestOption(arg.substr(0, arg.find('=')), names);
    if (!nearest.empty()) return "; ¿quiso decir " + nearest + "?";
  }
  return "";
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t end = text.find(' ', from);
    words.push_back(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
    if (end == std::string::npos) break;
    from = end + 1;
  }
  return words;
}

// The Spanish of one of CLI11's own messages; the program's own messages are Spanish already.
std::string Translated(const CLI::App* app, const CLI::Error& error) {
  const std::string text = error.what();
  std::smatch m;
  if (std::regex_match(text, m, std::regex("The following arguments? (?:was|were) not expected: (.*)"))) {
    // CLI11 lists them last first.
    std::vector<std::string> args = Words(m[1]);
    std::reverse(args.begin(), args.end());
    std::string listed;
    for (const std::string& arg : args) listed += (listed.empty() ? "" : " ") + arg;
    return (args.size() > 1 ? "No se esperaban estos argumentos: " : "No se esperaba este argumento: ") + listed +
           Suggestion(app, args);
  }
  if (text == "A subcommand is required" || std::regex_match(text, std::regex("Requires at least \\d+ subcommands"))) {
    return "Falta la orden: calc, save, sample o model";
  }
  if (std::regex_match(text, m, std::regex("(\\S+) is required"))) {
    // Checked before the arguments left over, which may be that option mistyped.
    std::string extras;
    if (app != nullptr) {
      const std::vector<std::string> args = app->remaining(true);
      for (const std::string& arg : args) extras += (extras.empty() ? "; no se esperaba: " : " ") + arg;
      extras += Suggestion(app, args);
    }
    return "Falta la opción " + m[1].str() + extras;
  }
  if (std::regex_match(text, m, std::regex("(\\S+): At Most (\\d+) required but received (\\d+)"))) {
    return "La opción " + m[1].str() + " se da una sola vez, no " + m[3].str();
  }
  if (std::regex_match(text, m, std::regex("(\\S+): At least (\\d+) required but received (\\d+)"))) {
    return "La opción " + m[1].str() + " necesita al menos " + m[2].str() + " valores, no " + m[3].str();
  }
  if (std::regex_match(text, m, std::regex("(\\S+): \\d+ required \\S* ?missing"))) {
    return "Falta el valor de la opción " + m[1].str();
  }
  if (std::regex_match(text, m, std::regex("Expected (?:exactly|at least) (\\d+) arguments to (\\S+), got (\\d+)"))) {
    return "La opción " + m[2].str() + " lleva " + m[1].str() + " valores, no " + m[3].str();
  }
  if (std::regex_match(text, m, std::regex("(\\S+) excludes (\\S+)"))) {
    return "Las opciones " + m[1].str() + " y " + m[2].str() + " no se admiten juntas";
  }
  if (std::regex_match(text, m, std::regex("(\\S+) requires (\\S+)"))) {
    return "La opción " + m[1].str() + " necesita " + m[2].str();
  }
  if (std::regex_match(text, m, std::regex("Could not convert: (\\S+) = (.*)"))) {
    return Quoted(m[2].str(), kQuotedInputCharacters) + " no es un valor válido para " + m[1].str();
  }
  if (std::regex_match(text, m, std::regex("The value (.*) is not an allowed value for (\\S+)"))) {
    return Quoted(m[1].str(), kQuotedInputCharacters) + " no es un valor válido para " + m[2].str();
  }
  if (std::regex_match(text, m, std::regex("(\\S+): too many inputs for a flag"))) {
    return "La opción " + m[1].str() + " no lleva valor";
  }
  if (std::regex_match(text, m, std::regex("(\\S+): Should be true/false or a number"))) {
    return "La opción " + m[1].str() + " no lleva valor";
  }
  if (std::regex_match(text, m, std::regex("(\\S+): Value (.*) not in range (\\S+) to (\\S+)"))) {
    return "La opción " + m[1].str() + " debe estar entre " + m[3].str() + " y " + m[4].str() + ", no " +
           Quoted(m[2].str(), kQuotedInputCharacters);
  }
  return text;
}

// A failure of `read` as bad usage.
template <class Read>
auto AsUsage(Read read) {
  try {
    return read();
  } catch (const UserError& e) {
    throw UsageError(e.what());
  }
}

double UsageNumber(const std::string& text, const std::string& option) {
  return AsUsage([&] { return OptionNumber(text, option); });
}

// A field of the run given as an option: missing (when no file gives it) or malformed is bad usage.
void CheckField(const std::optional<std::string>& text, bool fromFile, const std::string& name) {
  if (!text) {
    if (!fromFile) throw UsageError("Falta el valor de " + name);
    return;
  }
  if (ParseFieldDouble(*text, '.')) return;
  if (text->find_first_not_of(" \t\n\r\v\f") == std::string::npos) throw UsageError("Falta el valor de " + name);
  throw UsageError(name + " no es un número válido: " + Quoted(*text, kQuotedInputCharacters) +
                   " (separador decimal «.»)");
}

void CheckCount(const std::string& text, const std::string& what) {
  const std::optional<std::int32_t> n = ParseFieldInt32(text, '.');
  if (!n && LooksGrouped(text, '.')) throw UsageError(GroupedCountMessage(text));
  if (!n || *n < 1 || *n > MaxExperiments) throw UsageError(CountRangeMessage(what));
}

void CheckCoverage(const std::optional<std::string>& coverage) {
  if (!coverage) return;
  AsUsage([&] { return CoverageOption(*coverage); });
}

// --limits and --guard, read as the run reads them.
void CheckLimitsUsage(const RunOptions& options) {
  AsUsage([&] { return LimitsOption(options.limits, options.guard); });
}

// The options of calc and save in the order the run reads them, so that the first failure is the
// run's.
void CheckRunUsage(const RunOptions& options) {
  CheckCoverage(options.coverage);
  double r = 0;
  if (options.correlation) r = UsageNumber(*options.correlation, "--r-xy");
  std::int32_t digits = 2;
  if (options.digits) {
    const std::optional<std::int32_t> given = ParseFieldInt32(*options.digits, '.');
    if (!given) {
      throw UsageError(Quoted(*options.digits, kQuotedInputCharacters) + " no es un entero válido para --digits");
    }
    digits = *given;
  }
  AsUsage([&] {
    if (options.adaptive) CheckAdaptiveInputs(options.xFile.has_value(), options.yFile.has_value());
    CheckAdaptiveDigits(digits);
  });
  if (options.expression) AsUsage([&] { const Expression parsed(*options.expression, '.'); });
  if (!options.adaptive) CheckCount(options.n, "experimentos");
  if (options.ux) CheckField(options.ux, true, "u(x)");
  if (options.uy) CheckField(options.uy, true, "u(y)");
  if (options.seed) CheckField(options.seed, true, "la semilla");
  CheckField(options.x, options.xFile.has_value(), "x");
  CheckField(options.y, options.yFile.has_value(), "y");
  CheckLimitsUsage(options);
  AsUsage([&] { CheckCorrelation(r, options.xFile.has_value(), options.yFile.has_value(), '.'); });
}

}  // namespace

void CheckUsage(const CommandLine& line) {
  switch (line.command) {
    case Command::Calc:
    case Command::Save: CheckRunUsage(line.run); return;
    case Command::Sample: CheckCount(line.sample.n, "muestras"); return;
    case Command::Model:
      if (line.model.n) AsUsage([&] { return ModelExperimentsOption(*line.model.n); });
      if (line.model.seed) AsUsage([&] { return ModelSeedOption(*line.model.seed); });
      CheckCoverage(line.model.coverage);
      return;
  }
}

std::string NearestOption(std::string_view given, const std::vector<std::string>& names) {
  std::string best;
  std::size_t bestDistance = std::max<std::size_t>(2, given.size() / 3) + 1;
  for (const std::string& name : names) {
    const std::size_t distance = EditDistance(given, name);
    if (distance < bestDistance && distance > 0) {
      best = name;
      bestDistance = distance;
    }
  }
  return best;
}

std::string UsageMessage(const CLI::App* app, const CLI::Error& error) {
  return ShownLines(Translated(app, error)) + "\nUse --help para ver las opciones.\n";
}

void AddExitStatuses(CLI::App& app) {
  const std::string text =
      "Estado de salida: 0 si la orden termina; 2 si el uso es incorrecto (una opción que falta, mal escrita o "
      "fuera de su intervalo, como --coverage 95, --r-xy 1.5, -n 0 o la falta de -x), sin calcular nada; 1 si la "
      "orden falla con un uso correcto (un fichero que no se puede leer o escribir, una fórmula que falla en un "
      "experimento, la falta de memoria). El mensaje va a la salida de errores.";
  app.footer(text);
  for (CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) command->footer(text);
}

std::string BrokenPipeMessage() {
  return "No se pudo escribir la salida: la tubería se cerró antes del final (la orden que la lee terminó)";
}

}  // namespace varento::cli
