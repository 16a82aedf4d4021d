// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/draws/polar_draw.h"
#include "engine/thread_pool.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "engine/draws/deviates.h"
#include "engine_test_support.h"
#include "sequential_draw.h"

namespace varento {
namespace {

using test::DrawSequentially;
using Sequential = test::SequentialDraw;

UniformGenerator FromTabSeed(double seed) {
  UniformGenerator g;
  if (seed != 0) g.ReseedUniform(-(seed / 100000));
  return g;
}

std::uint64_t Bits(double v) { return std::bit_cast<std::uint64_t>(v); }

void ExpectSameDraw(const Sequential& expected, const std::vector<double>& out, const RawDeviates& raw,
                    const UniformGenerator& end) {
  ASSERT_EQ(out.size(), expected.deviates.size());
  double largest = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    ASSERT_EQ(Bits(out[i]), Bits(expected.deviates[i])) << "deviate " << i;
    largest = std::max(largest, std::abs(out[i]));
  }
  EXPECT_EQ(Bits(raw.sumOfSquares), Bits(expected.sum));
  EXPECT_EQ(raw.largest, largest);
  EXPECT_EQ(raw.u1, expected.u1);
  EXPECT_EQ(raw.u2, expected.u2);
  EXPECT_TRUE(end == expected.end) << "final generator state";
}

const int kThreadCounts[] = {1, 2, 3, 0};  // 0: all available cores

struct DrawCase {
  double seed;
  std::int64_t n;
  BlockLayout layout;
};

// Seeds 93394 and 1876875 reach a zero uniform in a pair inside the disc, 1735334 a sign value of
// exactly 0.5; blocks of 4 to 9 uniforms put a block end at every place around them.
const DrawCase kDrawCases[] = {
    // Few deviates, and blocks that cut many candidates.
    {91234, 1, {4, 0}},
    {91234, 2, {5, 0}},
    {91234, 3, {7, 0}},
    {0, 1, {}},
    {0, 3, {}},
    {83972, 1000, {64, 0}},
    // The rare uniforms.
    {93394, 24, {4, 0}},
    {93394, 24, {5, 0}},
    {93394, 24, {6, 0}},
    {93394, 5000, {64, 0}},
    {1876875, 24, {7, 0}},
    {1876875, 24, {8, 0}},
    {1735334, 24, {4, 0}},
    {1735334, 24, {5, 0}},
    {1735334, 24, {9, 0}},
    {1735334, 5000, {128, 1}},
    // First estimates that fall short; n over a few blocks, not a multiple of them.
    {98743, 777, {4, 1}},
    {98743, 5000, {1000, 1}},
    {98743, 5000, {1000, 2}},
    {54321, 1'000'003, {65536, 3}},
    {12345, 70000, {}},
    {12345, 65536 * 3, {}},
    {54321, 1'000'003, {}},
    {77777, 300'000, {4096, 0}},
};

// The block draws with and without their AVX2 kernels (where the processor has them).
class Kernels : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam() && !VectorKernelsAvailable()) GTEST_SKIP() << "no AVX2 here";
  }
  // `layout` with the kernels of this case.
  BlockLayout With(BlockLayout layout) const {
    layout.vectors = GetParam();
    return layout;
  }
  // n deviates from tab seed `seed` drawn in the blocks of `layout` on `pool`, against the draw of
  // one deviate after the other.
  void ExpectBlocksDrawSequentially(double seed, std::int64_t n, ThreadPool& pool, BlockLayout layout) const {
    const UniformGenerator start = FromTabSeed(seed);
    const Sequential expected = DrawSequentially(start, n);
    std::vector<double> out(static_cast<std::size_t>(n));
    UniformGenerator g = start;
    const RawDeviates raw = DrawRawInBlocks(g, out.data(), n, pool, With(layout));
    ExpectSameDraw(expected, out, raw, g);
  }
};

testing::Message Describe(const DrawCase& c) {
  return testing::Message() << "seed " << c.seed << ", n " << c.n << ", blocks of " << c.layout.uniforms << ", first "
                            << c.layout.firstBlocks;
}

TEST_P(Kernels, blocks_give_the_sequential_deviates_sum_and_final_state) {
  for (const int threads : kThreadCounts) {
    ThreadPool pool(threads);
    for (const DrawCase& c : kDrawCases) {
      SCOPED_TRACE(Describe(c) << ", " << pool.ThreadCount() << " threads");
      ExpectBlocksDrawSequentially(c.seed, c.n, pool, c.layout);
    }
  }
}

