// SPDX-License-Identifier: GPL-3.0-or-later
// What varento-cli writes about a finished run: the three results, the figures of --stats or the
// JSON object of --json, and the notices that go to the error output.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/analysis/conformity.h"
#include "engine/analysis/stated_result.h"
#include "engine/analysis/statistics.h"
#include "engine/analysis/summary.h"
#include "engine/draws/sampling.h"
#include "engine/model/model_summary.h"
#include "engine/run/adaptive.h"
#include "engine/run/calculation.h"

namespace varento::cli {

/// How the results are written: the three alone, with the figures a line each, or as JSON.
enum class OutputForm { Plain, Stats, Json };

/// What a finished calculation or save leaves to write.
struct RunReport {
  CalculationOutcome shown;
  std::int32_t n = 0;
  /// The statistics, when the form asks for them and they could be had; else why not, if asked.
  std::optional<DistributionSummary> summary;
  std::optional<std::string> missing;
  /// An adaptive run's batches and notice.
  std::optional<AdaptiveOutcome> adaptive;
  /// How the summary's result is stated (--round, --unit; the period as separator), and whether it
  /// was asked for, so that it follows the three results; the conformity with --limits.
  StatedOptions stated = {.decimalSeparator = '.'};
  bool statedAsked = false;
  std::optional<Limits> limits;
  std::optional<Conformity> conformity;
};

/// Further entries after the figures: a key and its value already written out.
using Entries = std::vector<std::pair<std::string, std::string>>;

/// The shortest text that reads back as `value`.
std::string Shortest(double value);

/// `text` as a JSON string, quotes included.
std::string JsonString(std::string_view text);

/// A figure's value as --stats writes it ("indefinido" where undefined) or as JSON does (null).
std::string FigureText(const Figure& figure, bool json);

/// The budget as --stats writes it, a line per input of five numbers (budget_x, budget_y), or as
/// JSON does, an array of one object per input (budget); then the covariance term, when the budget
/// has it (budget_xy: three numbers, or an object).
Entries BudgetEntries(const std::optional<DistributionSummary>& summary, bool json);

/// r between each pair of a model's inputs read from files (undefined when either does not vary):
/// as --stats writes it, a line `r_inputs = a b r` per pair, or `r_inputs = ninguna` without any;
/// as JSON does, r_inputs, an array (empty without any) of objects {"inputs": [a, b], "r": r}.
Entries FileCorrelationEntries(const std::optional<ModelSummary>& summary, bool json);

/// The budget of a model's run: as --stats writes it, a line per input (budget_NAME) of the five
/// numbers of BudgetEntries, then correlation_budget with the correlation terms of u_linear² and
/// their share; as JSON does, an array of an object per input (input, its name) and a last one of
/// correlation_term and share.
/// `names` are the inputs', in the model's order.
Entries ModelBudgetEntries(const std::optional<ModelSummary>& summary, const std::vector<std::string>& names,
                           bool json);

/// The results of a model's run in `form`, as PrintResults writes a calculation's, with the
/// figures and budget of `summary` (undefined when it is missing) for the inputs `names`.
void PrintModelResults(std::ostream& out, const RunReport& report, const std::optional<ModelSummary>& summary,
                       const std::vector<std::string>& names, OutputForm form);

/// What an adaptive run adds to the figures: its batches, their size and whether they settled.
Entries AdaptiveEntries(const AdaptiveOutcome& adaptive);

/// The stated result as --stats writes it or as JSON does: stated, stated_u, stated_q, expanded_u,
/// stated_interval (undefined without the statistics), then with limits conformance,
/// conformance_se and decision.
Entries StatedEntries(const RunReport& report, bool json);

/// The lines of the stated result after the three results: «resultado: q = ...», the expanded form
/// and the conformity.
void PrintStated(std::ostream& out, const RunReport& report);

/// The figures of the simulated distribution, one "key = value" a line.
void PrintStats(std::ostream& out, const std::vector<Figure>& figures, const Entries& more);

/// The shown results and the figures as one JSON object on one line.
void PrintJson(std::ostream& out, const CalculationOutcome& shown, const std::vector<Figure>& figures,
               const Entries& more);

/// The results of a run in `form`: undefined figures, when its statistics could not be had, are
/// written as such.
void PrintResults(std::ostream& out, const RunReport& report, OutputForm form);

/// The notices of a run, a line each: why the statistics are missing, why there is no relative
/// error, the inputs' correlation, a coverage probability too small for N, a q that may have no variance (by the
/// statistics or by the adaptive run), an adaptive run that did not settle.
void PrintNotices(std::ostream& err, const RunReport& report);

/// The line that `sample` writes about the readings of a Type A evaluation.
void PrintReadings(std::ostream& err, const ReadingsSummary& readings);

}  // namespace varento::cli
