// SPDX-License-Identifier: GPL-3.0-or-later
// The unscaled deviates of Marsaglia's polar method, drawn by the one sequential walk over the
// uniforms or in parallel from fixed blocks of them, with the same values, sum and final state.
#pragma once

#include <cstdint>

#include "engine/draws/uniform.h"
#include "engine/thread_pool.h"

namespace varento {

struct RawDeviates {
  double sumOfSquares;  // v(i)^2 added up in index order, starting from 0
  double largest;       // the largest |v(i)|
  float u1;             // the last candidate pair read: the pair of the last deviate
  float u2;
};

/// Writes n >= 1 deviates to out[0..n), as the sequential loop draws them, and moves g past the
/// uniforms they take.
RawDeviates DrawRawInOrder(UniformGenerator& g, double* out, std::int64_t n);

/// How DrawRawInBlocks cuts the stream; tests choose small blocks and short first estimates.
struct BlockLayout {
  std::int64_t uniforms = 65536;  // per block, at least 4
  std::int64_t firstBlocks = 0;   // blocks counted before the first stitch; 0: enough for n but rarely
  bool vectors = true;            // the AVX2 kernels, where the processor has them
  int kept = 32;                  // deviates kept of a walk from entry 1 or 2 before it joins entry 0's, at most 32
};

/// DrawRawInOrder's deviates, sum and final state, computed in parallel on `pool`.
RawDeviates DrawRawInBlocks(UniformGenerator& g, double* out, std::int64_t n, ThreadPool& pool,
                            BlockLayout layout = {});

/// The same on the calling thread alone, block after block (layout.firstBlocks is not used).
RawDeviates DrawRawChained(UniformGenerator& g, double* out, std::int64_t n, BlockLayout layout = {});

/// Whether the processor has the AVX2 kernels of the block draws.
bool VectorKernelsAvailable();

/// DrawRawInOrder for few deviates, DrawRawChained on a pool of one thread, DrawRawInBlocks
/// otherwise.
RawDeviates DrawRaw(UniformGenerator& g, double* out, std::int64_t n, ThreadPool& pool);

}  // namespace varento
