// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/messages.h"
#include "cli/report_output.h"
#include "engine/formulas/formula_table.h"
#include "engine/model/model.h"
#include "engine/run/calculation.h"
#include "engine/run/simulation_state.h"
#include "engine/shown_text.h"
#include "engine/text_numbers.h"
#include "varento_version.h"

namespace varento::cli {

namespace {

// An option that takes one of `names` (any case) into `target`.
template <class Target, class Value>
CLI::Option* AddNamedOption(CLI::App& command, const std::string& flags, Target& target,
                            const std::vector<std::pair<std::string, Value>>& names, const std::string& what,
                            const std::string& typeName) {
  std::map<std::string, std::size_t> byName;
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    byName.emplace(names[i].first, i);
    list += (list.empty() ? "" : ", ") + names[i].first;
  }
  // The name becomes its index in `names`, which the option's function turns into the value.
  return command
      .add_option_function<std::size_t>(
          flags, [&target, names](std::size_t index) { target = names[index].second; }, what + ": " + list)
      ->type_name(typeName)
      ->transform(
          [byName, list, what](std::string name) {
            const auto found = byName.find(CLI::detail::to_lower(name));
            if (found == byName.end()) {
              throw CLI::ValidationError(CLI::detail::to_lower(what) + " desconocida " +
                                         Quoted(name, kQuotedInputCharacters) + "; use una de: " + list);
            }
            return std::to_string(found->second);
          },
          "");
}

// A file name given on the command line: an empty one would read as a cancelled dialog.
CLI::Validator NonEmptyFileName() {
  return CLI::Validator(
      [](std::string& name) { return name.empty() ? std::string("el nombre de fichero no puede estar vacío") : ""; },
      "", "no vacío");
}

// The stated result and the conformity with limits, of calc, save and model.
template <class Options>
void AddStatedOptions(CLI::App& command, Options& options) {
  AddNamedOption(command, "--round", options.round,
                 std::vector<std::pair<std::string, RoundingRule>>{
                     {"1", RoundingRule::One}, {"2", RoundingRule::Two}, {"pdg", RoundingRule::Pdg}},
                 "Regla de redondeo", "REGLA")
      ->description(
          "Escribe tras los resultados el resultado expresado, «resultado: q = (10.00 ± 0.64)», con u(q) redondeada "
          "a las cifras significativas de REGLA (2, la de GUM 7.2.6, por omisión; 1; o pdg: dos si sus tres primeras "
          "cifras van de 100 a 354, una de 355 a 949, y de 950 a 999 sube a 1.0 de la potencia de diez siguiente) y "
          "q redondeado en la misma posición decimal, al más próximo y las mitades lejos de cero; luego la forma "
          "expandida, «U = 1.26 (k = 1.96; p = 95 %); intervalo [8.74; 11.26]» (k y el intervalo simétrico de "
          "--coverage), y un aviso si la simulación no sostiene esas cifras. Con --stats y --json, las claves "
          "stated (el texto), stated_u, stated_q (los números redondeados), expanded_u y stated_interval (dos "
          "números), que aparecen siempre, con la regla 2 si no se da --round");
  command
      .add_option("--unit", options.unit,
                  "Unidad que sigue a los números del resultado expresado, texto libre (p. ej. \"m/s\"), separada "
                  "por un espacio; también lo escribe tras los resultados")
      ->type_name("TEXTO");
  command
      .add_option("--limits", options.limits,
                  "Límites de conformidad de q, LO,HI (\",HI\" solo el superior, \"LO,\" solo el inferior): "
                  "escribe tras los resultados la probabilidad de conformidad (la fracción de los N valores "
                  "simulados de q dentro de los límites, incluidos) con su error típico Monte Carlo y la decisión "
                  "de ILAC-G8 sobre q: conforme, no conforme o zona de guarda (véase --guard); con --stats y "
                  "--json, las claves conformance, conformance_se y decision")
      ->type_name("LO,HI");
  command
      .add_option("--guard", options.guard,
                  "Banda de guarda w de --limits, 0 o más (por omisión 0: aceptación simple, conforme si q está "
                  "dentro de los límites): conforme si q está dentro de los límites estrechados en w, no conforme "
                  "si está fuera de los límites ensanchados en w, y si no, zona de guarda")
      ->type_name("W");
}

void AddRunOptions(CLI::App& command, RunOptions& options) {
  command.option_defaults()->group("Opciones");
  command.set_help_flag("-h,--help", "Muestra esta ayuda y termina");
  std::vector<std::pair<std::string, FormulaKind>> names;
  for (const FormulaKind kind : kFormulasInStripOrder) names.emplace_back(std::string(InfoOf(kind).cliName), kind);
  CLI::Option* formula = AddNamedOption(command, "-f,--formula", options.kind, names, "Fórmula", "FÓRMULA");
  CLI::Option* expression =
      command
          .add_option("--expr", options.expression,
                      "Fórmula libre de x e y, en lugar de --formula: + - * / ^, sin, cos, tan (tg), asin, acos, "
                      "atan, atan2, sinh, cosh, tanh, asinh, acosh, atanh, exp, ln (natural), log y log10 "
                      "(decimales), log2, sqrt, abs, sign (-1, 0 o 1), min, max, sum y avg (media) de varios "
                      "argumentos, las constantes pi y e; las comparaciones < > <= >= == != y && || (dan 1 o 0) y "
                      "«c ? a : b» (a si c no es 0, si no b); ángulos en radianes, punto decimal y argumentos "
                      "separados por «,», p. ej. \"atan2(y, x)\" o \"x > 0 ? sqrt(x) : 0\"")
          ->type_name("TEXTO")
          ->excludes(formula);
  // One of the two, checked once the command's options are all read.
  command.callback([formula, expression] {
    if (formula->count() == 0 && expression->count() == 0) {
      throw CLI::RequiredError("falta la fórmula: dé --formula o --expr", CLI::ExitCodes::RequiredError);
    }
  });
  command
      .add_option("-n", options.n,
                  "Número de experimentos N, entre 1 y " + std::to_string(MaxExperiments) + " (por omisión " +
                      InitialText(Field::Text3, 0, '.') + ")")
      ->type_name("N");
  command.add_option("-x", options.x, "Valor central de x")->type_name("X");
  command.add_option("--ux", options.ux, "Incertidumbre típica u(x) (por omisión 0.0)")->type_name("UX");
  command.add_option("-y", options.y, "Valor central de y")->type_name("Y");
  command.add_option("--uy", options.uy, "Incertidumbre típica u(y) (por omisión 0.0)")->type_name("UY");
  command
      .add_option("--seed", options.seed,
                  "Semilla de la pestaña (por omisión la inicial de la fórmula, " + std::string(kFormulaInitialSeed) +
                      " con --expr; 0 o menos no reinicia el generador)")
      ->type_name("S");
  command
      .add_option("--x-file", options.xFile,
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
      "Monte Carlo de u), digits (cifras significativas de u que sostiene), r_xy (el coeficiente de "
      "correlación de x e y en los N experimentos), n, las cifras de --coverage "
      "y el presupuesto de incertidumbre, una línea por entrada (budget_x, budget_y) con cinco números: el "
      "coeficiente de sensibilidad c (derivada parcial en x0, y0), u de la entrada (para un fichero, la raíz "
      "cuadrática media de sus muestras respecto de su valor central), su contribución lineal |c|·u, su "
      "fracción de u_linear² y su contribución Monte Carlo (raíz cuadrática media respecto de q0 cuando solo "
      "varía esa entrada), y, si las entradas tienen covarianza, budget_xy con tres números: cov(x, y) "
      "(r·u_x·u_y con la r de --r-xy si ambas se generan; si no, la media de (x − x0)·(y − y0) en los N "
      "experimentos), el término 2·c_x·c_y·cov(x, y) de u_linear² y su fracción de u_linear², que puede ser "
      "negativa; con él las fracciones suman 1; «indefinido» si no hay valor; al final las claves del resultado "
      "expresado (véanse --round y --limits)");
  command
      .add_flag("--json", options.json,
                "Escribe, en lugar de todo lo anterior, un objeto JSON en una línea: q, u_q y rel_error (los "
                "textos de los resultados, null los que no hay), y las cifras de --stats con los mismos nombres "
                "(null las indefinidas); budget es una lista de objetos con input, sensitivity, u, contribution, "
                "share y mc_contribution, y budget_xy, si lo hay, un objeto con covariance, term y share; al final "
                "stated (texto), stated_u, stated_q, expanded_u y stated_interval (lista de dos), y con --limits "
                "conformance, conformance_se y decision (texto)")
      ->excludes(stats);
  command
      .add_option("--coverage", options.coverage,
                  "Probabilidad de cobertura P, entre 0 y 1 sin incluirlos (por omisión 0.95), de las cifras de "
                  "--stats y --json (y del intervalo de --adaptive): coverage (P), ci_symmetric y ci_shortest "
                  "(los intervalos simétrico y más corto de probabilidad P, dos números cada uno) y k (factor de "
                  "cobertura: semianchura del intervalo "
                  "simétrico dividida por u); ci95_symmetric y ci95_shortest siguen siendo los del 95 %")
      ->type_name("P");
  command
      .add_option("--r-xy", options.correlation,
                  "Correlación R de x e y generadas, entre -1 y 1 (por omisión 0): las desviaciones normales "
                  "tipificadas de y pasan a ser R·z_x + √(1 − R²)·z_y antes de escalarlas a u(y), y u_linear suma el "
                  "término de "
                  "covarianza; distinta de 0 no admite --x-file ni --y-file")
      ->type_name("R");
  AddStatedOptions(command, options);
}

// "--a y --b".
std::string OptionList(std::span<const LawParameter> parameters) {
  std::string out;
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    if (i > 0) out += i + 1 == parameters.size() ? " y " : ", ";
    out += InfoOf(parameters[i]).option;
  }
  return out;
}

