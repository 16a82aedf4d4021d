// varento-cli: the window-free front end. It fills the fields of one tab with the texts given on
// the command line (period as decimal separator) and runs that tab's command on them, in the
// working directory, as the window does.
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
#include "files/commands.h"
#include "files/file_chooser.h"

namespace {

using namespace varento;

struct RunOptions {
  FormulaKind kind = FormulaKind::Suma;
  std::string n = InitialText(Field::Text3, 0, '.');
  std::optional<std::string> x, ux, y, uy, seed, xFile, yFile;
};

void AddRunOptions(CLI::App& command, RunOptions& options) {
  command.option_defaults()->group("Opciones");
  command.set_help_flag("-h,--help", "Muestra esta ayuda y termina");
  std::map<std::string, FormulaKind> names;
  std::string list;
  for (const TabInfo& tab : kTabs) {
    names.emplace(std::string(tab.cliName), tab.kind);
    list += (list.empty() ? "" : ", ") + std::string(tab.cliName);
  }
  command.add_option("-f,--formula", options.kind, "Fórmula: " + list)
      ->required()
      ->type_name("FÓRMULA")
      ->transform(
          [names, list](std::string name) {
            const auto found = names.find(CLI::detail::to_lower(name));
            if (found == names.end()) throw CLI::ValidationError("fórmula desconocida «" + name + "»; use una de: " + list);
            return std::to_string(static_cast<int>(found->second));
          },
          "");
  command.add_option("-n", options.n, "Número de experimentos N, entre 1 y 10000000 (por omisión 100000)")
      ->type_name("N");
  command.add_option("-x", options.x, "Valor central de x")->type_name("X");
  command.add_option("--ux", options.ux, "Incertidumbre típica u(x) (por omisión 0.0)")->type_name("UX");
  command.add_option("-y", options.y, "Valor central de y")->type_name("Y");
  command.add_option("--uy", options.uy, "Incertidumbre típica u(y) (por omisión 0.0)")->type_name("UY");
  command.add_option("--seed", options.seed,
                     "Semilla de la pestaña (por omisión la inicial de la fórmula; 0 o menos no reinicia el "
                     "generador)")
      ->type_name("S");
  command.add_option("--x-file", options.xFile,
                     "Lee x de un fichero de muestras, como «leer de fichero»: su valor central pasa a ser x y "
                     "u(x) pasa a 0.0, así que -x y --ux pueden omitirse (si se dan, sustituyen a esos valores)")
      ->type_name("FICHERO");
  command.add_option("--y-file", options.yFile, "Lo mismo para y")->type_name("FICHERO");
}

// The tab's fields as a user would have left them: N first, then the ticked boxes with their
// loads, then the texts typed over them.
int FillTab(SimulationState& state, const RunOptions& options, FieldTable& fields) {
  const int slot = TabSlotOf(options.kind);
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
  return slot;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"VARENTO: calcula errores de medidas indirectas por el método Monte Carlo.\n"
               "Los números se escriben con punto decimal. Cada «calc» escribe ANS.dat en la carpeta de trabajo.",
               "varento-cli"};
  for (auto [label, text] : {std::pair{"Usage", "Uso"}, {"OPTIONS", "OPCIONES"}, {"SUBCOMMAND", "ORDEN"},
                             {"SUBCOMMANDS", "ÓRDENES"}, {"REQUIRED", "(obligatoria)"}}) {
    app.get_formatter()->label(label, text);
  }
  app.option_defaults()->group("Opciones");
  app.set_help_flag("-h,--help", "Muestra esta ayuda y termina");
  app.require_subcommand(1);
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
      "save", "Repite la simulación con la semilla dividida por 10000, como el botón «Guardar», y escribe los "
              "valores simulados de q en un fichero");
  save->group("Órdenes");
  AddRunOptions(*save, saveOptions);
  save->add_option("-o,--output", output, "Fichero de resultados que se escribe (se reemplaza si existe)")
      ->required()
      ->type_name("FICHERO");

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
    if (save->parsed()) {
      const int slot = FillTab(state, saveOptions, fields);
      QueuedChooser chooser;
      chooser.Answer(output);
      RunSave(state, generator, saveOptions.kind, fields, chooser);
      std::cout << "q = " << fields.Text(Field::Text7, slot) << "\n";
      return 0;
    }
    const int slot = FillTab(state, calcOptions, fields);
    const CalculationOutcome outcome = RunCalculationWithResultFile(state, generator, calcOptions.kind, fields);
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
