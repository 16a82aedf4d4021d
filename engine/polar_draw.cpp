#include "engine/polar_draw.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

#include "engine/jump_ahead.h"

// The blocks: the stream of uniforms from g's position is cut into blocks of a fixed length. A
// candidate pair takes two uniforms and an accepted one a third, so the sequential walk enters a
// block 0, 1 or 2 uniforms into it, and a candidate that starts near the end of a block reads on
// into the next one. Pass 1 counts, for every block and each of the three entries, the deviates the
// walk takes there and where it leaves; a serial stitch then follows the true entries from block 0
// and gives each block its first deviate, up to the n-th; pass 2 walks every block from its entry
// and writes its deviates in place. Each block's start comes from jumping g ahead, so both passes
// run on any number of threads and give the values of the one sequential walk.

namespace varento {

namespace {

// Marsaglia's test: the pair lies inside the unit quarter disc and neither value is zero.
inline bool Accepted(float u1, float u2, double& s) {
  const double d1 = u1;
  const double d2 = u2;
  s = d1 * d1 + d2 * d2;
  return !(s >= 1.0 || u1 == 0.0f || u2 == 0.0f);
}

struct WalkEnd {
  double largest = 0;
  float u1 = 0;
  float u2 = 0;
  std::int64_t uniforms = 0;  // read by the walk
};

// The sequential loop: `count` deviates into out[0..count) from g's position; with kSum, their
// squares added to `sum` as each is stored.
template <bool kSum>
WalkEnd Walk(UniformGenerator& generator, double* out, std::int64_t count, double& sum) {
  // A local copy keeps the generator state in registers through the loop.
  UniformGenerator g = generator;
  WalkEnd end;
  std::int64_t candidates = 0;
  for (std::int64_t i = 0; i < count;) {
    end.u1 = g.NextUniform();
    end.u2 = g.NextUniform();
    ++candidates;
    double s;
    if (!Accepted(end.u1, end.u2, s)) continue;
    const float r = g.NextUniform();
    const double d1 = end.u1;
    const double v = std::sqrt(-2.0 * std::log(s)) * (d1 / std::sqrt(s));
    // 2r - 1 is exact in single precision, so its sign test is r < 0.5.
    const double stored = (2.0f * r - 1.0f < 0.0f) ? v : -v;
    out[i] = stored;
    if constexpr (kSum) sum = stored * stored + sum;
    end.largest = std::max(end.largest, std::abs(stored));
    ++i;
  }
  generator = g;
  end.uniforms = 2 * candidates + count;
  return end;
}

// Pass 1's walk: counts the deviates from a position without computing them.
struct Counter {
  UniformGenerator g;
  std::int64_t position;
  std::int64_t deviates;

  void Advance() {
    const float u1 = g.NextUniform();
    const float u2 = g.NextUniform();
    position += 2;
    double s;
    if (Accepted(u1, u2, s)) {
      g.NextUniform();
      ++position;
      ++deviates;
    }
  }
};

struct Block {
  UniformGenerator start;  // the state at the block's first uniform
  // Per entry 0, 1, 2: the deviates of the walk that enters there, and its entry into the next block.
  std::array<std::int64_t, 3> deviates{};
  std::array<int, 3> exit{};
  // From the stitch.
  int entry = 0;
  std::int64_t first = 0;
  std::int64_t take = 0;
};

// Walks from the three entries. They read the same uniforms and meet once two of them stand at the
// same position, usually after a few candidates; from there they go on as one.
void Count(Block& block, std::int64_t length) {
  std::array<Counter, 3> walk{};
  std::array<int, 3> joined{0, 1, 2};  // the walk each one goes on as
  std::array<std::int64_t, 3> offset{};  // its deviates minus those of that walk
  for (int e = 0; e < 3; ++e) {
    walk[e] = {block.start, e, 0};
    for (int j = 0; j < e; ++j) walk[e].g.NextUniform();
  }
  int alive = 3;
  for (;;) {
    int a = -1;
    for (int e = 0; e < 3; ++e) {
      if (joined[e] == e && (a < 0 || walk[e].position < walk[a].position)) a = e;
    }
    if (walk[a].position >= length) break;
    if (alive == 1) {
      // On a local copy, which keeps the state in registers.
      Counter rest = walk[a];
      while (rest.position < length) rest.Advance();
      walk[a] = rest;
      break;
    }
    walk[a].Advance();
    for (int b = 0; b < 3; ++b) {
      if (b == a || joined[b] != b || walk[b].position != walk[a].position) continue;
      const int keep = std::min(a, b);
      const int drop = std::max(a, b);
      joined[drop] = keep;
      offset[drop] = walk[drop].deviates - walk[keep].deviates;
      --alive;
    }
  }
  for (int e = 0; e < 3; ++e) {
    int w = e;
    std::int64_t extra = 0;
    while (joined[w] != w) {
      extra += offset[w];
      w = joined[w];
    }
    block.deviates[e] = walk[w].deviates + extra;
    block.exit[e] = static_cast<int>(walk[w].position - length);
    assert(block.exit[e] >= 0 && block.exit[e] <= 2);
  }
}

// Blocks that almost surely hold `deviates` more: 2/(pi/4) + 1 uniforms per deviate on average,
// with a standard deviation of about 1.2 per deviate, plus six of those.
std::int64_t BlocksFor(std::int64_t deviates, std::int64_t length) {
  const double uniforms = 3.5465 * static_cast<double>(deviates) + 7.1 * std::sqrt(static_cast<double>(deviates)) + 3;
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(uniforms / static_cast<double>(length))));
}

