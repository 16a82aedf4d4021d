// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/draws/polar_draw.h"

#include <algorithm>
#include <array>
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
// into the next one. Pass 1 counts, for every block and each of the three entries, the deviates the
// walk takes there and where it leaves; a serial stitch then follows the true entries from block 0
// and gives each block its first deviate, up to the n-th; pass 2 walks every block from its entry
// and writes its deviates in place. Each block's start comes from jumping g ahead, so both passes
// run on any number of threads and give the values of the one sequential walk.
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
  bool vectors = false;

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
      const std::int64_t base = 8 * b;
      starts[m] = base + w.starts[0];
      starts[m + 1] = base + w.starts[1];
      starts[m + 2] = base + w.starts[2];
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

  // Pass 1: the deviates and the exit of the walks from entries 0, 1 and 2, as three independent
  // chains.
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
};

// A stream for each thread of a draw, made on the calling thread, where a shortage of memory is a
// std::bad_alloc of the draw. Those of the default length are kept between draws, so that their
// pages stay mapped.
class DrawStreams {
 public:
  DrawStreams(int threads, std::int64_t length) : keep_(length == BlockLayout{}.uniforms) {
    const auto count = static_cast<std::size_t>(threads);
    streams_.reserve(count);
    if (keep_) {
      std::lock_guard lock(keptMutex_);
      for (; streams_.size() < count && !kept_.empty(); kept_.pop_back()) streams_.push_back(std::move(kept_.back()));
    }
    const std::size_t reused = streams_.size();
    while (streams_.size() < count) streams_.push_back(std::make_unique<BlockStream>(length));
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
  // From the stitch.
  int entry = 0;
  std::int64_t first = 0;
  std::int64_t take = 0;
};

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
  DrawStreams streams(1, length);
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
  assert(n >= 1 && layout.uniforms >= 4);
  const std::int64_t length = layout.uniforms;
  const bool vectors = layout.vectors && VectorsAvailable();
  const BlockJumps& jumps = JumpsFor(length);
  const UniformGenerator base = g;
  DrawStreams streams(pool.ThreadCount(), length);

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

bool VectorKernelsAvailable() { return VectorsAvailable(); }

RawDeviates DrawRaw(UniformGenerator& g, double* out, std::int64_t n, ThreadPool& pool) {
  if (n < kBlocksFrom) return DrawRawInOrder(g, out, n);
  if (pool.ThreadCount() == 1) return DrawRawChained(g, out, n);
  return DrawRawInBlocks(g, out, n, pool);
}

}  // namespace varento
