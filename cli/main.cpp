// varento-cli: the window-free front end. It fills the fields of one tab, or of the free formula,
// with the texts given on the command line (period as decimal separator) and runs that command on
// them, in the working directory, as the window does; "sample" writes sample files of a named law
// for them.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "engine/calculation.h"
#include "engine/fields.h"
#include "engine/sampling.h"
#include "engine/simulation_state.h"
#include "engine/statistics.h"
#include "engine/text_numbers.h"
#include "engine/thread_pool.h"
#include "engine/uniform.h"
#include "engine/user_error.h"
#include "files/commands.h"
#include "files/file_chooser.h"
#include "files/sample_file.h"

namespace {

using namespace varento;

struct RunOptions {
  FormulaKind kind = FormulaKind::Suma;
  std::optional<std::string> expression;  // --expr: the free formula instead of a tab's
  std::string n = InitialText(Field::Text3, 0, '.');
  std::optional<std::string> x, ux, y, uy, seed, xFile, yFile;
  bool stats = false;
  bool json = false;
};

// An option that takes one of `names` (any case) into the enum `target`.
template <class Enum>
CLI::Option* AddNamedOption(CLI::App& command, const std::string& flags, Enum& target,
                            const std::vector<std::pair<std::string, Enum>>& names, const std::string& what,
                            const std::string& typeName) {
  std::map<std::string, Enum> byName(names.begin(), names.end());
  std::string list;
  for (const auto& entry : names) list += (list.empty() ? "" : ", ") + entry.first;
  return command.add_option(flags, target, what + ": " + list)
      ->required()
      ->type_name(typeName)
      ->transform(
          [byName, list, what](std::string name) {
            const auto found = byName.find(CLI::detail::to_lower(name));
            if (found == byName.end()) {
              throw CLI::ValidationError(CLI::detail::to_lower(what) + " desconocida «" + name + "»; use una de: " +
                                         list);
            }
            return std::to_string(static_cast<int>(found->second));
          },
          "");
}

// A file name given on the command line: an empty one would read as a cancelled dialog.
CLI::Validator NonEmptyFileName() {
  return CLI::Validator(
      [](std::string& name) { return name.empty() ? std::string("el nombre de fichero no puede estar vacío") : ""; },
      "", "no vacío");
}

void AddRunOptions(CLI::App& command, RunOptions& options) {
  command.option_defaults()->group("Opciones");
  command.set_help_flag("-h,--help", "Muestra esta ayuda y termina");
  std::vector<std::pair<std::string, FormulaKind>> names;
  for (const TabInfo& tab : kTabs) names.emplace_back(std::string(tab.cliName), tab.kind);
  CLI::Option* formula = AddNamedOption(command, "-f,--formula", options.kind, names, "Fórmula", "FÓRMULA");
  formula->required(false);
  CLI::Option* expression =
      command
          .add_option("--expr", options.expression,
                      "Fórmula libre de x e y, en lugar de --formula: + - * / ^, sin, cos, tan (tg), asin, acos, "
                      "atan, atan2, sinh, cosh, tanh, exp, ln (natural), log (decimal), sqrt, abs, min, max, las "
                      "constantes pi y e; ángulos en radianes, punto decimal y argumentos separados por «,», "
                      "p. ej. \"atan2(y, x)\"")
          ->type_name("TEXTO")
          ->excludes(formula);
  // One of the two, checked once the command's options are all read.
  command.callback([formula, expression] {
    if (formula->count() == 0 && expression->count() == 0) {
      throw CLI::RequiredError("falta la fórmula: dé --formula o --expr", CLI::ExitCodes::RequiredError);
    }
  });
  command.add_option("-n", options.n,
                     "Número de experimentos N, entre 1 y " + std::to_string(MaxExperiments) + " (por omisión " +
                         InitialText(Field::Text3, 0, '.') + ")")
      ->type_name("N");
  command.add_option("-x", options.x, "Valor central de x")->type_name("X");
  command.add_option("--ux", options.ux, "Incertidumbre típica u(x) (por omisión 0.0)")->type_name("UX");
  command.add_option("-y", options.y, "Valor central de y")->type_name("Y");
  command.add_option("--uy", options.uy, "Incertidumbre típica u(y) (por omisión 0.0)")->type_name("UY");
  command.add_option("--seed", options.seed,
                     "Semilla de la pestaña (por omisión la inicial de la fórmula, " +
                         std::string(kFormulaInitialSeed) + " con --expr; 0 o menos no reinicia el generador)")
      ->type_name("S");
  command.add_option("--x-file", options.xFile,
                     "Lee x de un fichero de muestras, como «leer de fichero»: su valor central pasa a ser x y "
                     "u(x) pasa a 0.0, así que -x y --ux pueden omitirse (si se dan, sustituyen a esos valores)")
      ->type_name("FICHERO")
      ->check(NonEmptyFileName());
  command.add_option("--y-file", options.yFile, "Lo mismo para y")->type_name("FICHERO")->check(NonEmptyFileName());
  CLI::Option* stats = command.add_flag(
      "--stats", options.stats,
      "Escribe además, tras los resultados, las cifras de la distribución simulada, una por línea como "
      "«nombre = valor»: q0, u, mean, sd, ci95_symmetric y ci95_shortest (dos números: los extremos del "
      "intervalo del 95 %), u_linear (u(q) por propagación lineal), linear_valid, mc_se_u (error típico "
      "Monte Carlo de u), digits (cifras significativas de u que sostiene), n; «indefinido» si no hay valor");
  command
      .add_flag("--json", options.json,
                "Escribe, en lugar de todo lo anterior, un objeto JSON en una línea: q, u_q y rel_error (los "
                "textos de los resultados, null los que no hay), y las cifras de --stats con los mismos nombres "
                "(null las indefinidas)")
      ->excludes(stats);
}

struct SampleOptions {
  SampleLaw law = SampleLaw::Normal;
  std::string centre, u, n, output;
  std::optional<std::string> dof, seed;
};

void AddSampleOptions(CLI::App& command, SampleOptions& options) {
  command.option_defaults()->group("Opciones");
  command.set_help_flag("-h,--help", "Muestra esta ayuda y termina");
  AddNamedOption(command, "--dist", options.law,
                 {{"normal", SampleLaw::Normal},
                  {"rectangular", SampleLaw::Rectangular},
                  {"triangular", SampleLaw::Triangular},
                  {"t", SampleLaw::StudentT}},
                 "Ley", "LEY");
  command.add_option("--center", options.centre, "Valor central C, que también es el primer valor del fichero")
      ->required()
      ->type_name("C");
  command
      .add_option("--u", options.u,
                  "Incertidumbre típica U, 0 o más: la desviación típica de la ley (rectangular: C ± √3·U; "
                  "triangular simétrica: C ± √6·U; t: escala U·√((ν − 2)/ν))")
      ->required()
      ->type_name("U");
  command.add_option("--dof", options.dof, "Grados de libertad ν de la ley t, mayores que 2 (admite decimales); solo con t")
      ->type_name("NU");
  command.add_option("-n", options.n,
                     "Número de muestras N, entre 1 y " + std::to_string(MaxExperiments) + " (use el mismo -n en calc)")
      ->required()
      ->type_name("N");
  command
      .add_option("--seed", options.seed,
                  "Semilla de std::mt19937_64, un entero entre 0 y " + std::to_string(UINT64_MAX) + " (por omisión " +
                      std::to_string(kDefaultSampleSeed) + "): la "
                  "misma semilla da el mismo fichero en cualquier máquina; use semillas distintas para entradas "
                  "independientes")
      ->type_name("S");
  command.add_option("-o,--output", options.output, "Fichero de muestras que se escribe (se reemplaza si existe)")
      ->required()
      ->type_name("FICHERO")
      ->check(NonEmptyFileName());
}

double ReadNumber(const std::string& text, std::string_view option) {
  if (const std::optional<double> value = ParseFieldDouble(text, '.')) return *value;
  throw UserError("«" + text + "» no es un número válido para " + std::string(option) + " (separador decimal «.»)");
}

std::uint64_t ReadSeed(const std::string& text) {
  std::uint64_t seed = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seed);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    throw UserError("«" + text + "» no es una semilla válida para --seed: debe ser un entero entre 0 y " +
                    std::to_string(UINT64_MAX));
  }
  return seed;
}