TEST_P(Kernels, chained_blocks_give_the_sequential_deviates_sum_and_final_state) {
  for (const DrawCase& c : kDrawCases) {
    SCOPED_TRACE(Describe(c));
    const UniformGenerator start = FromTabSeed(c.seed);
    const Sequential expected = DrawSequentially(start, c.n);
    std::vector<double> out(static_cast<std::size_t>(c.n));
    UniformGenerator g = start;
    const RawDeviates raw = DrawRawChained(g, out.data(), c.n, With(c.layout));
    ExpectSameDraw(expected, out, raw, g);
  }
}

TEST_P(Kernels, a_second_draw_continues_the_stream_of_the_first) {
  for (const int threads : kThreadCounts) {
    ThreadPool pool(threads);
    for (const auto& [n, layout] :
         {std::pair<std::int64_t, BlockLayout>{2001, {5, 0}}, {123'457, {1000, 1}}, {123'457, {}}}) {
      SCOPED_TRACE(testing::Message() << pool.ThreadCount() << " threads, blocks of " << layout.uniforms);
      UniformGenerator g = FromTabSeed(91234);
      const Sequential x = DrawSequentially(g, n);
      const Sequential y = DrawSequentially(x.end, n);
      std::vector<double> out(static_cast<std::size_t>(n));
      const RawDeviates rawX = DrawRawInBlocks(g, out.data(), n, pool, With(layout));
      ExpectSameDraw(x, out, rawX, g);
      const RawDeviates rawY = DrawRawInBlocks(g, out.data(), n, pool, With(layout));
      ExpectSameDraw(y, out, rawY, g);
    }
  }
}

