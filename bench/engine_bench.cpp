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

// Sets the shared pool to the benchmark's thread count for its lifetime.
class Threads {
 public:
  explicit Threads(const benchmark::State& bench) {
    SharedThreadPool().SetThreadCount(static_cast<int>(bench.range(1)));
  }
  ~Threads() { SharedThreadPool().SetThreadCount(0); }
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;
};

void ThreadCounts(benchmark::internal::Benchmark* b) {
  b->ArgNames({"n", "threads"});
  for (const int threads : {1, 2, 0}) b->Args({MaxExperiments, threads});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void BM_DrawDeviates(benchmark::State& bench) {
  const Threads threads(bench);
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
  const Threads threads(bench);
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
