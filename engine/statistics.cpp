#include "engine/statistics.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <numbers>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "engine/correlation.h"
#include "engine/expression.h"
#include "engine/formula_table.h"
#include "engine/formulas.h"
#include "engine/power_scale.h"
#include "engine/user_error.h"

namespace varento {

namespace {

// Below this many values a second thread costs more than it saves.
constexpr std::size_t kParallelFrom = std::size_t{1} << 16;
constexpr std::size_t kMaxBins = 200;

// Runs `worker` on a second thread while this one runs `here`; both here, one after the other, for
// small jobs and when the system refuses the thread.
template <class Worker, class Here>
void InParallel(bool parallel, Worker&& worker, Here&& here) {
  std::jthread thread;
  if (parallel) {
    try {
      thread = std::jthread([&worker] { worker(); });
    } catch (const std::system_error&) {
    }
  }
  if (!thread.joinable()) worker();
  here();
}

// Neumaier's compensated sum, for adding up block totals.
class CompensatedSum {
 public:
  void Add(double x) {
    const double t = sum_ + x;
    correction_ += std::abs(sum_) >= std::abs(x) ? (sum_ - t) + x : (x - t) + sum_;
    sum_ = t;
  }
  double Value() const { return sum_ + correction_; }

 private:
  double sum_ = 0;
  double correction_ = 0;
};

constexpr std::size_t kBlock = 1024;

// The deviations e(i) from q0 and what the moments need of them: e = SampleQ(i) after a
// calculation (q0 - q), SampleQ(i) - q0 after a save.
struct DeviationMoments {
  double sumSquares = 0;       // in index order, as the calculation accumulates u(q)
  double mean = 0;             // of e
  double sumSquaredSpread = 0; // of (e - mean)², corrected by the sum of (e - mean)
  double sumSquareSpread = 0;  // of (e² - sumSquares / n)²
};

// The moments of the deviations times `scale` (a power of two, so that 1 changes no bit), and
// the largest deviation in magnitude.
DeviationMoments MomentsOf(const double* stored, std::size_t n, bool deviations, double q0, PowerScale scale,
                           double& largest) {
  const double shift = deviations ? 0 : q0;
  DeviationMoments m;
  CompensatedSum total;
  largest = 0;
  for (std::size_t b = 0; b < n; b += kBlock) {
    const std::size_t end = std::min(n, b + kBlock);
    double block = 0;
    for (std::size_t i = b; i < end; ++i) {
      const double e = scale.Apply(stored[i] - shift);
      m.sumSquares = e * e + m.sumSquares;
      block += e;
      largest = std::max(largest, std::abs(e));
    }
    total.Add(block);
  }
  const double count = static_cast<double>(n);
  m.mean = total.Value() / count;
  const double m2 = m.sumSquares / count;

  CompensatedSum spread, squared, square;
  for (std::size_t b = 0; b < n; b += kBlock) {
    const std::size_t end = std::min(n, b + kBlock);
    double s1 = 0, s2 = 0, s4 = 0;
    for (std::size_t i = b; i < end; ++i) {
      const double e = scale.Apply(stored[i] - shift);
      const double d = e - m.mean;
      const double w = e * e - m2;
      s1 += d;
      s2 += d * d;
      s4 += w * w;
    }
    spread.Add(s1);
    squared.Add(s2);
    square.Add(s4);
  }
  const double s1 = spread.Value();
  m.sumSquaredSpread = std::max(0.0, squared.Value() - s1 * s1 / count);
  m.sumSquareSpread = square.Value();
  return m;
}

double CompensatedRootMeanSquare(const double* samples, std::size_t n, double center) {
  CompensatedSum total;
  for (std::size_t b = 0; b < n; b += kBlock) {
    const std::size_t end = std::min(n, b + kBlock);
    double block = 0;
    for (std::size_t i = b; i < end; ++i) {
      const double d = samples[i] - center;
      block += d * d;
    }
    total.Add(block);
  }
  return std::sqrt(total.Value() / static_cast<double>(n));
}

// The 0-based positions that the order statistics need.
struct Ranks {
  std::size_t n;
  std::size_t q;
  std::size_t tail;  // n - q: [0, tail) and [q, n) are the two tails
  std::size_t lowerQuartile;
  std::size_t upperQuartile;
  // The same q and tail at the coverage asked for besides 95 %.
  std::size_t qAt;
  std::size_t tailAt;
  // The widest of the two tails: [0, widest) and [n - widest, n) are sorted.
  std::size_t widest;
};

Ranks RanksOf(std::size_t n, double coverage) {
  const auto q = static_cast<std::size_t>(CoverageCount95(static_cast<std::int64_t>(n)));
  const auto qAt = coverage == 0.95 ? q : static_cast<std::size_t>(CoverageCount(static_cast<std::int64_t>(n), coverage));
  return {n, q, n - q, (n + 3) / 4 - 1, (3 * n + 3) / 4 - 1, qAt, n - qAt, n - std::min(q, qAt)};
}

// Moves every position of `cuts` (ascending, inside [b, e)) to its order statistic, the one
// nearest the middle first so that the later selections work on shorter ranges.
void SelectAt(double* v, std::size_t b, std::size_t e, std::span<const std::size_t> cuts) {
  if (cuts.empty()) return;
  const std::size_t middle = b + (e - b) / 2;
  std::size_t best = 0;
  auto distance = [&](std::size_t c) { return c > middle ? c - middle : middle - c; };
  for (std::size_t k = 1; k < cuts.size(); ++k) {
    if (distance(cuts[k]) < distance(cuts[best])) best = k;
  }
  const std::size_t c = cuts[best];
  std::nth_element(v + b, v + c, v + e);
  SelectAt(v, b, c, cuts.first(best));
  SelectAt(v, c + 1, e, cuts.subspan(best + 1));
}

// Within v[b, e), which holds exactly the order statistics b..e-1, puts the ones the summary
// reads in place and sorts the parts of the two widest tails that lie here.
void ArrangeSide(double* v, std::size_t b, std::size_t e, const Ranks& r) {
  if (b >= e) return;
  // The tails, once sorted, hold the minimum and the maximum; without tails they need selecting.
  std::array<std::size_t, 8> all = {r.tail, r.lowerQuartile, r.upperQuartile, r.q, r.tailAt, r.qAt, 0, r.n - 1};
  const auto used = all.begin() + (r.widest == 0 ? 8 : 6);
  std::sort(all.begin(), used);
  std::array<std::size_t, 8> cuts{};
  std::size_t count = 0;
  for (auto c = all.begin(); c != used; ++c) {
    if (*c >= b && *c < e && (count == 0 || cuts[count - 1] != *c)) cuts[count++] = *c;
  }
  SelectAt(v, b, e, std::span<const std::size_t>(cuts.data(), count));
  const std::size_t upper = r.n - r.widest;
  if (b < r.widest) std::sort(v + b, v + std::min(r.widest, e));
  if (std::max(upper, b) < e) std::sort(v + std::max(upper, b), v + e);
}

// Splits v[0, n) around an estimate of the median so that the two sides can be arranged apart;
// returns where the upper side starts (0 for a small n: one side).
std::size_t Split(std::span<double> v) {
  const std::size_t n = v.size();
  if (n < kParallelFrom) return 0;
  constexpr std::size_t kSample = 2047;
  std::array<double, kSample> sample;
  for (std::size_t k = 0; k < kSample; ++k) sample[k] = v[k * (n / kSample)];
  std::nth_element(sample.begin(), sample.begin() + kSample / 2, sample.end());
  const double pivot = sample[kSample / 2];
  return static_cast<std::size_t>(std::partition(v.begin(), v.end(), [pivot](double x) { return x < pivot; }) -
                                  v.begin());
}

// The symmetric and the shortest interval of q + 1 order statistics among the sorted tails of p.
void IntervalsOf(const double* p, std::size_t q, std::size_t tail, Interval& symmetric, Interval& shortest) {
  const std::size_t symmetricStart = (tail + 1) / 2;  // r, 1-based
  symmetric = {p[symmetricStart - 1], p[symmetricStart - 1 + q]};
  std::size_t best = 0;
  for (std::size_t k = 1; k < tail; ++k) {
    if (p[k + q] - p[k] < p[best + q] - p[best]) best = k;
  }
  shortest = {p[best], p[best + q]};
}

OrderSummary Arranged(std::span<double> v, std::size_t split, double coverage) {
  const Ranks r = RanksOf(v.size(), coverage);
  double* p = v.data();
  InParallel(
      split > 0, [&] { ArrangeSide(p, split, r.n, r); }, [&] { ArrangeSide(p, 0, split, r); });

  OrderSummary s;
  s.min = p[0];
  s.max = p[r.n - 1];
  s.lowerQuartile = p[r.lowerQuartile];
  s.upperQuartile = p[r.upperQuartile];
  if (r.tail == 0) {
    s.symmetric95 = s.shortest95 = {s.min, s.max};
  } else {
    IntervalsOf(p, r.q, r.tail, s.symmetric95, s.shortest95);
  }
  if (r.tailAt == 0) {
    s.symmetric = s.shortest = {s.min, s.max};
  } else {
    IntervalsOf(p, r.qAt, r.tailAt, s.symmetric, s.shortest);
  }
  return s;
}

// A width for a single bin over values that are all equal.
double WidthAround(double value) {
  const double magnitude = std::abs(value);
  return magnitude > 1e-300 ? magnitude * 1e-6 : 1e-6;
}

// Adds each value to the bin [edges[k], edges[k + 1]) that holds it; edges[bins] is +inf, so the
// last bin keeps the maximum.
void CountInto(std::span<const double> values, std::span<const double> edges, double width,
               std::vector<std::int64_t>& counts) {
  const double low = edges[0];
  const double inverse = 1 / width;
  // Signed bin numbers: their conversions from double are single instructions.
  const auto top = static_cast<std::int64_t>(counts.size()) - 1;
  const auto last = static_cast<double>(counts.size());
  const double* e = edges.data();
  std::int64_t* c = counts.data();
  for (const double x : values) {
    const double position = (x - low) * inverse;
    std::int64_t k = position < last ? static_cast<std::int64_t>(position) : top;
    // Rounding in `position` can put a value beside an edge one bin off.
    k += static_cast<std::int64_t>(x >= e[k + 1]) - static_cast<std::int64_t>(x < e[k]);
    ++c[k];
  }
}

}  // namespace

std::int64_t CoverageCount95(std::int64_t n) {
  assert(n >= 0);
  // floor(0.95 n + 1/2) in whole numbers; it is 0.95 n itself when that is whole.
  return (95 * n + 50) / 100;
}

std::optional<DecimalFraction> DecimalFractionOf(double p) {
  char text[400];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, p, std::chars_format::fixed);
  const std::string_view written(text, ec == std::errc() ? static_cast<std::size_t>(end - text) : 0);
  constexpr std::size_t kMostDecimals = 9;
  if (!written.starts_with("0.") || written.size() - 2 > kMostDecimals) return std::nullopt;
  DecimalFraction f{0, 1};
  for (const char c : written.substr(2)) {
    f.numerator = 10 * f.numerator + (c - '0');
    f.denominator *= 10;
  }
  return f;
}

