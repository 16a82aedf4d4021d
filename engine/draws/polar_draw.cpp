// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/draws/polar_draw.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/draws/jump_ahead.h"
#include "engine/ordered_ring.h"
#include "engine/run_control.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VARENTO_AVX2 1
#endif

// The blocks: the stream of uniforms from g's position is cut into blocks of a fixed length. A
// candidate pair takes two uniforms and an accepted one a third, so the sequential walk enters a
// block 0, 1 or 2 uniforms into it, and a candidate that starts near the end of a block reads on
// into the next one. Each block's uniforms are generated once: the thread that takes the block
// counts, for each of the three entries, the deviates the walk takes there and where it leaves, and
// a serial stitch follows the true entries from block 0 as the counts come in. When the stitch has
// reached the block, the thread walks it from its entry and writes its deviates in place; else it
// walks from entry 0 into a buffer of its own, following the walks from entries 1 and 2 until they
// join it (almost always within a few candidates) and keeping their few deviates before, and
// copies the deviates of the true entry once stitched; with no buffer free, the block is walked
// again once stitched. The squares are added up in block order as the blocks come into place.
// On many threads, where the counts come in too far out of order for the stitch, the blocks are
// walked twice instead: all counted first, then all written. Each block's start comes from jumping
// g ahead, so the draw runs on any number of threads and gives the values of the one sequential
// walk.
//
// Within a block the uniforms are generated first and each candidate's test taken for every
// position, one bit each, so that the walks go eight positions a step through a table, without
// branches to mispredict; the deviates are then computed a batch at a time, with the same
// operations on the same values as the loop. Where the processor has AVX2, eight lanes generate
// the block's eight parts side by side (from states jumped ahead), and the tests and the square
// roots, divisions and products of a batch run four or eight at a time: integer operations and
// correctly rounded ones, so the same bits.

namespace varento {

namespace {

// Marsaglia's test: the pair lies inside the unit quarter disc and neither value is zero.
inline bool Accepted(float u1, float u2, double& s) {
  const double d1 = u1;
  const double d2 = u2;
  s = d1 * d1 + d2 * d2;
  return !(s >= 1.0 || u1 == 0.0f || u2 == 0.0f);
}

// The sequential loop: n deviates into out[0..n) from g's position, their squares added up as each
// is stored.
RawDeviates Walk(UniformGenerator& generator, double* out, std::int64_t n) {
  // A local copy keeps the generator state in registers through the loop.
  UniformGenerator g = generator;
  RawDeviates raw{0, 0, 0, 0};
  for (std::int64_t i = 0; i < n;) {
    raw.u1 = g.NextUniform();
    raw.u2 = g.NextUniform();
    double s;
    if (!Accepted(raw.u1, raw.u2, s)) continue;
    const float r = g.NextUniform();
    const double d1 = raw.u1;
    const double v = std::sqrt(-2.0 * std::log(s)) * (d1 / std::sqrt(s));
    // 2r - 1 is exact in single precision, so its sign test is r < 0.5.
    const double stored = (2.0f * r - 1.0f < 0.0f) ? v : -v;
    out[i] = stored;
    raw.sumOfSquares = stored * stored + raw.sumOfSquares;
    raw.largest = std::max(raw.largest, std::abs(stored));
    ++i;
  }
  generator = g;
  return raw;
}

constexpr std::size_t kBatch = 256;

// The most deviates a walk from entry 1 or 2 keeps before it joins entry 0's (BlockLayout::kept).
constexpr std::size_t kKept = 32;

// Each thread's buffers for the deviates of its blocks' walks from entry 0, until they are stitched.
constexpr std::size_t kHeld = 2;

// What a block's walks from entries 0, 1 and 2 take, as the thread that takes the block finds them.
struct EntryWalks {
  // Per entry: the deviates of the walk that enters there, and its entry into the next block.
  std::array<std::int64_t, 3> deviates{};
  std::array<int, 3> exit{};
  // Per entry: the deviates it takes before it joins entry 0's walk, which then goes on from that
  // walk's deviate `joins` (its count when the two never meet); 0 and 0 for entry 0. Its own
  // deviates are in `owned` unless there are more than the kept ones.
  std::array<std::int64_t, 3> own{};
  std::array<std::int64_t, 3> joins{};
  std::array<std::array<double, kKept>, 3> owned;
};

// Accepted's test on u1 = k1 2^-24 and u2 = k2 2^-24: u1^2 + u2^2 is exact in double, so it is
// k1^2 + k2^2 < 2^48 with both nonzero.
inline unsigned Inside(std::uint64_t k1, std::uint64_t k2) {
  return static_cast<unsigned>((k1 != 0) & (k2 != 0) & (k1 * k1 + k2 * k2 < (std::uint64_t{1} << 48)));
}

// The walk over eight positions whose tests are the bits of a byte, entered 0, 1 or 2 places in:
// the accepted candidates that start there (at most three), and the entry into the next eight.
struct ByteWalk {
  std::uint8_t exit;
  std::uint8_t count;
  std::array<std::uint8_t, 3> starts;
};

constexpr std::array<std::array<ByteWalk, 256>, 3> kByteWalks = [] {
  std::array<std::array<ByteWalk, 256>, 3> walks{};
  for (unsigned entry = 0; entry < 3; ++entry) {
    for (unsigned byte = 0; byte < 256; ++byte) {
      ByteWalk w{};
      unsigned p = entry;
      for (; p < 8; p += 2 + ((byte >> p) & 1)) {
        if ((byte >> p) & 1) w.starts[w.count++] = static_cast<std::uint8_t>(p);
      }
      w.exit = static_cast<std::uint8_t>(p - 8);
      walks[entry][byte] = w;
    }
  }
  return walks;
}();

// The states at the starts of a block's eight parts; only the first is set when the block is
// generated in one piece.
using Lanes = std::array<UniformGenerator, 8>;

bool VectorsAvailable() {
#if VARENTO_AVX2
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
#else
  return false;
#endif
}

// Blocks generated in eight parts of equal length, their tests eight positions at a time.
bool InLanes(std::int64_t length, bool vectors) { return vectors && length % 8 == 0; }

#if VARENTO_AVX2
namespace avx2 {

#define VARENTO_TARGET __attribute__((target("avx2")))

VARENTO_TARGET inline __m256i Rotl(__m256i x, int k) {
  return _mm256_or_si256(_mm256_slli_epi64(x, k), _mm256_srli_epi64(x, 64 - k));
}

// Four generators: NextBits's result for each, and their steps.
struct Four {
  __m256i s0, s1, s2, s3;

