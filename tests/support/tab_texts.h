// SPDX-License-Identifier: GPL-3.0-or-later
// Typing a tab's fields as a user would, for the tests of every module.
#pragma once

#include <string_view>

#include "engine/run/fields.h"

namespace varento::test {

/// N, then x ± u(x) and y ± u(y) of the tab of `kind`.
inline void TypeTab(FieldTexts& fields, FormulaKind kind, std::string_view n, std::string_view x, std::string_view ux,
                    std::string_view y, std::string_view uy) {
  const int slot = TabSlotOf(kind);
  fields.SetText(Field::Text3, 0, n);
  fields.SetText(Field::Text1, slot, x);
  fields.SetText(Field::Text4, slot, ux);
  fields.SetText(Field::Text2, slot, y);
  fields.SetText(Field::Text5, slot, uy);
}

}  // namespace varento::test
