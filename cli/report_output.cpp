// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/report_output.h"

#include <CLI/CLI.hpp>
#include <QGuiApplication>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <tuple>

#include "engine/formulas/formula_table.h"
#include "engine/run/fields.h"
#include "engine/shown_text.h"
#include "engine/text_numbers.h"
#include "files/model_file.h"
#include "report/report.h"
#include "report/report_model.h"

namespace varento::cli {

namespace {

// The Qt Gui that the report draws with, on the offscreen platform unless another is set, for as
// long as the report is written.
class ReportPlatform {
 public:
  ReportPlatform() {
    if (QGuiApplication::instance()) return;
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt's notes on the platform (no XDG_RUNTIME_DIR...) are none of the command's output.
    previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    app_.emplace(argc_, argv_);
  }
  ~ReportPlatform() {
    app_.reset();
    if (previous_) qInstallMessageHandler(previous_);
  }
  ReportPlatform(const ReportPlatform&) = delete;
  ReportPlatform& operator=(const ReportPlatform&) = delete;

 private:
  int argc_ = 1;
  char name_[12] = "varento-cli";
  char* argv_[2] = {name_, nullptr};
  QtMessageHandler previous_ = nullptr;
  std::optional<QGuiApplication> app_;
};

std::string Number(double value) { return FormatGeneral(value, '.'); }

// The run's notices as PrintNotices writes them, a sentence each.
std::vector<std::string> NoticesOf(const RunReport& report, const std::vector<std::string>& more) {
  std::ostringstream text;
  PrintNotices(text, report);
  std::vector<std::string> notices;
  for (const std::string& warning : more) notices.push_back(warning);
  std::istringstream lines(text.str());
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("aviso: ")) line.erase(0, 7);
    if (!line.empty()) notices.push_back(line);
  }
  return notices;
}

// What every report of a run has, from the results that varento-cli prints.
ReportContent ContentOf(const RunReport& report, const std::string& command) {
  ReportContent content;
  content.decimalSeparator = '.';
  content.command = command;
  content.qText = report.shown.qText;
  content.uText = report.shown.uqText;
  content.relativeErrorText = report.shown.relativeErrorText;
  content.summary = report.summary;
  content.missing = report.missing;
  content.stated = report.stated;
  content.limits = report.limits;
  content.conformity = report.conformity;
  return content;
}

}  // namespace

void AddReportOption(CLI::App& command, std::optional<std::string>& report) {
  command
      .add_option("--report", report,
                  "Escribe además el informe de la ejecución en FICHERO, HTML (.html) o PDF (.pdf) según su "
                  "extensión: la fecha, la versión, la fórmula y las entradas, N, la semilla y la orden, los "
                  "resultados, el resultado expresado, las cifras, el presupuesto, los avisos, la conformidad y el "
                  "histograma, y la ejecución como modelo, que «varento-cli model FICHERO» repite")
      ->type_name("FICHERO")
      ->check(CLI::Validator(
          [](std::string& name) {
            return ReportFormatOf(name) ? std::string()
                                        : std::string("el informe debe tener la extensión .html o .pdf");
          },
          "", "informe"));
}

std::string CommandText(int argc, const char* const* argv) {
  std::string text;
  for (int i = 0; i < argc; ++i) {
    std::string arg = i == 0 ? std::filesystem::path(argv[0]).filename().string() : std::string(argv[i]);
    const bool plain = !arg.empty() && arg.find_first_not_of(
                                           "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                           "0123456789-_.,/=:+%@") == std::string::npos;
    if (!plain) {
      std::string quoted = "'";
      for (const char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
      arg = quoted + "'";
    }
    text += (i ? " " : "") + arg;
  }
  return text;
}

void WriteTabReport(const RunOptions& options, const SimulationState& state, const RunReport& report,
                    const std::string& command) {
  if (!options.report || !state.LastRun) return;
  const SimulatedRun& run = *state.LastRun;
  const bool save = run.command == SimulatedRun::Command::Save;
  ReportContent content = ContentOf(report, command);
  Model model;
  model.formula = options.expression ? *options.expression : std::string(InfoOf(options.kind).expression);
  if (!options.expression) model.tab = options.kind;
  content.formula = model.formula;
  content.n = run.n;
  model.n = run.n;
  const std::string seed = options.seed         ? *options.seed
                           : options.expression ? std::string(kFormulaInitialSeed)
                                                : std::string(InfoOf(options.kind).initialSeed);
  model.seed = ModelSeedOf(seed, '.', save);
  content.seed = seed;
  if (report.summary) model.coverage = report.summary->coverage;
  const std::optional<std::string>* files[] = {&options.xFile, &options.yFile};
  const SampleOrigin* origins[] = {&state.OriginX, &state.OriginY};
  for (std::size_t k = 0; k < run.inputs.size() && k < 2; ++k) {
    const RunInput& input = run.inputs[k];
    ModelInput modelInput;
    modelInput.name = k == 0 ? "x" : "y";
    if (input.fromFile && *files[k]) {
      modelInput.file = std::filesystem::absolute(**files[k]).string();
      modelInput.sha256 = Sha256OfFile(*modelInput.file);
      content.inputs.push_back({modelInput.name, FileDescription(**files[k], origins[k]->count, *modelInput.sha256)});
    } else {
      modelInput.law.law = SampleLaw::Normal;
      modelInput.law.centre = input.central;
      modelInput.law.u = input.u;
      content.inputs.push_back({modelInput.name, "normal: " + modelInput.name + "0 = " + Number(input.central) +
                                                     "; u = " + Number(input.u)});
    }
    model.inputs.push_back(std::move(modelInput));
  }
  if (run.correlation != 0) model.correlations.push_back({"x", "y", run.correlation});
  content.figures = FiguresOf(report.summary, run.n);
  for (const Figure& f : CoverageFiguresOf(report.summary)) content.figures.push_back(f);
  content.budgetNames = {"x", "y"};
  std::vector<std::string> more;
  for (const auto& [file, central, name] :
       {std::tuple{&options.xFile, &options.x, "x"}, {&options.yFile, &options.y, "y"}}) {
    if (*file && *central) {
      more.push_back(std::string("el valor central de ") + name +
                     " sustituye al de su fichero: el modelo de este informe toma el del fichero");
    }
  }
  if (report.adaptive) {
    more.push_back(
        "el modelo de este informe repite los N experimentos de una vez, no por lotes: sus valores no "
        "son los de la ejecución adaptativa");
  }
  content.notices = NoticesOf(report, more);
  content.modelJson = ModelText(model, *options.report);
  const ReportPlatform platform;
  WriteReport(*options.report, content);
}

void WriteModelReport(const ModelOptions& options, Model model, const RunReport& report,
                      const std::optional<ModelSummary>& summary, const std::vector<std::string>& warnings,
                      const std::string& command) {
  if (!options.report) return;
  ReportContent content = ContentOf(report, command);
  content.formula = model.formula;
  content.n = model.n;
  content.seed = std::to_string(model.seed);
  content.inputs = DescribeModelInputs(model, '.');
  content.figures = ModelFiguresOf(summary, model.n);
  for (const Figure& f : CoverageFiguresOf(report.summary)) content.figures.push_back(f);
  if (summary) {
    content.budgetNames = summary->names;
    if (!model.correlations.empty()) content.correlationTerm = {{summary->correlationTerm, summary->correlationShare}};
  }
  content.notices = NoticesOf(report, warnings);
  content.modelJson = ModelText(model, *options.report);
  const ReportPlatform platform;
  WriteReport(*options.report, content);
}

}  // namespace varento::cli