  VARENTO_TARGET static __m256i Word(const Lanes& lanes, std::size_t first, std::size_t w) {
    return _mm256_set_epi64x(
        static_cast<long long>(lanes[first + 3].State()[w]), static_cast<long long>(lanes[first + 2].State()[w]),
        static_cast<long long>(lanes[first + 1].State()[w]), static_cast<long long>(lanes[first].State()[w]));
  }

  VARENTO_TARGET static Four From(const Lanes& lanes, std::size_t first) {
    return {Word(lanes, first, 0), Word(lanes, first, 1), Word(lanes, first, 2), Word(lanes, first, 3)};
  }

  // Rotl(s1 * 5, 7) * 9 >> 40, with x * 5 = x + (x << 2) and x * 9 = x + (x << 3) modulo 2^64.
  VARENTO_TARGET __m256i Output() const {
    __m256i x = _mm256_add_epi64(s1, _mm256_slli_epi64(s1, 2));
    x = Rotl(x, 7);
    x = _mm256_add_epi64(x, _mm256_slli_epi64(x, 3));
    return _mm256_srli_epi64(x, 40);
  }

  VARENTO_TARGET void Step() {
    const __m256i t = _mm256_slli_epi64(s1, 17);
    s2 = _mm256_xor_si256(s2, s0);
    s3 = _mm256_xor_si256(s3, s1);
    s1 = _mm256_xor_si256(s1, s2);
    s0 = _mm256_xor_si256(s0, s3);
    s2 = _mm256_xor_si256(s2, t);
    s3 = Rotl(s3, 45);
  }
};

VARENTO_TARGET void Generate(const Lanes& lanes, std::size_t length, std::uint32_t* k) {
  const std::size_t part = length / 8;
  Four a = Four::From(lanes, 0);
  Four b = Four::From(lanes, 4);
  alignas(32) std::uint64_t out[8];
  for (std::size_t j = 0; j < part; ++j) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(out), a.Output());
    _mm256_store_si256(reinterpret_cast<__m256i*>(out + 4), b.Output());
    for (std::size_t lane = 0; lane < 8; ++lane) k[lane * part + j] = static_cast<std::uint32_t>(out[lane]);
    a.Step();
    b.Step();
  }
  // The last part runs on into the next block.
  for (std::size_t j = 0; j < 2; ++j) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(out), b.Output());
    k[length + j] = static_cast<std::uint32_t>(out[3]);
    b.Step();
  }
}

// Inside for positions p..p+7 at once, as the bits of a byte.
VARENTO_TARGET void Test(const std::uint32_t* k, std::size_t length, std::uint8_t* accepted) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i limit = _mm256_set1_epi64x(std::int64_t{1} << 48);
  for (std::size_t p = 0; p < length; p += 8) {
    const __m256i k1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k + p));
    const __m256i k2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k + p + 1));
    const __m256i anyZero = _mm256_or_si256(_mm256_cmpeq_epi32(k1, zero), _mm256_cmpeq_epi32(k2, zero));
    // Squares of the even positions' values, then of the odd ones', as 64-bit sums.
    const __m256i even = _mm256_add_epi64(_mm256_mul_epu32(k1, k1), _mm256_mul_epu32(k2, k2));
    const __m256i k1Odd = _mm256_srli_epi64(k1, 32);
    const __m256i k2Odd = _mm256_srli_epi64(k2, 32);
    const __m256i odd = _mm256_add_epi64(_mm256_mul_epu32(k1Odd, k1Odd), _mm256_mul_epu32(k2Odd, k2Odd));
    const __m256i inside = _mm256_blend_epi32(_mm256_cmpgt_epi64(limit, even), _mm256_cmpgt_epi64(limit, odd), 0xAA);
    const __m256i passed = _mm256_andnot_si256(anyZero, inside);
    accepted[p / 8] = static_cast<std::uint8_t>(_mm256_movemask_ps(_mm256_castsi256_ps(passed)));
  }
}

