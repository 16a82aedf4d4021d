// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/guarded_application.h"

#include <exception>
#include <string>

#include "engine/user_error.h"

namespace varento {

// Wraps event delivery in a try block, so that whatever a handler throws becomes a message in the
// current sink and the event counts as not handled.
GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    // Must stay inside the handler: std::current_exception() is null outside it.
    showFailure(QString::fromStdString(DescribeFailure(std::current_exception())));
    return false;
  }
}

void GuardedApplication::showFailure(const QString& text) {
  messages_->Show(QMessageBox::Critical, text, activeWindow());
}

void GuardedApplication::setMessageSink(MessageSink* messages) { messages_ = messages ? messages : &box_; }

}  // namespace varento
