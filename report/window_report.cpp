// SPDX-License-Identifier: GPL-3.0-or-later
#include "report/window_report.h"

#include <cmath>
#include <cstdint>
#include <filesystem>

#include "engine/formulas/expression.h"
#include "engine/formulas/formula_table.h"
#include "engine/run/fields.h"
#include "engine/run/run_inputs.h"
#include "engine/shown_text.h"
#include "engine/text_numbers.h"
#include "files/model_file.h"
#include "report/report_model.h"

namespace varento {

namespace {

ReportContent Common(const std::optional<DistributionSummary>& summary, const std::optional<std::string>& missing,
                     const WindowReport& window) {
  ReportContent content;
  content.decimalSeparator = window.decimalSeparator;
  content.command = "Calcular";
  content.summary = summary;
  content.missing = missing;
  content.stated = window.stated;
  content.stated.decimalSeparator = window.decimalSeparator;
  content.limits = window.limits;
  content.conformity = window.conformity;
  content.notices = window.notices;
  return content;
}

}  // namespace

ReportContent TabRunReport(const SimulationState& state, const std::optional<DistributionSummary>& summary,
                           const std::optional<std::string>& missing, const TabRunTexts& texts,
                           const WindowReport& window) {
  const SimulatedRun& run = *state.LastRun;
  const char separator = window.decimalSeparator;
  const bool save = run.command == SimulatedRun::Command::Save;
  ReportContent content = Common(summary, missing, window);
  content.command = save ? "Guardar" : "Calcular";
  content.qText = texts.qText;
  content.uText = texts.uText;
  content.relativeErrorText = texts.relativeErrorText;
  Model model;
  const Expression* typed = run.evaluator.Typed();
  content.formula = typed ? typed->Text() : std::string(InfoOf(*run.evaluator.Kind()).expression);
  model.formula = typed ? FormulaUnderPeriod(typed->Text(), typed->DecimalSeparator()) : content.formula;
  if (!typed) model.tab = *run.evaluator.Kind();
  content.n = model.n = run.n;
  content.seed = texts.seed;
  model.seed = ModelSeedOf(texts.seed, separator, save);
  if (summary) model.coverage = summary->coverage;
  const SampleOrigin* origins[] = {&state.OriginX, &state.OriginY};
  for (std::size_t k = 0; k < run.inputs.size() && k < 2; ++k) {
    const RunInput& input = run.inputs[k];
    ModelInput modelInput;
    modelInput.name = k == 0 ? "x" : "y";
    if (input.fromFile) {
      const SampleOrigin& origin = *origins[k];
      modelInput.file = origin.identity.empty() ? std::filesystem::absolute(origin.file).string() : origin.identity;
      modelInput.sha256 = Sha256OfFile(*modelInput.file);
      content.inputs.push_back({modelInput.name, FileDescription(origin.file, origin.count, *modelInput.sha256)});
    } else {
      modelInput.law.law = SampleLaw::Normal;
      modelInput.law.centre = input.central;
      modelInput.law.u = input.u;
      content.inputs.push_back({modelInput.name, "normal: " + modelInput.name +
                                                     "0 = " + FormatGeneral(input.central, separator) +
                                                     "; u = " + FormatGeneral(input.u, separator)});
    }
    model.inputs.push_back(std::move(modelInput));
  }
  if (run.correlation != 0) model.correlations.push_back({"x", "y", run.correlation});
  content.figures = FiguresOf(summary, run.n);
  for (const Figure& f : CoverageFiguresOf(summary)) content.figures.push_back(f);
  content.budgetNames = {"x", "y"};
  content.modelJson = ModelText(model, window.path);
  return content;
}

ReportContent ModelRunReport(const ModelRun& run, const std::optional<ModelSummary>& summary,
                             const std::optional<std::string>& missing, const WindowReport& window) {
  const char separator = window.decimalSeparator;
  std::optional<DistributionSummary> distribution;
  if (summary) distribution = summary->distribution;
  ReportContent content = Common(distribution, missing, window);
  Model model = run.model;
  content.formula = model.formula;
  model.formula = FormulaUnderPeriod(model.formula, model.decimalSeparator);
  model.decimalSeparator = '.';
  content.n = model.n;
  content.seed = std::to_string(model.seed);
  content.qText = FormatGeneral(run.q0, separator);
  content.uText = FormatGeneral(run.u, separator);
  if (run.relativeError) content.relativeErrorText = FormatGeneral(*run.relativeError, separator);
  content.inputs = DescribeModelInputs(model, separator);
  content.figures = ModelFiguresOf(summary, model.n);
  for (const Figure& f : CoverageFiguresOf(distribution)) content.figures.push_back(f);
  if (summary) {
    content.budgetNames = summary->names;
    if (!model.correlations.empty()) content.correlationTerm = {{summary->correlationTerm, summary->correlationShare}};
  }
  content.modelJson = ModelText(model, window.path);
  return content;
}

}  // namespace varento
