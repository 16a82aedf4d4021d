// SPDX-License-Identifier: GPL-3.0-or-later
// Where the windows' messages go: a message box in the program, a record in the tests.
#pragma once

#include <QMessageBox>

class QString;
class QWidget;

namespace varento {

class MessageSink {
 public:
  virtual ~MessageSink() = default;
  /// Shows `text` with `icon` over `parent` and returns when the user has dismissed it.
  virtual void Show(QMessageBox::Icon icon, const QString& text, QWidget* parent) = 0;
};

/// A modal message box with the program's caption and an OK button.
class MessageBoxSink final : public MessageSink {
 public:
  void Show(QMessageBox::Icon icon, const QString& text, QWidget* parent) override;
};

}  // namespace varento