std::int64_t CoverageCount(std::int64_t n, double p) {
  assert(n >= 0 && p > 0 && p < 1);
  // p n + 1/2 in whole numbers from p's decimals: "0.6827" gives 6827 / 10^4.
  const std::optional<DecimalFraction> f = DecimalFractionOf(p);
  if (f && n <= 1'000'000'000) return (f->numerator * n + f->denominator / 2) / f->denominator;
  return static_cast<std::int64_t>(std::floor(p * static_cast<double>(n) + 0.5));
}

double NumericalTolerance(double u, int digits) {
  assert(digits >= 1);
  u = std::abs(u);
  if (!(u > 0) || !std::isfinite(u)) return 0;
  // The exponent of u's leading digit, checked against the rounding of log10.
  int leading = static_cast<int>(std::floor(std::log10(u)));
  if (std::pow(10.0, leading) > u) --leading;
  else if (std::pow(10.0, leading + 1) <= u) ++leading;
  return 0.5 * std::pow(10.0, leading - (digits - 1));
}

std::optional<std::int64_t> RecommendedExperiments(double u, double se, std::int64_t n, int digits) {
  const double tolerance = NumericalTolerance(u, digits);
  if (n < 2 || !(tolerance > 0) || !(se >= 0) || !std::isfinite(se)) return std::nullopt;
  const double ratio = 2 * se / tolerance;
  const double needed = std::ceil(static_cast<double>(n) * ratio * ratio);
  constexpr double kMost = 1e18;
  return static_cast<std::int64_t>(std::clamp(needed, 1.0, kMost));
}

OrderSummary SummarizeOrder(std::span<double> values, double coverage) {
  assert(!values.empty());
  return Arranged(values, Split(values), coverage);
}

Histogram BuildHistogram(std::span<const double> values, const OrderSummary& order) {
  Histogram h;
  h.low = order.min;
  const double range = order.max - order.min;
  const double iqr = order.upperQuartile - order.lowerQuartile;
  std::size_t bins = 1;
  if (iqr > 0 && range > 0) {
    const double fd = 2 * iqr / std::cbrt(static_cast<double>(values.size()));
    const double ratio = range / fd;
    bins = ratio < static_cast<double>(kMaxBins) ? std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(ratio)))
                                                 : kMaxBins;
  }
  if (range > 0) {
    const auto b = static_cast<double>(bins);
    h.width = std::isfinite(range) ? range / b : order.max / b - order.min / b;
  } else {
    h.width = WidthAround(order.min);
  }

  std::vector<double> edges(bins + 1);
  for (std::size_t k = 0; k < bins; ++k) edges[k] = h.low + static_cast<double>(k) * h.width;
  edges[bins] = std::numeric_limits<double>::infinity();
  h.counts.assign(bins, 0);
  std::vector<std::int64_t> upper(bins, 0);
  const std::size_t half = values.size() / 2;
  InParallel(
      values.size() >= kParallelFrom, [&] { CountInto(values.subspan(half), edges, h.width, upper); },
      [&] { CountInto(values.first(half), edges, h.width, h.counts); });
  for (std::size_t k = 0; k < bins; ++k) h.counts[k] += upper[k];
  return h;
}