// Finish's loop four at a time.
VARENTO_TARGET double Finish(std::size_t m, const double* d1s, const double* squares, const double* logs,
                             const std::uint64_t* signs, double* out) {
  const __m256d minusTwo = _mm256_set1_pd(-2.0);
  const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFF'FFFF'FFFF'FFFF));
  __m256d largest = _mm256_setzero_pd();
  std::size_t j = 0;
  for (; j + 4 <= m; j += 4) {
    const __m256d root = _mm256_sqrt_pd(_mm256_mul_pd(minusTwo, _mm256_loadu_pd(logs + j)));
    const __m256d ratio = _mm256_div_pd(_mm256_loadu_pd(d1s + j), _mm256_sqrt_pd(_mm256_loadu_pd(squares + j)));
    const __m256d sign = _mm256_castsi256_pd(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(signs + j)));
    const __m256d v = _mm256_xor_pd(_mm256_mul_pd(root, ratio), sign);
    _mm256_storeu_pd(out + j, v);
    largest = _mm256_max_pd(largest, _mm256_and_pd(v, magnitude));
  }
  alignas(32) double lanes[4];
  _mm256_store_pd(lanes, largest);
  double result = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
  for (; j < m; ++j) {
    const double v = std::bit_cast<double>(
        std::bit_cast<std::uint64_t>(std::sqrt(-2.0 * logs[j]) * (d1s[j] / std::sqrt(squares[j]))) ^ signs[j]);
    out[j] = v;
    result = std::max(result, std::abs(v));
  }
  return result;
}

#undef VARENTO_TARGET

}  // namespace avx2
#endif

// One block's uniforms, as the integers k of u = k 2^-24, and the test of the candidate that starts
// at each of its positions, one bit each. A candidate may start in either of the block's last two
// places, so the uniforms go on two past its end. Each thread of a draw has one, for every block
// of the draw's length that it takes, on cache lines of its own.
struct alignas(64) BlockStream {
  // Left uninitialised, so that each thread's first Load touches its own pages.
  explicit BlockStream(std::int64_t length)
      : bits(new std::uint32_t[static_cast<std::size_t>(length) + 2]),
        accepted(new std::uint8_t[(static_cast<std::size_t>(length) + 7) / 8]),
        capacity(length) {}

  std::unique_ptr<std::uint32_t[]> bits;
  std::unique_ptr<std::uint8_t[]> accepted;
  std::int64_t capacity;
  std::array<std::int64_t, kBatch + 3> starts;
  std::array<double, kBatch> d1s;
  std::array<double, kBatch> squares;
  std::array<double, kBatch> logs;
  std::array<std::uint64_t, kBatch> signs;
  std::array<std::array<std::int64_t, kKept>, 2> sideStarts;
  bool vectors = false;
  // The deviates of walks from entry 0 of blocks not yet stitched; holders: the block (+1) of each,
  // 0 for none.
  std::array<std::unique_ptr<double[]>, kHeld> held;
  std::array<std::size_t, kHeld> holders{};

  // The held buffers, made once, with room for every accepted candidate that starts in a block.
  void MakeHeld() {
    for (std::unique_ptr<double[]>& buffer : held) {
      if (!buffer) buffer.reset(new double[static_cast<std::size_t>((capacity + 2) / 3)]);
    }
  }

  // The starts of byte b's walk w from index m of `starts`, all three whatever its count: the slots
  // past it are taken by the next byte's.
  void PlaceStarts(const ByteWalk& w, std::int64_t b, std::size_t m) {
    const std::int64_t base = 8 * b;
    starts[m] = base + w.starts[0];
    starts[m + 1] = base + w.starts[1];
    starts[m + 2] = base + w.starts[2];
  }

  bool Accepted(std::int64_t p) const {
    return (accepted[static_cast<std::size_t>(p) / 8] >> (static_cast<std::size_t>(p) % 8)) & 1;
  }

  // `vectors`: the AVX2 kernels, which the processor has, for this block and its deviates.
  void Load(const Lanes& lanes, std::int64_t length, bool useVectors) {
    assert(length == capacity);
    vectors = useVectors;
    const auto size = static_cast<std::size_t>(length);
    std::uint32_t* k = bits.get();
    std::uint8_t* a = accepted.get();
    std::fill_n(a, (size + 7) / 8, std::uint8_t{0});
#if VARENTO_AVX2
    if (InLanes(length, vectors)) {
      avx2::Generate(lanes, size, k);
      avx2::Test(k, size, a);
      return;
    }
#endif
    UniformGenerator g = lanes[0];
    for (std::size_t p = 0; p < size + 2; ++p) k[p] = g.NextBits();
    for (std::size_t b = 0; b < size / 8; ++b) {
      const std::uint32_t* q = k + 8 * b;
      unsigned byte = 0;
      for (unsigned j = 0; j < 8; ++j) byte |= Inside(q[j], q[j + 1]) << j;
      a[b] = static_cast<std::uint8_t>(byte);
    }
    for (std::size_t p = size / 8 * 8; p < size; ++p) {
      a[p / 8] |= static_cast<std::uint8_t>(Inside(k[p], k[p + 1]) << (p % 8));
    }
  }

  // The deviates of the candidates at starts[0..m) into out[0..m); returns the largest |v|.
  double Compute(std::size_t m, double* out) {
    const std::uint32_t* k = bits.get();
    for (std::size_t j = 0; j < m; ++j) {
      const auto p = static_cast<std::size_t>(starts[j]);
      const double d1 = static_cast<double>(static_cast<float>(k[p]) * 0x1p-24f);
      const double d2 = static_cast<double>(static_cast<float>(k[p + 1]) * 0x1p-24f);
      d1s[j] = d1;
      squares[j] = d1 * d1 + d2 * d2;
      logs[j] = std::log(squares[j]);
      // Negative unless r < 0.5, as in the loop: the sign bit to flip.
      signs[j] = std::uint64_t{k[p + 2] >= (std::uint32_t{1} << 23)} << 63;
    }
#if VARENTO_AVX2
    if (vectors) return avx2::Finish(m, d1s.data(), squares.data(), logs.data(), signs.data(), out);
#endif
    double largest = 0;
    for (std::size_t j = 0; j < m; ++j) {
      const double v = std::sqrt(-2.0 * logs[j]) * (d1s[j] / std::sqrt(squares[j]));
      const double stored = std::bit_cast<double>(std::bit_cast<std::uint64_t>(v) ^ signs[j]);
      out[j] = stored;
      largest = std::max(largest, std::abs(stored));
    }
    return largest;
  }