// Options of a law left out, as a required option is: bad usage. The forms that the given options
// would complete are named; options that belong to none of its forms, and ν alone missing, are a
// failure of the law.
void CheckNoneMissing(SampleLaw law, const std::array<std::optional<std::string>, kLawParameterCount>& given) {
  const auto count = static_cast<std::size_t>(
      std::count_if(given.begin(), given.end(), [](const auto& text) { return text.has_value(); }));
  std::uint32_t bits = 0;
  for (std::size_t i = 0; i < given.size(); ++i) bits |= given[i] ? std::uint32_t{1} << i : 0;
  std::vector<const LawForm*> completed;
  for (const LawForm& form : kLawForms) {
    if (form.law != law || !form.NamedWith(bits)) continue;
    std::size_t inForm = 0;
    for (const LawParameter p : form.Parameters()) inForm += given[static_cast<std::size_t>(p)].has_value();
    if (inForm != count || count == form.count) continue;
    // Without ν, a t law says so itself, as --dof has always done.
    if (count + 1 == form.count && !given[static_cast<std::size_t>(LawParameter::Dof)] &&
        std::ranges::find(form.Parameters(), LawParameter::Dof) != form.Parameters().end()) {
      return;
    }
    completed.push_back(&form);
  }
  if (completed.empty()) return;
  std::string forms;
  for (const LawForm* form : completed) forms += (forms.empty() ? "" : ", o por ") + OptionList(form->Parameters());
  throw CLI::RequiredError("Faltan opciones de " + std::string(LawName(law)) + ", que se da por " + forms,
                           CLI::ExitCodes::RequiredError);
}

