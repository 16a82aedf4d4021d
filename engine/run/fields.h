// SPDX-License-Identifier: GPL-3.0-or-later
// The window's fields as commands see them: texts by control name and TabSlot, the "leer de
// fichero" boxes by input and TabSlot. The window implements this over its widgets; tests and the
// command line over a table.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "engine/formulas/formula_kind.h"
#include "engine/input.h"

namespace varento {

inline constexpr int kTabCount = 10;
/// The slot of the free formula's fields, after the tabs' TabSlots; it is not a tab.
inline constexpr int kFormulaSlot = kTabCount;
/// The tabs' slots and the free formula's.
inline constexpr int kSlotCount = kTabCount + 1;

/// Text3 exists once (slot 0); every other field once per slot. Formula is the text of the free
/// formula, at kFormulaSlot.
enum class Field { Text1, Text2, Text3, Text4, Text5, Text6, Text7, Text8, Sem, Formula };

class FieldTexts {
 public:
  virtual ~FieldTexts() = default;
  virtual std::string Text(Field field, int slot) const = 0;
  virtual void SetText(Field field, int slot, std::string_view text) = 0;
  /// Whether the "leer de fichero" box of the input is ticked, which takes it from a file.
  virtual bool Ticked(Input input, int slot) const = 0;
  /// Sets the box without running its command.
  virtual void SetTicked(Input input, int slot, bool ticked) = 0;
  /// The user's decimal separator, for every conversion of these texts.
  virtual char DecimalSeparator() const = 0;
};

/// The TabSlot of a formula's fields, and the formula whose fields are at a TabSlot.
int TabSlotOf(FormulaKind kind);
FormulaKind KindAtSlot(int slot);

/// The free formula's seed when the window opens, with a period.
inline constexpr std::string_view kFormulaInitialSeed = "95137.0";

/// What a field holds when the window opens, in the locale's form.
std::string InitialText(Field field, int slot, char decimalSeparator);

/// The fields in memory, starting as the window starts.
class FieldTable final : public FieldTexts {
 public:
  explicit FieldTable(char decimalSeparator = '.');
  std::string Text(Field field, int slot) const override;
  void SetText(Field field, int slot, std::string_view text) override;
  bool Ticked(Input input, int slot) const override;
  void SetTicked(Input input, int slot, bool ticked) override;
  char DecimalSeparator() const override { return separator_; }

 private:
  static constexpr int kFieldCount = 10;
  char separator_;
  std::array<std::array<std::string, kSlotCount>, kFieldCount> texts_;
  std::array<std::array<bool, kSlotCount>, 2> boxes_{};
};

/// Whether `field` exists at `slot`: Text3 at slot 0 only, Formula at kFormulaSlot only, the others
/// at every slot.
bool FieldAt(Field field, int slot);

/// The texts and boxes of `fields` in a table, with their decimal separator.
FieldTable CopyOf(const FieldTexts& fields);

/// Writes into `target` each text (unless `boxesOnly`) and box of `after` that differs from
/// `before`: what a command run on a copy changed.
void CopyChanges(const FieldTable& before, const FieldTable& after, FieldTexts& target, bool boxesOnly = false);

/// The caption of a formula's tab, which the window gives.
using TabCaptionOf = std::string_view (*)(FormulaKind kind);

/// The change of the current tab: in automatic seed mode every seed s becomes floor(s * 39 / 40),
/// TabSlot by TabSlot; then every tab is cleared (inputs and results empty, boxes unticked). The
/// free formula's fields stay as they are.
/// Throws UserError naming the tab by `caption` at a seed that is not a number, with the lower
/// slots already moved and nothing cleared.
void ChangeTab(FieldTexts& fields, bool automaticSeeds, TabCaptionOf caption);

}  // namespace varento