int SignificantDigits(double u, double se) {
  if (!(u > 0) || !std::isfinite(u) || !(se >= 0)) return 0;
  if (se == 0) return 15;
  // u = c·10^l with c of n digits is good to n digits when 2 se <= 10^l / 2.
  const double digits = std::floor(std::log10(u)) + 1 - std::ceil(std::log10(4 * se));
  return static_cast<int>(std::clamp(digits, 0.0, 15.0));
}

double LinearUncertainty(FormulaKind kind, double x0, double y0, double ux, double uy, double r) {
  return LinearUncertainty(PartialsOf(kind, x0, y0), ux, uy, r);
}

double LinearUncertainty(Partials p, double ux, double uy, double r) {
  double terms[2] = {0, 0};
  const double derivatives[2] = {p.dx, p.dy};
  const double uncertainties[2] = {ux, uy};
  for (int k = 0; k < 2; ++k) {
    if (uncertainties[k] == 0) continue;
    if (!std::isfinite(derivatives[k])) return std::numeric_limits<double>::quiet_NaN();
    terms[k] = derivatives[k] * uncertainties[k];
  }
  if (r == 0) return std::hypot(terms[0], terms[1]);
  // Over the larger term, so that no square overflows or underflows.
  const double largest = std::max(std::abs(terms[0]), std::abs(terms[1]));
  if (largest == 0 || !std::isfinite(largest)) return largest;
  const double a = terms[0] / largest;
  const double b = terms[1] / largest;
  return largest * std::sqrt(std::max(0.0, a * a + b * b + 2 * r * a * b));
}

