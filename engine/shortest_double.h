// SPDX-License-Identifier: GPL-3.0-or-later
// The shortest text that reads back as the same double, laid out as std::to_chars(first, last,
// value) lays it out, with the digits from Dragonbox: what the result files hold for each value.
#pragma once

namespace varento {

/// Room WriteShortest needs: the longest text of a double, "-2.2250738585072014e-308".
inline constexpr int kShortestRoom = 24;

/// Writes finite `value` at `out` exactly as std::to_chars(out, out + kShortestRoom, value) would,
/// and returns the end of the text. May write scratch bytes anywhere in [out, out + kShortestRoom),
/// past the end of the text too, but never beyond.
char* WriteShortest(char* out, double value);

}  // namespace varento
