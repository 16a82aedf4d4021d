// The statistics of the simulated distribution at the largest N, after a "Calcular" on Producto.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/calculation.h"
#include "engine/fields.h"
#include "engine/statistics.h"

namespace {

using namespace varento;

void BM_SummarizeLastRun(benchmark::State& bench) {
  static SimulationState* state = new SimulationState;
  UniformGenerator generator;
  FieldTable fields('.');
  const int slot = TabSlotOf(FormulaKind::Producto);
  fields.SetText(Field::Text3, 0, std::to_string(bench.range(0)));
  fields.SetText(Field::Text1, slot, "2.5");
  fields.SetText(Field::Text4, slot, "0.1");
  fields.SetText(Field::Text2, slot, "4");
  fields.SetText(Field::Text5, slot, "0.2");
  RunCalculation(*state, generator, FormulaKind::Producto, fields);
  for (auto _ : bench) benchmark::DoNotOptimize(SummarizeLastRun(*state));
  bench.SetItemsProcessed(bench.iterations() * bench.range(0));
}
BENCHMARK(BM_SummarizeLastRun)->Arg(MaxExperiments)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
