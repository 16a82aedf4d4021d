// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/model/model_run.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <exception>
#include <limits>
#include <numbers>
#include <string>
#include <utility>

#include "engine/analysis/statistics.h"
#include "engine/draws/polar_draw.h"
#include "engine/draws/uniform.h"
#include "engine/formulas/formulas.h"
#include "engine/power_scale.h"
#include "engine/run/adaptive.h"
#include "engine/run/calculation.h"
#include "engine/run/run_inputs.h"
#include "engine/run/simulation_state.h"
#include "engine/shown_text.h"
#include "engine/text_numbers.h"
#include "engine/user_error.h"

namespace varento {

namespace {

// A pivot of the factorisation this close to 0 is taken for 0: a singular matrix such as r = 1.
constexpr double kPivotTolerance = 1e-9;
// The blocks of the sums of squares of correlated deviates, those of CorrelateDeviates.
constexpr std::size_t kSumBlock = std::size_t{1} << 16;
// The blocks of the pass of the formula.
constexpr std::size_t kPassBlock = 16384;

std::uint64_t SplitMix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
  return z ^ (z >> 31);
}

std::string Named(const std::string& name) { return "la entrada " + Quoted(name, kQuotedInputCharacters); }

std::string Capital(std::string text) {
  if (!text.empty() && text[0] == 'l') text[0] = 'L';
  return text;
}

// A message of its own as it reads after "La entrada «a»: ", its article in lower case.
std::string WithinSentence(std::string message) {
  for (const std::string_view article : {"El ", "La ", "Los ", "Las ", "Un ", "Una ", "Solo "}) {
    if (message.starts_with(article)) {
      message[0] = static_cast<char>(message[0] - 'A' + 'a');
      break;
    }
  }
  return message;
}

bool ValidName(std::string_view name) {
  if (name.empty() || !((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'))) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// "«a», «b» y «c»".
std::string ListOfNames(const std::vector<std::string>& names) {
  std::string listed;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) listed += i + 1 == names.size() ? " y " : ", ";
    listed += Quoted(names[i], kQuotedInputCharacters);
  }
  return listed;
}

// The factor L of a correlation matrix `a` (unit diagonal) with L·Lᵀ = a, row i of i + 1 entries,
// in the given order; a pivot within the tolerance of 0 gives a column of zeros, whose entries of
// the Schur complement must then be 0 as well. Returns false when `a` is not positive
// semidefinite. The diagonal is (1 − s)(1 + s), s² the sum of the squares before it: for one
// coefficient r the √(1 − r²) of CorrelateDeviates to the bit.
bool Cholesky(const std::vector<std::vector<double>>& a, std::vector<std::vector<double>>& l) {
  const std::size_t m = a.size();
  l.assign(m, {});
  for (std::size_t i = 0; i < m; ++i) l[i].assign(i + 1, 0);
  for (std::size_t j = 0; j < m; ++j) {
    double squares = 0;
    for (std::size_t k = 0; k < j; ++k) squares = l[j][k] * l[j][k] + squares;
    const double s = std::sqrt(squares);
    const double d = (1 - s) * (1 + s);
    if (d < -kPivotTolerance || !std::isfinite(d)) return false;
    const bool zero = d <= kPivotTolerance;
    l[j][j] = zero ? 0 : std::sqrt(d);
    for (std::size_t i = j + 1; i < m; ++i) {
      double rest = a[i][j];
      for (std::size_t k = 0; k < j; ++k) rest -= l[i][k] * l[j][k];
      if (zero) {
        if (std::abs(rest) > kPivotTolerance) return false;
        l[i][j] = 0;
      } else {
        l[i][j] = rest / l[j][j];
      }
    }
  }
  return true;
}

// The correlation matrix of the inputs `of` (places in `r`).
std::vector<std::vector<double>> Submatrix(const std::vector<std::vector<double>>& r,
                                           const std::vector<std::size_t>& of) {
  std::vector<std::vector<double>> a(of.size(), std::vector<double>(of.size(), 0));
  for (std::size_t i = 0; i < of.size(); ++i) {
    for (std::size_t j = 0; j < of.size(); ++j) a[i][j] = i == j ? 1 : r[of[i]][of[j]];
  }
  return a;
}

bool SemidefiniteOn(const std::vector<std::vector<double>>& r, const std::vector<std::size_t>& of) {
  std::vector<std::vector<double>> l;
  return Cholesky(Submatrix(r, of), l);
}

// A smallest set of the inputs `set` whose correlations are not positive semidefinite: the
// shortest failing leading block, then without each input whose removal keeps it failing.
std::vector<std::size_t> FailingInputs(const std::vector<std::vector<double>>& r, const std::vector<std::size_t>& set) {
  std::vector<std::size_t> block;
  for (const std::size_t k : set) {
    block.push_back(k);
    if (!SemidefiniteOn(r, block)) break;
  }
  for (std::size_t i = 0; i + 1 < block.size();) {
    std::vector<std::size_t> fewer = block;
    fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(i));
    if (fewer.size() >= 2 && !SemidefiniteOn(r, fewer)) block = std::move(fewer);
    else ++i;
  }
  return block;
}

// U of a law given by C with U% or Ue and k; the law's own U otherwise.
std::optional<double> StatedU(const LawParameters& law) {
  if (law.u) return law.u;
  if (law.uPercent && law.centre) return std::abs(*law.centre) * (*law.uPercent / 100);
  if (law.expanded && law.coverageFactor) return *law.expanded / *law.coverageFactor;
  return std::nullopt;
}

// The standard deviation of a normal of unit u truncated to [alpha, beta], times u.
double TruncatedDeviation(double u, double alpha, double beta) {
  const auto density = [](double x) { return std::exp(-(x * x) / 2) / std::sqrt(2 * std::numbers::pi); };
  const auto upper = [](double x) { return std::erfc(x / std::numbers::sqrt2) / 2; };
  const double mass = alpha >= 0  ? upper(alpha) - upper(beta)
                      : beta <= 0 ? upper(-beta) - upper(-alpha)
                                  : 1 - upper(-alpha) - upper(beta);
  const double pa = density(alpha);
  const double pb = density(beta);
  const double mean = (pa - pb) / mass;
  const double variance = 1 + (alpha * pa - beta * pb) / mass - mean * mean;
  return u * std::sqrt(std::max(variance, 0.0));
}

std::string ValuesAt(const std::vector<std::string>& names, std::span<const double> values, char separator) {
  std::string text = "(";
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k > 0) text += separator == ',' ? "; " : ", ";
    const double v = values[k];
    text += names[k] + " = " +
            (std::isfinite(v) ? FormatGeneral(v, separator)
             : std::isnan(v)  ? std::string("NaN")
                              : std::string(v > 0 ? "infinito" : "-infinito"));
  }
  return text + ")";
}

