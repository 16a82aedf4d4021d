// SPDX-License-Identifier: GPL-3.0-or-later
// The machinery of a pass of a formula over the experiments, whatever the formula: the blocks on
// the pool with their ordered sum of squares and first failure, and the spread when one input varies.
#pragma once

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <vector>

#include "engine/formulas/pass.h"
#include "engine/ordered_ring.h"
#include "engine/power_scale.h"
#include "engine/run/simulation_state.h"
#include "engine/thread_pool.h"

namespace varento {

// The sum of the squares of the SampleQ entries filled and the first failing experiment, 0 for none.
struct Filled {
  double sum;
  std::int32_t failed;
};

// SampleQ(i) for the experiments start..start + experiments - 1, after the pending scaling of
// SampleX(i) and SampleY(i), block by block on `pool`: evaluate(from, to, xs, ys, values, scratch) writes the values of
// experiments from..to into `values` and returns the first that fails, or 0; `scratch` holds
// ScratchArrays arrays of kFillBlock doubles that the block may use. Each block computes its values
// into a slot of a small ring; an ordered stage then takes the blocks in index order, adding up the
// squares and finding the first failure; only then are a block's values copied into SampleQ, up to
// that failure, by the task that next needs the slot or at the end. SampleQ's entries from the
// failing experiment on are never written, as in one sequential pass. With a sink, the whole
// blocks go to the sink instead (start is then 1) and SampleQ is not written.
template <int ScratchArrays, class Evaluate>
Filled FillBlocks(ThreadPool& pool, SimulationState& state, std::int32_t start, std::int32_t experiments,
                  const PendingScale& scaleX, const PendingScale& scaleY, PassSink* sink, Evaluate&& evaluate) {
  // The experiments start..n.
  const std::int32_t n = start - 1 + experiments;
  assert(start >= 1 && n <= MaxExperiments);
  assert(sink == nullptr || start == 1);
  if (experiments <= 0) return {0, 0};
  double* sx = state.SampleX.data();
  double* sy = state.SampleY.data();
  double* out = state.SampleQ.data();

  const auto blocks = static_cast<std::size_t>((experiments + kFillBlock - 1) / kFillBlock);
  const std::size_t slots = std::min(blocks, static_cast<std::size_t>(pool.ThreadCount()) + 2);
  constexpr std::size_t kStride = static_cast<std::size_t>(kFillBlock) * (1 + ScratchArrays);
  std::vector<double> ring(slots * kStride);
  std::vector<std::int32_t> failures(blocks, 0);  // a block's first failing experiment, 0 for none
  std::vector<std::int32_t> kept(blocks, 0);      // its values that go into SampleQ
  auto first = [start](std::size_t k) { return start + static_cast<std::int32_t>(k) * kFillBlock; };
  auto copy = [&](std::size_t k) {
    if (sink) return;
    const double* values = &ring[(k % slots) * kStride];
    std::copy(values, values + kept[k], out + first(k));
  };

  // The pending scaling of experiments from..to, in loops of their own that the compiler may run two
  // at a time.
  auto scale = [&](std::int32_t from, std::int32_t to) {
    // Locals, which the stores into the arrays cannot alias.
    double* xs = sx;
    double* ys = sy;
    const PendingScale px = scaleX;
    const PendingScale py = scaleY;
    if (px.pending) {
      for (std::int32_t i = from; i <= to; ++i) xs[i] = (px.u * xs[i]) / px.rms;
    }
    if (py.pending) {
      for (std::int32_t i = from; i <= to; ++i) ys[i] = (py.u * ys[i]) / py.rms;
    }
  };
  std::vector<char> scaled(blocks, 0);

  std::int32_t failed = 0;
  double sum = 0;
  OrderedRing stage(blocks, [&](std::size_t k) {
    if (failed != 0) return;
    const std::int32_t count = failures[k] != 0 ? failures[k] - first(k) : std::min(kFillBlock, n - first(k) + 1);
    const double* values = &ring[(k % slots) * kStride];
    double running = sum;
    for (std::int32_t j = 0; j < count; ++j) running = values[j] * values[j] + running;
    sum = running;
    kept[k] = count;
    failed = failures[k];
    if (sink && failed == 0) sink->Passed(k);
  });
  const std::function<void(std::size_t)> passed = [&](std::size_t j) { stage.WaitFor(j); };

  try {
    stage.ParallelFor(pool, blocks, [&](std::size_t k) {
      if (k >= slots) {
        stage.WaitFor(k - slots);
        copy(k - slots);
      }
      const std::int32_t from = first(k);
      const std::int32_t to = std::min(n, from + kFillBlock - 1);
      double* values = &ring[(k % slots) * kStride];
      scale(from, to);
      scaled[k] = 1;
      failures[k] = evaluate(from, to, static_cast<const double*>(sx), static_cast<const double*>(sy), values,
                             values + kFillBlock);
      if (sink && failures[k] == 0) sink->Computed(k, std::span<const double>(values, to - from + 1));
      stage.Ready(k);
      if (sink) sink->Released(k, passed);
    });
  } catch (...) {
    // An evaluation that throws ends the pass, and the samples are scaled in full all the same.
    for (std::size_t k = 0; k < blocks; ++k) {
      if (!scaled[k]) scale(first(k), std::min(n, first(k) + kFillBlock - 1));
    }
    throw;
  }
  if (sink) {
    if (failed == 0) sink->Finished();
  } else {
    pool.ParallelFor(slots, [&](std::size_t i) { copy(blocks - slots + i); });
  }
  return {sum, failed};
}

constexpr std::int32_t kSpreadBlock = 16384;

// The root mean square about q0 of q(i), i = 1..n, that values(from, to, qs) writes into qs for
// the experiments from..to, false when one fails: the squares in blocks, scaled by a power of two
// near the largest deviation when their plain sum leaves the range; NaN when an experiment fails.
template <class Values>
double SpreadOf(ThreadPool& pool, std::int32_t n, double q0, const Values& values) {
  const auto blocks = static_cast<std::size_t>((n + kSpreadBlock - 1) / kSpreadBlock);
  const auto pass = [&](PowerScale scale, double& largest) {
    std::vector<double> sums(blocks);
    std::vector<double> most(blocks);
    std::vector<char> failed(blocks, 0);
    pool.ParallelFor(blocks, [&](std::size_t k) {
      const std::int32_t from = 1 + static_cast<std::int32_t>(k) * kSpreadBlock;
      const std::int32_t to = std::min(n, from + kSpreadBlock - 1);
      std::vector<double> qs(static_cast<std::size_t>(to - from + 1));
      if (!values(from, to, qs.data())) {
        failed[k] = 1;
        return;
      }
      double sum = 0;
      double top = 0;
      for (const double q : qs) {
        const double d = scale.Apply(q - q0);
        if (!std::isfinite(d)) [[unlikely]] {
          failed[k] = 1;
          return;
        }
        sum = d * d + sum;
        top = std::max(top, std::abs(d));
      }
      sums[k] = sum;
      most[k] = top;
    });
    largest = 0;
    double total = 0;
    for (std::size_t k = 0; k < blocks; ++k) {
      if (failed[k]) return std::numeric_limits<double>::quiet_NaN();
      total += sums[k];
      largest = std::max(largest, most[k]);
    }
    return total;
  };
  double largest = 0;
  const double plain = pass(PowerScale{}, largest);
  if (std::isnan(plain)) return plain;
  if (std::isfinite(plain) && plain >= std::numeric_limits<double>::min()) return std::sqrt(plain / n);
  if (largest == 0 || !std::isfinite(largest)) return largest;
  const PowerScale scale = PowerScale::Near(largest);
  return scale.Undo(std::sqrt(pass(scale, largest) / n));
}

}  // namespace varento