// "normal: --center y --u; rectangular: --a y --b, o --center y --u; ...", law by law.
std::string LawFormsText() {
  std::string text;
  for (int i = 0; i <= static_cast<int>(kLastLaw); ++i) {
    const auto law = static_cast<SampleLaw>(i);
    text += (i == 0 ? "" : "; ") + std::string(LawCliName(law)) + ": ";
    bool first = true;
    for (const LawForm& form : kLawForms) {
      if (form.law != law) continue;
      text += (first ? "" : ", o ") + OptionList(form.Parameters());
      first = false;
    }
    if (law == SampleLaw::Resampling) text += "--readings o --readings-file";
  }
  return text;
}

void AddSampleOptions(CLI::App& command, SampleOptions& options) {
  command.option_defaults()->group("Opciones");
  command.set_help_flag("-h,--help", "Muestra esta ayuda y termina");
  std::vector<std::pair<std::string, SampleDist>> laws;
  for (int law = 0; law <= static_cast<int>(kLastLaw); ++law) {
    laws.emplace_back(std::string(LawCliName(static_cast<SampleLaw>(law))), static_cast<SampleLaw>(law));
  }
  laws.emplace_back("normal2", NormalPair{});
  CLI::Option* dist =
      AddNamedOption(command, "--dist", options.dist, laws, "Ley", "LEY")
          ->description(
              "Ley: normal, rectangular, triangular, t (de Student), trapezoidal, curvilinear (trapecio "
              "curvilíneo), arcsine (arcoseno, en U), exponential, gamma, lognormal (C y U son la media y la "
              "desviación típica del valor mismo), truncated-normal (normal truncada entre a y b: C y U son los de "
              "la normal antes de truncarla; el fichero empieza por la media de la truncada), beta (en [a, b]), "
              "weibull, constant (constante), resampling (remuestreo con reemplazo de valores medidos), o normal2 "
              "(un par de normales correlacionadas, dos ficheros). Cada ley se da "
              "por sus parámetros o por C y U: " +
              LawFormsText() +
              "; normal2: --center C1,C2 --u U1,U2 --r R. Donde una ley se da por --center y --u, --u-percent P "
              "(U = P·|C|/100) o --U con --k (U = Ue/k) pueden sustituir a --u");
  const auto parameter = [&](LawParameter p, const std::string& type, const std::string& what) {
    return command.add_option(std::string(InfoOf(p).option), options.parameters[static_cast<std::size_t>(p)], what)
        ->type_name(type);
  };
  parameter(LawParameter::Centre, "C",
            "Valor central C, que también es el primer valor del fichero (con normal2, C1,C2: el de x y el de y)");
  parameter(LawParameter::U, "U",
            "Incertidumbre típica U, 0 o más: la desviación típica de la ley (rectangular: C ± √3·U; triangular "
            "simétrica: C ± √6·U; arcsine: C ± √2·U; t: escala U·√((ν − 2)/ν); con normal2, U1,U2)");
  parameter(LawParameter::Lower, "A", "Límite inferior a; ninguna muestra queda por debajo (salvo en curvilinear)");
  parameter(LawParameter::Upper, "B", "Límite superior b, mayor que a");
  parameter(LawParameter::Mode, "M", "Moda c de la ley triangular, entre a y b");
  parameter(LawParameter::Beta, "BETA", "β de la ley trapezoidal, entre 0 y 1: la base menor entre la mayor");
  parameter(LawParameter::HalfWidth, "W", "Semianchura w del trapecio curvilíneo (sus límites son C ± w ± d)");
  parameter(LawParameter::HalfWidthUncertainty, "D",
            "Incertidumbre d de la semianchura del trapecio curvilíneo, 0 o más y menor que la semianchura");
  parameter(LawParameter::Dof, "NU",
            "Grados de libertad ν de la ley t (admite decimales): mayores que 0 con --scale, mayores que 2 con --u");
  parameter(LawParameter::Scale, "S",
            "Escala s, 0 o más: la de la ley t (la de un certificado; con ν ≤ 2 no hay desviación típica) o la de "
            "las leyes gamma y weibull (mayor que 0)");
  parameter(LawParameter::Mean, "MU", "Media μ de la ley exponencial, mayor que 0 (el fichero empieza por ella)");
  parameter(LawParameter::Shape, "K",
            "Forma k, mayor que 0: la de la ley gamma (su media es k·s), la de weibull (su media es s·Γ(1 + 1/k)) o "
            "la primera de beta, de densidad proporcional a (x − a)^(k − 1)·(b − x)^(k2 − 1)");
  parameter(LawParameter::Shape2, "K2",
            "Segunda forma k2 de la ley beta, mayor que 0 (su media es a + (b − a)·k/(k + k2))");
  parameter(LawParameter::UPercent, "P",
            "La incertidumbre típica como porcentaje de |C|, 0 o más, en lugar de --u: U = P·|C|/100");
  parameter(LawParameter::Expanded, "UE",
            "Incertidumbre expandida Ue de un certificado, 0 o más, con su factor de cobertura --k, en lugar de --u: "
            "U = Ue/k");
  parameter(LawParameter::CoverageFactor, "K", "Factor de cobertura k de --U, mayor que 0");
  parameter(LawParameter::Resolution, "R",
            "Resolución δ de un instrumento, 0 o más: la ley rectangular de anchura δ en torno a C (C ± δ/2)");
  parameter(LawParameter::Value, "V", "Valor v de la ley constante: todas las muestras y el primer valor del fichero");
  command.add_option("--r", options.r, "Coeficiente de correlación r de normal2, entre −1 y 1")->type_name("R");
  CLI::Option* readings =
      command
          .add_option(
              "--readings", options.readings,
              "Lecturas de una evaluación de tipo A separadas por comas (9.81,9.79,...; al menos dos): dan la ley t de "
              "ν = n − 1 grados de libertad, centrada en su media y de escala s/√n, sin --dist; n, la media, s, s/√n "
              "y ν se escriben en la salida de errores. Con --dist resampling, los valores medidos que se remuestrean "
              "(al menos uno)")
          ->type_name("LISTA");
  CLI::Option* readingsFile =
      command
          .add_option("--readings-file", options.readingsFile, "Lo mismo con las lecturas de un fichero, una por línea")
          ->type_name("FICHERO")
          ->check(NonEmptyFileName());
  readings->excludes(readingsFile);
  command
      .add_option("-n", options.n,
                  "Número de muestras N, entre 1 y " + std::to_string(MaxExperiments) + " (use el mismo -n en calc)")
      ->required()
      ->type_name("N");
  command
      .add_option("--seed", options.seed,
                  "Semilla de std::mt19937_64, un entero entre 0 y " + std::to_string(UINT64_MAX) + " (por omisión " +
                      std::to_string(kDefaultSampleSeed) +
                      "): la "
                      "misma semilla da el mismo fichero en cualquier máquina; use semillas distintas para entradas "
                      "independientes")
      ->type_name("S");
  command.add_option("-o,--output", options.output, "Fichero de muestras que se escribe (se reemplaza si existe)")
      ->required()
      ->type_name("FICHERO")
      ->check(NonEmptyFileName());
  CLI::Option* output2 =
      command.add_option("--o2", options.output2, "Con normal2, el fichero de las muestras de y (-o recibe las de x)")
          ->type_name("FICHERO")
          ->check(NonEmptyFileName());
  command.callback([&options, dist, readings, readingsFile, output2] {
    if (!dist->count() && !readings->count() && !readingsFile->count()) {
      throw CLI::RequiredError("Falta la ley: --dist, o las lecturas con --readings o --readings-file",
                               CLI::ExitCodes::RequiredError);
    }
    const bool pair = dist->count() && std::holds_alternative<NormalPair>(*options.dist);
    if (pair && !output2->count()) {
      throw CLI::RequiredError("normal2 escribe dos ficheros: falta --o2 (el de y)", CLI::ExitCodes::RequiredError);
    }
    if (!pair && output2->count()) throw CLI::ValidationError("--o2 solo se aplica a normal2");
    const bool resampling = dist->count() && !pair && std::get<SampleLaw>(*options.dist) == SampleLaw::Resampling;
    const bool byReadings = readings->count() || readingsFile->count();
    if (dist->count() && byReadings && !resampling) {
      throw CLI::ValidationError(
          "--readings y --readings-file dan la ley t sin --dist, o los valores de --dist resampling");
    }
    if (resampling && !byReadings) {
      throw CLI::RequiredError("--dist resampling necesita sus valores medidos: --readings o --readings-file",
                               CLI::ExitCodes::RequiredError);
    }
    if (dist->count() && !pair) CheckNoneMissing(std::get<SampleLaw>(*options.dist), options.parameters);
  });
}

