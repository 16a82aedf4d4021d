// SPDX-License-Identifier: GPL-3.0-or-later
// What varento-cli is asked to do: its command line read into plain values, the texts of the
// fields kept as typed.
#pragma once

#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <variant>

#include "engine/analysis/stated_result.h"
#include "engine/draws/sampling.h"
#include "engine/formulas/formula_kind.h"
#include "engine/run/fields.h"

namespace varento::cli {

/// The options of "calc" and "save".
struct RunOptions {
  FormulaKind kind = FormulaKind::Suma;
  std::optional<std::string> expression;  // --expr: the free formula instead of a tab's
  std::string n = InitialText(Field::Text3, 0, '.');
  std::optional<std::string> x, ux, y, uy, seed, xFile, yFile;
  bool stats = false;
  bool json = false;
  std::optional<std::string> coverage, correlation;
  // The stated result and conformity: --round, --unit, --limits, --guard.
  std::optional<RoundingRule> round;
  std::optional<std::string> unit, limits, guard;
  // calc alone.
  bool adaptive = false;
  std::optional<std::string> digits;
  // save alone.
  std::string output;
  // --report: the report's file.
  std::optional<std::string> report;
};

/// Whether the options ask for the stated result (--round, --unit or --limits), which the three
/// results are then followed by.
bool AsksStatedResult(const RunOptions& options);

/// normal2 of `sample --dist`: a pair of correlated normals, two files.
struct NormalPair {};

/// What `sample --dist` names.
using SampleDist = std::variant<SampleLaw, NormalPair>;

/// The options of "sample".
struct SampleOptions {
  std::optional<SampleDist> dist;  // none with --readings or --readings-file
  std::array<std::optional<std::string>, kLawParameterCount> parameters;
  std::optional<std::string> r, readings, readingsFile, seed, output2;
  std::string n, output;
};

/// The options of "model": the model file and what overrides its N, seed and coverage.
struct ModelOptions {
  std::string file;
  std::optional<std::string> n, seed, coverage, digits, output;
  bool stats = false;
  bool json = false;
  bool adaptive = false;
  std::optional<std::string> report;  // --report
  // The stated result and conformity, as calc's.
  std::optional<RoundingRule> round;
  std::optional<std::string> unit, limits, guard;
};

/// The same for a model's options.
bool AsksStatedResult(const ModelOptions& options);

enum class Command { Calc, Save, Sample, Model };

struct CommandLine {
  int threads = 0;  // 0: one per processor
  Command command = Command::Calc;
  RunOptions run;  // calc or save
  SampleOptions sample;
  ModelOptions model;
  std::string commandText;  // the command line, for the report
};

/// The command line, or the exit status once its help (0) or a bad usage (2) has been written to
/// `out` or `err`.
using ReadOutcome = std::variant<CommandLine, int>;

ReadOutcome ReadCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace varento::cli
