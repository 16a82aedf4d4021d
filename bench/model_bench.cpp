// SPDX-License-Identifier: GPL-3.0-or-later
// A measurement model against the run it extends, at the largest N: the sum of ten normal inputs
// as a model against calc --expr "x+y" (a "Calcular" of the free formula restarted from its
// seed), and the two-input model of that sum, on 1, 2 and all available threads (threads:0); a
// one-input model q = a of a law that is not normal against DrawLaw of the same law and N, what
// `sample` does before it writes its file.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/draws/sampling.h"
#include "engine/model/model_array.h"
#include "engine/model/model_run.h"
#include "engine/run/calculation.h"
#include "engine/run/fields.h"
#include "engine/thread_pool.h"

namespace {

using namespace varento;

void ThreadCounts(benchmark::internal::Benchmark* b) {
  b->ArgNames({"n", "threads"});
  for (const int threads : {1, 2, 0}) b->Args({MaxExperiments, threads});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void BM_ExprSumOfTwo(benchmark::State& bench) {
  const varento::bench::PoolThreads threads(bench, 1);
  UniformGenerator generator;
  FieldTable fields('.');
  fields.SetText(Field::Formula, kFormulaSlot, "x+y");
  fields.SetText(Field::Text3, 0, std::to_string(bench.range(0)));
  fields.SetText(Field::Text1, kFormulaSlot, "2.5");
  fields.SetText(Field::Text4, kFormulaSlot, "0.1");
  fields.SetText(Field::Text2, kFormulaSlot, "4");
  fields.SetText(Field::Text5, kFormulaSlot, "0.2");
  for (auto _ : bench) {
    // A fresh state each time, as a command's process has and as a model run maps its arrays.
    const auto state = std::make_unique<SimulationState>();
    benchmark::DoNotOptimize(
        RunCalculation(*state, generator, kTypedFormula, fields, Reseed::BeforeFirstGenerated, {}, SharedThreadPool()));
  }
  bench.SetItemsProcessed(bench.iterations() * bench.range(0));
}
BENCHMARK(BM_ExprSumOfTwo)->Apply(ThreadCounts);

Model SumModel(int inputs, std::int64_t n) {
  Model model;
  for (int k = 1; k <= inputs; ++k) {
    const std::string name = "x" + std::to_string(k);
    model.formula += (k > 1 ? "+" : "") + name;
    LawParameters law;
    law.centre = k;
    law.u = 0.1 * k;
    model.inputs.push_back({name, law, std::nullopt});
  }
  model.n = static_cast<std::int32_t>(n);
  return model;
}

void BM_ModelSum(benchmark::State& bench) {
  const varento::bench::PoolThreads threads(bench, 1);
  const Model model = SumModel(static_cast<int>(bench.range(2)), bench.range(0));
  for (auto _ : bench) benchmark::DoNotOptimize(RunModel(SharedThreadPool(), model).u);
  bench.SetItemsProcessed(bench.iterations() * bench.range(0));
}
BENCHMARK(BM_ModelSum)
    ->ArgNames({"n", "threads", "inputs"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply([](benchmark::internal::Benchmark* b) {
      for (const int inputs : {2, 10}) {
        for (const int threads : {1, 2, 0}) b->Args({MaxExperiments, threads, inputs});
      }
    });

// The laws of the one-input model: gamma of shape 3 and scale 1, and t of 4.5 degrees of freedom.
LawParameters OneLaw(std::int64_t which) {
  LawParameters law;
  if (which == 0) {
    law.law = SampleLaw::Gamma;
    law.shape = 3;
    law.scale = 1;
  } else {
    law.law = SampleLaw::StudentT;
    law.centre = 0;
    law.scale = 1;
    law.dof = 4.5;
  }
  return law;
}

void OneLawArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"n", "threads", "law"});
  for (const int law : {0, 1}) {
    for (const int threads : {1, 2, 0}) b->Args({MaxExperiments, threads, law});
  }
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void BM_ModelOfOneLaw(benchmark::State& bench) {
  const varento::bench::PoolThreads threads(bench, 1);
  Model model;
  model.formula = "a";
  model.inputs.push_back({"a", OneLaw(bench.range(2)), std::nullopt});
  model.n = static_cast<std::int32_t>(bench.range(0));
  for (auto _ : bench) benchmark::DoNotOptimize(RunModel(SharedThreadPool(), model).u);
  bench.SetItemsProcessed(bench.iterations() * bench.range(0));
}
BENCHMARK(BM_ModelOfOneLaw)->Apply(OneLawArgs);

void BM_DrawLawOfOneLaw(benchmark::State& bench) {
  const varento::bench::PoolThreads threads(bench, 1);
  const LawParameters law = OneLaw(bench.range(2));
  for (auto _ : bench) {
    // Fresh pages each time, as `sample`'s process and a model's run have them.
    ModelArray samples(static_cast<std::size_t>(bench.range(0)));
    DrawLaw(law, 12345, samples);
    benchmark::DoNotOptimize(samples.data());
  }
  bench.SetItemsProcessed(bench.iterations() * bench.range(0));
}
BENCHMARK(BM_DrawLawOfOneLaw)->Apply(OneLawArgs);

}  // namespace