// The program's own options, its labels in Spanish and its message for a bad usage.
void SetUpProgram(CLI::App& app, int& threads) {
  for (auto [label, text] : {std::pair{"Usage", "Uso"},
                             {"OPTIONS", "OPCIONES"},
                             {"SUBCOMMAND", "ORDEN"},
                             {"SUBCOMMANDS", "ÓRDENES"},
                             {"REQUIRED", "(obligatoria)"},
                             {"Positionals", "Argumentos"},
                             {"Excludes", "Excluye"},
                             {"Needs", "Necesita"},
                             {"Env", "Variable de entorno"}}) {
    app.get_formatter()->label(label, text);
  }
  app.option_defaults()->group("Opciones");
  app.set_help_flag("-h,--help", "Muestra esta ayuda y termina");
  app.set_version_flag("-V,--version", std::string("varento-cli ") + kVersion, "Muestra la versión y termina");
  app.require_subcommand(1);
  // Given before or after the command's name: each command sees the options of the program.
  app.fallthrough();
  app.add_option("--threads", threads,
                 "Hilos de cálculo, de 0 a 4096, el que llama incluido (por omisión 0: uno por procesador disponible); "
                 "los resultados son los mismos con cualquier número")
      ->type_name("N")
      ->check(CLI::Range(0, 4096).description(""));
  app.failure_message(UsageMessage);
}