bool LinearIntervalValid(double q0, double uLinear, Interval interval) {
  if (!(uLinear > 0) || !std::isfinite(uLinear)) return false;
  const double expanded = 1.96 * uLinear;
  // uLinear = c·10^l with c of two digits.
  const double tolerance = 0.5 * std::pow(10.0, std::floor(std::log10(uLinear)) - 1);
  return std::abs(q0 - expanded - interval.low) <= tolerance && std::abs(q0 + expanded - interval.high) <= tolerance;
}

std::vector<CurvePoint> NormalCurve(const DistributionSummary& s, int points) {
  const Histogram& h = s.histogram;
  if (!std::isfinite(s.uLinear) || !(s.uLinear > 0) || h.counts.empty() || points < 2) return {};
  const auto edge = [&h](std::size_t k) { return h.low + static_cast<double>(k) * h.width; };
  const double left = edge(0);
  const double right = edge(h.counts.size());
  const double scale = static_cast<double>(s.run.n) * h.width / (s.uLinear * std::sqrt(2 * std::numbers::pi));
  std::vector<CurvePoint> curve;
  curve.reserve(static_cast<std::size_t>(points));
  for (int i = 0; i < points; ++i) {
    const double x = left + (right - left) * i / (points - 1);
    const double z = (x - s.q0) / s.uLinear;
    curve.push_back({x, scale * std::exp(-0.5 * z * z)});
  }
  return curve;
}