// Runs task(k) for k in `indices` on the pool, the first failure rethrown.
template <class Task>
void ForEach(ThreadPool& pool, const std::vector<std::size_t>& indices, Task&& task) {
  pool.ParallelFor(indices.size(), [&](std::size_t i) { task(indices[i]); });
}

}  // namespace

std::uint64_t InputSeed(std::uint64_t seed, std::size_t k) {
  std::uint64_t state = seed + static_cast<std::uint64_t>(k) * 0x9E3779B97F4A7C15;
  return SplitMix64(state);
}

double LawStandardDeviation(const LawParameters& law) {
  const double inf = std::numeric_limits<double>::infinity();
  if (law.law == SampleLaw::Resampling) {
    const double mean = CentralValueOf(law);
    double sum = 0;
    for (const double v : law.values) sum += (v - mean) * (v - mean);
    return std::sqrt(sum / static_cast<double>(law.values.size()));
  }
  if (law.resolution) return 0.5 * *law.resolution / std::sqrt(3.0);
  if (law.centre) {
    if (const std::optional<double> u = StatedU(law)) {
      if (law.law == SampleLaw::TruncatedNormal) {
        return TruncatedDeviation(*u, (*law.lower - *law.centre) / *u, (*law.upper - *law.centre) / *u);
      }
      return *u;
    }
  }
  const double half = law.lower && law.upper ? 0.5 * *law.upper - 0.5 * *law.lower : 0;
  switch (law.law) {
    case SampleLaw::Rectangular: return half / std::sqrt(3.0);
    case SampleLaw::Triangular: {
      const double b = *law.upper - *law.lower;
      const double c = *law.mode - *law.lower;
      return std::sqrt((b * b + c * c - b * c) / 18);
    }
    case SampleLaw::Trapezoidal: return half * std::sqrt((1 + *law.beta * *law.beta) / 6);
    case SampleLaw::CurvilinearTrapezoid: {
      const double w = law.halfWidth ? *law.halfWidth : half;
      const double d = *law.halfWidthUncertainty;
      return std::sqrt(w * w / 3 + d * d / 9);
    }
    case SampleLaw::Arcsine: return half / std::sqrt(2.0);
    case SampleLaw::StudentT: {
      const double nu = *law.dof;
      return nu > 2 ? *law.scale * std::sqrt(nu / (nu - 2)) : inf;
    }
    case SampleLaw::Exponential: return *law.mean;
    case SampleLaw::Gamma: return *law.scale * std::sqrt(*law.shape);
    case SampleLaw::Beta: {
      const double k1 = *law.shape;
      const double k2 = *law.shape2;
      const double sum = k1 + k2;
      return (*law.upper - *law.lower) * std::sqrt(k1 * k2 / (sum * sum * (sum + 1)));
    }
    case SampleLaw::Weibull: {
      const double k = *law.shape;
      const double g1 = std::tgamma(1 + 1 / k);
      return *law.scale * std::sqrt(std::max(std::tgamma(1 + 2 / k) - g1 * g1, 0.0));
    }
    case SampleLaw::Constant: return 0;
    default: break;
  }
  assert(false && "a law given otherwise");
  return std::numeric_limits<double>::quiet_NaN();
}

