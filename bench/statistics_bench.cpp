// The statistics of the simulated distribution at the largest N, after a "Calcular" on Producto.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.h"
#include "engine/calculation.h"
#include "engine/fields.h"
#include "engine/statistics.h"

namespace {

using namespace varento;

void BM_SummarizeLastRun(benchmark::State& bench) {
  static SimulationState* state = new SimulationState;
  UniformGenerator generator;
  FieldTable fields = varento::bench::ProductoFields(bench.range(0));
  RunCalculation(*state, generator, FormulaKind::Producto, fields);
  for (auto _ : bench) benchmark::DoNotOptimize(SummarizeLastRun(*state));
  bench.SetItemsProcessed(bench.iterations() * bench.range(0));
}
BENCHMARK(BM_SummarizeLastRun)->Arg(MaxExperiments)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
