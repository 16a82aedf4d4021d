// SPDX-License-Identifier: GPL-3.0-or-later
// A measurement model: a formula of named inputs, each stated by a law (or taken from a sample
// file), the correlations of its generated inputs, N, the seed and the coverage probability. The
// model file reads and writes it; the model run simulates it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/draws/sampling.h"
#include "engine/formulas/formula_kind.h"

namespace varento {

/// The seed of a model that states none.
inline constexpr std::uint64_t kDefaultModelSeed = 12345;
inline constexpr std::int32_t kDefaultModelExperiments = 100000;
inline constexpr double kDefaultModelCoverage = 0.95;

struct ModelInput {
  /// As the formula writes it: letters, digits and "_", starting with a letter.
  std::string name;
  /// The law it is drawn from; Type A readings are already summed up into their t law
  /// (ReadingsLaw), a constant, a resolution or a resampled list are laws of the table.
  LawParameters law;
  /// Set for an input taken from a sample file: the path as the model's reader resolved it. Its
  /// first value is the central value, then at least N samples. `law` is then unused.
  std::optional<std::string> file;
  /// The SHA-256 that file's bytes must have (64 lowercase hexadecimal digits), when one is given.
  std::optional<std::string> sha256{};
};

struct ModelCorrelation {
  std::string first;
  std::string second;
  double r = 0;
};

struct Model {
  /// In the syntax of the free formula, with `decimalSeparator` for its numbers.
  std::string formula;
  char decimalSeparator = '.';
  /// Set when `formula` is that of a tab over inputs x and y, evaluated as the tab evaluates it
  /// (its own operations, in its order): the model of a tab's run, which then reruns to its bits.
  std::optional<FormulaKind> tab;
  std::vector<ModelInput> inputs;
  std::vector<ModelCorrelation> correlations;
  std::int32_t n = kDefaultModelExperiments;
  std::uint64_t seed = kDefaultModelSeed;
  double coverage = kDefaultModelCoverage;
};

}  // namespace varento