  struct Walked {
    std::int64_t deviates;
    std::int64_t position;  // after the last candidate read
    double largest;
  };

  // The loop's walk from `entry`: the deviates of at most `limit` accepted candidates into out,
  // until the walk leaves the block or takes the limit-th one.
  Walked Deviates(std::int64_t length, std::int64_t entry, std::int64_t limit, double* out) {
    Walked walked{0, entry, 0};
    if (limit == 0) return walked;
    std::size_t m = 0;  // starts gathered for the next batch
    auto flush = [&] {
      walked.largest = std::max(walked.largest, Compute(m, out + walked.deviates));
      walked.deviates += static_cast<std::int64_t>(m);
      m = 0;
    };
    const std::int64_t whole = length / 8;
    std::size_t e = static_cast<std::size_t>(entry);
    std::int64_t b = 0;
    for (; b < whole; ++b) {
      const ByteWalk& w = kByteWalks[e][accepted[static_cast<std::size_t>(b)]];
      PlaceStarts(w, b, m);
      if (walked.deviates + static_cast<std::int64_t>(m + w.count) >= limit) {
        m += static_cast<std::size_t>(limit - walked.deviates - static_cast<std::int64_t>(m));
        walked.position = starts[m - 1] + 3;
        flush();
        return walked;
      }
      m += w.count;
      e = w.exit;
      if (m > kBatch - 3) flush();
    }
    std::int64_t p = 8 * b + static_cast<std::int64_t>(e);
    for (; p < length && walked.deviates + static_cast<std::int64_t>(m) < limit; p += 2 + Accepted(p)) {
      if (Accepted(p)) starts[m++] = p;
      if (m == kBatch) flush();
    }
    walked.position = p;
    flush();
    return walked;
  }

  // The walk from entry 0 with its deviates into out, and those from entries 1 and 2 until they join
  // it: until they enter a byte where it enters, or reach a position of it in the last part.
  void WalkEntries(std::int64_t length, std::int64_t keep, double* out, EntryWalks& walks) {
    std::size_t m = 0;
    std::int64_t computed = 0;
    auto flush = [&] {
      Compute(m, out + computed);
      computed += static_cast<std::int64_t>(m);
      m = 0;
    };
    std::array<std::size_t, 2> side{1, 2};  // the entries of walks 1 and 2 into the next byte
    std::array<std::int64_t, 2> own{0, 0};
    std::array<bool, 2> alone{true, true};
    auto note = [&](std::size_t i, std::int64_t p) {
      if (own[i] < keep) sideStarts[i][static_cast<std::size_t>(own[i])] = p;
      ++own[i];
    };
    const std::int64_t whole = length / 8;
    std::size_t e = 0;
    std::int64_t b = 0;
    for (; b < whole && (alone[0] || alone[1]); ++b) {
      const std::uint8_t byte = accepted[static_cast<std::size_t>(b)];
      const ByteWalk& w = kByteWalks[e][byte];
      const std::int64_t base = 8 * b;
      for (unsigned j = 0; j < w.count; ++j) starts[m + j] = base + w.starts[j];
      m += w.count;
      e = w.exit;
      for (std::size_t i = 0; i < 2; ++i) {
        if (!alone[i]) continue;
        const ByteWalk& v = kByteWalks[side[i]][byte];
        for (unsigned j = 0; j < v.count; ++j) note(i, base + v.starts[j]);
        side[i] = v.exit;
        if (side[i] == e) {
          alone[i] = false;
          walks.joins[i + 1] = computed + static_cast<std::int64_t>(m);
        }
      }
      if (m > kBatch - 3) flush();
    }
    for (; b < whole; ++b) {
      const ByteWalk& w = kByteWalks[e][accepted[static_cast<std::size_t>(b)]];
      PlaceStarts(w, b, m);
      m += w.count;
      e = w.exit;
      if (m > kBatch - 3) flush();
    }
    // The last part, shorter than a byte: walk 0's positions there, and its deviates before each.
    const std::int64_t tail = 8 * whole;
    unsigned visited = 0;
    std::array<std::int64_t, 8> before{};
    std::int64_t p = tail + static_cast<std::int64_t>(e);
    for (; p < length; p += 2 + Accepted(p)) {
      visited |= 1u << (p - tail);
      before[static_cast<std::size_t>(p - tail)] = computed + static_cast<std::int64_t>(m);
      if (Accepted(p)) starts[m++] = p;
      if (m == kBatch) flush();
    }
    flush();
    walks.deviates[0] = computed;
    walks.exit[0] = static_cast<int>(p - length);
    for (std::size_t i = 0; i < 2; ++i) {
      std::int64_t q = tail + static_cast<std::int64_t>(side[i]);
      for (; alone[i] && q < length; q += 2 + Accepted(q)) {
        if ((visited >> (q - tail)) & 1) {
          alone[i] = false;
          walks.joins[i + 1] = before[static_cast<std::size_t>(q - tail)];
        } else if (Accepted(q)) {
          note(i, q);
        }
      }
      if (alone[i]) walks.joins[i + 1] = computed;
      walks.exit[i + 1] = alone[i] ? static_cast<int>(q - length) : walks.exit[0];
      walks.own[i + 1] = own[i];
      walks.deviates[i + 1] = own[i] + computed - walks.joins[i + 1];
      assert(walks.exit[i + 1] >= 0 && walks.exit[i + 1] <= 2);
      if (own[i] <= keep) {
        std::copy_n(sideStarts[i].begin(), own[i], starts.begin());
        Compute(static_cast<std::size_t>(own[i]), walks.owned[i + 1].data());
      }
    }
    assert(walks.exit[0] >= 0 && walks.exit[0] <= 2);
  }