void WriteSampleFile(const SampleOptions& options) {
  const SampleDistribution distribution{
      options.law, ReadNumber(options.centre, "--center"), ReadNumber(options.u, "--u"),
      options.dof ? std::optional(ReadNumber(*options.dof, "--dof")) : std::nullopt};
  const std::optional<std::int32_t> n = ParseFieldInt32(options.n, '.');
  if (!n) throw UserError("«" + options.n + "» no es un entero válido para -n");
  const std::uint64_t seed = options.seed ? ReadSeed(*options.seed) : kDefaultSampleSeed;
  CheckSampling(distribution, *n);  // before the samples take their memory
  std::vector<double> samples(static_cast<std::size_t>(*n));
  DrawSamples(distribution, seed, samples);
  WriteResultFile(options.output, distribution.centre, samples, ResultValues::AsStored);
}

// The shortest text that reads back as `value`.
std::string Shortest(double value) {
  char buffer[32];
  return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}


std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[(c >> 4) & 0xf];
      out += kHex[c & 0xf];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// A figure's value as --stats writes it ("indefinido" where undefined) or as JSON does (null).
std::string FigureText(const Figure& figure, bool json) {
  const std::string undefined = json ? "null" : "indefinido";
  return std::visit(
      [&](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return figure.interval && !json ? undefined + " " + undefined : undefined;
        } else if constexpr (std::is_same_v<T, double>) {
          return Shortest(v);
        } else if constexpr (std::is_same_v<T, Interval>) {
          const std::string low = std::isfinite(v.low) ? Shortest(v.low) : undefined;
          const std::string high = std::isfinite(v.high) ? Shortest(v.high) : undefined;
          return json ? "[" + low + ", " + high + "]" : low + " " + high;
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else {
          return std::to_string(v);
        }
      },
      figure.value);
}