bool FitsTab(const Model& model, FormulaKind tab) {
  const auto withoutBlanks = [](std::string_view text) {
    std::string kept;
    for (const char c : text) {
      if (c != ' ' && c != '\t') kept += c;
    }
    return kept;
  };
  const auto tabInput = [&](std::size_t k, std::string_view name) {
    const ModelInput& input = model.inputs[k];
    return input.name == name && (input.file || input.law.law == SampleLaw::Normal);
  };
  return withoutBlanks(FormulaUnderPeriod(model.formula, model.decimalSeparator)) ==
             withoutBlanks(InfoOf(tab).expression) &&
         model.inputs.size() == 2 && tabInput(0, "x") && tabInput(1, "y");
}

CheckedModel CheckModel(const Model& model, std::span<const std::vector<double>> fileSamples) {
  if (model.n < 1 || model.n > MaxExperiments) throw UserError(CountRangeMessage());
  const std::size_t count = model.inputs.size();
  std::vector<std::string> names;
  for (std::size_t k = 0; k < count; ++k) {
    const std::string& name = model.inputs[k].name;
    if (name.empty()) throw UserError("La entrada " + std::to_string(k + 1) + " no tiene nombre");
    if (!ValidName(name)) {
      throw UserError("El nombre de " + Named(name) +
                      " no es válido: lleva letras sin acentos, cifras y «_», y empieza por una letra");
    }
    if (IsReservedFormulaName(name)) {
      throw UserError("El nombre de " + Named(name) +
                      " es el de una función o una constante de las fórmulas: elija otro");
    }
    if (std::find(names.begin(), names.end(), name) != names.end()) {
      throw UserError("Dos entradas se llaman " + Quoted(name, kQuotedInputCharacters));
    }
    names.push_back(name);
  }

  if (model.tab && !FitsTab(model, *model.tab)) {
    throw UserError("El modelo de la pestaña «" + std::string(InfoOf(*model.tab).cliName) +
                    "» (clave «tab») es q = " + std::string(InfoOf(*model.tab).expression) +
                    " sobre las entradas x e y, en este orden, cada una normal o leída de fichero");
  }

  CheckedModel checked;
  std::vector<std::string> unknown;
  for (const std::string& used : FormulaVariableNames(model.formula, model.decimalSeparator)) {
    if (std::find(names.begin(), names.end(), used) == names.end()) unknown.push_back(used);
  }
  if (!unknown.empty()) {
    throw UserError(
        "La fórmula usa " + ListOfNames(unknown) +
        (unknown.size() == 1 ? ", que no es ninguna entrada del modelo" : ", que no son entradas del modelo"));
  }
  checked.formula = std::make_shared<const NamedExpression>(model.formula, model.decimalSeparator, names,
                                                            " (no hay ninguna entrada con ese nombre)");
  for (std::size_t k = 0; k < count; ++k) {
    if (!checked.formula->Uses(k)) {
      checked.warnings.push_back(Capital(Named(names[k])) + " no aparece en la fórmula");
    }
  }

  for (std::size_t k = 0; k < count; ++k) {
    const ModelInput& input = model.inputs[k];
    if (input.file) {
      if (k >= fileSamples.size() || fileSamples[k].empty()) {
        throw UserError(Capital(Named(input.name)) + " se lee del fichero " + Quoted(*input.file) +
                        ", pero no se ha leído ninguna muestra de él");
      }
      const std::size_t samples = fileSamples[k].size() - 1;
      if (samples < static_cast<std::size_t>(model.n)) {
        throw UserError(Capital(Named(input.name)) + " se lee del fichero " + Quoted(*input.file) + ", que tiene " +
                        std::to_string(samples) + " muestras, y N es " + std::to_string(model.n) +
                        ": reduzca N o use un fichero de más muestras");
      }
      continue;
    }
    try {
      CheckLaw(input.law, model.n);
    } catch (const UserError& e) {
      throw UserError(Capital(Named(input.name)) + ": " + WithinSentence(e.what()));
    }
  }

  checked.rStated.assign(count, std::vector<double>(count, 0));
  std::vector<char> inCorrelation(count, 0);
  const auto placeOf = [&](const std::string& name, const ModelCorrelation& c) {
    const auto at = std::find(names.begin(), names.end(), name);
    if (at == names.end()) {
      throw UserError("La correlación entre " + Quoted(c.first, kQuotedInputCharacters) + " y " +
                      Quoted(c.second, kQuotedInputCharacters) + " nombra " + Quoted(name, kQuotedInputCharacters) +
                      ", que no es ninguna entrada del modelo");
    }
    const auto k = static_cast<std::size_t>(at - names.begin());
    if (model.inputs[k].file) {
      throw UserError("La correlación entre " + Quoted(c.first, kQuotedInputCharacters) + " y " +
                      Quoted(c.second, kQuotedInputCharacters) + " no se admite: " + Named(name) +
                      " se lee de fichero y sus muestras conservan la correlación que tengan");
    }
    return k;
  };
  std::vector<std::vector<char>> stated(count, std::vector<char>(count, 0));
  for (const ModelCorrelation& c : model.correlations) {
    const std::size_t i = placeOf(c.first, c);
    const std::size_t j = placeOf(c.second, c);
    const std::string pair = Quoted(c.first, kQuotedInputCharacters) + " y " + Quoted(c.second, kQuotedInputCharacters);
    if (i == j) throw UserError("La correlación entre " + pair + " es la de una entrada consigo misma");
    if (!(c.r >= -1 && c.r <= 1)) {
      throw UserError("La correlación r entre " + pair + " debe estar entre -1 y 1" +
                      (std::isfinite(c.r) ? ", no " + FormatGeneral(c.r, model.decimalSeparator) : std::string()));
    }
    if (stated[i][j]) throw UserError("La correlación entre " + pair + " se da más de una vez");
    stated[i][j] = stated[j][i] = 1;
    checked.rStated[i][j] = checked.rStated[j][i] = c.r;
    if (c.r != 0) inCorrelation[i] = inCorrelation[j] = 1;
  }
  for (std::size_t k = 0; k < count; ++k) {
    if (inCorrelation[k]) checked.correlated.push_back(k);
  }
  if (!Cholesky(Submatrix(checked.rStated, checked.correlated), checked.cholesky)) {
    std::vector<std::string> failing;
    for (const std::size_t k : FailingInputs(checked.rStated, checked.correlated)) failing.push_back(names[k]);
    throw UserError("La matriz de correlación no es semidefinida positiva: las correlaciones entre " +
                    ListOfNames(failing) + " no son posibles a la vez");
  }
  return checked;
}

