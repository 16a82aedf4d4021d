// The text form of a simulated distribution: the central value, then one sample per line, period
// as decimal separator, CR LF after every line.
#pragma once

#include <cstdint>
#include <string>

namespace varento {

/// Reads the central value and the first `n` samples of the file at `path` into central and
/// values[1..n]. More values than n+1 are ignored. Throws UserError naming the file and the line
/// when the file cannot be opened or read, ends early, or holds something that is not a number;
/// `values` may then be partly written.
void ReadSampleFile(const std::string& path, std::int32_t n, double& central, double* values);

/// How WriteResultFile forms value i from samples[i].
enum class ResultValues {
  AsStored,            // samples[i] itself (a save)
  DeviationsFromFirst  // first - samples[i] (a calculation's deviations)
};

/// Writes first, then the n values formed from samples[1..n], as a sample file at `path`. The file is
/// written beside its target under a temporary name and renamed over it only when complete, so a
/// failure (folder not writable, disk full) leaves an earlier file as it was. Throws UserError.
void WriteResultFile(const std::string& path, double first, const double* samples, std::int32_t n,
                     ResultValues form);

}  // namespace varento