  // The deviates and the exit of the walks from entries 0, 1 and 2, as three independent chains.
  void Count(std::int64_t length, std::array<std::int64_t, 3>& deviates, std::array<int, 3>& exit) const {
    const std::int64_t whole = length / 8;
    std::array<std::size_t, 3> e{0, 1, 2};
    std::array<std::int64_t, 3> c{};
    for (std::int64_t b = 0; b < whole; ++b) {
      const std::uint8_t byte = accepted[static_cast<std::size_t>(b)];
      const ByteWalk& w0 = kByteWalks[e[0]][byte];
      const ByteWalk& w1 = kByteWalks[e[1]][byte];
      const ByteWalk& w2 = kByteWalks[e[2]][byte];
      c[0] += w0.count;
      c[1] += w1.count;
      c[2] += w2.count;
      e[0] = w0.exit;
      e[1] = w1.exit;
      e[2] = w2.exit;
    }
    for (std::size_t i = 0; i < 3; ++i) {
      std::int64_t p = 8 * whole + static_cast<std::int64_t>(e[i]);
      for (; p < length; p += 2 + Accepted(p)) c[i] += Accepted(p);
      deviates[i] = c[i];
      exit[i] = static_cast<int>(p - length);
      assert(exit[i] >= 0 && exit[i] <= 2);
    }
  }

  // The position after the count-th accepted candidate (count >= 1) of the walk from `entry`.
  std::int64_t Position(std::int64_t length, std::int64_t entry, std::int64_t count) const {
    const std::int64_t whole = length / 8;
    auto e = static_cast<std::size_t>(entry);
    std::int64_t c = 0;
    std::int64_t b = 0;
    for (; b < whole; ++b) {
      const ByteWalk& w = kByteWalks[e][accepted[static_cast<std::size_t>(b)]];
      if (c + w.count >= count) return 8 * b + w.starts[static_cast<std::size_t>(count - c - 1)] + 3;
      c += w.count;
      e = w.exit;
    }
    for (std::int64_t p = 8 * b + static_cast<std::int64_t>(e); p < length; p += 2 + Accepted(p)) {
      if (Accepted(p) && ++c == count) return p + 3;
    }
    assert(false && "the walk takes fewer deviates");
    return length;
  }
};

// A stream for each thread of a draw, made on the calling thread, where a shortage of memory is a
// std::bad_alloc of the draw, with its held buffers when `held`. Those of the default length are
// kept between draws, so that their pages stay mapped.
class DrawStreams {
 public:
  DrawStreams(int threads, std::int64_t length, bool held) : keep_(length == BlockLayout{}.uniforms) {
    const auto count = static_cast<std::size_t>(threads);
    streams_.reserve(count);
    if (keep_) {
      std::lock_guard lock(keptMutex_);
      for (; streams_.size() < count && !kept_.empty(); kept_.pop_back()) streams_.push_back(std::move(kept_.back()));
    }
    const std::size_t reused = streams_.size();
    while (streams_.size() < count) streams_.push_back(std::make_unique<BlockStream>(length));
    if (held) {
      for (std::unique_ptr<BlockStream>& stream : streams_) stream->MakeHeld();
    }
    if (keep_) {
      // Room for every stream ever made, so that the destructor hands them back without allocating.
      std::lock_guard lock(keptMutex_);
      made_ += count - reused;
      kept_.reserve(made_);
    }
  }
  DrawStreams(const DrawStreams&) = delete;
  DrawStreams& operator=(const DrawStreams&) = delete;
  ~DrawStreams() {
    if (!keep_) return;
    std::lock_guard lock(keptMutex_);
    for (std::unique_ptr<BlockStream>& stream : streams_) kept_.push_back(std::move(stream));
  }

  BlockStream& operator[](int thread) { return *streams_[static_cast<std::size_t>(thread)]; }

  // The blocks still in held buffers, which the streams let go of.
  std::vector<std::size_t> Release() {
    std::vector<std::size_t> left;
    for (std::unique_ptr<BlockStream>& stream : streams_) {
      for (std::size_t& holder : stream->holders) {
        if (holder != 0) left.push_back(holder - 1);
        holder = 0;
      }
    }
    return left;
  }

 private:
  bool keep_;
  std::vector<std::unique_ptr<BlockStream>> streams_;
  static inline std::mutex keptMutex_;
  static inline std::vector<std::unique_ptr<BlockStream>> kept_;
  static inline std::size_t made_ = 0;
};

// The generator `steps` uniforms after `start`.
UniformGenerator After(UniformGenerator start, std::int64_t steps) {
  for (std::int64_t i = 0; i < steps; ++i) start.NextBits();
  return start;
}

float Uniform(std::uint32_t bits) { return static_cast<float>(bits) * 0x1p-24f; }

