// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/model_commands.h"

#include <span>
#include <utility>

#include "engine/run_control.h"
#include "engine/shown_text.h"
#include "engine/text_numbers.h"
#include "engine/user_error.h"
#include "files/commands.h"

namespace varento {

std::vector<std::vector<double>> LoadModelFiles(const Model& model) {
  std::vector<std::vector<double>> samples(model.inputs.size());
  for (std::size_t k = 0; k < model.inputs.size(); ++k) {
    const ModelInput& input = model.inputs[k];
    if (!input.file) continue;
    samples[k].resize(static_cast<std::size_t>(model.n) + 1);
    try {
      ReadSampleFile(*input.file, samples[k][0], std::span(samples[k]).subspan(1));
    } catch (const UserError& e) {
      throw UserError("Entrada " + Quoted(input.name, kQuotedInputCharacters) + " del modelo: " + e.what());
    }
  }
  return samples;
}

CalculationOutcome ShownModelResults(const ModelRun& run, char decimalSeparator) {
  CalculationOutcome shown{};
  shown.q0 = run.q0;
  shown.uq = run.u;
  shown.relativeErrorDefined = run.relativeError.has_value();
  shown.relativeErrorNotice = run.relativeErrorNotice;
  shown.qText = FormatScientific(run.q0, decimalSeparator);
  shown.uqText = FormatScientific(run.u, decimalSeparator);
  if (run.relativeError) shown.relativeErrorText = FormatFixed3(*run.relativeError, decimalSeparator);
  shown.n = run.n;
  return shown;
}

ModelCommandOutcome RunModelCommand(const Model& model, const std::optional<SummaryRequest>& summary,
                                    const ModelOutput& output, char decimalSeparator, ThreadPool& pool,
                                    const std::optional<AdaptiveSettings>& adaptive) {
  // An adaptive run refuses file inputs itself, before anything is read.
  std::vector<std::vector<double>> files;
  if (!adaptive) {
    const RunStage stage(0, 0.1);
    files = LoadModelFiles(model);
  }
  CheckCancel();
  ModelCommandOutcome outcome;
  {
    const RunStage stage(0.1, 0.6);
    if (adaptive) {
      outcome.adaptive.emplace();
      outcome.run = RunAdaptiveModel(pool, model, *adaptive, *outcome.adaptive);
    } else {
      outcome.run = RunModel(pool, model, std::move(files));
    }
  }
  ModelRun& run = outcome.run;
  outcome.shown = ShownModelResults(run, decimalSeparator);
  CheckCancel();
  if (summary) {
    // The run counts even when its statistics cannot be had: `missing` says why.
    const RunStage stage(0.6, 0.8);
    try {
      outcome.summary = SummarizeModelRun(run, *summary, pool);
    } catch (const UserError& e) {
      outcome.missing = e.what();
    }
  }
  CheckCancel();
  std::string path = output.path.value_or(std::string(kResultFileName));
  if (!output.path && output.chooser) {
    path = output.chooser->Choose(DialogMode::Save, kDataFileFilter, kDataFileFilterIndex);
    if (path.empty()) return outcome;
    CheckCancel();
  }
  // Written as a calculation writes its deviations q0 − q(i), so that the bits are the same.
  for (double& q : run.q) q = run.q0 - q;
  const RunStage stage(0.8, 1);
  WriteResultFile(path, run.q0, std::span<const double>(run.q.data(), run.q.size()), ResultValues::DeviationsFromFirst,
                  output.path || output.chooser ? TargetLink::Follow : TargetLink::Replace, pool);
  outcome.written = path;
  return outcome;
}

}  // namespace varento
