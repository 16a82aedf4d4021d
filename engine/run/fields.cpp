// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/run/fields.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <string_view>

#include "engine/formulas/formula_table.h"
#include "engine/shown_text.h"
#include "engine/text_numbers.h"
#include "engine/user_error.h"

namespace varento {

using enum FormulaKind;

int TabSlotOf(FormulaKind kind) { return InfoOf(kind).slot; }

FormulaKind KindAtSlot(int slot) {
  for (const FormulaKind kind : kFormulasInStripOrder) {
    if (InfoOf(kind).slot == slot) return kind;
  }
  assert(false && "slot out of range");
  return Suma;
}

std::string InitialText(Field field, int slot, char decimalSeparator) {
  switch (field) {
    case Field::Text3: return "100000";
    case Field::Text4:
    case Field::Text5: return Localised("0.0", decimalSeparator);
    case Field::Sem: {
      const std::string_view seed = slot == kFormulaSlot ? kFormulaInitialSeed : InfoOf(KindAtSlot(slot)).initialSeed;
      return Localised(std::string(seed), decimalSeparator);
    }
    default: return {};
  }
}

FieldTable::FieldTable(char decimalSeparator) : separator_(decimalSeparator) {
  for (int f = 0; f < kFieldCount; ++f) {
    for (int slot = 0; slot < kSlotCount; ++slot) {
      texts_[f][slot] = InitialText(static_cast<Field>(f), slot, decimalSeparator);
    }
  }
}

std::string FieldTable::Text(Field field, int slot) const {
  assert(slot >= 0 && slot < kSlotCount);
  return texts_[static_cast<int>(field)][field == Field::Text3 ? 0 : slot];
}

void FieldTable::SetText(Field field, int slot, std::string_view text) {
  assert(slot >= 0 && slot < kSlotCount);
  texts_[static_cast<int>(field)][field == Field::Text3 ? 0 : slot] = std::string(text);
}

bool FieldTable::Ticked(Input input, int slot) const {
  assert(slot >= 0 && slot < kSlotCount);
  return boxes_[static_cast<int>(input)][slot];
}

void FieldTable::SetTicked(Input input, int slot, bool ticked) {
  assert(slot >= 0 && slot < kSlotCount);
  boxes_[static_cast<int>(input)][slot] = ticked;
}

bool FieldAt(Field field, int slot) {
  if (field == Field::Text3) return slot == 0;
  if (field == Field::Formula) return slot == kFormulaSlot;
  return true;
}

FieldTable CopyOf(const FieldTexts& fields) {
  FieldTable copy(fields.DecimalSeparator());
  for (int f = 0; f <= static_cast<int>(Field::Formula); ++f) {
    for (int slot = 0; slot < kSlotCount; ++slot) {
      const auto field = static_cast<Field>(f);
      if (FieldAt(field, slot)) copy.SetText(field, slot, fields.Text(field, slot));
    }
  }
  for (int slot = 0; slot < kSlotCount; ++slot) {
    for (const Input input : {Input::X, Input::Y}) copy.SetTicked(input, slot, fields.Ticked(input, slot));
  }
  return copy;
}

void CopyChanges(const FieldTable& before, const FieldTable& after, FieldTexts& target, bool boxesOnly) {
  for (int slot = 0; slot < kSlotCount; ++slot) {
    for (int f = 0; f <= static_cast<int>(Field::Formula) && !boxesOnly; ++f) {
      const auto field = static_cast<Field>(f);
      if (!FieldAt(field, slot)) continue;
      std::string text = after.Text(field, slot);
      if (text != before.Text(field, slot)) target.SetText(field, slot, text);
    }
    for (const Input input : {Input::X, Input::Y}) {
      const bool ticked = after.Ticked(input, slot);
      if (ticked != before.Ticked(input, slot)) target.SetTicked(input, slot, ticked);
    }
  }
}

void ChangeTab(FieldTexts& fields, bool automaticSeeds, TabCaptionOf caption) {
  const char separator = fields.DecimalSeparator();
  if (automaticSeeds) {
    for (int slot = 0; slot < kTabCount; ++slot) {
      const std::string text = fields.Text(Field::Sem, slot);
      const std::optional<double> seed = ParseFieldDouble(text, separator);
      // Quoted without the blanks that some captions keep around them ("Suma ").
      std::string_view tab = caption(KindAtSlot(slot));
      tab.remove_prefix(std::min(tab.find_first_not_of(' '), tab.size()));
      tab.remove_suffix(tab.size() - (tab.find_last_not_of(' ') + 1));
      // The seeds are hidden in this mode, and every change of tab stops at the same one.
      const std::string way = ". Mientras no se corrija, ningún cambio de pestaña avanza: cámbiela en Semilla → Manual";
      if (!seed)
        throw UserError("La semilla de la pestaña «" + std::string(tab) +
                        "» no es un número: " + Quoted(text, kQuotedInputCharacters) + way);
      const double drifted = std::floor((*seed * 39) / 40);
      if (!std::isfinite(drifted)) {
        throw UserError("Desbordamiento al avanzar la semilla de la pestaña «" + std::string(tab) +
                        "»: " + Quoted(text, kQuotedInputCharacters) + way);
      }
      fields.SetText(Field::Sem, slot, FormatGeneral(drifted, separator));
    }
  }
  for (int slot = 0; slot < kTabCount; ++slot) {
    for (Field field :
         {Field::Text1, Field::Text2, Field::Text4, Field::Text5, Field::Text6, Field::Text7, Field::Text8}) {
      fields.SetText(field, slot, "");
    }
    fields.SetTicked(Input::X, slot, false);
    fields.SetTicked(Input::Y, slot, false);
  }
}

}  // namespace varento
