// SPDX-License-Identifier: GPL-3.0-or-later
// Result files at the largest N: writing 10^7 + 1 values on 1, 2, 4, 8 and all threads (argument
// 0) and reading them on 1, 2 and all, beside bare to_chars / WriteShortest / from_chars loops over
// a memory buffer on one thread.
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/run/simulation_state.h"
#include "engine/shortest_double.h"
#include "engine/thread_pool.h"
#include "files/sample_file.h"

namespace {

using namespace varento;

constexpr std::int32_t kN = MaxExperiments;
const std::string kPath = "varento-bench-result.dat";

SimulationState& Filled() {
  static SimulationState* state = [] {
    auto* s = new SimulationState;
    for (std::int32_t i = 1; i <= kN; ++i) s->SampleQ[i] = 10.0 + 0.64 * std::sin(i * 0.7);
    return s;
  }();
  return *state;
}

void BM_WriteResultFile(benchmark::State& bench) {
  SimulationState& state = Filled();
  const varento::bench::PoolThreads threads(bench, 0);
  for (auto _ : bench) WriteResultFile(kPath, 10.0, state.SampleQ.Entries(kN), ResultValues::AsStored);
  bench.SetItemsProcessed(bench.iterations() * (kN + 1));
}
BENCHMARK(BM_WriteResultFile)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ReadSampleFile(benchmark::State& bench) {
  SimulationState& state = Filled();
  const varento::bench::PoolThreads threads(bench, 0);
  WriteResultFile(kPath, 10.0, state.SampleQ.Entries(kN), ResultValues::AsStored);
  for (auto _ : bench) {
    double central = 0;
    ReadSampleFile(kPath, central, state.SampleX.Entries(kN));
    benchmark::DoNotOptimize(central);
  }
  bench.SetItemsProcessed(bench.iterations() * (kN + 1));
  std::remove(kPath.c_str());
}
BENCHMARK(BM_ReadSampleFile)->ArgName("threads")->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareToChars(benchmark::State& bench) {
  SimulationState& state = Filled();
  std::vector<char> buffer(static_cast<std::size_t>(kN + 1) * 26);
  for (auto _ : bench) {
    char* out = buffer.data();
    for (std::int32_t i = 0; i <= kN; ++i) {
      out = std::to_chars(out, out + 24, state.SampleQ[i]).ptr;
      *out++ = '\r';
      *out++ = '\n';
    }
    benchmark::DoNotOptimize(out);
  }
  bench.SetItemsProcessed(bench.iterations() * (kN + 1));
}
BENCHMARK(BM_BareToChars)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareShortest(benchmark::State& bench) {
  SimulationState& state = Filled();
  std::vector<char> buffer(static_cast<std::size_t>(kN + 1) * 26);
  for (auto _ : bench) {
    char* out = buffer.data();
    for (std::int32_t i = 0; i <= kN; ++i) {
      out = WriteShortest(out, state.SampleQ[i]);
      *out++ = '\r';
      *out++ = '\n';
    }
    benchmark::DoNotOptimize(out);
  }
  bench.SetItemsProcessed(bench.iterations() * (kN + 1));
}
BENCHMARK(BM_BareShortest)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareFromChars(benchmark::State& bench) {
  SimulationState& state = Filled();
  std::string text;
  text.reserve(static_cast<std::size_t>(kN + 1) * 20);
  char number[32];
  for (std::int32_t i = 0; i <= kN; ++i) {
    text.append(number, std::to_chars(number, number + sizeof number, state.SampleQ[i]).ptr);
    text += "\r\n";
  }
  for (auto _ : bench) {
    const char* p = text.data();
    const char* const end = text.data() + text.size();
    double* values = state.SampleX.data();
    for (std::int32_t i = 0; i <= kN; ++i) {
      p = std::from_chars(p, end, values[i]).ptr + 2;
    }
    benchmark::DoNotOptimize(p);
  }
  bench.SetItemsProcessed(bench.iterations() * (kN + 1));
}
BENCHMARK(BM_BareFromChars)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