struct Block {
  Lanes lanes;  // the state at the block's first uniform, and at its parts' when in lanes
  // Per entry 0, 1, 2: the deviates of the walk that enters there, and its entry into the next block.
  std::array<std::int64_t, 3> deviates{};
  std::array<int, 3> exit{};
  // From the stitch: the true entry, the block's first deviate and how many the draw takes.
  std::size_t entry = 0;
  std::int64_t first = 0;
  std::int64_t take = 0;
  bool used = false;  // whether the draw takes the block, its last deviate or before
  // The walks from every entry with entry 0's deviates in `walked`, when the block was walked
  // before its stitch.
  EntryWalks walks;
  const double* walked = nullptr;
  double largest = 0;  // of the deviates taken, once in place
};

// Adds the squares of count deviates to sum, in order.
double AddSquares(const double* v, std::int64_t count, double sum) {
  for (std::int64_t i = 0; i < count; ++i) sum = v[i] * v[i] + sum;
  return sum;
}

// Copies count deviates to `to`; returns the largest |v| of them and `largest`.
double Copy(const double* from, std::int64_t count, double* to, double largest) {
  for (std::int64_t i = 0; i < count; ++i) {
    to[i] = from[i];
    largest = std::max(largest, std::abs(from[i]));
  }
  return largest;
}

// Blocks that almost surely hold `deviates` more: 2/(pi/4) + 1 uniforms per deviate on average,
// with a standard deviation of about 1.2 per deviate, plus six of those.
std::int64_t BlocksFor(std::int64_t deviates, std::int64_t length) {
  const double uniforms = 3.5465 * static_cast<double>(deviates) + 7.1 * std::sqrt(static_cast<double>(deviates)) + 3;
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(uniforms / static_cast<double>(length))));
}

// The jumps by length * 2^j for j = 0..39: block k starts at the jumps of the bits of k. Its
// parts start an eighth of the length apart.
struct BlockJumps {
  explicit BlockJumps(std::int64_t length)
      : blockLength(length), part(JumpPolynomial::Distance(static_cast<std::uint64_t>(length / 8))) {
    powers[0] = JumpPolynomial::Distance(static_cast<std::uint64_t>(length));
    for (std::size_t j = 1; j < powers.size(); ++j) powers[j] = powers[j - 1] * powers[j - 1];
  }
  Lanes Start(UniformGenerator g, std::uint64_t block, bool vectors) const {
    for (; block != 0; block &= block - 1) g.Jump(powers[static_cast<std::size_t>(std::countr_zero(block))]);
    return LanesFrom(g, vectors);
  }
  Lanes LanesFrom(const UniformGenerator& start, bool vectors) const {
    Lanes lanes;
    lanes[0] = start;
    if (InLanes(blockLength, vectors)) {
      for (std::size_t i = 1; i < lanes.size(); ++i) {
        lanes[i] = lanes[i - 1];
        lanes[i].Jump(part);
      }
    }
    return lanes;
  }
  std::int64_t blockLength;
  JumpPolynomial part;
  std::array<JumpPolynomial, 40> powers;
};

// The other lengths, which tests choose, are kept once made, for the rest of the process.
const BlockJumps& JumpsFor(std::int64_t length) {
  static const BlockJumps standard(BlockLayout{}.uniforms);
  if (length == BlockLayout{}.uniforms) return standard;
  static std::mutex mutex;
  static std::map<std::int64_t, std::unique_ptr<const BlockJumps>> others;
  std::lock_guard lock(mutex);
  std::unique_ptr<const BlockJumps>& jumps = others[length];
  if (!jumps) jumps = std::make_unique<const BlockJumps>(length);
  return *jumps;
}

constexpr std::int64_t kBlocksFrom = 50'000;

// The most threads on which the blocks are drawn in one pass.
constexpr int kOnePassThreads = 4;

// The blocks in two passes over their uniforms: pass 1 counts every block's three entries, a serial
// stitch follows the true ones from block 0, and pass 2 walks every block from its entry and writes
// its deviates in place. On many threads, the counts come in faster than one pass stitches them.
RawDeviates DrawInTwoPasses(UniformGenerator& g, double* out, std::int64_t n, ThreadPool& pool, BlockLayout layout) {
  const std::int64_t length = layout.uniforms;
  const bool vectors = layout.vectors && VectorsAvailable();
  const BlockJumps& jumps = JumpsFor(length);
  const UniformGenerator base = g;
  DrawStreams streams(pool.ThreadCount(), length, false);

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
      block.lanes = jumps.Start(base, from + i, vectors);
      BlockStream& stream = streams[pool.WorkerIndex()];
      stream.Load(block.lanes, length, vectors);
      stream.Count(length, block.deviates, block.exit);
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
  OrderedRing sumStage(last + 1, [&](std::size_t k) {
    const Block& block = blocks[k];
    const double* v = out + block.first;
    double running = sum;
    for (std::int64_t i = 0; i < block.take; ++i) running = v[i] * v[i] + running;
    sum = running;
  });
  std::vector<double> largest(last + 1);
  RawDeviates raw{0, 0, 0, 0};
  sumStage.ParallelFor(pool, last + 1, [&](std::size_t k) {
    const Block& block = blocks[k];
    BlockStream& stream = streams[pool.WorkerIndex()];
    stream.Load(block.lanes, length, vectors);
    const BlockStream::Walked walked = stream.Deviates(length, block.entry, block.take, out + block.first);
    assert(walked.deviates == block.take);
    largest[k] = walked.largest;
    if (k == last) {
      const auto p = static_cast<std::size_t>(walked.position - 3);
      raw.u1 = Uniform(stream.bits[p]);
      raw.u2 = Uniform(stream.bits[p + 1]);
      g = After(block.lanes[0], walked.position);
    } else {
#ifndef NDEBUG
      // The rejected pairs after the block's last deviate lead to the exit that pass 1 found.
      std::int64_t p = walked.position;
      for (; p < length; p += 2) assert(!stream.Accepted(p));
      assert(p == length + block.exit[static_cast<std::size_t>(block.entry)]);
#endif
    }
    sumStage.Ready(k);
  });
  raw.sumOfSquares = sum;
  raw.largest = *std::max_element(largest.begin(), largest.end());
  return raw;
}

}  // namespace

