// SPDX-License-Identifier: GPL-3.0-or-later
#include "report/window_report.h"

#include <cmath>
#include <cstdint>
#include <filesystem>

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

std::string FileDescription(const std::string& file, std::int64_t count, const std::string& sha256) {
  return "fichero " + Quoted(file) + ": " + std::to_string(count) + " valores; SHA-256 " + sha256;
}

// A tab's seed as the model's seed that restarts the generator at the same place (a save's divisor
// is a tenth of a calculation's); 0 when it does not restart it.
std::uint64_t ModelSeedOf(const std::string& text, char separator, bool save) {
  const std::optional<double> seed = ParseFieldDouble(text, separator);
  if (!seed || !(*seed > 0)) return 0;
  const double scaled = save ? *seed * (CalculationSeedDivisor / SaveSeedDivisor) : *seed;
  return scaled >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(std::llround(scaled));
}

// A formula as a model file writes it, from its separator: under ',' the decimal comma and the ';'
// between arguments become '.' and ','.
std::string PeriodFormula(std::string text, char separator) {
  if (separator != ',') return text;
  for (char& c : text) {
    if (c == ',') c = '.';
    else if (c == ';') c = ',';
  }
  return text;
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
  model.formula = typed ? PeriodFormula(typed->Text(), typed->DecimalSeparator()) : content.formula;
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
  model.formula = PeriodFormula(model.formula, model.decimalSeparator);
  model.decimalSeparator = '.';
  content.n = model.n;
  content.seed = std::to_string(model.seed);
  content.qText = FormatGeneral(run.q0, separator);
  content.uText = FormatGeneral(run.u, separator);
  if (run.relativeError) content.relativeErrorText = FormatGeneral(*run.relativeError, separator);
  for (ModelInput& input : model.inputs) {
    if (input.file) {
      input.sha256 = Sha256OfFile(*input.file);
      content.inputs.push_back({input.name, FileDescription(*input.file, model.n, *input.sha256)});
      continue;
    }
    std::string description(LawCliName(input.law.law));
    std::string between = ": ";
    for (std::size_t i = 0; i < kLawParameterCount; ++i) {
      const auto p = static_cast<LawParameter>(i);
      if (!input.law[p]) continue;
      description +=
          between + std::string(InfoOf(p).option.substr(2)) + " = " + FormatGeneral(*input.law[p], separator);
      between = "; ";
    }
    if (!input.law.values.empty()) description += between + std::to_string(input.law.values.size()) + " valores";
    content.inputs.push_back({input.name, description});
  }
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