CLI::App* AddCalc(CLI::App& app, RunOptions& options) {
  CLI::App* calc =
      app.add_subcommand("calc", "Calcula q, u(q) y el error relativo, como el botón «Calcular», y escribe ANS.dat");
  calc->group("Órdenes");
  AddRunOptions(*calc, options);
  calc->add_flag("--adaptive", options.adaptive,
                 "Elige N por el método adaptativo de GUM S1 (7.9): lotes de M = max(10000, 100/(1 − P)) experimentos "
                 "con desviaciones nuevas, hasta que el doble de la desviación típica de la media de los lotes de la "
                 "media, de u y de los extremos del intervalo simétrico de probabilidad P (--coverage) no pasa de la "
                 "tolerancia numérica de u con --digits cifras; escribe los N = h·M valores en ANS.dat y N tras los "
                 "resultados (con --stats y --json, además batches, batch_size y settled). Si llega al máximo de N sin "
                 "estabilizarse lo avisa. Necesita x e y generadas; no admite -n");
  calc->add_option("--digits", options.digits,
                   "Cifras significativas de u(q) a las que deben estabilizarse los resultados de --adaptive, entre 1 "
                   "y 15 (por omisión 2)")
      ->type_name("D");
  AddReportOption(*calc, options.report);
  return calc;
}

