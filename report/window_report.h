// SPDX-License-Identifier: GPL-3.0-or-later
// The report of the run that the distribution window shows, as the window gives it: with its
// decimal separator, from the tab's fields or from the model as it ran.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/model/model_run.h"
#include "engine/model/model_summary.h"
#include "engine/run/simulation_state.h"
#include "report/report.h"

namespace varento {

/// What the window adds to a run: its separator, how it states the result, its limits and what
/// they give, its notices, and the report's path (the model's sample files are written relative to it).
struct WindowReport {
  char decimalSeparator = ',';
  StatedOptions stated;
  std::optional<Limits> limits;
  std::optional<Conformity> conformity;
  std::vector<std::string> notices;
  std::string path;
};

/// The texts of the tab (or «Fórmula libre») that ran: its seed and its three results.
struct TabRunTexts {
  std::string seed;
  std::string qText, uText, relativeErrorText;
};

/// The report of the tab's run that `state` holds, with `summary` its figures (none: `missing` says
/// why). Throws UserError when a sample file it ran on cannot be read.
ReportContent TabRunReport(const SimulationState& state, const std::optional<DistributionSummary>& summary,
                           const std::optional<std::string>& missing, const TabRunTexts& texts,
                           const WindowReport& window);

/// The report of a model's run, with `summary` its figures (none: `missing` says why).
ReportContent ModelRunReport(const ModelRun& run, const std::optional<ModelSummary>& summary,
                             const std::optional<std::string>& missing, const WindowReport& window);

}  // namespace varento
