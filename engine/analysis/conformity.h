// SPDX-License-Identifier: GPL-3.0-or-later
// Conformity of the last run with limits on q: the probability of conformance from the simulated
// values, and the decision on the stated q0 by ILAC-G8:09/2019.
//
// Decision rule: with no guard band (w = 0), simple acceptance: q0 within the limits (ends
// included) is «conforme», else «no conforme». With w > 0 the guarded rule: q0 within the limits
// narrowed by w (the acceptance zone) is «conforme», q0 outside the limits widened by w (the
// rejection zone) is «no conforme», and in between, within w of a limit on either side, «zona de
// guarda».
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/run/simulation_state.h"
#include "engine/thread_pool.h"

namespace varento {

/// A lower and/or an upper limit of q and a guard band w >= 0.
struct Limits {
  std::optional<double> lower;
  std::optional<double> upper;
  double guard = 0;
};

/// Throws UserError when `limits` has neither limit, a limit that is not finite, a lower limit
/// above the upper one, a guard band negative or not finite, or one that leaves no acceptance zone;
/// its numbers written with `decimalSeparator`.
void CheckLimits(const Limits& limits, char decimalSeparator);

enum class Decision { Conforming, NonConforming, GuardZone };

/// «conforme», «no conforme», «zona de guarda».
std::string_view DecisionText(Decision decision);

/// The decision on q0 by the rule above; `limits` checked.
Decision DecideConformity(double q0, const Limits& limits);

/// Whether `value` lies within the limits, ends included.
bool WithinLimits(double value, const Limits& limits);

struct Conformity {
  /// The fraction of the N simulated values of q within the limits, and its Monte Carlo standard
  /// error √(p(1 − p)/N).
  double probability = 0;
  double standardError = 0;
  std::int64_t within = 0;
  Decision decision = Decision::Conforming;
};

/// The conformity of the values of q (`deviations`: stored[i] = q0 - q(i), as a calculation keeps
/// them; else q(i) itself, as a save does). `limits` checked.
Conformity ConformityOfValues(std::span<const double> stored, bool deviations, double q0, const Limits& limits,
                              ThreadPool& pool);

/// The same for state.LastRun, which must be set; throws CheckLimits' UserError (period as the
/// separator) for limits not checked before.
Conformity ConformityOfLastRun(const SimulationState& state, const Limits& limits,
                               ThreadPool& pool = SharedThreadPool());

/// «probabilidad de conformidad = 0,6827 ± 0,0015 (límites [9,9; 10,1]; banda de guarda 0,05):
/// zona de guarda», the probability rounded to two digits of its standard error.
std::string ConformityText(const Conformity& conformity, const Limits& limits, char decimalSeparator);

}  // namespace varento