CLI::App* AddSave(CLI::App& app, RunOptions& options) {
  CLI::App* save = app.add_subcommand("save", "Repite la simulación con la semilla dividida por " +
                                                  FormatGeneral(SaveSeedDivisor, '.') +
                                                  ", como el botón «Guardar», y escribe los "
                                                  "valores simulados de q en un fichero");
  save->group("Órdenes");
  AddRunOptions(*save, options);
  save->add_option("-o,--output", options.output, "Fichero de resultados que se escribe (se reemplaza si existe)")
      ->required()
      ->type_name("FICHERO")
      ->check(NonEmptyFileName());
  AddReportOption(*save, options.report);
  return save;
}

CLI::App* AddSample(CLI::App& app, SampleOptions& options) {
  CLI::App* sample =
      app.add_subcommand("sample",
                         "Escribe un fichero de muestras de una ley (el valor central y N muestras), para leerlo con "
                         "--x-file o --y-file");
  sample->group("Órdenes");
  AddSampleOptions(*sample, options);
  return sample;
}

CLI::App* AddModel(CLI::App& app, ModelOptions& options) {
  CLI::App* model = app.add_subcommand(
      "model",
      "Calcula un modelo de medida de cualquier número de entradas, leído de un fichero JSON: escribe q, u(q) y el "
      "error relativo, como calc, y los N valores de q en ANS.dat");
  model->group("Órdenes");
  model->option_defaults()->group("Opciones");
  model->set_help_flag("-h,--help", "Muestra esta ayuda y termina");
  CLI::Option* file =
      model
          ->add_option("FICHERO", options.file,
                       "Fichero del modelo: un objeto JSON con formula, inputs (cada entrada con name, law y los "
                       "parámetros de su ley, con los nombres de las opciones de sample sin los guiones), y, si se "
                       "quiere, correlations, n, seed y coverage")
          ->type_name("")
          ->check(NonEmptyFileName());
  model->callback([file] {
    if (!file->count()) throw CLI::RequiredError("Falta el fichero del modelo", CLI::ExitCodes::RequiredError);
  });
  model
      ->add_option("-n", options.n,
                   "Número de experimentos N, entre 1 y " + std::to_string(MaxExperiments) +
                       ", en lugar del n del modelo (por omisión " + std::to_string(kDefaultModelExperiments) + ")")
      ->type_name("N");
  model
      ->add_option("--seed", options.seed,
                   "Semilla, un entero entre 0 y " + std::to_string(UINT64_MAX) +
                       ", en lugar de la del modelo (por "
                       "omisión " +
                       std::to_string(kDefaultModelSeed) + ")")
      ->type_name("S");
  model
      ->add_option("--coverage", options.coverage,
                   "Probabilidad de cobertura P, entre 0 y 1 sin incluirlos, en lugar de la del modelo (por omisión " +
                       FormatGeneral(kDefaultModelCoverage, '.') +
                       "), de las cifras de --stats y --json y del "
                       "intervalo de --adaptive")
      ->type_name("P");
  CLI::Option* stats = model->add_flag("--stats", options.stats,
                                       "Escribe además las cifras de la distribución simulada, como calc --stats, con "
                                       "r_inputs: una línea «r_inputs = a b r» por cada par de entradas leídas "
                                       "de ficheros, con su correlación r, o «r_inputs = ninguna» si no hay ninguno; "
                                       "una línea de presupuesto por entrada (budget_NOMBRE) y, al final, "
                                       "correlation_budget: los términos de correlación de u_linear² y su fracción");
  model
      ->add_flag("--json", options.json,
                 "Escribe, en lugar de todo lo anterior, un objeto JSON en una línea, como calc --json; r_inputs es "
                 "una lista de objetos {\"inputs\": [a, b], \"r\": r}, uno por par de entradas leídas de ficheros "
                 "(vacía si no hay ninguno); budget tiene "
                 "un objeto por entrada (input, su nombre) y otro final con correlation_term y share, los términos de "
                 "correlación de u_linear² y su fracción; no hay r_xy")
      ->excludes(stats);
  model->add_option("-o,--output", options.output, "Fichero de resultados que se escribe en lugar de ANS.dat")
      ->type_name("FICHERO")
      ->check(NonEmptyFileName());
  model->add_flag("--adaptive", options.adaptive,
                  "Elige N por el método adaptativo de GUM S1 (7.9), como calc --adaptive; no admite -n");
  model
      ->add_option("--digits", options.digits,
                   "Cifras significativas de u(q) a las que deben estabilizarse los resultados de --adaptive, entre 1 "
                   "y 15 (por omisión 2)")
      ->type_name("D");
  AddReportOption(*model, options.report);
  AddStatedOptions(*model, options);
  return model;
}

