// SPDX-License-Identifier: GPL-3.0-or-later
// The result as a report states it: u(q) rounded to the significant digits of a rule (GUM 7.2.6,
// or the Particle Data Group's), q rounded to the same decimal place, the expanded uncertainty and
// the coverage interval at that place, and what the run's Monte Carlo error says of those digits.
//
// Every rounding is to nearest with halves away from zero, taken on the shortest decimal text
// that reads back as the double (std::to_chars), never on its binary value: 0.0145 is the decimal
// 0.0145 and rounds to 0.015, although its double lies a little below.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/analysis/statistics.h"
#include "engine/analysis/summary.h"

namespace varento {

/// How many significant digits u(q) keeps: one, two (GUM 7.2.6), or by its first three digits
/// (100-354: two, 355-949: one, 950-999: u becomes 1.0 of the next power of ten, two digits).
enum class RoundingRule { One, Two, Pdg };

/// "1", "2", "pdg" (any case); none for any other text.
std::optional<RoundingRule> RoundingRuleNamed(std::string_view name);

/// How a stated result is written.
struct StatedOptions {
  RoundingRule rule = RoundingRule::Two;
  char decimalSeparator = ',';
  /// Free text after the numbers, its surrounding blanks dropped; one blank is put before it
  /// unless it is empty or a sign of degrees, minutes or seconds of arc (°, ′, ″).
  std::string unit{};
  /// The quantity's name, before " = ".
  std::string name = "q";
};

/// A value rounded to a decimal place: `mantissa` (decimal digits, "0" for zero) times
/// 10^`place`, with its sign.
struct RoundedDecimal {
  bool negative = false;
  std::string mantissa = "0";
  int place = 0;
  double Value() const;
  /// In plain decimals, as many as the place needs: «-0,0150», «31000».
  std::string Text(char decimalSeparator) const;
};

/// `value` (finite) rounded at the decimal place 10^`place`.
RoundedDecimal RoundAtPlace(double value, int place);

/// `value` (finite, not 0) rounded to `digits` significant digits; a carry to the next power of
/// ten keeps `digits` digits of it (0.0996 to two is 0.10).
RoundedDecimal RoundToSignificant(double value, int digits);

/// q and u(q) as stated.
struct StatedResult {
  /// False when u is 0 or not finite: nothing is rounded, and q is q0 as the run has it.
  bool rounded = false;
  /// The significant digits of u kept, and the decimal place of its last one.
  int digits = 0;
  int place = 0;
  /// The rounded values.
  double u = 0;
  double q = 0;
  /// The common power of ten of the numbers (0 in plain decimals): used when the exponent of the
  /// rounded u is below -5 or above 5, and then that of the larger of the rounded |q| and u.
  int powerOfTen = 0;
  /// «q = (10,00 ± 0,64) m/s», «q = (6,02214 ± 0,00031)·10²³», «q = 10 (u = 0)».
  std::string text;
};

/// The result of central value q0 (finite) and standard uncertainty u (the root mean square about
/// q0) as `options` state it.
StatedResult StateResult(double q0, double u, const StatedOptions& options = {});

/// The expanded uncertainty U = k·u of a coverage probability and its interval, both rounded at the
/// decimal place of the stated u.
struct ExpandedResult {
  double k = 0;
  double coverage = 0;
  double expanded = 0;
  Interval interval{};
  /// «U = 1,26 (k = 1,96; p = 95 %); intervalo [8,74; 11,26]»: k with three significant digits,
  /// p in percent with at most four.
  std::string text;
};

/// The expanded form of `stated` (of uncertainty u) with the coverage factor k of `coverage` and
/// its interval; none when `stated` is not rounded or k is not finite.
std::optional<ExpandedResult> ExpandResult(const StatedResult& stated, double u, double k, double coverage,
                                           Interval interval, const StatedOptions& options = {});

/// When the run supports fewer significant digits of u than `wanted` (`supported`, from the Monte
/// Carlo standard error `se` of u at n experiments): «la simulación solo sostiene 1 cifra de u(q);
/// N = 400000 sostendría 2». None when it supports them, when u is 0 or not finite, or when
/// `supported` is not known.
std::optional<std::string> DigitsNotice(int wanted, std::optional<int> supported, double u, double se, std::int64_t n);

/// All of it for the last run: the stated result, its expanded form at the summary's coverage
/// (its symmetric interval and coverageFactor) and the notice on its digits.
struct StatedFigures {
  StatedResult stated;
  std::optional<ExpandedResult> expanded;
  std::optional<std::string> digitsNotice;
};
StatedFigures StatedFiguresOf(const DistributionSummary& s, const StatedOptions& options = {});

/// A coverage probability in percent as the coverage box shows it: «95 %», «68,27 %».
std::string PercentText(double p, char decimalSeparator);

}  // namespace varento
