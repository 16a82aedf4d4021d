// SPDX-License-Identifier: GPL-3.0-or-later
// The laws of `sample`: DrawLaw of 10^6 values of each law's form (one thread: a sample file is
// drawn in order), and LawQuantile per value of the laws whose quantile is not a closed form.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

#include "engine/draws/sampling.h"

namespace {

using namespace varento;
using P = LawParameter;

LawParameters Law(SampleLaw law, std::initializer_list<std::pair<P, double>> values) {
  LawParameters parameters;
  parameters.law = law;
  for (const auto& [parameter, value] : values) parameters[parameter] = value;
  return parameters;
}

const std::vector<LawParameters>& Laws() {
  static const std::vector<LawParameters> laws = [] {
    std::vector<LawParameters> all{
        Law(SampleLaw::Normal, {{P::Centre, 0}, {P::U, 1}}),
        Law(SampleLaw::Gamma, {{P::Shape, 3}, {P::Scale, 1}}),
        Law(SampleLaw::Lognormal, {{P::Centre, 1}, {P::U, 0.5}}),
        Law(SampleLaw::TruncatedNormal, {{P::Centre, 0}, {P::U, 1}, {P::Lower, -1}, {P::Upper, 2}}),
        Law(SampleLaw::TruncatedNormal, {{P::Centre, 0}, {P::U, 1}, {P::Lower, 1}, {P::Upper, 1.5}}),
        Law(SampleLaw::TruncatedNormal, {{P::Centre, 0}, {P::U, 1}, {P::Lower, 4}, {P::Upper, 9}}),
        Law(SampleLaw::Beta, {{P::Lower, 0}, {P::Upper, 1}, {P::Shape, 2}, {P::Shape2, 3}}),
        Law(SampleLaw::Beta, {{P::Lower, 0}, {P::Upper, 1}, {P::Shape, 0.3}, {P::Shape2, 0.5}}),
        Law(SampleLaw::Weibull, {{P::Shape, 1.5}, {P::Scale, 2}}),
        Law(SampleLaw::CurvilinearTrapezoid, {{P::Centre, 0}, {P::HalfWidth, 1}, {P::HalfWidthUncertainty, 0.3}}),
        Law(SampleLaw::StudentT, {{P::Centre, 0}, {P::Scale, 1}, {P::Dof, 4.5}}),
    };
    LawParameters resampled;
    resampled.law = SampleLaw::Resampling;
    for (int i = 0; i < 1000; ++i) resampled.values.push_back(i * 0.001);
    all.push_back(resampled);
    return all;
  }();
  return laws;
}

constexpr const char* kNames[] = {"normal",
                                  "gamma_k3",
                                  "lognormal",
                                  "truncated_normal_rejection",
                                  "truncated_uniform",
                                  "truncated_tail",
                                  "beta_2_3",
                                  "beta_0.3_0.5",
                                  "weibull",
                                  "curvilinear",
                                  "t_4.5",
                                  "resampling_1000"};

void BM_DrawLaw(benchmark::State& bench) {
  const LawParameters& law = Laws()[static_cast<std::size_t>(bench.range(0))];
  std::vector<double> samples(1'000'000);
  bench.SetLabel(kNames[bench.range(0)]);
  for (auto _ : bench) {
    DrawLaw(law, 5489, samples);
    benchmark::DoNotOptimize(samples.data());
  }
  bench.SetItemsProcessed(bench.iterations() * static_cast<std::int64_t>(samples.size()));
}
BENCHMARK(BM_DrawLaw)->DenseRange(0, 11)->Unit(benchmark::kMillisecond);

// 10^4 probabilities spread over (0, 1), through LawQuantiles.
void BM_LawQuantiles(benchmark::State& bench) {
  const LawParameters& law = Laws()[static_cast<std::size_t>(bench.range(0))];
  std::vector<double> p(10'000);
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = (static_cast<double>(i) + 0.5) / static_cast<double>(p.size());
  std::vector<double> x(p.size());
  bench.SetLabel(kNames[bench.range(0)]);
  for (auto _ : bench) {
    LawQuantiles(law, p, x);
    benchmark::DoNotOptimize(x.data());
  }
  bench.SetItemsProcessed(bench.iterations() * static_cast<std::int64_t>(p.size()));
}
BENCHMARK(BM_LawQuantiles)->DenseRange(0, 11)->Unit(benchmark::kMicrosecond);

}  // namespace