namespace {

// Each input's line of the budget of `run`, whose inputs have uncertainties ux and uy and
// first-order u(q) uLinear.
// The partial derivatives of the run's formula at its (x0, y0): a tab's exact ones, the free
// formula's by central differences with steps scaled to ux and uy.
Partials PartialsOfRun(const SimulatedRun& run, double ux, double uy) {
  return run.expression ? run.expression->PartialsAt(run.x0, run.y0, ux, uy) : PartialsOf(run.kind, run.x0, run.y0);
}

Budget BudgetOf(const SimulationState& state, const SimulatedRun& run, double ux, double uy, double uLinear) {
  const Partials p = PartialsOfRun(run, ux, uy);
  const double undefined = std::numeric_limits<double>::quiet_NaN();
  const auto entry = [&](double c, double u, Input input) {
    BudgetEntry e;
    e.sensitivity = std::isfinite(c) ? c : undefined;
    e.u = std::abs(u);
    e.contribution = u == 0 ? 0 : std::abs(e.sensitivity) * e.u;
    const double ratio = e.contribution / uLinear;
    e.share = uLinear > 0 && std::isfinite(uLinear) ? ratio * ratio : undefined;
    e.monteCarlo = run.expression
                       ? OneInputSpread(*run.expression, run.source, state, run.n, input, run.x0, run.y0, run.q0)
                       : OneInputSpread(run.kind, run.source, state, run.n, input, run.x0, run.y0, run.q0);
    return e;
  };
  return {entry(p.dx, ux, Input::X), entry(p.dy, uy, Input::Y)};
}

DistributionSummary Summarize(const SimulationState& state, const SimulatedRun& run, const SummaryRequest& request) {
  const auto n = static_cast<std::size_t>(run.n);
  const bool deviations = run.command == SimulatedRun::Command::Calculation;
  const bool xFromFile = run.source == SourceCase::XFromFile || run.source == SourceCase::BothFromFile;
  const bool yFromFile = run.source == SourceCase::YFromFile || run.source == SourceCase::BothFromFile;
  const double* stored = state.SampleQ.Entries(run.n).data();

  auto buffer = std::make_unique_for_overwrite<double[]>(n);
  const std::span<double> values(buffer.get(), n);
  DeviationMoments moments;
  PowerScale scale;
  double ux = run.ux;
  double uy = run.uy;
  double rXY = 0;
  std::size_t split = 0;
  InParallel(
      n >= kParallelFrom,
      [&] {
        double largest = 0;
        moments = MomentsOf(stored, n, deviations, run.q0, scale, largest);
        // Fourth powers of deviations this far from 1 would overflow or underflow: the same
        // moments of the deviations scaled by a power of two, which changes no rounding.
        if (largest > 0 && std::isfinite(largest) && (largest > 0x1p240 || largest < 0x1p-240)) {
          scale = PowerScale::Near(largest);
          moments = MomentsOf(stored, n, deviations, run.q0, scale, largest);
        }
        if (xFromFile) ux = CompensatedRootMeanSquare(state.SampleX.Entries(run.n).data(), n, run.x0);
        if (yFromFile) uy = CompensatedRootMeanSquare(state.SampleY.Entries(run.n).data(), n, run.y0);
        rXY = InputCorrelation(state, run.n);
      },
      [&] {
        if (deviations) {
          for (std::size_t i = 0; i < n; ++i) values[i] = run.q0 - stored[i];
        } else {
          std::copy(stored, stored + n, values.begin());
        }
        split = Split(values);
      });
  const OrderSummary order = Arranged(values, split, request.coverage);

  DistributionSummary s;
  s.run = run;
  s.q0 = run.q0;
  const double count = static_cast<double>(n);
  const double scaledU = std::sqrt(moments.sumSquares / count);
  s.u = scale.Undo(scaledU);
  s.mean = deviations ? run.q0 - scale.Undo(moments.mean) : run.q0 + scale.Undo(moments.mean);
  s.symmetric95 = order.symmetric95;
  s.shortest95 = order.shortest95;
  s.coverage = request.coverage;
  s.symmetric = order.symmetric;
  s.shortest = order.shortest;
  s.coverageFactor = (s.symmetric.high - s.symmetric.low) / 2 / s.u;
  // A spread needs two values at least.
  const double undefined = std::numeric_limits<double>::quiet_NaN();
  s.sd = n > 1 ? scale.Undo(std::sqrt(moments.sumSquaredSpread / (count - 1))) : undefined;
  s.mcStandardErrorU = n < 2        ? undefined
                       : scaledU > 0 ? scale.Undo(std::sqrt(moments.sumSquareSpread / count / count) / (2 * scaledU))
                                     : 0;
  if (n > 1) s.digits = SignificantDigits(s.u, s.mcStandardErrorU);
  s.rXY = rXY;
  s.uLinear = LinearUncertainty(PartialsOfRun(run, ux, uy), ux, uy, run.correlationXY);
  s.linearValid = LinearIntervalValid(run.q0, s.uLinear, s.symmetric95);
  if (request.budget) s.budget = BudgetOf(state, run, ux, uy, s.uLinear);
  s.histogram = BuildHistogram(values, order);
  return s;
}

}  // namespace

