// SPDX-License-Identifier: GPL-3.0-or-later
// The run of a measurement model: its checks, the draws of its inputs (correlated as it says) and
// the N values of q = f(inputs), with q0, u(q) and the relative error.
//
// Draws. Normal inputs take the program's generator (UniformGenerator, Marsaglia's polar method
// with the deviates rescaled to their root mean square u, as a tab's generated x and y), restarted
// from -(seed / CalculationSeedDivisor) as `varento-cli calc --seed` restarts it, one after the
// other in the model's order, each continuing where the previous one ended: a model of normal x
// and y gives the bits of `calc --expr` with the same inputs and seed. (Seed 0, as calc's, leaves
// the generator at its fixed first state; seeds that round to one double share a sequence.) Any
// other law draws from a stream of its own, DrawLaw with the seed that SplitMix64 gives as its
// (k + 1)-th output from the state `seed`, k the input's place in the model (from 0), so those
// inputs draw in parallel.
// Correlated generated inputs: their standard normal deviates z (the generator's unscaled ones
// for a normal input; DrawLaw of N(0, 1) on its own stream for any other) become w = L·z, L the
// lower triangular (semidefinite) Cholesky factor of their correlation matrix in the model's
// order; a normal input is then w rescaled to its u, any other LawQuantile(law, Φ(w)) (a Gaussian
// copula). For two normal inputs this is calc's --r-xy: y = r·z1 + √(1 − r²)·z2.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/formulas/expression.h"
#include "engine/model/model.h"
#include "engine/model/model_array.h"
#include "engine/run/adaptive.h"
#include "engine/thread_pool.h"

namespace varento {

/// The seed of input k's own stream: the (k + 1)-th output of SplitMix64 from the state `seed`.
std::uint64_t InputSeed(std::uint64_t seed, std::size_t k);

/// The standard deviation of a law that passes CheckLaw: U where the law is given by it (also as
/// U% or Ue/k), δ/√12 for a resolution, else that of its closed form; +inf for a t law with
/// ν <= 2, 0 for a constant, and the root mean square of resampled values about their mean.
double LawStandardDeviation(const LawParameters& law);

/// A model that CheckModel accepts, ready to run.
struct CheckedModel {
  std::shared_ptr<const NamedExpression> formula;  // over the inputs' names, in their order
  /// What is said of the model without refusing it: an input the formula does not use.
  std::vector<std::string> warnings;
  /// The generated inputs that a correlation other than 0 names, in the model's order, and the
  /// rows of the Cholesky factor of their correlation matrix (row i has i + 1 entries).
  std::vector<std::size_t> correlated;
  std::vector<std::vector<double>> cholesky;
  /// The stated r of each pair of inputs, rStated[i][j], 0 where none is stated.
  std::vector<std::vector<double>> rStated;
};

/// Whether `model` can be the run of the tab of `tab` (Model::tab): the tab's formula over the
/// inputs x and y, in this order, each normal or from a file.
bool FitsTab(const Model& model, FormulaKind tab);

/// Checks `model` before anything is drawn; `fileSamples` holds, for each input read from a file
/// (in the model's order, an empty vector for the others, or no vectors when none is), the
/// central value and then its samples. Throws UserError with a Spanish message naming the input
/// or the key: N out of 1..MaxExperiments, a file input without samples, a name that is not one of letters, digits and
/// "_" starting with a letter, the name of a function or constant, two inputs of one name, a formula that does not
/// compile or uses a name with no input, a law out of range (CheckLaw's message after the input's name), a file input
/// with fewer than N samples, |r| > 1, a correlation naming an unknown input, itself, a file input or a pair twice, and
/// a correlation matrix that is not positive semidefinite (naming a smallest set of inputs whose matrix is not).
CheckedModel CheckModel(const Model& model, std::span<const std::vector<double>> fileSamples = {});

/// What a model's run leaves: the values of q and of every input, kept for the statistics.
struct ModelRun {
  Model model;
  CheckedModel checked;
  std::int32_t n = 0;
  double q0 = 0;
  /// The root mean square of q(i) about q0, divisor N.
  double u = 0;
  /// |u/q0| × 100; unset when not defined, relativeErrorNotice then says why (calculation.h).
  std::optional<double> relativeError;
  std::string_view relativeErrorNotice;
  /// The simulated q(i), i = 0..N-1.
  ModelArray q;
  /// Each input's central value (CentralValueOf, or a file's first value) and its N values.
  std::vector<double> central;
  std::vector<ModelArray> inputs;
  /// Each input's standard uncertainty: LawStandardDeviation, or the root mean square of a file's
  /// samples about its central value.
  std::vector<double> inputU;

  bool FromFile(std::size_t k) const { return model.inputs[k].file.has_value(); }
};

/// Runs `model` (checked by CheckModel) on `pool`, with `fileSamples` as CheckModel takes them
/// (the vectors are moved into the result). The same model and seed give the same bits on any
/// number of threads. Throws UserError as CheckModel does, when the formula gives no finite
/// number at the central values or at an experiment (its number and its inputs' values), and
/// when a draw or u(q) overflows. (A cancellation flag and progress report, as the tabs' runs
/// take, are to join as a defaulted last parameter.)
ModelRun RunModel(ThreadPool& pool, const Model& model, std::vector<std::vector<double>> fileSamples = {});

/// `model` by the adaptive procedure of GUM Supplement 1, 7.9, as RunAdaptiveCalculation runs a
/// tab: batches of M = AdaptiveBatchSize(adaptive.coverage) experiments, each drawn as RunModel
/// draws a run of M (each normal input's u the root mean square of its batch), the normal inputs'
/// generator going on from batch to batch and the other laws of batch b > 0 on the streams
/// InputSeed(InputSeed(seed, k), b), until the batch figures settle to adaptive.digits digits, or no
/// further batch fits in adaptive.maxExperiments, or q may have no variance. The model's N is
/// unused; the run holds the N = h·M experiments, u(q) over all of them. `outcome` receives the
/// batches and the notice (its results are left unset). Throws UserError as RunModel does, for an
/// input from a file and for settings out of range.
ModelRun RunAdaptiveModel(ThreadPool& pool, const Model& model, const AdaptiveSettings& adaptive,
                          AdaptiveOutcome& outcome);

}  // namespace varento
