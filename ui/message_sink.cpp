// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/message_sink.h"

namespace varento {

// Blocks in the box's own event loop until the user dismisses it.
void MessageBoxSink::Show(QMessageBox::Icon icon, const QString& text, QWidget* parent) {
  QMessageBox box(icon, QStringLiteral("VARENTO"), text, QMessageBox::Ok, parent);
  box.exec();
}

}  // namespace varento
