// SPDX-License-Identifier: GPL-3.0-or-later
// The operating system's file calls of the sample files, behind a narrow interface: reading a
// regular file, and writing a result file so that it never replaces what it must not. This unit
// alone holds POSIX calls; a Windows form would be added here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "files/sample_file.h"

namespace varento {

/// The Spanish reason of an error number, for a message: "error del sistema N" for one without a
/// text of its own.
std::string ErrorReason(int error);

/// Whether results written at `a` and at `b` would go into one file: the same name, or two names
/// of one file ("x.dat" and "./x.dat", a link to it, a hard link), links followed as `link` says.
bool SameTarget(const std::string& a, const std::string& b, TargetLink link);

/// Drops, on a thread of its own, the system's cached pages of the regular file at `path` (a link
/// is not followed), which replacing that file would otherwise wait for; the file itself stays as
/// it is. Failures are ignored. Joins the thread when it goes.
class CachedPagesDrop {
 public:
  explicit CachedPagesDrop(std::string path);
  ~CachedPagesDrop();
  CachedPagesDrop(const CachedPagesDrop&) = delete;
  CachedPagesDrop& operator=(const CachedPagesDrop&) = delete;

 private:
  std::thread thread_;
};

/// A sample file open for reading. Anything but a regular file (a pipe would wait for a writer,
/// a device could go on for ever) is refused at once. Throws UserError naming the file.
class InputFile {
 public:
  explicit InputFile(const std::string& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  /// Reads up to `size` bytes into `into`: how many, 0 at the end of the file, -1 on a failure
  /// with `error` set.
  std::ptrdiff_t Read(char* into, std::size_t size, int& error) noexcept;

 private:
  int fd_;
};

/// Where a result file goes. A regular file (or a new one) is written to a temporary file beside
/// it, of a name of bounded length (the longest names can be written), synced, renamed over it
/// only when complete, and its folder synced; the disk's writeback starts every few MB. A file the
/// user may not write is refused. Anything else that may be written (a device, a pipe) is written
/// into directly, in order, and never replaced. While it lives, SIGINT, SIGTERM and SIGHUP remove
/// the temporary file before they end the process, and SIGXFSZ and SIGPIPE are ignored so that a
/// write fails with its message instead. No temporary file is left after a failure. Several may
/// be open at once, on any threads; an ending signal removes the temporary files of up to eight of
/// them. A chosen name that is a link (TargetLink::Follow), even to a file that does not exist
/// yet, is written where the link points. Throws UserError naming the file.
class ResultOutput {
 public:
  ResultOutput(const std::string& path, TargetLink link);
  ~ResultOutput();
  ResultOutput(const ResultOutput&) = delete;
  ResultOutput& operator=(const ResultOutput&) = delete;

  void Write(const char* data, std::size_t size);
  /// For a regular file (not Direct()): writes `size` bytes at `offset`, on any thread, beside
  /// writes of other ranges on other threads. Throws UserError as Write does, with `taken` set to
  /// the bytes the file took first. Written() and the writeback follow WrittenThrough alone.
  void WriteAt(std::int64_t offset, const char* data, std::size_t size, std::size_t& taken);
  /// Every byte before `end` has been written by WriteAt: lets the disk start on them every few
  /// MB, as Write does. On one thread at a time, `end` never going back.
  void WrittenThrough(std::int64_t end);
  /// WriteAt is about to write bytes up to `end`: for a regular file the disk space is claimed in
  /// large steps ahead of them, which makes each write cheaper, and what is left over goes at the
  /// commit. On one thread at a time; failures are ignored (the writes then tell).
  void Reserve(std::int64_t end);
  /// Puts the whole content in place: nothing is replaced before.
  void Commit();
  /// Puts the contents of several outputs in place together: every one, once all are complete and
  /// synced, or none. Should one rename fail, those already done are undone (an earlier file is
  /// swapped back where the system can exchange two names; elsewhere it is lost, and the message
  /// says so). An ending signal that comes during the renames waits until they are done. What is
  /// left is what no program can guard against: the process killed outright (SIGKILL) or the power
  /// cut between two renames, which takes microseconds.
  static void CommitTogether(std::span<ResultOutput* const> outputs);
  /// Whether it is a device or a pipe, written into directly.
  bool Direct() const;
  /// The bytes it has taken so far.
  std::int64_t Written() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace varento
