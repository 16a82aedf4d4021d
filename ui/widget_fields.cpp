// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/widget_fields.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QLocale>
#include <cassert>

#include "ui/from_utf8.h"

namespace varento {

namespace {
// The range is checked by assert alone, so callers must pass 0 to kSlotCount - 1 in builds without
// it.
std::size_t Index(int slot) {
  assert(slot >= 0 && slot < kSlotCount);
  return static_cast<std::size_t>(slot);
}
}  // namespace

// Keeps a plain pointer without owning the widget; binding the same field and slot again replaces
// the earlier one.
void WidgetFields::Bind(Field field, int slot, QLineEdit* edit) {
  edits_[static_cast<std::size_t>(field)][Index(slot)] = edit;
}

void WidgetFields::Bind(Input input, int slot, QCheckBox* check) {
  checks_[static_cast<std::size_t>(input)][Index(slot)] = check;
}

QLineEdit* WidgetFields::Edit(Field field, int slot) const {
  // Text3 has one widget for all slots: asking for it at slot 5 gives the one bound at 0.
  QLineEdit* edit = edits_[static_cast<std::size_t>(field)][field == Field::Text3 ? 0 : Index(slot)];
  assert(edit);
  return edit;
}

std::string WidgetFields::Text(Field field, int slot) const { return Edit(field, slot)->text().toStdString(); }

void WidgetFields::SetText(Field field, int slot, std::string_view text) {
  QLineEdit* edit = Edit(field, slot);
  edit->setText(FromUtf8(text));
  edit->setCursorPosition(0);  // a number too long for its box shows its sign and first digits
}

// The box must have been bound first, as its pointer is used unchecked.
bool WidgetFields::Ticked(Input input, int slot) const {
  return checks_[static_cast<std::size_t>(input)][Index(slot)]->isChecked();
}

void WidgetFields::SetTicked(Input input, int slot, bool ticked) {
  // setChecked emits toggled() but not clicked(), and only clicked() runs the box's command.
  checks_[static_cast<std::size_t>(input)][Index(slot)]->setChecked(ticked);
}

char LocaleDecimalSeparator() {
  const QString point = QLocale().decimalPoint();
  // Guards the narrowing to char below: "," passes through, while the Arabic separator U+066B
  // gives '.'.
  if (point.size() != 1 || point[0].unicode() > 0x7f) return '.';
  return static_cast<char>(point[0].unicode());
}

char WidgetFields::DecimalSeparator() const { return LocaleDecimalSeparator(); }

}  // namespace varento