// The figures of the simulated distribution, one "key = value" a line.
void PrintStats(const std::vector<Figure>& figures) {
  for (const Figure& figure : figures) std::cout << figure.key << " = " << FigureText(figure, false) << "\n";
}

// The shown results and the figures as one JSON object on one line.
void PrintJson(const CalculationOutcome& shown, const std::vector<Figure>& figures) {
  std::cout << "{\"q\": " << JsonString(shown.qText) << ", \"u_q\": " << JsonString(shown.uqText)
            << ", \"rel_error\": " << (shown.relativeErrorDefined ? JsonString(shown.relativeErrorText) : "null");
  for (const Figure& figure : figures) std::cout << ", \"" << figure.key << "\": " << FigureText(figure, true);
  std::cout << "}\n";
}

// The results of a finished calculation or save, with the statistics that the options ask for. The
// run counts even when its statistics cannot be had: they are printed undefined, with the reason.
void PrintResults(const SimulationState& state, const RunOptions& options, const CalculationOutcome& shown) {
  std::optional<DistributionSummary> summary;
  std::optional<std::string> missing;
  if (options.stats || options.json) {
    try {
      summary = SummarizeLastRun(state);
    } catch (const UserError& e) {
      missing = e.what();
    }
  }
  const std::int32_t n = state.LastRun->n;
  if (options.json) {
    PrintJson(shown, FiguresOf(summary, n));
  } else {
    std::cout << "q = " << shown.qText << "\n"
              << "u(q) = " << shown.uqText << "\n"
              << "error relativo = " << (shown.relativeErrorDefined ? shown.relativeErrorText + " %" : "indefinido")
              << "\n";
    if (options.stats) PrintStats(FiguresOf(summary, n));
  }
  if (missing) std::cerr << "aviso: " << *missing << "\n";
}

// What the run evaluates: the tab's formula or the typed one.
RunFormula FormulaOf(const RunOptions& options) {
  if (options.expression) return kTypedFormula;
  return options.kind;
}

