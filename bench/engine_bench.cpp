// Engine benchmarks at the largest N: the deviate draw and a whole "Calcular" on Producto, on 1, 2
// and all available threads (threads:0).
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "engine/calculation.h"
#include "engine/deviates.h"
#include "engine/fields.h"
#include "engine/thread_pool.h"

namespace {

using namespace varento;

SimulationState& State() {
  static SimulationState state;
  return state;
}

void ThreadCounts(benchmark::internal::Benchmark* b) {
  b->ArgNames({"n", "threads"});
  for (const int threads : {1, 2, 0}) b->Args({MaxExperiments, threads});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void BM_DrawDeviates(benchmark::State& bench) {
  const varento::bench::PoolThreads threads(bench, 1);
  SimulationState& state = State();
  UniformGenerator generator;
  state.ExperimentCount = static_cast<std::int32_t>(bench.range(0));
  for (auto _ : bench) {
    DrawDeviates(state, generator, state.SampleX, 0.1);
    benchmark::DoNotOptimize(state.SampleX.data());
  }
  bench.SetItemsProcessed(bench.iterations() * bench.range(0));
}
BENCHMARK(BM_DrawDeviates)->Apply(ThreadCounts);

void BM_RunCalculationProducto(benchmark::State& bench) {
  const varento::bench::PoolThreads threads(bench, 1);
  SimulationState& state = State();
  UniformGenerator generator;
  FieldTable fields = varento::bench::ProductoFields(bench.range(0));
  for (auto _ : bench) {
    benchmark::DoNotOptimize(RunCalculation(state, generator, FormulaKind::Producto, fields));
  }
  bench.SetItemsProcessed(bench.iterations() * bench.range(0));
}
BENCHMARK(BM_RunCalculationProducto)->Apply(ThreadCounts);

}  // namespace
