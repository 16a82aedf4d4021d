// SPDX-License-Identifier: GPL-3.0-or-later
// The program-wide variables that every command shares.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/formulas/evaluator.h"
#include "engine/formulas/formula_kind.h"
#include "engine/formulas/pass.h"

namespace varento {

inline constexpr std::int32_t MaxExperiments = 10'000'000;

/// Doubles with indices 0..MaxExperiments, taken as zero pages from the system at construction
/// and never resized; a page is touched only once a command writes or reads it.
class SampleArray {
 public:
  static constexpr std::size_t kSize = static_cast<std::size_t>(MaxExperiments) + 1;

  SampleArray();
  SampleArray(const SampleArray&) = delete;
  SampleArray& operator=(const SampleArray&) = delete;

  double& operator[](std::int32_t i) {
    assert(i >= 0 && i <= MaxExperiments);
    return data_[i];
  }
  double operator[](std::int32_t i) const {
    assert(i >= 0 && i <= MaxExperiments);
    return data_[i];
  }
  double* data() { return data_.get(); }
  const double* data() const { return data_.get(); }
  /// Entries 1..n, the ones a command of n experiments uses.
  std::span<double> Entries(std::int32_t n) {
    assert(n >= 0 && n <= MaxExperiments);
    return {data_.get() + 1, static_cast<std::size_t>(n)};
  }
  std::span<const double> Entries(std::int32_t n) const {
    assert(n >= 0 && n <= MaxExperiments);
    return {data_.get() + 1, static_cast<std::size_t>(n)};
  }

 private:
  struct Free {
    void operator()(double* p) const;
  };
  std::unique_ptr<double[], Free> data_;
};

/// The command whose simulated values SampleQ(1..N) holds, and the inputs it ran on.
struct SimulatedRun {
  enum class Command { Calculation, Save };
  Command command;
  Evaluator evaluator;
  std::int32_t n;
  double q0;
  /// x, then y, as the run read them.
  std::vector<RunInput> inputs;
  /// The correlation its generated inputs were drawn with (RunSettings).
  double correlation = 0;
  /// Why its inputs look correlated, when they do far beyond chance.
  std::optional<std::string> correlationWarning{};

  SourceCase Source() const;
};

/// What a sample array holds, so that a run never takes what is left in it for loaded samples.
struct SampleOrigin {
  enum class Kind { Nothing, Generated, Loaded };
  Kind kind = Kind::Nothing;
  std::string file;        // the last file loaded into the array, kept when a later draw replaces it
  std::string identity;    // that file's canonical path, which tells one file loaded twice
  std::int32_t count = 0;  // how many samples that load read
};

struct SimulationState {
  SampleArray SampleX;
  SampleArray SampleY;
  SampleArray SampleQ;
  /// Set when a calculation or a save has filled SampleQ; cleared as soon as a command starts to
  /// overwrite the arrays, so it never describes values that are no longer there.
  std::optional<SimulatedRun> LastRun;
  SampleOrigin OriginX;
  SampleOrigin OriginY;
};

}  // namespace varento