// The fields of the tab, or of the free formula, as a user would have left them: N first, then the
// ticked boxes with their loads, then the texts typed over them.
void FillTab(SimulationState& state, const RunOptions& options, FieldTable& fields) {
  const int slot = options.expression ? kFormulaSlot : TabSlotOf(options.kind);
  if (options.expression) fields.SetText(Field::Formula, slot, *options.expression);
  fields.SetText(Field::Text3, 0, options.n);
  QueuedChooser chooser;
  auto load = [&](const std::optional<std::string>& file, Box box, Variable variable) {
    if (!file) return;
    fields.SetTicked(box, slot, true);
    chooser.Answer(*file);
    LoadSampleFile(state, variable, slot, fields, chooser);
  };
  load(options.xFile, Box::Check1, Variable::X);
  load(options.yFile, Box::Check2, Variable::Y);
  if (options.x) fields.SetText(Field::Text1, slot, *options.x);
  if (options.ux) fields.SetText(Field::Text4, slot, *options.ux);
  if (options.y) fields.SetText(Field::Text2, slot, *options.y);
  if (options.uy) fields.SetText(Field::Text5, slot, *options.uy);
  if (options.seed) fields.SetText(Field::Sem, slot, *options.seed);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"VARENTO: calcula errores de medidas indirectas por el método Monte Carlo.\n"
               "Los números se escriben con punto decimal. Cada «calc» escribe ANS.dat en la carpeta de trabajo.",
               "varento-cli"};
  for (auto [label, text] : {std::pair{"Usage", "Uso"}, {"OPTIONS", "OPCIONES"}, {"SUBCOMMAND", "ORDEN"},
                             {"SUBCOMMANDS", "ÓRDENES"}, {"REQUIRED", "(obligatoria)"},
                             {"Excludes", "Excluye"}}) {
    app.get_formatter()->label(label, text);
  }
  app.option_defaults()->group("Opciones");
  app.set_help_flag("-h,--help", "Muestra esta ayuda y termina");
  app.require_subcommand(1);
  // Given before or after the command's name: each command sees the options of the program.
  app.fallthrough();
  int threads = 0;
  app.add_option("--threads", threads,
                 "Hilos de cálculo, el que llama incluido (por omisión 0: uno por procesador disponible); los "
                 "resultados son los mismos con cualquier número")
      ->type_name("N")
      ->check(CLI::Range(0, 4096));
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    return std::string(e.what()) + "\nUse --help para ver las opciones.\n";
  });

  RunOptions calcOptions;
  CLI::App* calc = app.add_subcommand(
      "calc", "Calcula q, u(q) y el error relativo, como el botón «Calcular», y escribe ANS.dat");
  calc->group("Órdenes");
  AddRunOptions(*calc, calcOptions);

  RunOptions saveOptions;
  std::string output;
  CLI::App* save = app.add_subcommand(
      "save", "Repite la simulación con la semilla dividida por " + FormatGeneral(SaveSeedDivisor, '.') +
                  ", como el botón «Guardar», y escribe los "
              "valores simulados de q en un fichero");
  save->group("Órdenes");
  AddRunOptions(*save, saveOptions);
  save->add_option("-o,--output", output, "Fichero de resultados que se escribe (se reemplaza si existe)")
      ->required()
      ->type_name("FICHERO")
      ->check(NonEmptyFileName());

  SampleOptions sampleOptions;
  CLI::App* sample = app.add_subcommand(
      "sample", "Escribe un fichero de muestras de una ley (el valor central y N muestras), para leerlo con "
                "--x-file o --y-file");
  sample->group("Órdenes");
  AddSampleOptions(*sample, sampleOptions);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }

  try {
    if (threads > 0) SharedThreadPool().SetThreadCount(threads);
    if (sample->parsed()) {
      WriteSampleFile(sampleOptions);
      return 0;
    }
    // The three arrays of the state are large: a system short of memory refuses them here.
    SimulationState state;
    UniformGenerator generator;
    FieldTable fields('.');
    // Each process is one command: it restarts from its own seed before its first generated input,
    // so that the steps of a chain never repeat each other's deviates.
    const RunOptions& options = save->parsed() ? saveOptions : calcOptions;
    FillTab(state, options, fields);
    CalculationOutcome outcome{};
    if (save->parsed()) {
      QueuedChooser chooser;
      chooser.Answer(output);
      outcome = RunSave(state, generator, FormulaOf(options), fields, chooser, Reseed::BeforeFirstGenerated).results;
    } else {
      outcome =
          RunCalculationWithResultFile(state, generator, FormulaOf(options), fields, Reseed::BeforeFirstGenerated);
    }
    PrintResults(state, options, outcome);
    if (!outcome.relativeErrorDefined) std::cerr << outcome.relativeErrorNotice << "\n";
    if (outcome.correlationWarning) std::cerr << "aviso: " << *outcome.correlationWarning << "\n";
  } catch (...) {
    std::cerr << DescribeFailure(std::current_exception()) << "\n";
    return 1;
  }
  return 0;
}
