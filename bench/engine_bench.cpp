// Engine benchmarks at the largest N: the deviate draw and a whole "Calcular" on Producto.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "engine/calculation.h"
#include "engine/deviates.h"
#include "engine/fields.h"

namespace {

using namespace varento;

SimulationState& State() {
  static SimulationState state;
  return state;
}

void BM_DrawDeviates(benchmark::State& bench) {
  SimulationState& state = State();
  UniformGenerator generator;
  state.ExperimentCount = static_cast<std::int32_t>(bench.range(0));
  for (auto _ : bench) {
    DrawDeviates(state, generator, state.SampleX, 0.1);
    benchmark::DoNotOptimize(state.SampleX.data());
  }
  bench.SetItemsProcessed(bench.iterations() * bench.range(0));
}
BENCHMARK(BM_DrawDeviates)->Arg(MaxExperiments)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RunCalculationProducto(benchmark::State& bench) {
  SimulationState& state = State();
  UniformGenerator generator;
  FieldTable fields = varento::bench::ProductoFields(bench.range(0));
  for (auto _ : bench) {
    benchmark::DoNotOptimize(RunCalculation(state, generator, FormulaKind::Producto, fields));
  }
  bench.SetItemsProcessed(bench.iterations() * bench.range(0));
}
BENCHMARK(BM_RunCalculationProducto)->Arg(MaxExperiments)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace


