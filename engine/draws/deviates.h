// SPDX-License-Identifier: GPL-3.0-or-later
// Normal deviates of the generated sources: Marsaglia's polar method with a separate sign value,
// rescaled to a given root mean square.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/draws/uniform.h"
#include "engine/run/simulation_state.h"
#include "engine/thread_pool.h"

namespace varento {

/// Fills entries 1..n of target with standard normal deviates scaled so that their root mean
/// square is |u|. Requires 1 <= n <= MaxExperiments. Throws UserError on an overflow while
/// scaling; `name` is the uncertainty's field name for that message.
void DrawDeviates(ThreadPool& pool, UniformGenerator& generator, SampleArray& target, std::int32_t n, double u,
                  std::string_view name = "la incertidumbre");

/// DrawDeviates up to its last step: leaves the deviates unscaled and returns their root mean
/// square rms, for the caller to store (u * target(i)) / rms, which is then finite for every i.
/// An overflow in that step is thrown here, after what DrawDeviates would have left.
double DrawUnscaledDeviates(ThreadPool& pool, UniformGenerator& generator, SampleArray& target, std::int32_t n,
                            double u, std::string_view name = "la incertidumbre");

/// The last step of DrawDeviates: target(i) := (u * target(i)) / rms for i = first..first + count - 1.
void ScaleDeviates(ThreadPool& pool, SampleArray& target, std::int32_t first, std::int32_t count, double u, double rms);

/// DrawUnscaledDeviates over entries first..first + count - 1 of target alone, as a run of `count`
/// experiments draws them there: a batch of a longer sequence of experiments.
double DrawUnscaledDeviateRange(ThreadPool& pool, UniformGenerator& generator, SampleArray& target, std::int32_t first,
                                std::int32_t count, double u, std::string_view name = "la incertidumbre");

/// DrawUnscaledDeviateRange on deviates drawn already: stores raw[0..count) in entries
/// first..first + count - 1 of target and returns their root mean square, the squares added up in
/// index order as the draw adds them; an overflow is thrown as there.
double PlaceUnscaledDeviateRange(SampleArray& target, std::int32_t first, std::int32_t count, const double* raw,
                                 double u, std::string_view name = "la incertidumbre");

/// Correlates the unscaled deviates of y with those of x for entries first..first + count - 1:
/// y(i) := r * x(i) + √(1 − r²) * y(i), −1 <= r <= 1. Returns the root mean square of the new y(i),
/// added up in fixed blocks whatever the number of threads, for their scaling to u as
/// DrawUnscaledDeviates returns it; throws UserError as that does when the scaling would overflow.
double CorrelateDeviates(ThreadPool& pool, SampleArray& y, const SampleArray& x, std::int32_t first, std::int32_t count,
                         double r, double u, std::string_view name = "la incertidumbre");

}  // namespace varento