namespace {

// The stream of a law's input k in the batch `batch` of a run: InputSeed for the first (a
// plain run's only one), then one of its own derived from it for each further batch.
std::uint64_t BatchSeed(std::uint64_t seed, std::size_t k, std::size_t batch) {
  const std::uint64_t first = InputSeed(seed, k);
  return batch == 0 ? first : InputSeed(first, batch);
}

// A run of `model` (checked) with room for `capacity` experiments: each generated input's central
// value and u, its array, and the files' samples handed over.
ModelRun PreparedRun(const Model& model, CheckedModel checked, std::vector<std::vector<double>>& fileSamples,
                     std::size_t capacity) {
  ModelRun run;
  run.checked = std::move(checked);
  run.model = model;
  const std::size_t count = model.inputs.size();
  run.central.resize(count);
  run.inputU.resize(count);
  run.inputs.resize(count);
  for (std::size_t k = 0; k < count; ++k) {
    const ModelInput& input = model.inputs[k];
    if (input.file) {
      run.central[k] = fileSamples[k][0];
      run.inputs[k] = ModelArray(std::move(fileSamples[k]), capacity);
      continue;
    }
    run.central[k] = CentralValueOf(input.law);
    run.inputU[k] = LawStandardDeviation(input.law);
    run.inputs[k] = ModelArray(capacity);
  }
  run.q = ModelArray(capacity);
  return run;
}

// Draws experiments start + 1..start + n of every generated input (the normal ones from
// `generator`, going on; the others from the streams of batch `batch`), correlates them, and
// evaluates q over them; the first batch (start = 0) sets q0 first.
void DrawAndEvaluate(ThreadPool& pool, ModelRun& run, UniformGenerator& generator, std::size_t batch, std::size_t start,
                     std::size_t n) {
  const Model& model = run.model;
  const CheckedModel& checked = run.checked;
  const std::size_t count = model.inputs.size();
  const std::size_t size = n;
  const std::size_t offset = start;

  std::vector<char> correlated(count, 0);
  for (const std::size_t k : checked.correlated) correlated[k] = 1;
  std::vector<std::size_t> normals;
  std::vector<std::size_t> others;
  for (std::size_t k = 0; k < count; ++k) {
    if (model.inputs[k].file) continue;
    (model.inputs[k].law.law == SampleLaw::Normal ? normals : others).push_back(k);
  }
  const auto failedInput = [&](std::size_t k, const std::exception& e) {
    return UserError(Capital(Named(model.inputs[k].name)) + ": " + WithinSentence(e.what()));
  };

  // The normal inputs from the program's generator, in order; their root mean squares.
  std::vector<double> rms(count, 1);
  std::vector<double> largest(count, 0);
  for (const std::size_t k : normals) {
    const RawDeviates raw = DrawRaw(generator, run.inputs[k].data() + offset, static_cast<std::int64_t>(n), pool);
    rms[k] = std::sqrt(raw.sumOfSquares / static_cast<double>(n));
    largest[k] = raw.largest;
  }
  // The other laws, each on its own stream; standard normal deviates for the copula.
  LawParameters standard;
  standard.centre = 0;
  standard.u = 1;
  ForEach(pool, others, [&](std::size_t k) {
    try {
      DrawLaw(correlated[k] ? standard : model.inputs[k].law, BatchSeed(model.seed, k, batch),
              std::span<double>(run.inputs[k].data() + offset, n));
    } catch (const UserError& e) {
      throw failedInput(k, e);
    }
  });
  if (!checked.correlated.empty()) {
    // w = L·z in place, row by row from the last, in fixed blocks; the sums of the squares of the
    // normal ones' w by block, as CorrelateDeviates adds them up.
    const std::vector<std::size_t>& set = checked.correlated;
    const std::size_t m = set.size();
    const std::size_t blocks = (size + kSumBlock - 1) / kSumBlock;
    std::vector<std::vector<double>> sums(m, std::vector<double>(blocks, 0));
    std::vector<std::vector<double>> most(m, std::vector<double>(blocks, 0));
    std::vector<char> combined(m, 0);
    for (std::size_t i = 0; i < m; ++i) {
      const std::vector<double>& row = checked.cholesky[i];
      combined[i] = row[i] != 1 || std::any_of(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(i),
                                               [](double v) { return v != 0; });
    }
    pool.ParallelFor(blocks, [&](std::size_t b) {
      const std::size_t from = b * kSumBlock;
      const std::size_t to = std::min(size, from + kSumBlock);
      for (std::size_t i = m; i-- > 0;) {
        if (!combined[i]) continue;
        const std::vector<double>& row = checked.cholesky[i];
        double* target = run.inputs[set[i]].data() + offset;
        double sum = 0;
        double top = 0;
        for (std::size_t e = from; e < to; ++e) {
          double w = 0;
          bool first = true;
          for (std::size_t j = 0; j <= i; ++j) {
            if (row[j] == 0) continue;
            const double term = row[j] * run.inputs[set[j]][offset + e];
            w = first ? term : w + term;
            first = false;
          }
          target[e] = w;
          sum = w * w + sum;
          top = std::max(top, std::abs(w));
        }
        sums[i][b] = sum;
        most[i][b] = top;
      }
    });
    for (std::size_t i = 0; i < m; ++i) {
      const std::size_t k = set[i];
      if (!combined[i] || model.inputs[k].law.law != SampleLaw::Normal) continue;
      double sum = 0;
      for (const double block : sums[i]) sum += block;
      rms[k] = std::sqrt(sum / static_cast<double>(n));
      largest[k] = *std::max_element(most[i].begin(), most[i].end());
    }
    // The copula: Φ(w), then the law's quantile.
    std::vector<std::size_t> mapped;
    for (const std::size_t k : set) {
      if (model.inputs[k].law.law != SampleLaw::Normal) mapped.push_back(k);
    }
    const std::size_t quantileBlocks = (size + kPassBlock - 1) / kPassBlock;
    for (const std::size_t k : mapped) {
      ModelArray& values = run.inputs[k];
      pool.ParallelFor(quantileBlocks, [&](std::size_t b) {
        const std::size_t from = b * kPassBlock;
        const std::size_t to = std::min(size, from + kPassBlock);
        const std::span<double> block(values.data() + offset + from, to - from);
        for (double& v : block) {
          const double p = std::erfc(-v / std::numbers::sqrt2) / 2;
          v = std::clamp(p, std::numeric_limits<double>::min(), std::nextafter(1.0, 0.0));
        }
        try {
          LawQuantiles(model.inputs[k].law, block, block);
        } catch (const UserError& e) {
          throw failedInput(k, e);
        }
      });
    }
  }
  // The scaling of the normal deviates to u, checked before the pass does it.
  std::vector<double> scaleU(count, 0);
  for (const std::size_t k : normals) {
    scaleU[k] = *StatedU(model.inputs[k].law);
    if (!std::isfinite((scaleU[k] * largest[k]) / rms[k])) {
      throw UserError(Capital(Named(model.inputs[k].name)) +
                      ": desbordamiento al escalar las desviaciones normales: U es demasiado grande");
    }
  }

  const NamedExpression& formula = *checked.formula;
  const char separator = model.decimalSeparator;
  if (offset == 0) {
    run.q0 = model.tab ? EvaluateCentral(*model.tab, run.central[0], run.central[1]) : formula.Evaluate(run.central);
    if (!std::isfinite(run.q0)) {
      throw UserError("La fórmula no da un número finito al calcular q " +
                      ValuesAt(formula.Names(), run.central, separator));
    }
  }
  const double q0 = run.q0;

  // The inputs whose values may not be finite: those of files, and normal ones whose largest
  // deviate could leave the range about their central value. DrawLaw's are finite.
  std::vector<std::size_t> unbounded;
  for (std::size_t k = 0; k < count; ++k) {
    const bool normal = !model.inputs[k].file && model.inputs[k].law.law == SampleLaw::Normal;
    if (model.inputs[k].file ||
        (normal && !std::isfinite(std::abs(run.central[k]) + 2 * ((scaleU[k] * largest[k]) / rms[k])))) {
      unbounded.push_back(k);
    }
  }

  // The pass: each block scales its normal deviates into values c + (u·z)/rms, then evaluates q.
  const std::size_t blocks = (size + kPassBlock - 1) / kPassBlock;
  std::vector<std::size_t> failures(blocks, 0);  // 1 + the first failing experiment's index
  const SourceCase source = model.tab ? SourceCaseOf(run.FromFile(0), run.FromFile(1)) : SourceCase::BothGenerated;
  pool.ParallelFor(blocks, [&](std::size_t b) {
    const std::size_t from = b * kPassBlock;
    const std::size_t to = std::min(size, from + kPassBlock);
    if (model.tab) {
      // A tab forms each generated input's value c + s, s = (u·z)/rms, inside its formula.
      const auto sampleOf = [&](std::size_t k, std::size_t e) {
        const double v = run.inputs[k][offset + e];
        return run.FromFile(k) ? v : (scaleU[k] * v) / rms[k];
      };
      for (std::size_t e = from; e < to; ++e) {
        run.q[offset + e] =
            EvaluateSample(*model.tab, source, run.central[0], run.central[1], sampleOf(0, e), sampleOf(1, e));
      }
    }
    for (const std::size_t k : normals) {
      double* v = run.inputs[k].data() + offset;
      const double c = run.central[k];
      const double u = scaleU[k];
      const double r = rms[k];
      for (std::size_t e = from; e < to; ++e) v[e] = c + (u * v[e]) / r;
    }
    std::vector<const double*> columns(count);
    for (std::size_t k = 0; k < count; ++k) columns[k] = run.inputs[k].data() + offset + from;
    double* q = run.q.data() + offset + from;
    const auto length = static_cast<int>(to - from);
    if (!model.tab) formula.Evaluate(columns, q, length);
    for (int j = 0; j < length; ++j) {
      bool finite = std::isfinite(q[j]) && std::isfinite(q0 - q[j]);
      for (std::size_t i = 0; i < unbounded.size() && finite; ++i) finite = std::isfinite(columns[unbounded[i]][j]);
      if (!finite) [[unlikely]] {
        failures[b] = offset + from + static_cast<std::size_t>(j) + 1;
        return;
      }
    }
  });
  for (const std::size_t failed : failures) {
    if (failed == 0) continue;
    std::vector<double> at(count);
    for (std::size_t k = 0; k < count; ++k) at[k] = run.inputs[k][failed - 1];
    throw UserError("Experimento " + std::to_string(failed) + ": la fórmula no da un número finito " +
                    ValuesAt(formula.Names(), at, separator));
  }
}

// u(q) of the run's n experiments, the relative error and the u of each input from a file.
void FinishRun(ModelRun& run) {
  const std::int32_t n = run.n;
  const double q0 = run.q0;
  // u(q) about q0, the squares of q0 − q(i) added in index order as a calculation adds them.
  double sum = 0;
  for (const double q : run.q) {
    const double d = q0 - q;
    sum = d * d + sum;
  }
  if (std::isfinite(sum) && sum >= std::numeric_limits<double>::min()) {
    run.u = std::sqrt(sum / static_cast<double>(n));
  } else {
    double widest = 0;
    for (const double q : run.q) widest = std::max(widest, std::abs(q - q0));
    if (widest == 0 || !std::isfinite(widest)) {
      run.u = widest;
    } else {
      const PowerScale scale = PowerScale::Near(widest);
      double scaled = 0;
      for (const double q : run.q) {
        const double d = scale.Apply(q - q0);
        scaled = d * d + scaled;
      }
      run.u = scale.Undo(std::sqrt(scaled / static_cast<double>(n)));
    }
  }
  if (!std::isfinite(run.u)) throw UserError("Desbordamiento al calcular u(q)");
  const double relative = std::abs(run.u / q0) * 100;
  if (q0 == 0) run.relativeErrorNotice = kUndefinedRelativeErrorNotice;
  else if (!std::isfinite(relative)) run.relativeErrorNotice = kOverflowingRelativeErrorNotice;
  else run.relativeError = relative;

  // A file input's u: the root mean square of its samples about its central value.
  for (std::size_t k = 0; k < run.model.inputs.size(); ++k) {
    if (run.FromFile(k)) {
      run.inputU[k] = CompensatedRootMeanSquare(run.inputs[k].data(), static_cast<std::size_t>(n), run.central[k]);
    }
  }
}

}  // namespace

