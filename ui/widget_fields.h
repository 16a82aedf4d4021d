// SPDX-License-Identifier: GPL-3.0-or-later
// The window's fields for the commands: FieldTexts over its line edits and check boxes.
#pragma once

#include <array>

#include "engine/run/fields.h"

class QCheckBox;
class QLineEdit;

namespace varento {

/// The first character of the default locale's decimal point ('.' when that is not one ASCII
/// character).
char LocaleDecimalSeparator();

class WidgetFields final : public FieldTexts {
 public:
  /// Registers the widget of `field` at `slot` (Text3 at slot 0 only, Formula at kFormulaSlot).
  void Bind(Field field, int slot, QLineEdit* edit);
  void Bind(Input input, int slot, QCheckBox* check);

  std::string Text(Field field, int slot) const override;
  void SetText(Field field, int slot, std::string_view text) override;
  bool Ticked(Input input, int slot) const override;
  void SetTicked(Input input, int slot, bool ticked) override;
  /// The first character of the default locale's decimal point ('.' when that is not one ASCII
  /// character), read at every call.
  char DecimalSeparator() const override;

 private:
  QLineEdit* Edit(Field field, int slot) const;

  std::array<std::array<QLineEdit*, kSlotCount>, 10> edits_{};
  std::array<std::array<QCheckBox*, kSlotCount>, 2> checks_{};
};

}  // namespace varento
