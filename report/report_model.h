// SPDX-License-Identifier: GPL-3.0-or-later
// The run that a report carries: the model's text in the HTML and the PDF, read back, and the
// SHA-256 of the sample files it names, checked before a rerun.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/model/model.h"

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

}  // namespace varento