DistributionSummary SummarizeLastRun(const SimulationState& state, const SummaryRequest& request) {
  assert(state.LastRun);
  const SimulatedRun& run = *state.LastRun;
  assert(run.n >= 1 && run.n <= MaxExperiments);
  assert(request.coverage > 0 && request.coverage < 1);
  try {
    return Summarize(state, run, request);
  } catch (const std::bad_alloc&) {
    // The scratch copy of the values is nearly all the memory they need.
    const std::size_t megabytes = (static_cast<std::size_t>(run.n) * sizeof(double) + 999'999) / 1'000'000;
    throw UserError("No hay memoria suficiente para las estadísticas de los " + std::to_string(run.n) +
                    " valores simulados: necesitan unos " + std::to_string(megabytes) + " MB más");
  }
}

std::vector<Figure> FiguresOf(const std::optional<DistributionSummary>& s, std::int32_t n) {
  const auto number = [&s](double DistributionSummary::*figure) -> Figure::Value {
    if (!s || !std::isfinite((*s).*figure)) return std::monostate{};
    return (*s).*figure;
  };
  const auto interval = [&s](Interval DistributionSummary::*figure) -> Figure::Value {
    if (!s) return std::monostate{};
    return (*s).*figure;
  };
  Figure::Value linearValid = std::monostate{};
  Figure::Value digits = std::monostate{};
  if (s) linearValid = s->linearValid;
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
      {"r_xy", "r(x, y) (correlación de las entradas)", number(&DistributionSummary::rXY)},
      {"n", "N (experimentos)", std::int64_t{n}},
  };
}

std::vector<Figure> CoverageFiguresOf(const std::optional<DistributionSummary>& s) {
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

void ChangeCoverage(DistributionSummary& s, const SimulationState& state, double coverage) {
  assert(state.LastRun && coverage > 0 && coverage < 1);
  const SimulatedRun& run = s.run;
  const auto n = static_cast<std::size_t>(run.n);
  const double* stored = state.SampleQ.Entries(run.n).data();
  auto buffer = std::make_unique_for_overwrite<double[]>(n);
  const std::span<double> values(buffer.get(), n);
  if (run.command == SimulatedRun::Command::Calculation) {
    for (std::size_t i = 0; i < n; ++i) values[i] = run.q0 - stored[i];
  } else {
    std::copy(stored, stored + n, values.begin());
  }
  const OrderSummary order = SummarizeOrder(values, coverage);
  s.coverage = coverage;
  s.symmetric = order.symmetric;
  s.shortest = order.shortest;
  s.coverageFactor = (s.symmetric.high - s.symmetric.low) / 2 / s.u;
}

}  // namespace varento
