// SPDX-License-Identifier: GPL-3.0-or-later
// The commands of a measurement model that touch files, shared by `varento-cli model` and the
// model's window: its sample files loaded, the run, its statistics and its result file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/analysis/summary.h"
#include "engine/model/model.h"
#include "engine/model/model_run.h"
#include "engine/model/model_summary.h"
#include "engine/run/calculation.h"
#include "engine/thread_pool.h"
#include "files/file_chooser.h"
#include "files/sample_file.h"

namespace varento {

/// The central value and N samples of each input read from a file, none for the others. Throws
/// UserError naming the input and the file.
std::vector<std::vector<double>> LoadModelFiles(const Model& model);

/// The three results of a model's run as a calculation shows them, with `decimalSeparator`.
CalculationOutcome ShownModelResults(const ModelRun& run, char decimalSeparator = '.');

/// What a model's command leaves.
struct ModelCommandOutcome {
  /// The run, its q(i) replaced by the deviations q0 - q(i) that the result file was written from
  /// (as a tab's SampleQ holds them); its inputs' values are kept.
  ModelRun run;
  CalculationOutcome shown;
  /// The statistics, when asked for and had; `missing` says why they could not be had.
  std::optional<ModelSummary> summary;
  std::string missing;
  /// The result file written; empty when the chooser was cancelled.
  std::string written;
  /// The batches of an adaptive run, and its notice.
  std::optional<AdaptiveOutcome> adaptive;
};

/// Where a model's command writes its values of q.
struct ModelOutput {
  /// Absent: ANS.dat in the working directory, a link there replaced; else the file named, a
  /// link followed.
  std::optional<std::string> path;
  /// When set (and no path), asked for a name once the run is done, as a tab's "Guardar" asks;
  /// a cancel writes nothing.
  FileChooser* chooser = nullptr;
};

/// Loads the model's files, runs it, summarizes it when `summary` is given (before the file is
/// written, from the values of q themselves) and writes q0 and then the N values q(i), as a
/// calculation writes ANS.dat. Reports to and obeys the control installed on its thread: a cancel
/// throws Cancelled before anything is written. Throws UserError as RunModel does.
/// With `adaptive`, the model runs by the adaptive procedure (RunAdaptiveModel) instead.
ModelCommandOutcome RunModelCommand(const Model& model, const std::optional<SummaryRequest>& summary,
                                    const ModelOutput& output = {}, char decimalSeparator = '.',
                                    ThreadPool& pool = SharedThreadPool(),
                                    const std::optional<AdaptiveSettings>& adaptive = std::nullopt);

}  // namespace varento
