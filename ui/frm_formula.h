// SPDX-License-Identifier: GPL-3.0-or-later
// "Fórmula libre...": the window of the free formula, a formula of x and y that the user types,
// laid out as a tab with fields of its own (kFormulaSlot). The main window runs its commands.
#pragma once

#include <QWidget>
#include <vector>

class QLabel;
class QLineEdit;
class QShortcut;

namespace varento {

struct TabCommands;
class Twips;
class WidgetFields;

class FrmFormula : public QWidget {
  Q_OBJECT

 public:
  /// A window of `parent`'s with its controls bound into `fields`; closing it hides it.
  FrmFormula(WidgetFields& fields, const TabCommands& commands, const Twips& tw, QWidget* parent);

  /// The seed's field and caption, hidden in the automatic seed mode.
  const std::vector<QWidget*>& seedControls() const { return seedControls_; }

  /// Puts the cursor of the formula before its character at `position` (from 1; past the end, at
  /// the end) and the focus there.
  void placeCursor(int position);
  /// Shows «Calculando...» while a command of this window runs; Esc then cancels it rather than
  /// closing the window.
  void showBusy(bool busy);

 signals:
  /// "Exportar informe...", on the window's context menu.
  void reportRequested();

 private:
  std::vector<QWidget*> seedControls_;
  QLineEdit* formula_ = nullptr;
  QLabel* busy_ = nullptr;
  QShortcut* close_ = nullptr;
};

}  // namespace varento
