// SPDX-License-Identifier: GPL-3.0-or-later
// The model file: a measurement model as one JSON object, its formula, its inputs by the laws and
// the option names of `varento-cli sample`, its correlations, N, the seed and the coverage.
#pragma once

#include <string>
#include <string_view>

#include "engine/model/model.h"

namespace varento {

/// Reads the model file at `path`. A sample file or a readings file that it names relative to
/// itself is taken from its folder; readings are summed up into their t law, and the values of a
/// resampling read, so that only sample files are left to load. Each law is checked as `sample`
/// checks it. Throws UserError naming the file and the line and column, the input or the key.
Model ReadModelFile(const std::string& path);

/// The same from the file's text; `path` names it and holds the folder of its relative files.
Model ParseModel(std::string_view text, const std::string& path);

/// The model as ReadModelFile reads it, with its keys in a fixed order and each number in the
/// shortest text that reads back as it; sample files inside the folder of `path` are written
/// relative to it. The formula must be written with the period as decimal separator.
std::string ModelText(const Model& model, const std::string& path);

/// Writes ModelText at `path` as a result file is written: complete or not at all. Throws UserError.
void WriteModelFile(const std::string& path, const Model& model);

}  // namespace varento
