// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/analysis/summary.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <numbers>
#include <span>
#include <string>

#include "engine/analysis/correlation.h"
#include "engine/power_scale.h"
#include "engine/text_numbers.h"
#include "engine/user_error.h"

namespace varento {

namespace {

// The n values of q from `stored`: the deviations q0 - q(i) or the values themselves.
void CopyValues(std::span<const double> stored, bool deviations, double q0, std::span<double> values) {
  // `stored` is a read-only view of the simulation's own samples, so the order statistics work on
  // this copy; `values` must have room for stored.size() entries.
  if (deviations) {
    for (std::size_t i = 0; i < stored.size(); ++i) values[i] = q0 - stored[i];
  } else {
    std::copy(stored.begin(), stored.end(), values.begin());
  }
}

// SummarizeValues works on q while the callback it is given measures the inputs; the linear
// propagation and the budget follow, since they need the results of that callback.
DistributionSummary Summarize(const SimulationState& state, const SimulatedRun& run, const SummaryRequest& request,
                              ThreadPool& pool) {
  const auto n = static_cast<std::size_t>(run.n);
  const bool deviations = run.command == SimulatedRun::Command::Calculation;
  const bool xFromFile = run.inputs[0].fromFile;
  const bool yFromFile = run.inputs[1].fromFile;
  // For a generated input the run's own u stands; for one read from a file it is replaced below by
  // the root mean square of the samples about the central value.
  double ux = run.inputs[0].u;
  double uy = run.inputs[1].u;
  double rXY = 0;
  double rCentral = 0;
  DistributionSummary s;
  s.run = run;
  // The callback writes ux, uy, rXY and rCentral by reference, possibly on another thread, so they
  // may be read only after SummarizeValues returns.
  SummarizeValues(state.SampleQ.Entries(run.n), deviations, run.q0, request.coverage, pool, s, [&] {
    if (xFromFile) ux = CompensatedRootMeanSquare(state.SampleX.Entries(run.n).data(), n, run.inputs[0].central);
    if (yFromFile) uy = CompensatedRootMeanSquare(state.SampleY.Entries(run.n).data(), n, run.inputs[1].central);
    rXY = InputCorrelation(state, run.n);
    // Comes last in the callback because it takes the ux and uy that the lines above may just have
    // replaced.
    rCentral = CentralCorrelation(state, run, ux, uy);
  });
  s.rXY = rXY;
  const std::vector<double> u{ux, uy};
  const std::vector<double> sensitivities = SensitivitiesOf(run, u);
  s.uLinear = LinearUncertainty(sensitivities, u, rCentral);
  // Exact inputs: q never leaves q0, which the linear interval says too.
  s.linearValid = (s.u == 0 && s.uLinear == 0) || LinearIntervalValid(run.q0, s.uLinear, s.symmetric95);
  if (request.budget) s.budget = BudgetOf(pool, state, run, u, sensitivities, rCentral, s.uLinear);
  return s;
}

}  // namespace

// Two tasks share the first pass: one takes the moments from `stored`, the other copies and splits
// the values for the order statistics. They write separate variables, so `beside` must not touch
// `s` fields or data that the second task or the caller uses meanwhile.
void SummarizeValues(std::span<const double> stored, bool deviations, double q0, double coverage, ThreadPool& pool,
                     DistributionSummary& s, const std::function<void()>& beside) {
  const std::size_t n = stored.size();
  assert(n >= 1);
  // The memory starts uninitialized; CopyValues fills all n entries before anything reads them.
  auto buffer = std::make_unique_for_overwrite<double[]>(n);
  const std::span<double> values(buffer.get(), n);
  DeviationMoments moments;
  PowerScale scale;
  std::size_t split = 0;
  InParallel(
      pool, n >= kTwoThreadsFrom,
      [&] {
        double largest = 0;
        // This first pass uses the default scale and also reports the largest deviation, which
        // decides whether a second pass is needed.
        moments = MomentsOf(stored.data(), n, deviations, q0, scale, largest);
        // Fourth powers of deviations this far from 1 would overflow or underflow: the same
        // moments of the deviations scaled by a power of two, which changes no rounding.
        if (largest > 0 && std::isfinite(largest) && (largest > 0x1p240 || largest < 0x1p-240)) {
          // For example, a deviation of 1e80 has a fourth power of 1e320, beyond the largest
          // double (about 1.8e308). A largest deviation of zero or infinity is left out, as no
          // power of two brings it near 1.
          scale = PowerScale::Near(largest);
          moments = MomentsOf(stored.data(), n, deviations, q0, scale, largest);
        }
        if (beside) beside();
      },
      [&] {
        CopyValues(stored, deviations, q0, values);
        split = SplitForOrder(values);
      });
  // Needs both the copy and its split point, so it must wait until the two tasks are done.
  const OrderSummary order = SummarizeSplitOrder(values, split, coverage, pool);

  s.q0 = q0;
  const double count = static_cast<double>(n);
  // The moments are in scaled units: a root of a sum of squares carries the scale once and is
  // undone once.
  const double scaledU = std::sqrt(moments.sumSquares / count);
  s.u = scale.Undo(scaledU);
  // The mean is that of the deviations, whose sign depends on the mode. With q0 = 10 and values 9
  // and 12, the stored deviations 1 and -2 average -0.5, and 10 - (-0.5) = 10.5.
  s.mean = deviations ? q0 - scale.Undo(moments.mean) : q0 + scale.Undo(moments.mean);
  s.symmetric95 = order.symmetric95;
  s.shortest95 = order.shortest95;
  s.coverage = coverage;
  s.symmetric = order.symmetric;
  s.shortest = order.shortest;
  // When u is 0 and the interval has no width, this is 0 / 0, hence NaN.
  s.coverageFactor = (s.symmetric.high - s.symmetric.low) / 2 / s.u;
  // A spread needs two values at least.
  const double undefined = std::numeric_limits<double>::quiet_NaN();
  s.sd = n > 1 ? scale.Undo(std::sqrt(moments.sumSquaredSpread / (count - 1))) : undefined;
  // The error of the mean square divided by 2u gives the error of u. Deviations 1 and 3 have
  // squares 1 and 9, whose spread about 5 is 32: sqrt(32 / 2 / 2) / (2 · sqrt(5)) is about 0.63.
  // With u = 0 the quotient would be 0 / 0, so 0 is given instead.
  s.mcStandardErrorU = n < 2         ? undefined
                       : scaledU > 0 ? scale.Undo(std::sqrt(moments.sumSquareSpread / count / count) / (2 * scaledU))
                                     : 0;
  if (n > 1) s.digits = SignificantDigits(s.u, s.mcStandardErrorU);
  s.tailIndex = order.tailIndex;
  s.heavyTail = VarianceMayNotExist(order.tailIndex, TailCount(n));
  s.histogram = BuildHistogram(values, order, pool);
}

void ChangeCoverageOfValues(DistributionSummary& s, std::span<const double> stored, bool deviations, double coverage,
                            ThreadPool& pool) {
  assert(coverage > 0 && coverage < 1);
  // Allocated before `s` is changed, so a std::bad_alloc here leaves the old summary whole.
  auto buffer = std::make_unique_for_overwrite<double[]>(stored.size());
  const std::span<double> values(buffer.get(), stored.size());
  // The central value comes from `s`, which must therefore already summarize these same values.
  CopyValues(stored, deviations, s.q0, values);
  const OrderSummary order = SummarizeOrder(values, coverage, pool);
  // The moments, the 95 % intervals and the histogram do not depend on the coverage and stay as
  // they are.
  s.coverage = coverage;
  s.symmetric = order.symmetric;
  s.shortest = order.shortest;
  s.coverageFactor = (s.symmetric.high - s.symmetric.low) / 2 / s.u;
}

std::vector<CurvePoint> NormalCurve(const DistributionSummary& s, int points) {
  const Histogram& h = s.histogram;
  // Guards the divisions below: by uLinear, and by points - 1, which is at least 1 from here on.
  if (!std::isfinite(s.uLinear) || !(s.uLinear > 0) || h.counts.empty() || points < 2) return {};
  const auto edge = [&h](std::size_t k) { return h.low + static_cast<double>(k) * h.width; };
  const double left = edge(0);
  const double right = edge(h.counts.size());
  // The height at q0: N = 1000, a bin width of 0.1 and uLinear = 1 give 100 / 2.507, about 39.9
  // experiments per bin.
  const double scale = static_cast<double>(s.run.n) * h.width / (s.uLinear * std::sqrt(2 * std::numbers::pi));
  std::vector<CurvePoint> curve;
  curve.reserve(static_cast<std::size_t>(points));
  for (int i = 0; i < points; ++i) {
    // The product with i is taken first, in double, so this is no integer division: 5 points from
    // 0 to 8 fall at 0, 2, 4, 6 and 8.
    const double x = left + (right - left) * i / (points - 1);
    const double z = (x - s.q0) / s.uLinear;
    curve.push_back({x, scale * std::exp(-0.5 * z * z)});
  }
  return curve;
}

DistributionSummary SummarizeLastRun(const SimulationState& state, const SummaryRequest& request, ThreadPool& pool) {
  assert(state.LastRun);
  const SimulatedRun& run = *state.LastRun;
  assert(run.n >= 1 && run.n <= MaxExperiments);
  assert(request.coverage > 0 && request.coverage < 1);
  // Only a lack of memory is turned into a UserError; other exceptions pass through unchanged.
  try {
    return Summarize(state, run, request, pool);
  } catch (const std::bad_alloc&) {
    // The scratch copy of the values is nearly all the memory they need.
    const std::size_t megabytes = (static_cast<std::size_t>(run.n) * sizeof(double) + 999'999) / 1'000'000;
    throw UserError("No hay memoria suficiente para las estadísticas de los " + std::to_string(run.n) +
                    " valores simulados: necesitan unos " + std::to_string(megabytes) + " MB más");
  }
}

std::optional<std::string> CoverageTooSmallNotice(const DistributionSummary& s, char decimalSeparator) {
  // Judged by the coverage now in `s`, so the answer can change after ChangeCoverage.
  if (CoverageCount(s.run.n, s.coverage) > 0) return std::nullopt;
  return "la probabilidad de cobertura " + FormatGeneral(s.coverage, decimalSeparator) +
         " es demasiado pequeña para N = " + std::to_string(s.run.n) +
         ": p·N no llega a 1/2, y los intervalos de cobertura constan de un solo valor simulado, de anchura nula";
}

std::int64_t CoverageExperiments(double coverage) {
  assert(coverage > 0 && coverage < 1);
  constexpr std::int64_t kMost = 1'000'000'000'000'000'000;
  // 10^4 b / (b - a) for p = a / b, whole numbers below 2^63 with b at most 10^9.
  if (const std::optional<DecimalFraction> f = DecimalFractionOf(coverage)) {
    // Adding rest - 1 rounds the quotient up in whole numbers. For 0.9 this gives exactly 100,000,
    // while in doubles 1 - 0.9 falls just below 0.1 and the ceiling would be 100,001.
    const std::int64_t rest = f->denominator - f->numerator;
    return std::min((10'000 * f->denominator + rest - 1) / rest, kMost);
  }
  const double needed = std::ceil(1e4 / (1 - coverage));
  // Compared before the cast, because converting a double beyond the range of int64 is undefined:
  // for the p nearest to 1 the quotient is about 9 · 10^19.
  return needed < static_cast<double>(kMost) ? static_cast<std::int64_t>(needed) : kMost;
}

std::vector<Figure> FiguresOf(const std::optional<DistributionSummary>& s, std::int32_t n) {
  const auto number = [&s](double DistributionSummary::*figure) -> Figure::Value {
    // NaN and infinities count as undefined, so they reach the front ends as an absent value.
    if (!s || !std::isfinite((*s).*figure)) return std::monostate{};
    return (*s).*figure;
  };
  const auto interval = [&s](Interval DistributionSummary::*figure) -> Figure::Value {
    if (!s) return std::monostate{};
    return (*s).*figure;
  };
  Figure::Value linearValid = std::monostate{};
  Figure::Value digits = std::monostate{};
  Figure::Value heavyTail = std::monostate{};
  if (s) linearValid = s->linearValid;
  // Without a tail index there is no verdict on the tails, so the figure is absent instead of
  // false.
  if (s && !std::isnan(s->tailIndex)) heavyTail = s->heavyTail;
  if (s && s->digits) digits = std::int64_t{*s->digits};
  return {
      {"q0", "q (valor central)", number(&DistributionSummary::q0)},
      {"u", "u(q) (respecto de q, divisor N)", number(&DistributionSummary::u)},
      {"mean", "Media de los valores simulados", number(&DistributionSummary::mean)},
      {"sd", "Desviación típica (divisor N − 1)", number(&DistributionSummary::sd)},
      {"ci95_symmetric", "Intervalo del 95 % simétrico", interval(&DistributionSummary::symmetric95), true},
      {"ci95_shortest", "Intervalo del 95 % más corto", interval(&DistributionSummary::shortest95), true},
      {"u_linear", "u(q) lineal (ley de propagación)", number(&DistributionSummary::uLinear)},
      {"linear_valid", "Aproximación lineal válida (95 %)", linearValid},
      {"mc_se_u", "Error típico Monte Carlo de u(q)", number(&DistributionSummary::mcStandardErrorU)},
      {"digits", "Cifras significativas fiables de u(q)", digits},
      {"heavy_tail", "Colas pesadas (la varianza puede no existir)", heavyTail},
      {"r_xy", "r(x, y) (correlación de las entradas)", number(&DistributionSummary::rXY)},
      {"n", "N (experimentos)", std::int64_t{n}},
  };
}

std::vector<Figure> CoverageFiguresOf(const std::optional<DistributionSummary>& s) {
  // The 0 and the empty interval passed below when `s` is missing are placeholders: these lambdas
  // test `s` first and return an absent value.
  const auto number = [&s](double value) -> Figure::Value {
    if (!s || !std::isfinite(value)) return std::monostate{};
    return value;
  };
  const auto interval = [&s](Interval value) -> Figure::Value {
    if (!s) return std::monostate{};
    return value;
  };
  return {
      {"coverage", "Probabilidad de cobertura", number(s ? s->coverage : 0)},
      {"ci_symmetric", "Intervalo simétrico", interval(s ? s->symmetric : Interval{}), true},
      {"ci_shortest", "Intervalo más corto", interval(s ? s->shortest : Interval{}), true},
      {"k", "Factor de cobertura k (semianchura / u)", number(s ? s->coverageFactor : 0)},
  };
}

void ChangeCoverage(DistributionSummary& s, const SimulationState& state, double coverage, ThreadPool& pool) {
  assert(state.LastRun && coverage > 0 && coverage < 1);
  // The count and the command come from the summary's own run, so SampleQ must still hold the
  // results of that run.
  const SimulatedRun& run = s.run;
  ChangeCoverageOfValues(s, state.SampleQ.Entries(run.n), run.command == SimulatedRun::Command::Calculation, coverage,
                         pool);
}

}  // namespace varento
