// varento-cli: the window-free front end. It fills the fields of one tab with the texts given on
// the command line (period as decimal separator) and runs that tab's command on them.
#include <CLI/CLI.hpp>

#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "engine/calculation.h"
#include "engine/fields.h"
#include "engine/simulation_state.h"
#include "engine/uniform.h"
#include "engine/user_error.h"

namespace {

using namespace varento;

struct RunOptions {
  FormulaKind kind = FormulaKind::Suma;
  std::string n = InitialText(Field::Text3, 0, '.');
  std::optional<std::string> x, ux, y, uy, seed;
};

void AddRunOptions(CLI::App& command, RunOptions& options) {
  std::map<std::string, FormulaKind> names;
  for (const TabInfo& tab : kTabs) names.emplace(std::string(tab.cliName), tab.kind);
  command.add_option("-f,--formula", options.kind, "Fórmula: suma, producto, division, potencia, exp, log, ln, sin, cos o tan")
      ->required()
      ->type_name("FÓRMULA")
      ->transform(CLI::CheckedTransformer(names, CLI::ignore_case).description(""));
  command.add_option("-n", options.n, "Número de experimentos N, entre 1 y 10000000 (por omisión 100000)")
      ->type_name("N");
  command.add_option("-x", options.x, "Valor central de x")->type_name("X");
  command.add_option("--ux", options.ux, "Incertidumbre típica u(x) (por omisión 0.0)")->type_name("UX");
  command.add_option("-y", options.y, "Valor central de y")->type_name("Y");
  command.add_option("--uy", options.uy, "Incertidumbre típica u(y) (por omisión 0.0)")->type_name("UY");
  command.add_option("--seed", options.seed,
                     "Semilla de la pestaña (por omisión la inicial de la fórmula; 0 o menos no reinicia el generador)")
      ->type_name("S");
}

// The tab's fields as a user would have typed them.
int FillTab(const RunOptions& options, FieldTable& fields) {
  const int slot = TabSlotOf(options.kind);
  if (options.x) fields.SetText(Field::Text1, slot, *options.x);
  if (options.ux) fields.SetText(Field::Text4, slot, *options.ux);
  if (options.y) fields.SetText(Field::Text2, slot, *options.y);
  if (options.uy) fields.SetText(Field::Text5, slot, *options.uy);
  if (options.seed) fields.SetText(Field::Sem, slot, *options.seed);
  fields.SetText(Field::Text3, 0, options.n);
  return slot;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"VARENTO: calcula errores de medidas indirectas por el método Monte Carlo.\n"
               "Los números se escriben con punto decimal.",
               "varento-cli"};
  app.get_formatter()->label("Usage", "Uso");
  app.get_formatter()->label("OPTIONS", "OPCIONES");
  app.get_formatter()->label("SUBCOMMAND", "ORDEN");
  app.get_formatter()->label("SUBCOMMANDS", "ÓRDENES");
  app.get_formatter()->label("REQUIRED", "(obligatoria)");
  app.get_formatter()->label("Options", "Opciones");
  app.get_formatter()->label("Subcommands", "Órdenes");
  app.set_help_flag("-h,--help", "Muestra esta ayuda y termina");
  app.require_subcommand(1);

  RunOptions calcOptions;
  CLI::App* calc = app.add_subcommand(
      "calc", "Calcula q, u(q) y el error relativo de una fórmula, como el botón «Calcular»");
  calc->set_help_flag("-h,--help", "Muestra esta ayuda y termina");
  AddRunOptions(*calc, calcOptions);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }

  SimulationState state;
  UniformGenerator generator;
  FieldTable fields('.');
  try {
    const int slot = FillTab(calcOptions, fields);
    const CalculationOutcome outcome = RunCalculation(state, generator, calcOptions.kind, fields);
    std::cout << "q = " << fields.Text(Field::Text7, slot) << "\n"
              << "u(q) = " << fields.Text(Field::Text6, slot) << "\n";
    if (outcome.relativeErrorDefined) {
      std::cout << "error relativo = " << fields.Text(Field::Text8, slot) << " %\n";
    } else {
      std::cout << "error relativo = indefinido\n";
      std::cerr << kUndefinedRelativeErrorNotice << "\n";
    }
  } catch (const UserError& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
