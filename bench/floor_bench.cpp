// SPDX-License-Identifier: GPL-3.0-or-later
// The parts that a whole `varento-cli calc --formula producto -n 10000000` cannot do without, each
// done bare on 1, 2 and all threads (argument 0), for bench/compare to add up against the whole
// command: the 2·10^7 deviates of the polar method drawn in one pass over the uniforms (each thread
// its own stream, no stitching to the one sequence), the pass q = x·y, the shortest text of the
// 10^7 + 1 values, and their bytes written to a new file, synced and renamed over an old one.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/draws/polar_draw.h"
#include "engine/draws/uniform.h"
#include "engine/run/simulation_state.h"
#include "engine/shortest_double.h"
#include "engine/thread_pool.h"

namespace {

using namespace varento;

constexpr std::int64_t kN = MaxExperiments;

void ThreadCounts(benchmark::internal::Benchmark* b) {
  b->ArgName("threads")->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
}

// Equal parts of [0, n) for `parts` tasks.
std::pair<std::int64_t, std::int64_t> Part(std::int64_t n, std::size_t parts, std::size_t k) {
  const auto p = static_cast<std::int64_t>(parts);
  const auto i = static_cast<std::int64_t>(k);
  return {n * i / p, n * (i + 1) / p};
}

std::vector<double>& Deviates() {
  static std::vector<double> values(static_cast<std::size_t>(2 * kN));
  return values;
}

void BM_FloorDraw(benchmark::State& bench) {
  const varento::bench::PoolThreads threads(bench, 0);
  ThreadPool& pool = SharedThreadPool();
  std::vector<double>& out = Deviates();
  const auto parts = static_cast<std::size_t>(pool.ThreadCount());
  for (auto _ : bench) {
    pool.ParallelFor(parts, [&](std::size_t k) {
      const auto [from, to] = Part(2 * kN, parts, k);
      UniformGenerator g;
      g.ReseedUniform(-(1.0 + static_cast<double>(k)));
      benchmark::DoNotOptimize(DrawRawChained(g, out.data() + from, to - from).sumOfSquares);
    });
  }
  bench.SetItemsProcessed(bench.iterations() * 2 * kN);
}
BENCHMARK(BM_FloorDraw)->Apply(ThreadCounts);

void BM_FloorPass(benchmark::State& bench) {
  const varento::bench::PoolThreads threads(bench, 0);
  ThreadPool& pool = SharedThreadPool();
  const std::vector<double>& z = Deviates();
  static std::vector<double> q(static_cast<std::size_t>(kN));
  const auto parts = static_cast<std::size_t>(pool.ThreadCount());
  for (auto _ : bench) {
    pool.ParallelFor(parts, [&](std::size_t k) {
      const auto [from, to] = Part(kN, parts, k);
      for (std::int64_t i = from; i < to; ++i) {
        const auto at = static_cast<std::size_t>(i);
        q[at] = (2.5 + (0.1 * z[at]) / 1.0) * (4 + (0.2 * z[at + kN]) / 1.0);
      }
    });
    benchmark::DoNotOptimize(q.data());
  }
  bench.SetItemsProcessed(bench.iterations() * kN);
}
BENCHMARK(BM_FloorPass)->Apply(ThreadCounts);

// The 10^7 + 1 values of a result file, and their text: the shortest forms with CR LF.
const std::vector<double>& Values() {
  static const std::vector<double> values = [] {
    std::vector<double> v(static_cast<std::size_t>(kN + 1));
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = 10.0 + 0.64 * std::sin(static_cast<double>(i) * 0.7);
    return v;
  }();
  return values;
}

char* FormatRange(const double* from, const double* to, char* out) {
  for (const double* p = from; p < to; ++p) {
    out = WriteShortest(out, *p);
    *out++ = '\r';
    *out++ = '\n';
  }
  return out;
}

const std::vector<char>& Text() {
  static const std::vector<char> text = [] {
    const std::vector<double>& values = Values();
    std::vector<char> bytes(values.size() * 26);
    bytes.resize(static_cast<std::size_t>(FormatRange(values.data(), values.data() + values.size(), bytes.data()) -
                                          bytes.data()));
    return bytes;
  }();
  return text;
}

void BM_FloorFormat(benchmark::State& bench) {
  const varento::bench::PoolThreads threads(bench, 0);
  ThreadPool& pool = SharedThreadPool();
  const std::vector<double>& values = Values();
  const auto parts = static_cast<std::size_t>(pool.ThreadCount());
  // Each thread's buffer is touched before the timing, as the writer's are reused chunk after chunk.
  std::vector<std::vector<char>> buffers(parts);
  pool.ParallelFor(parts, [&](std::size_t k) {
    const auto [from, to] = Part(kN + 1, parts, k);
    buffers[k].resize(static_cast<std::size_t>(to - from) * 26);
  });
  for (auto _ : bench) {
    pool.ParallelFor(parts, [&](std::size_t k) {
      const auto [from, to] = Part(kN + 1, parts, k);
      std::vector<char>& buffer = buffers[k];
      benchmark::DoNotOptimize(FormatRange(values.data() + from, values.data() + to, buffer.data()));
    });
  }
  bench.SetItemsProcessed(bench.iterations() * (kN + 1));
}
BENCHMARK(BM_FloorFormat)->Apply(ThreadCounts);

// One thread writes the text to a new file in 8 MB pieces, syncs it and renames it over the old.
void BM_FloorWriteSyncRename(benchmark::State& bench) {
  const std::vector<char>& text = Text();
  const std::string path = "varento-bench-floor.dat";
  const std::string temporary = path + ".tmp";
  constexpr std::size_t kPiece = std::size_t{8} << 20;
  const auto write = [&](const std::string& name) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    for (std::size_t at = 0; at < text.size();) {
      const ssize_t done = ::write(fd, text.data() + at, std::min(kPiece, text.size() - at));
      if (done <= 0) break;
      at += static_cast<std::size_t>(done);
    }
    const bool synced = ::fsync(fd) == 0;
    return ::close(fd) == 0 && synced;
  };
  if (!write(path)) bench.SkipWithError("cannot write the old file");
  for (auto _ : bench) {
    if (!write(temporary) || std::rename(temporary.c_str(), path.c_str()) != 0) {
      bench.SkipWithError("cannot write the file");
      break;
    }
  }
  std::remove(path.c_str());
  bench.SetBytesProcessed(bench.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_FloorWriteSyncRename)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
