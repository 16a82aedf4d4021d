// SPDX-License-Identifier: GPL-3.0-or-later
// The text form of a simulated distribution: the central value, then one sample per line, period
// as decimal separator, CR LF after every line.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/formulas/pass.h"
#include "engine/thread_pool.h"

namespace varento {

/// Reads the central value and the first n = samples.size() samples of the file at `path` into
/// central and samples (sample i, counted from 1 in the file, into samples[i - 1]). More values
/// than n + 1 are ignored. Throws UserError naming the file and the line when the file cannot be
/// opened or read, is not a regular file, ends early, or holds something that is not a number;
/// `samples` may then be partly written.
void ReadSampleFile(const std::string& path, double& central, std::span<double> samples,
                    ThreadPool& pool = SharedThreadPool());

/// Reads every value of the file at `path` (one a line, or commas between them, as ReadSampleFile
/// reads them, in blocks), at most `limit` of them: it stops at the first bad value or the first
/// past the limit, however long the file is or grows. Throws UserError naming the file and the line
/// when the file cannot be opened or read, is not a regular file, holds something that is not a
/// number, or naming the limit when it holds more than `limit` values.
std::vector<double> ReadValueFile(const std::string& path, std::int64_t limit, ThreadPool& pool = SharedThreadPool());

/// How WriteResultFile forms a value from its sample s.
enum class ResultValues {
  AsStored,            // s itself (a save)
  DeviationsFromFirst  // first - s (a calculation's deviations)
};

/// What WriteResultFile does with a symbolic link at its path.
enum class TargetLink {
  Follow,  // a name the user chose: the file that the link names is replaced
  Replace  // "ANS.dat": the link itself is replaced and what it named stays untouched
};

/// Writes first, then a value formed from each of the samples in order, as a sample file at `path`. A regular
/// file is written beside its target under a temporary name, synced, and renamed over it only when
/// complete, so a failure (folder not writable, disk full, a file-size limit, a signal that ends
/// the process) leaves an earlier file as it was and no temporary file. A file that the user may
/// not write is not replaced. A device or a pipe is written into directly and stays what it is;
/// a folder is a failure. Throws UserError.
void WriteResultFile(const std::string& path, double first, std::span<const double> samples, ResultValues form,
                     TargetLink link = TargetLink::Follow, ThreadPool& pool = SharedThreadPool());

/// A calculation's result file written as its pass goes (PassSink): q0, then q0 - s for each
/// deviation s, the bytes of WriteResultFile(path, q0, deviations, DeviationsFromFirst, link), with
/// the same care of an earlier file. It is not Complete() for a device or a pipe, or once a value is
/// not finite or a write fails: Commit is then not for it, nothing is replaced, and the caller
/// writes the file with WriteResultFile, which tells the failure as it always does. Throws
/// UserError where the file cannot be opened, as WriteResultFile does.
class StreamedResultFile final : public PassSink {
 public:
  StreamedResultFile(const std::string& path, TargetLink link, ThreadPool& pool = SharedThreadPool());
  ~StreamedResultFile() override;

  void Start(double q0, std::int32_t n) override;
  void Computed(std::size_t k, std::span<const double> values) override;
  void Passed(std::size_t k) override;
  void Released(std::size_t k, const std::function<void(std::size_t)>& wait) override;
  void Finished() override;
  bool Complete() const override;

  /// Puts the complete file in place. Throws UserError.
  void Commit();

 private:
  struct Writing;
  std::unique_ptr<Writing> writing_;
};

/// A result file of values that become final a prefix at a time, written on threads of its own
/// while the caller computes the rest: `first`, then a value formed from each sample, the bytes of
/// WriteResultFile(path, first, samples, form, link), with the same care of an earlier file. Where
/// it cannot take them all (a device or a pipe, a value that is not finite, a write that fails),
/// Finish says so, nothing is replaced, and the caller writes the file with WriteResultFile, which
/// tells the failure as it always does. Throws UserError where the file cannot be opened, as
/// WriteResultFile does.
class GrowingResultFile {
 public:
  /// For at most `most` samples, on `threads` threads.
  GrowingResultFile(const std::string& path, TargetLink link, ResultValues form, std::int64_t most, int threads);
  /// Stops its threads; the file is replaced only by Commit.
  ~GrowingResultFile();
  GrowingResultFile(const GrowingResultFile&) = delete;
  GrowingResultFile& operator=(const GrowingResultFile&) = delete;

  /// `first` and samples[0..count) are final: nothing changes them any more until Finish has
  /// returned. The same `first` and `samples` each time, `count` never lower.
  void Final(double first, const double* samples, std::int64_t count);
  /// Once `first` and samples[0..count) are final, count the last told: waits until they are
  /// written and returns whether the file holds them all.
  bool Finish(std::int64_t count);
  /// Puts the complete file in place. Throws UserError.
  void Commit();

 private:
  struct Writing;
  std::unique_ptr<Writing> writing_;
};

/// One of the files that WriteResultFiles writes together.
struct ResultFileContent {
  std::string path;
  double first = 0;
  std::span<const double> samples;
};

/// Writes files as WriteResultFile does (values as stored, links followed), as one: every target
/// is checked before anything is written, and the files are renamed into place only once all are
/// complete, so a failure or an ending signal replaces none of them. The paths name different
/// files (SameTarget). Throws UserError.
void WriteResultFiles(std::span<const ResultFileContent> files, ThreadPool& pool = SharedThreadPool());

}  // namespace varento
