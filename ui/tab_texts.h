// SPDX-License-Identifier: GPL-3.0-or-later
// What the window alone shows of each of the ten formulas: its tab's caption, the formula written
// on the tab, and the object names of the tab's buttons and radian note.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <string_view>

#include "engine/formulas/formula_kind.h"
#include "engine/run/fields.h"

namespace varento {

struct TabTexts {
  FormulaKind kind;
  std::string_view caption;
  std::string_view formulaLabel;
  std::string_view calculateButton;
  std::string_view saveButton;
  std::string_view radianNote;  // the label of "( "y" en radianes )", empty where there is none
};

/// In the order of the strip, which is the order of FormulaKind.
inline constexpr std::array<TabTexts, kTabCount> kTabTexts{{
    {FormulaKind::Suma, "Suma ", "q = x + y", "Command3", "Command1", ""},
    {FormulaKind::Producto, "Producto", "q = x · y", "Command2", "Command4", ""},
    {FormulaKind::Division, "División ", " q = x  /  y ", "Command5", "Command6", ""},
    {FormulaKind::Potencia, "Potencia", "q = x ^ y", "Command7", "Command8", ""},
    {FormulaKind::Exp, "Exp", "q = x · exp( y )", "Command10", "Command9", ""},
    {FormulaKind::LogDecimal, "Log (decimal)", "q = x · log( y )", "Command12", "Command11", ""},
    {FormulaKind::Ln, "Ln", "q = x · ln( y )", "Command19", "Command20", ""},
    {FormulaKind::Sin, "Sin", "q = x · sin( y )", "Command14", "Command13", "Label6"},
    {FormulaKind::Cos, "Cos", "q = x · cos( y )", "Command16", "Command15", "Label7"},
    {FormulaKind::Tan, "Tan ", "q = x · tg( y )", "Command18", "Command17", "Label8"},
}};

inline const TabTexts& TextsOf(FormulaKind kind) {
  const TabTexts& texts = kTabTexts[static_cast<std::size_t>(kind)];
  assert(texts.kind == kind);
  return texts;
}

inline std::string_view TabCaption(FormulaKind kind) { return TextsOf(kind).caption; }

}  // namespace varento