RawDeviates DrawRawInOrder(UniformGenerator& g, double* out, std::int64_t n) {
  assert(n >= 1);
  return Walk(g, out, n);
}

RawDeviates DrawRawChained(UniformGenerator& g, double* out, std::int64_t n, BlockLayout layout) {
  assert(n >= 1 && layout.uniforms >= 4);
  const std::int64_t length = layout.uniforms;
  const bool vectors = layout.vectors && VectorsAvailable();
  const BlockJumps& jumps = JumpsFor(length);
  DrawStreams streams(1, length, false);
  BlockStream& stream = streams[0];
  RawDeviates raw{0, 0, 0, 0};
  UniformGenerator start = g;
  std::int64_t entry = 0;
  for (std::int64_t first = 0;;) {
    CheckCancel();
    stream.Load(jumps.LanesFrom(start, vectors), length, vectors);
    const BlockStream::Walked walked = stream.Deviates(length, entry, n - first, out + first);
    double sum = raw.sumOfSquares;
    for (std::int64_t i = first; i < first + walked.deviates; ++i) sum = out[i] * out[i] + sum;
    raw.sumOfSquares = sum;
    raw.largest = std::max(raw.largest, walked.largest);
    first += walked.deviates;
    if (first == n) {
      const auto p = static_cast<std::size_t>(walked.position - 3);
      raw.u1 = Uniform(stream.bits[p]);
      raw.u2 = Uniform(stream.bits[p + 1]);
      g = After(start, walked.position);
      return raw;
    }
    entry = walked.position - length;
    start.Jump(jumps.powers[0]);
  }
}

