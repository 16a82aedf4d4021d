// SPDX-License-Identifier: GPL-3.0-or-later
// The statistics of the simulated distribution at the largest N, after a "Calcular" on Producto.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>

#include "bench_support.h"
#include "engine/analysis/statistics.h"
#include "engine/analysis/summary.h"
#include "engine/run/adaptive.h"
#include "engine/run/calculation.h"
#include "engine/run/fields.h"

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

// What the distribution window asks for: intervals at the coverage chosen (in per cent) and the budget.
void BM_SummarizeLastRunForTheWindow(benchmark::State& bench) {
  static SimulationState* state = new SimulationState;
  UniformGenerator generator;
  FieldTable fields = varento::bench::ProductoFields(MaxExperiments);
  RunCalculation(*state, generator, FormulaKind::Producto, fields);
  const SummaryRequest request{.coverage = static_cast<double>(bench.range(0)) / 10000, .budget = true};
  for (auto _ : bench) benchmark::DoNotOptimize(SummarizeLastRun(*state, request));
  bench.SetItemsProcessed(bench.iterations() * MaxExperiments);
}
BENCHMARK(BM_SummarizeLastRunForTheWindow)->Arg(9500)->Arg(6827)->Unit(benchmark::kMillisecond)->UseRealTime();

// An adaptive calculation of u = 0.95 to two digits: about a hundred batches of 10000.
void BM_AdaptiveCalculation(benchmark::State& bench) {
  static SimulationState* state = new SimulationState;
  UniformGenerator generator;
  FieldTable fields('.');
  const int slot = TabSlotOf(FormulaKind::Suma);
  for (const auto& [field, text] :
       {std::pair{Field::Text1, "1"}, {Field::Text4, "0.57"}, {Field::Text2, "2"}, {Field::Text5, "0.76"}}) {
    fields.SetText(field, slot, text);
  }
  std::int64_t experiments = 0;
  for (auto _ : bench) {
    RunAdaptiveCalculation(*state, generator, FormulaKind::Suma, fields, {});
    experiments += state->LastRun->n;
  }
  bench.SetItemsProcessed(experiments);
}
BENCHMARK(BM_AdaptiveCalculation)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
