// SPDX-License-Identifier: GPL-3.0-or-later
// The report of a run: one self-contained HTML or PDF file, in Spanish, with what was run (the
// formula or model, the inputs, N, the seed, the command), its results, the stated result, the
// figures, the budget, the notices, the conformity and the histogram, and the run itself as a
// model that `varento-cli model` and "Abrir modelo..." rerun.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/analysis/conformity.h"
#include "engine/analysis/stated_result.h"
#include "engine/analysis/summary.h"

namespace varento {

/// One input as the report describes it.
struct ReportInput {
  std::string name;
  /// «normal: x0 = 2.5; u = 0.1» or «fichero "a.txt": 5000 valores; SHA-256 ...».
  std::string description;
};

struct ReportContent {
  /// The separator of every number written, the window's or the period of the command line.
  char decimalSeparator = ',';
  /// «q = x * y», or the model's formula.
  std::string formula;
  std::vector<ReportInput> inputs;
  std::int32_t n = 0;
  std::string seed;
  /// The command line, or the window's command («Calcular»).
  std::string command;
  /// The three results as the run shows them.
  std::string qText, uText, relativeErrorText;
  /// The statistics; without them the report says why (`missing`).
  std::optional<DistributionSummary> summary;
  std::optional<std::string> missing;
  std::vector<Figure> figures;
  /// The budget's inputs, in the summary's order, and a model's correlation terms of u_lin² with
  /// their share.
  std::vector<std::string> budgetNames;
  std::optional<std::pair<double, double>> correlationTerm;
  /// The run's notices (correlation, coverage, tail...), a sentence each.
  std::vector<std::string> notices;
  StatedOptions stated;
  std::optional<Limits> limits;
  std::optional<Conformity> conformity;
  /// The run as a model file (ModelText).
  std::string modelJson;
  /// «2026-12-21 11:30:00»; now when empty.
  std::string when;
};

/// VARENTO's version, as the build defines it.
std::string VarentoVersion();

/// The report as one HTML document: no reference outside itself, the histogram as inline SVG,
/// the model in a <script type="application/json" id="varento-modelo"> block.
std::string ReportHtml(const ReportContent& content);

/// The report as a PDF (Qt's, fonts embedded): the text, the histogram drawn as vectors, and an
/// appendix with the model's text, which also follows the document's last object as PDF comments
/// so that EmbeddedModel reads it back.
std::string ReportPdf(const ReportContent& content);

/// Whether `path` names an HTML report (".html", ".htm") or a PDF one (".pdf"), any case; none
/// for another extension.
enum class ReportFormat { Html, Pdf };
std::optional<ReportFormat> ReportFormatOf(const std::string& path);

/// Writes the report at `path` in the format of its extension, complete or not at all. Needs a
/// QGuiApplication. Throws UserError.
void WriteReport(const std::string& path, const ReportContent& content);

}  // namespace varento