// Few threads draw the blocks in one pass, keeping a few deviates of the walks from entries 1 and 2
// until they join entry 0's (none: every such block walked again); more threads in two passes.
TEST_P(Kernels, one_pass_and_two_passes_give_the_sequential_draw) {
  struct Case {
    int threads;
    double seed;
    std::int64_t n;
    BlockLayout layout;
  };
  const Case cases[] = {
      {2, 93394, 5000, {4, 0, true, 0}},
      {3, 91234, 5000, {9, 0, true, 1}},
      {2, 1735334, 20000, {64, 0, true, 0}},
      {3, 98743, 777, {8, 1, true, 2}},
      {4, 12345, 70000, {4096, 2, true, 0}},
      {2, 54321, 300'000, {65536, 0, true, 0}},
      {12, 98743, 5000, {5, 0}},
      {12, 54321, 1'000'003, {}},
  };
  for (const Case& c : cases) {
    ThreadPool pool(c.threads);
    SCOPED_TRACE(testing::Message() << c.threads << " threads, seed " << c.seed << ", n " << c.n << ", blocks of "
                                    << c.layout.uniforms << ", kept " << c.layout.kept);
    ExpectBlocksDrawSequentially(c.seed, c.n, pool, c.layout);
  }
}

// Blocks of a few uniforms end the draw at every place in a block, at its last deviate too.
TEST_P(Kernels, one_pass_ends_anywhere_in_a_block) {
  ThreadPool pool(2);
  for (const BlockLayout layout : {BlockLayout{4, 0, true, 0}, BlockLayout{5, 0}, BlockLayout{8, 0, true, 1}}) {
    for (std::int64_t n = 1; n <= 40; ++n) {
      SCOPED_TRACE(testing::Message() << "n " << n << ", blocks of " << layout.uniforms << ", kept " << layout.kept);
      ExpectBlocksDrawSequentially(1876875, n, pool, layout);
    }
  }
}

TEST_P(Kernels, every_way_gives_the_sequential_draw) {
  for (const int threads : {1, 3}) {
    ThreadPool pool(threads);
    for (const std::int64_t n : {1, 49'999, 50'000, 300'001}) {
      SCOPED_TRACE(testing::Message() << "n " << n << ", " << threads << " threads");
      const Sequential expected = DrawSequentially(FromTabSeed(99884), n);
      std::vector<double> out(static_cast<std::size_t>(n));
      UniformGenerator inOrder = FromTabSeed(99884);
      ExpectSameDraw(expected, out, DrawRawInOrder(inOrder, out.data(), n), inOrder);
      UniformGenerator chosen = FromTabSeed(99884);
      ExpectSameDraw(expected, out, DrawRaw(chosen, out.data(), n, pool), chosen);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Vectors, Kernels, testing::Bool(), [](const testing::TestParamInfo<bool>& param) {
  return param.param ? std::string("avx2") : std::string("scalar");
});

// DrawDeviates on the shared pool, against the sequential loop and its scaling.
class DrawDeviatesThreads : public testing::TestWithParam<int> {
 protected:
  void SetUp() override { SharedThreadPool().SetThreadCount(GetParam()); }
  void TearDown() override { SharedThreadPool().SetThreadCount(0); }
};

TEST_P(DrawDeviatesThreads, scaled_deviates_are_the_sequential_ones) {
  SimulationState state;
  constexpr std::int32_t n = 400'009;
  for (const double u : {0.1, -2.5, 0.0}) {
    SCOPED_TRACE(u);
    UniformGenerator g = FromTabSeed(98743);
    const Sequential expected = DrawSequentially(g, n);
    DrawDeviates(SharedThreadPool(), g, state.SampleX, n, u);
    for (std::int32_t i = 1; i <= n; ++i) {
      ASSERT_EQ(Bits(state.SampleX[i]), Bits(expected.Scaled(i, u))) << "entry " << i;
    }
    EXPECT_TRUE(g == expected.end);
  }
}

TEST_P(DrawDeviatesThreads, overflow_leaves_what_the_sequential_scaling_left) {
  SimulationState state;
  constexpr std::int32_t n = 200'000;
  UniformGenerator g = FromTabSeed(93151);
  const Sequential expected = DrawSequentially(g, n);
  // The scaled value overflows for deviates beyond about 3.6 times the root mean square.
  const double u = 5e307;
  EXPECT_EQ(test::UserErrorMessage([&] { DrawDeviates(SharedThreadPool(), g, state.SampleX, n, u, "u(y)"); }),
            "Desbordamiento al escalar las desviaciones normales: u(y) es demasiado grande");
  std::int32_t i = 1;
  for (; i <= n && std::isfinite(expected.Scaled(i, u)); ++i) {
    ASSERT_EQ(Bits(state.SampleX[i]), Bits(expected.Scaled(i, u))) << "entry " << i;
  }
  EXPECT_GT(i, 1);
  EXPECT_LT(i, n);
  for (; i <= n; ++i) ASSERT_EQ(Bits(state.SampleX[i]), Bits(expected.deviates[i - 1])) << "entry " << i;
  EXPECT_TRUE(g == expected.end);
}

INSTANTIATE_TEST_SUITE_P(Threads, DrawDeviatesThreads, testing::ValuesIn(kThreadCounts),
                         [](const testing::TestParamInfo<int>& param) {
                           return param.param == 0 ? std::string("all") : std::to_string(param.param);
                         });

// Holds the address space to what the process maps now and a megabyte more, then takes every free
// byte of it but one small block of each size, which only this thread's own cache of freed blocks
// hands out again. Returns the blocks taken, as a chain.
void* TakeAllMemory() {
  std::vector<void*> small;
  for (std::size_t size = 8; size <= 1024; size += 8) small.push_back(std::malloc(size));
  std::size_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  const auto bytes = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{1} << 20);
  const rlimit limit{bytes, RLIM_INFINITY};
  if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(10);
  void* chain = nullptr;
  for (const std::size_t size : {std::size_t{1} << 20, std::size_t{1} << 14, std::size_t{256}, std::size_t{1}}) {
    while (void* block = std::malloc(std::max(size, sizeof(void*)))) {
      *static_cast<void**>(block) = chain;
      chain = block;
    }
  }
  for (void* block : small) std::free(block);
  return chain;
}

// A draw on threads that have not drawn yet, with no memory left but what the calling thread keeps
// for its small blocks: std::bad_alloc from the draw, never an abort of the C library.
TEST(DrawRawInBlocks, short_of_memory_throws_bad_alloc) {
  if (test::kAddressSanitizer) GTEST_SKIP() << "the address sanitizer maps far more than any limit";
  // A new process, whose threads have used no per-thread state yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto draw = [] {
    ThreadPool pool(2);
    constexpr std::int64_t n = 1000;
    std::vector<double> out(n);
    UniformGenerator g = FromTabSeed(54321);
    void* taken = TakeAllMemory();
    const char* outcome = "drawn";
    try {
      DrawRawInBlocks(g, out.data(), n, pool, {65536, 2});
    } catch (const std::bad_alloc&) {
      outcome = "short of memory";
    }
    while (taken != nullptr) {
      void* next = *static_cast<void**>(taken);
      std::free(taken);
      taken = next;
    }
    std::cerr << outcome;
    std::cerr.flush();
    // The pool's workers are left waiting: the process ends without joining them.
    std::_Exit(0);
  };
  EXPECT_EXIT(draw(), testing::ExitedWithCode(0), "^short of memory$");
}

}  // namespace
}  // namespace varento