// The jumps by length * 2^j for j = 0..63: block k starts at the jumps of the bits of k.
struct BlockJumps {
  explicit BlockJumps(std::int64_t length) {
    powers[0] = JumpPolynomial::Distance(static_cast<std::uint64_t>(length));
    for (std::size_t j = 1; j < powers.size(); ++j) powers[j] = powers[j - 1] * powers[j - 1];
  }
  UniformGenerator Start(UniformGenerator g, std::uint64_t block) const {
    for (; block != 0; block &= block - 1) g.Jump(powers[static_cast<std::size_t>(std::countr_zero(block))]);
    return g;
  }
  std::array<JumpPolynomial, 40> powers;
};

const BlockJumps& JumpsFor(std::int64_t length) {
  static const BlockJumps standard(BlockLayout{}.uniforms);
  if (length == BlockLayout{}.uniforms) return standard;
  thread_local std::unique_ptr<BlockJumps> other;
  thread_local std::int64_t otherLength = 0;
  if (!other || otherLength != length) {
    other = std::make_unique<BlockJumps>(length);
    otherLength = length;
  }
  return *other;
}

constexpr std::int64_t kParallelFrom = 50'000;

}  // namespace

RawDeviates DrawRawInOrder(UniformGenerator& g, double* out, std::int64_t n) {
  assert(n >= 1);
  double sum = 0;
  const WalkEnd end = Walk<true>(g, out, n, sum);
  return {sum, end.largest, end.u1, end.u2};
}

RawDeviates DrawRawInBlocks(UniformGenerator& g, double* out, std::int64_t n, ThreadPool& pool, BlockLayout layout) {
  assert(n >= 1 && layout.uniforms >= 4);
  const std::int64_t length = layout.uniforms;
  const BlockJumps& jumps = JumpsFor(length);
  const UniformGenerator base = g;

  // Pass 1 and the stitch, with more blocks counted while the first ones fall short of n.
  std::vector<Block> blocks;
  std::int64_t wanted = layout.firstBlocks > 0 ? layout.firstBlocks : BlocksFor(n, length);
  std::size_t last = 0;
  std::size_t stitched = 0;
  int entry = 0;
  std::int64_t first = 0;
  for (bool covered = false; !covered;) {
    const std::size_t from = blocks.size();
    blocks.resize(static_cast<std::size_t>(wanted));
    pool.ParallelFor(blocks.size() - from, [&](std::size_t i) {
      Block& block = blocks[from + i];
      block.start = jumps.Start(base, from + i);
      Count(block, length);
    });
    for (; stitched < blocks.size(); ++stitched) {
      Block& block = blocks[stitched];
      block.entry = entry;
      block.first = first;
      block.take = std::min(block.deviates[static_cast<std::size_t>(entry)], n - first);
      first += block.take;
      entry = block.exit[static_cast<std::size_t>(entry)];
      if (first == n) {
        last = stitched;
        covered = true;
        break;
      }
    }
    wanted = static_cast<std::int64_t>(blocks.size()) + BlocksFor(n - first, length);
  }

  // Pass 2, with the squares added up in index order as the blocks are done.
  double sum = 0;
  OrderedStage sumStage(last + 1, [&](std::size_t k) {
    const Block& block = blocks[k];
    const double* v = out + block.first;
    double running = sum;
    for (std::int64_t i = 0; i < block.take; ++i) running = v[i] * v[i] + running;
    sum = running;
  });
  std::vector<double> largest(last + 1);
  WalkEnd lastEnd;
  UniformGenerator end;
  pool.ParallelFor(last + 1, [&](std::size_t k) {
    const Block& block = blocks[k];
    UniformGenerator walker = block.start;
    for (int j = 0; j < block.entry; ++j) walker.NextUniform();
    double unused = 0;
    const WalkEnd walked = Walk<false>(walker, out + block.first, block.take, unused);
    largest[k] = walked.largest;
    if (k == last) {
      lastEnd = walked;
      end = walker;
    } else {
#ifndef NDEBUG
      // The rejected pairs after the block's last deviate lead to the exit that pass 1 found.
      Counter rest{walker, block.entry + walked.uniforms, 0};
      while (rest.position < length) rest.Advance();
      assert(rest.deviates == 0 && rest.position == length + block.exit[static_cast<std::size_t>(block.entry)]);
#endif
    }
    sumStage.Ready(k);
  });
  g = end;
  return {sum, *std::max_element(largest.begin(), largest.end()), lastEnd.u1, lastEnd.u2};
}

RawDeviates DrawRaw(UniformGenerator& g, double* out, std::int64_t n, ThreadPool& pool) {
  if (n < kParallelFrom || pool.ThreadCount() == 1) return DrawRawInOrder(g, out, n);
  return DrawRawInBlocks(g, out, n, pool);
}

}  // namespace varento
