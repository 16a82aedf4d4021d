// Samples of a named law for the sample files of the command line. They come from std::mt19937_64
// (fixed by the C++ standard) through transforms of this file built from +, −, ×, ÷ and sqrt
// alone, so one seed gives the same values on every platform with IEEE doubles.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace varento {

enum class SampleLaw { Normal, Rectangular, Triangular, StudentT };

/// A law by its centre and standard uncertainty (its standard deviation).
struct SampleDistribution {
  SampleLaw law = SampleLaw::Normal;
  double centre = 0;
  double u = 0;
  /// Degrees of freedom ν > 2 of StudentT (any real); must be absent for the other laws.
  std::optional<double> dof;
};

inline constexpr std::uint64_t kDefaultSampleSeed = 5489;

/// Throws UserError when an input of a draw of n samples is out of range (centre and u finite,
/// u ≥ 0, 1 ≤ n ≤ MaxExperiments, ν).
void CheckSampling(const SampleDistribution& distribution, std::int64_t n);

/// Fills `samples` (n = its size) with n draws of `distribution`, from a generator seeded with
/// `seed`: Normal by Marsaglia's polar method; Rectangular on centre ± √3·u; Triangular
/// (symmetric) on centre ± √6·u as the sum of two uniforms; StudentT by Bailey's polar method,
/// scaled by u·sqrt((ν − 2)/ν). The first m draws do not depend on n ≥ m. Throws UserError before
/// writing when CheckSampling does, and on a draw that overflows, with the earlier entries written.
void DrawSamples(const SampleDistribution& distribution, std::uint64_t seed, std::span<double> samples);

/// ln x for positive finite x (subnormals too), within about one unit in the last place.
double PortableLog(double x);

/// e^x − 1 for finite x, accurate near 0; +inf beyond the double range.
double PortableExpm1(double x);

}  // namespace varento
