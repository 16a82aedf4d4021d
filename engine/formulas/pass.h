// SPDX-License-Identifier: GPL-3.0-or-later
// What a run knows of each input, and what a pass over the experiments takes for it.
#pragma once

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

}  // namespace varento
