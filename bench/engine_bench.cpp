// SPDX-License-Identifier: GPL-3.0-or-later
// Engine benchmarks at the largest N: the deviate draw, a whole "Calcular" on Producto (plain and
// adaptive), and the pass over the experiments of the Exp tab against the free formula
// "x*exp(y)", on 1, 2 and all available threads (threads:0); the compilation of a long free formula.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/draws/deviates.h"
#include "engine/formulas/evaluator.h"
#include "engine/formulas/expression.h"
#include "engine/formulas/formulas.h"
#include "engine/run/adaptive.h"
#include "engine/run/calculation.h"
#include "engine/run/fields.h"
#include "engine/run_control.h"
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
  for (auto _ : bench) {
    DrawDeviates(SharedThreadPool(), generator, state.SampleX, static_cast<std::int32_t>(bench.range(0)), 0.1);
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

// The same under a control, as the window runs it: the cancel flag read and the progress stored
// at every block.
void BM_RunCalculationProductoUnderControl(benchmark::State& bench) {
  const varento::bench::PoolThreads threads(bench, 1);
  SimulationState& state = State();
  UniformGenerator generator;
  FieldTable fields = varento::bench::ProductoFields(bench.range(0));
  std::atomic<bool> cancel{false};
  std::atomic<double> fraction{0};
  const RunControl control{[&](double f) { fraction.store(f, std::memory_order_relaxed); }, &cancel};
  const RunSettings settings{.control = &control};
  for (auto _ : bench) {
    benchmark::DoNotOptimize(
        RunCalculation(state, generator, FormulaKind::Producto, fields, Reseed::BeforeGeneratedX, settings));
  }
  bench.SetItemsProcessed(bench.iterations() * bench.range(0));
}
BENCHMARK(BM_RunCalculationProductoUnderControl)->Apply(ThreadCounts);

// The adaptive "Calcular" on the same inputs, to three digits of u(q): unsettled, it ends at the
// largest N, 1000 batches of 10^4, beside the plain run of that N.
void BM_RunAdaptiveCalculationProducto(benchmark::State& bench) {
  const varento::bench::PoolThreads threads(bench, 1);
  SimulationState& state = State();
  UniformGenerator generator;
  FieldTable fields = varento::bench::ProductoFields(bench.range(0));
  std::int32_t batches = 0;
  for (auto _ : bench) {
    batches = RunAdaptiveCalculation(state, generator, FormulaKind::Producto, fields, {.digits = 3}).batches;
  }
  // The batches in the label: a counter that only some benchmarks have stops the CSV report.
  bench.SetLabel(std::to_string(SharedThreadPool().ThreadCount()) + " threads, " + std::to_string(batches) +
                 " batches");
  bench.SetItemsProcessed(bench.iterations() * bench.range(0));
}
BENCHMARK(BM_RunAdaptiveCalculationProducto)->Apply(ThreadCounts);

// x = 1.5 ± 0.1 and y = 0.3 ± 0.02 drawn once; every pass scales them again by u / rms = 1, as a
// calculation's pass does, forms x and y, evaluates q and adds up the squares of q0 - q.
SimulationState& ExpInputs(std::int64_t n) {
  SimulationState& state = State();
  static std::int64_t drawn = 0;
  if (drawn != n) {
    UniformGenerator generator;
    DrawDeviates(SharedThreadPool(), generator, state.SampleX, static_cast<std::int32_t>(n), 0.1);
    DrawDeviates(SharedThreadPool(), generator, state.SampleY, static_cast<std::int32_t>(n), 0.02);
    drawn = n;
  }
  return state;
}

// The inputs of that pass, each still to be scaled by u / rms = 1.
const std::vector<PassInput> kExpPassInputs{{1.5, false, {true, 0.1, 0.1}}, {0.3, false, {true, 0.02, 0.02}}};

void BM_ExpFormulaPass(benchmark::State& bench) {
  const varento::bench::PoolThreads threads(bench, 1);
  SimulationState& state = ExpInputs(bench.range(0));
  const auto n = static_cast<std::int32_t>(bench.range(0));
  for (auto _ : bench) {
    benchmark::DoNotOptimize(
        Evaluator(FormulaKind::Exp)
            .Fill(SharedThreadPool(), state, kExpPassInputs, 1.5 * std::exp(0.3), 1, n, Filling::Deviations));
  }
  bench.SetItemsProcessed(bench.iterations() * bench.range(0));
}
BENCHMARK(BM_ExpFormulaPass)->Apply(ThreadCounts);

void BM_TypedFormulaPass(benchmark::State& bench) {
  const varento::bench::PoolThreads threads(bench, 1);
  SimulationState& state = ExpInputs(bench.range(0));
  const auto n = static_cast<std::int32_t>(bench.range(0));
  const Evaluator typed(std::make_shared<const Expression>("x*exp(y)", '.'));
  const double q0 = typed.Typed()->Evaluate(1.5, 0.3);
  for (auto _ : bench) {
    benchmark::DoNotOptimize(typed.Fill(SharedThreadPool(), state, kExpPassInputs, q0, 1, n, Filling::Deviations));
  }
  bench.SetItemsProcessed(bench.iterations() * bench.range(0));
}
BENCHMARK(BM_TypedFormulaPass)->Apply(ThreadCounts);

// Compiling a free formula "x+y+x+..." of a given number of terms, up to as long as the field
// admits: what each parser of a run does once.
void BM_CompileLongFormula(benchmark::State& bench) {
  std::string text = "x";
  for (std::int64_t i = 1; i < bench.range(0); ++i) text += i % 2 ? "+y" : "+x";
  for (auto _ : bench) benchmark::DoNotOptimize(Expression(text, '.').VariableNamesRead());
  bench.SetBytesProcessed(bench.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_CompileLongFormula)->ArgName("terms")->Arg(2500)->Arg(5000)->Arg(9999)->Unit(benchmark::kMillisecond);

}  // namespace
