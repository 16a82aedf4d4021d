// SPDX-License-Identifier: GPL-3.0-or-later
// The names of the ten formulas and of where a command's inputs come from.
#pragma once

namespace varento {

enum class FormulaKind { Suma, Producto, Division, Potencia, Exp, LogDecimal, Ln, Sin, Cos, Tan };

/// Which of x and y come from a file (absolute values) rather than being generated (deviations).
enum class SourceCase { BothGenerated, XFromFile, YFromFile, BothFromFile };

inline SourceCase SourceCaseOf(bool xFromFile, bool yFromFile) {
  if (xFromFile) return yFromFile ? SourceCase::BothFromFile : SourceCase::XFromFile;
  return yFromFile ? SourceCase::YFromFile : SourceCase::BothGenerated;
}

}  // namespace varento
