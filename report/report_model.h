// SPDX-License-Identifier: GPL-3.0-or-later
// The run that a report carries: the model's text in the HTML and the PDF, read back, and the
// SHA-256 of the sample files it names, checked before a rerun.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model/model.h"
#include "report/report.h"

namespace varento {

/// The SHA-256 of the file at `path`, 64 lowercase hexadecimal digits. Throws UserError naming it.
std::string Sha256OfFile(const std::string& path);

/// Whether `text` is an HTML document (it starts, after blanks, with «<!DOCTYPE html» or «<html»,
/// any case) or a PDF («%PDF-»).
bool LooksLikeHtml(std::string_view text);
bool LooksLikePdf(std::string_view text);

/// The model's text that a report carries; none when it carries none.
std::optional<std::string> EmbeddedModel(std::string_view report);

/// Throws UserError naming the file and its input when a sample file of `model` whose SHA-256 the
/// model gives no longer has it.
void CheckSampleFiles(const Model& model);

/// The model file at `path`, or the model that the report at `path` carries, with its sample files
/// checked. Throws UserError.
Model ReadModelOrReport(const std::string& path);

/// How a report names a sample file: its name, number of values and SHA-256.
std::string FileDescription(const std::string& file, std::int64_t count, const std::string& sha256);

/// A tab's seed text as the model's seed that restarts the generator at the same place (a save's
/// divisor is a tenth of a calculation's); 0 when it does not restart it.
std::uint64_t ModelSeedOf(const std::string& text, char separator, bool save);

/// One row per input of `model` as a report lists it, its numbers written with `separator`; each
/// file input gets the SHA-256 that a rerun checks. Throws UserError when a file cannot be read.
std::vector<ReportInput> DescribeModelInputs(Model& model, char separator);

}  // namespace varento
