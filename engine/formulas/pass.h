// SPDX-License-Identifier: GPL-3.0-or-later
// What a run knows of each input, and what a pass over the experiments takes for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace varento {

/// One input of a run: its central value, its standard uncertainty (the field's; unused for a
/// file) and whether its samples come from a file.
struct RunInput {
  double central = 0;
  double u = 0;
  bool fromFile = false;
};

/// A generated source whose deviates are still unscaled (DrawUnscaledDeviates): the pass stores
/// (u * SampleX(i)) / rms over them first.
struct PendingScale {
  bool pending = false;
  double u = 0;
  double rms = 1;
};

/// What a pass stores in SampleQ(i): the deviation q0 - q(i) of a calculation, or the value q(i)
/// of a save.
enum class Filling { Deviations, Values };

/// One input as a pass over the experiments sees it.
struct PassInput {
  double central = 0;
  bool fromFile = false;
  /// The pending scaling of its generated deviates.
  PendingScale scale{};
};

/// The experiments of one block of a pass over them.
constexpr std::int32_t kFillBlock = 16384;

/// Takes a calculation's stored values block by block in place of SampleQ, for a run that keeps
/// no samples (its result file written as the pass goes). Block k holds the experiments from
/// 1 + k·kFillBlock on. Its calls never throw: a failure of its own is kept, and Complete() tells.
class PassSink {
 public:
  virtual ~PassSink() = default;
  /// Before the pass: q0, and the experiments 1..n that it goes over.
  virtual void Start(double q0, std::int32_t n) = 0;
  /// On the task that computed block k, before the pass's ordered step takes it: its values, a
  /// whole block without a failing experiment, valid only during the call.
  virtual void Computed(std::size_t k, std::span<const double> values) = 0;
  /// In the pass's ordered step, each whole block in index order, while no experiment has failed.
  virtual void Passed(std::size_t k) = 0;
  /// On the task of block k once the ordered step may take it; wait(j) returns once the step has
  /// passed block j < k.
  virtual void Released(std::size_t k, const std::function<void(std::size_t)>& wait) = 0;
  /// Once the step has passed every block, none of them failing.
  virtual void Finished() = 0;
  /// Whether every value of the pass has reached the sink's destination.
  virtual bool Complete() const = 0;
};

}  // namespace varento
