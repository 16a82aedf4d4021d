// SPDX-License-Identifier: GPL-3.0-or-later
// varento-cli's --report: the option, and the report of a tab's run or of a model's, written on
// the offscreen platform.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/printing.h"
#include "engine/model/model.h"
#include "engine/model/model_summary.h"
#include "engine/run/simulation_state.h"

namespace CLI {
class App;
}

namespace varento::cli {

/// --report FILE on `command`: a file name ending in .html or .pdf, else a bad usage.
void AddReportOption(CLI::App& command, std::optional<std::string>& report);

/// The command line as one text, its arguments quoted where a shell would need it.
std::string CommandText(int argc, const char* const* argv);

/// The report of the tab's run that `state` holds, at options.report, when it is given.
void WriteTabReport(const RunOptions& options, const SimulationState& state, const RunReport& report,
                    const std::string& command);

/// The report of a model's run, at options.report, when it is given; `model` as it ran.
void WriteModelReport(const ModelOptions& options, Model model, const RunReport& report,
                      const std::optional<ModelSummary>& summary, const std::vector<std::string>& warnings,
                      const std::string& command);

}  // namespace varento::cli