// Options that are bad usage together, or alone, once all are read.
void CheckCombinations(const CLI::App& calc, const RunOptions& calcOptions, const RunOptions& saveOptions,
                       const ModelOptions& model) {
  if (calcOptions.adaptive && calc.count("-n") > 0) {
    throw CLI::ValidationError("-n", "--adaptive elige N por sí mismo");
  }
  if (model.adaptive && model.n) throw CLI::ValidationError("-n", "--adaptive elige N por sí mismo");
  if (model.digits && !model.adaptive) throw CLI::ValidationError("--digits", "solo tiene efecto con --adaptive");
  if (model.guard && !model.limits) throw CLI::ValidationError("--guard", "solo tiene efecto con --limits");
  if (model.coverage && !model.stats && !model.json && !model.adaptive && !AsksStatedResult(model)) {
    throw CLI::ValidationError("--coverage", "solo tiene efecto con --stats, --json o --adaptive");
  }
  if (calcOptions.digits && !calcOptions.adaptive) {
    throw CLI::ValidationError("--digits", "solo tiene efecto con --adaptive");
  }
  for (const RunOptions* options : {&calcOptions, &saveOptions}) {
    if (options->guard && !options->limits) throw CLI::ValidationError("--guard", "solo tiene efecto con --limits");
    if (options->coverage && !options->stats && !options->json && !options->adaptive && !AsksStatedResult(*options)) {
      throw CLI::ValidationError("--coverage", "solo tiene efecto con --stats, --json o --adaptive");
    }
  }
}

}  // namespace

bool AsksStatedResult(const RunOptions& options) {
  return options.round.has_value() || options.unit.has_value() || options.limits.has_value();
}

bool AsksStatedResult(const ModelOptions& options) {
  return options.round.has_value() || options.unit.has_value() || options.limits.has_value();
}

ReadOutcome ReadCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  CLI::App app{
      "VARENTO: calcula errores de medidas indirectas por el método Monte Carlo.\n"
      "Los números se escriben con punto decimal. Cada «calc» escribe ANS.dat en la carpeta de trabajo.",
      "varento-cli"};
  CommandLine line;
  SetUpProgram(app, line.threads);
  RunOptions calcOptions, saveOptions;
  const CLI::App* calc = AddCalc(app, calcOptions);
  const CLI::App* save = AddSave(app, saveOptions);
  const CLI::App* sample = AddSample(app, line.sample);
  const CLI::App* model = AddModel(app, line.model);
  AddExitStatuses(app);
  try {
    app.parse(argc, argv);
    CheckCombinations(*calc, calcOptions, saveOptions, line.model);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e, out, err);
    return code == 0 ? 0 : kUsageStatus;
  }
  line.command = model->parsed()    ? Command::Model
                 : sample->parsed() ? Command::Sample
                 : save->parsed()   ? Command::Save
                                    : Command::Calc;
  line.run = std::move(save->parsed() ? saveOptions : calcOptions);
  line.commandText = CommandText(argc, argv);
  return line;
}

}  // namespace varento::cli
