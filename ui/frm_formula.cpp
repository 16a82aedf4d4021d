// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/frm_formula.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>

#include "engine/run/fields.h"
#include "ui/legacy_fonts.h"
#include "ui/logo.h"
#include "ui/tab_controls.h"
#include "ui/twips.h"
#include "ui/widget_fields.h"

namespace varento {

FrmFormula::FrmFormula(WidgetFields& fields, const TabCommands& commands, const Twips& tw, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
  setObjectName(QStringLiteral("frmFormulaLibre"));
  setWindowTitle(QStringLiteral("Fórmula libre"));
  setWindowIcon(ProgramIcon());
  setFont(LegacyFont(kMsSansSerif, 8.25));
  // The tab control's size: its controls stand where a tab's do, the formula above them.
  setFixedSize(tw(6735), tw(2970));

  const bool comma = fields.DecimalSeparator() == ',';
  auto* label = new QLabel(QStringLiteral("q ="), this);
  label->setObjectName(SlotName("Label5", kFormulaSlot));
  label->setGeometry(tw.rect(240, 240, 495, 255));
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  auto* formula = formula_ = new QLineEdit(this);
  formula->setObjectName(SlotName("Formula", kFormulaSlot));
  formula->setGeometry(tw.rect(840, 225, 5535, 285));
  formula->setPlaceholderText(comma ? QStringLiteral("por ejemplo x*exp(-y) o atan2(y; x)")
                                    : QStringLiteral("por ejemplo x*exp(-y) o atan2(y, x)"));
  formula->setToolTip(QStringLiteral("Variables x e y; + - * / y ^ (potencia); sin (sen), cos, tan (tg), asin, acos, "
                                     "atan, atan2, sinh, cosh, tanh, asinh, acosh, atanh, exp, ln (natural), log y "
                                     "log10 (decimales), log2, sqrt, abs, sign (-1, 0 o 1), min, max, sum y avg "
                                     "(media) de varios argumentos; las constantes pi y e; las comparaciones < > <= "
                                     ">= == != y && || (dan 1 o 0) y «c ? a : b» (a si c no es 0, si no b). Ángulos "
                                     "en radianes. ") +
                      (comma ? QStringLiteral("Decimales con «,», argumentos separados por «;».")
                             : QStringLiteral("Decimales con «.», argumentos separados por «,».")));
  fields.Bind(Field::Formula, kFormulaSlot, formula);

  seedControls_ = AddTabControls(this, kFormulaSlot, tw, fields, commands);
  // Enter in the formula runs "Calcular", as in the other fields; Esc closes the window.
  connect(formula, &QLineEdit::returnPressed, this, commands.calculate);
  close_ = new QShortcut(QKeySequence::Cancel, this);
  connect(close_, &QShortcut::activated, this, &QWidget::close);

  // Above "Calcular", where a tab has nothing.
  busy_ = new QLabel(QStringLiteral("Calculando..."), this);
  busy_->setObjectName(QStringLiteral("lblCalculandoLibre"));
  busy_->setGeometry(tw.rect(4440, 540, 1935, 255));
  busy_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  busy_->hide();

  // The window's context menu, where its fixed layout has no room for a button.
  auto* report = new QAction(QStringLiteral("Exportar informe..."), this);
  report->setObjectName(QStringLiteral("ExportarInformeLibre"));
  addAction(report);
  setContextMenuPolicy(Qt::ActionsContextMenu);
  connect(report, &QAction::triggered, this, &FrmFormula::reportRequested);
}

void FrmFormula::placeCursor(int position) {
  // From characters to the UTF-16 units of the text.
  const QString text = formula_->text();
  int index = 0;
  for (int character = 1; character < position && index < text.size(); ++character) {
    index += text.at(index).isHighSurrogate() && index + 1 < text.size() ? 2 : 1;
  }
  formula_->setFocus(Qt::OtherFocusReason);
  formula_->deselect();
  formula_->setCursorPosition(index);
}

void FrmFormula::showBusy(bool busy) {
  busy_->setVisible(busy);
  close_->setEnabled(!busy);
}

}  // namespace varento