ModelRun RunModel(ThreadPool& pool, const Model& model, std::vector<std::vector<double>> fileSamples) {
  CheckedModel checked = CheckModel(model, fileSamples);
  ModelRun run = PreparedRun(model, std::move(checked), fileSamples, static_cast<std::size_t>(model.n));
  run.n = model.n;
  UniformGenerator generator;
  generator.ReseedUniform(-(static_cast<double>(model.seed) / CalculationSeedDivisor));
  DrawAndEvaluate(pool, run, generator, 0, 0, static_cast<std::size_t>(model.n));
  FinishRun(run);
  return run;
}

ModelRun RunAdaptiveModel(ThreadPool& pool, const Model& model, const AdaptiveSettings& adaptive,
                          AdaptiveOutcome& outcome) {
  assert(adaptive.maxExperiments >= 1 && adaptive.maxExperiments <= MaxExperiments);
  if (!(adaptive.coverage > 0 && adaptive.coverage < 1)) {
    throw UserError("La probabilidad de cobertura del cálculo adaptativo debe estar entre 0 y 1, sin incluirlos");
  }
  const std::int32_t m = AdaptiveBatchSize(adaptive.coverage);
  for (const ModelInput& input : model.inputs) {
    if (input.file) {
      throw UserError(
          "El cálculo adaptativo genera las entradas de nuevo en cada lote: no admite entradas leídas "
          "de fichero, como " +
          Named(input.name));
    }
  }
  CheckAdaptiveDigits(adaptive.digits);
  if (m > adaptive.maxExperiments / 2) {
    throw UserError("El cálculo adaptativo con una probabilidad de cobertura de " +
                    FormatGeneral(adaptive.coverage, model.decimalSeparator) + " necesita lotes de " +
                    std::to_string(m) + " experimentos, y no caben dos en el máximo de " +
                    std::to_string(adaptive.maxExperiments));
  }
  Model batchModel = model;
  batchModel.n = m;
  std::vector<std::vector<double>> none;
  ModelRun run = PreparedRun(model, CheckModel(batchModel), none, static_cast<std::size_t>(adaptive.maxExperiments));
  UniformGenerator generator;
  generator.ReseedUniform(-(static_cast<double>(model.seed) / CalculationSeedDivisor));

  const auto size = static_cast<std::size_t>(m);
  std::vector<BatchFigures> batches;
  const std::int32_t most = adaptive.maxExperiments / m;
  bool settled = false;
  bool heavyTail = false;
  // The largest |q - median| of the run so far, as many as the tail index at the most needs.
  LargestMagnitudes largest(TailCount(static_cast<std::size_t>(adaptive.maxExperiments)) + 1);
  std::vector<double> magnitudes(size);
  std::vector<double> values(size);
  std::vector<double> deviations(size + 1);  // from index 1, as RootMeanSquareAbout takes them
  double centre = 0;
  std::int32_t n = m;
  for (std::int32_t h = 1;; ++h) {
    const std::size_t start = static_cast<std::size_t>(h - 1) * size;
    n = h * m;
    DrawAndEvaluate(pool, run, generator, static_cast<std::size_t>(h - 1), start, size);
    // The batch's figures as BatchFiguresOf gives a tab's, from the deviations d = q0 - q.
    const double q0 = run.q0;
    const double* q = run.q.data() + start;
    double sum = 0;
    for (std::size_t i = 0; i < size; ++i) {
      deviations[i + 1] = q0 - q[i];
      sum += deviations[i + 1];
    }
    for (std::size_t i = 0; i < size; ++i) values[i] = q0 - deviations[i + 1];
    const double batchU = RootMeanSquareAbout(deviations.data(), m, 0);
    const OrderSummary order = SummarizeOrder(values, adaptive.coverage, pool);
    batches.push_back({q0 - sum / m, batchU, order.symmetric.low, order.symmetric.high});
    // |q - median| is |d - median of d|.
    if (h == 1) {
      std::copy(deviations.begin() + 1, deviations.end(), magnitudes.begin());
      const auto middle = magnitudes.begin() + (m + 1) / 2 - 1;
      std::nth_element(magnitudes.begin(), middle, magnitudes.end());
      centre = *middle;
    }
    for (std::size_t i = 0; i < size; ++i) magnitudes[i] = std::abs(deviations[i + 1] - centre);
    largest.Add(magnitudes);
    if (h >= 2) {
      const auto total = static_cast<std::size_t>(n);
      heavyTail = VarianceMayNotExist(largest.TailIndex(total), TailCount(total));
      const double tolerance = NumericalTolerance(OverallUncertainty(batches), adaptive.digits);
      settled = !heavyTail && Settled(TwiceStandardDeviations(batches), tolerance);
    }
    if (settled || heavyTail || h == most) break;
  }
  run.n = n;
  run.q.Shrink(static_cast<std::size_t>(n));
  for (ModelArray& input : run.inputs) input.Shrink(static_cast<std::size_t>(n));
  FinishRun(run);

  outcome = AdaptiveOutcome{{}, m, static_cast<std::int32_t>(batches.size()), settled, std::nullopt, heavyTail};
  outcome.notice = AdaptiveNotice(settled, heavyTail, n, outcome.batches, m, adaptive.digits);
  return run;
}

}  // namespace varento
