// SPDX-License-Identifier: GPL-3.0-or-later
// The program's QApplication: an exception that escapes an event handler ends in a message box
// with its Spanish description, and the program goes on, instead of Qt's abort.
#pragma once

#include <QApplication>
#include <QString>

#include "ui/message_sink.h"

namespace varento {

class GuardedApplication : public QApplication {
  Q_OBJECT

 public:
  GuardedApplication(int& argc, char** argv);

  bool notify(QObject* receiver, QEvent* event) override;

  /// Shows `text` as a critical message over the active window.
  void showFailure(const QString& text);
  /// Where failures go, which must outlive its use here; nullptr restores a message box.
  void setMessageSink(MessageSink* messages);

 private:
  MessageBoxSink box_;
  MessageSink* messages_ = &box_;
};

}  // namespace varento
