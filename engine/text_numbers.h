// SPDX-License-Identifier: GPL-3.0-or-later
// Field texts to numbers and back, with the user's decimal separator: the conversions every
// command applies to the window's fields and the two display patterns of the results.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varento {

/// Surrounding blanks, an optional sign, digits with at most one `decimalSeparator`, an optional
/// exponent (e or E, optional sign, digits). Anything else, "inf"/"nan", and magnitudes beyond the
/// double range give nullopt; a magnitude below the smallest subnormal reads as zero.
std::optional<double> ParseFieldDouble(std::string_view text, char decimalSeparator);

/// ParseFieldDouble rounded to the nearest integer (halves to even); nullopt outside 32 bits.
std::optional<std::int32_t> ParseFieldInt32(std::string_view text, char decimalSeparator);

/// The pattern "0.000#E-#": 1.2346E2, 1.200E-3, -5.000E-1, 0.000E0. `value` must be finite.
std::string FormatScientific(double value, char decimalSeparator);

/// The pattern "#0.000": 1.235, 0.500, 250.000. `value` must be finite.
std::string FormatFixed3(double value, char decimalSeparator);

/// Whether `text` is a whole number written with digit grouping, as "100.000" is under a comma
/// separator or "100,000" under a period: groups of three digits after the other separator.
bool LooksGrouped(std::string_view text, char decimalSeparator);

/// `text` written with a period, with `decimalSeparator` in its place.
std::string Localised(std::string text, char decimalSeparator);

/// The general number-to-text form: the shortest text that reads back as the same double.
std::string FormatGeneral(double value, char decimalSeparator);

}  // namespace varento
