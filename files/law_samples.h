// SPDX-License-Identifier: GPL-3.0-or-later
// A sample file of a law from the texts of its parameters, as `varento-cli sample` and the
// window's "Generar muestras..." take them: read, checked, drawn and written.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/draws/sampling.h"
#include "files/file_chooser.h"

namespace varento {

/// What the samples come from.
enum class SampleSource {
  Law,         // a law of kLawForms by its parameters
  Readings,    // the t law of a Type A evaluation of readings
  NormalPair,  // two files of correlated normal inputs
  Resampling   // measured values, given as readings are, drawn with replacement
};

/// How a message names a text: by its option of varento-cli or by its field in the dialog.
enum class Naming { Options, Fields };

struct SampleTexts {
  SampleSource source = SampleSource::Law;
  SampleLaw law = SampleLaw::Normal;
  /// The texts of the law's parameters; absent when not given. The pair takes x's C and U here.
  std::array<std::optional<std::string>, kLawParameterCount> parameters;
  /// The pair's C and U of y, and r.
  std::optional<std::string> centre2, u2, r;
  /// Readings typed in one text (separated by blanks, ';' and, unless the decimal separator is
  /// one, commas), or a file of one reading a line; with Resampling, the values resampled.
  std::optional<std::string> readings, readingsFile;
  std::string n;
  /// Absent: kDefaultSampleSeed.
  std::optional<std::string> seed;
};

struct SampleFilesOutcome {
  bool written = false;            // false when the chooser was cancelled: nothing was written
  std::vector<std::string> files;  // the names written, x's first
  std::optional<ReadingsSummary> readings;
  /// What the samples written call for (RoundedToZeroNotice).
  std::optional<std::string> notice;
  /// The seed they were drawn with.
  std::uint64_t seed = 0;

  /// The seed for the next file, so that files saved one after another are independent: the
  /// next one, after the largest 0.
  std::uint64_t NextSeed() const { return seed + 1; }
};

/// Reads the texts with `decimalSeparator`, checks them (before anything is drawn or asked), asks
/// the chooser for the name of the file (x's, then y's for the pair), draws and writes each
/// file: its central value, then the N samples. Throws UserError naming the text or the file.
SampleFilesOutcome WriteLawSamples(const SampleTexts& texts, char decimalSeparator, Naming naming,
                                   FileChooser& chooser);

/// "n = 4; media = 9.81; s = 0.0163; s/√n = 0.00816; ν = 3", the numbers as the shortest texts
/// that read back as them or, given `significantDigits` (1 to 17), rounded to that many digits.
std::string DescribeReadings(const ReadingsSummary& summary, char decimalSeparator,
                             std::optional<int> significantDigits = std::nullopt);

}  // namespace varento