RawDeviates DrawRawInBlocks(UniformGenerator& g, double* out, std::int64_t n, ThreadPool& pool, BlockLayout layout) {
  assert(n >= 1 && layout.uniforms >= 4 && layout.kept >= 0 && layout.kept <= static_cast<int>(kKept));
  if (pool.ThreadCount() > kOnePassThreads) return DrawInTwoPasses(g, out, n, pool, layout);
  const std::int64_t length = layout.uniforms;
  const bool vectors = layout.vectors && VectorsAvailable();
  const BlockJumps& jumps = JumpsFor(length);
  const UniformGenerator base = g;
  DrawStreams streams(pool.ThreadCount(), length, true);

  // The stitch, in block order as their counts come: the entry into the next block, its first
  // deviate, and the first block whose counts are still to come.
  RawDeviates raw{0, 0, 0, 0};
  std::mutex stitchMutex;
  std::size_t entry = 0;
  std::int64_t first = 0;
  std::atomic<std::size_t> stitched{0};
  std::atomic<bool> drawn{false};
  std::vector<Block> blocks;
  std::vector<char> counted;
  // The blocks whose thread has chosen how to place them, and those of them left to walk again
  // once stitched, by any thread, in block order from `againFrom`.
  std::vector<char> chosen;
  std::vector<char> walkAgain;
  std::size_t againFrom = 0;
  const auto count = [&](std::size_t k) {
    std::lock_guard lock(stitchMutex);
    counted[k] = 1;
    std::size_t next = stitched.load(std::memory_order_relaxed);
    for (; next < blocks.size() && counted[next]; ++next) {
      Block& block = blocks[next];
      if (drawn.load(std::memory_order_relaxed)) continue;
      block.entry = entry;
      block.first = first;
      block.take = std::min(block.deviates[entry], n - first);
      block.used = true;
      first += block.take;
      entry = static_cast<std::size_t>(block.exit[entry]);
      if (first == n) drawn.store(true, std::memory_order_relaxed);
    }
    stitched.store(next, std::memory_order_release);
  };

  // A stitched block's deviates to their place, from its held buffer or walked from its entry on
  // `stream`, which holds the block's uniforms when `loaded`; then the final state when it is the
  // last.
  const auto place = [&](Block& block, BlockStream& stream, bool loaded) {
    if (!block.used) return;
    const EntryWalks& walks = block.walks;
    double* to = out + block.first;
    std::int64_t position = -1;
    if (block.walked == nullptr || walks.own[block.entry] > layout.kept) {
      if (!loaded) stream.Load(block.lanes, length, vectors);
      loaded = true;
      const BlockStream::Walked walked =
          stream.Deviates(length, static_cast<std::int64_t>(block.entry), block.take, to);
      assert(walked.deviates == block.take);
      position = walked.position;
      block.largest = walked.largest;
    } else {
      const std::int64_t own = std::min(walks.own[block.entry], block.take);
      block.largest = Copy(walks.owned[block.entry].data(), own, to, 0);
      block.largest = Copy(block.walked + walks.joins[block.entry], block.take - own, to + own, block.largest);
    }
    if (block.first + block.take == n) {
      if (position < 0) {
        if (!loaded) stream.Load(block.lanes, length, vectors);
        position = stream.Position(length, static_cast<std::int64_t>(block.entry), block.take);
      }
      const auto p = static_cast<std::size_t>(position - 3);
      raw.u1 = Uniform(stream.bits[p]);
      raw.u2 = Uniform(stream.bits[p + 1]);
      g = After(block.lanes[0], position);
    }
  };

  // Each block's uniforms are generated once: the block is counted and stitched, then walked from
  // its entry into place when the stitch has reached it, or else from entry 0 into a held buffer
  // (with the walks from entries 1 and 2 until they join), or else left to walk again once
  // stitched. The squares are added up in block order as the blocks come into place; those of the
  // blocks placed after the pass, in order at the end.
  double sum = 0;
  std::size_t summed = 0;  // the first block whose squares are not in `sum`
  std::int64_t wanted = layout.firstBlocks > 0 ? layout.firstBlocks : BlocksFor(n, length);
  while (!drawn.load()) {
    const std::size_t from = blocks.size();
    const std::size_t blockCount = static_cast<std::size_t>(wanted) - from;
    {
      std::lock_guard lock(stitchMutex);
      blocks.resize(static_cast<std::size_t>(wanted));
      counted.resize(blocks.size(), 0);
      chosen.resize(blocks.size(), 0);
      walkAgain.resize(blocks.size(), 0);
    }
    OrderedRing adder(blockCount, [&](std::size_t i) {
      const Block& block = blocks[from + i];
      if (block.used) sum = AddSquares(out + block.first, block.take, sum);
      summed = from + i + 1;
    });
    const auto isStitched = [&](std::size_t k) { return stitched.load(std::memory_order_acquire) > k; };
    adder.ParallelFor(pool, blockCount, [&](std::size_t i) {
      BlockStream& stream = streams[pool.WorkerIndex()];
      const std::size_t k = from + i;
      Block& block = blocks[k];
      const bool taken = !drawn.load(std::memory_order_relaxed);
      const auto choose = [&](bool later) {
        std::lock_guard lock(stitchMutex);
        chosen[k] = 1;
        walkAgain[k] = later;
      };
      if (taken) {
        // Counted first, so that the blocks after it can be stitched.
        block.lanes = jumps.Start(base, k, vectors);
        stream.Load(block.lanes, length, vectors);
        stream.Count(length, block.deviates, block.exit);
        count(k);
      }
      // The blocks this thread holds that are stitched now, but those that need the uniforms again.
      const auto placeHeld = [&](bool copiesOnly) {
        for (std::size_t& holder : stream.holders) {
          if (holder == 0 || !isStitched(holder - 1)) continue;
          Block& held = blocks[holder - 1];
          const bool again = held.used && (held.walks.own[held.entry] > layout.kept || held.first + held.take == n);
          if (copiesOnly && again) continue;
          place(held, stream, false);
          adder.Ready(holder - 1 - from);
          holder = 0;
        }
      };
      placeHeld(taken);
      if (taken) {
        if (isStitched(k)) {
          choose(false);
          place(block, stream, true);
          adder.Ready(i);
        } else {
          std::size_t* free = std::find(stream.holders.begin(), stream.holders.end(), std::size_t{0});
          if (free != stream.holders.end()) {
            double* buffer = stream.held[static_cast<std::size_t>(free - stream.holders.begin())].get();
            stream.WalkEntries(length, layout.kept, buffer, block.walks);
            block.walked = buffer;
            *free = k + 1;
            choose(false);
          } else {
            choose(true);
          }
        }
      } else {
        choose(false);
      }
      // The blocks left to walk again that are stitched now.
      placeHeld(false);
      for (;;) {
        std::size_t w = 0;
        {
          std::lock_guard lock(stitchMutex);
          const std::size_t through = stitched.load(std::memory_order_relaxed);
          while (againFrom < through && chosen[againFrom] && !walkAgain[againFrom]) ++againFrom;
          if (againFrom == through || !chosen[againFrom]) break;
          w = againFrom++;
        }
        place(blocks[w], stream, false);
        adder.Ready(w - from);
      }
    });
    // The blocks left in buffers or waiting, all stitched now, placed while the squares of the
    // blocks from the first not added yet are added up in order.
    std::vector<char> left(blocks.size(), 0);
    for (const std::size_t k : streams.Release()) left[k] = 1;
    for (; againFrom < blocks.size(); ++againFrom) left[againFrom] = left[againFrom] || walkAgain[againFrom];
    const std::size_t rest = summed;
    OrderedRing restAdder(blocks.size() - rest, [&](std::size_t j) {
      const Block& block = blocks[rest + j];
      if (block.used) sum = AddSquares(out + block.first, block.take, sum);
    });
    restAdder.ParallelFor(pool, blocks.size() - rest, [&](std::size_t j) {
      if (left[rest + j]) place(blocks[rest + j], streams[pool.WorkerIndex()], false);
      restAdder.Ready(j);
    });
    summed = blocks.size();
    wanted = static_cast<std::int64_t>(blocks.size()) + BlocksFor(n - first, length);
  }
  raw.sumOfSquares = sum;
  for (const Block& block : blocks) raw.largest = std::max(raw.largest, block.largest);
  return raw;
}

bool VectorKernelsAvailable() { return VectorsAvailable(); }

RawDeviates DrawRaw(UniformGenerator& g, double* out, std::int64_t n, ThreadPool& pool) {
  if (n < kBlocksFrom) return DrawRawInOrder(g, out, n);
  if (pool.ThreadCount() == 1) return DrawRawChained(g, out, n);
  return DrawRawInBlocks(g, out, n, pool);
}

}  // namespace varento
