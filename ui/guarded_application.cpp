#include "ui/guarded_application.h"

#include <QMessageBox>
#include <exception>
#include <string>
#include <utility>

#include "engine/user_error.h"

namespace varento {

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    showFailure(QString::fromStdString(DescribeFailure(std::current_exception())));
    return false;
  }
}

void GuardedApplication::showFailure(const QString& text) {
  if (messageHook_) {
    messageHook_(text);
    return;
  }
  QMessageBox box(QMessageBox::Critical, QStringLiteral("VARENTO"), text, QMessageBox::Ok, activeWindow());
  box.exec();
}

void GuardedApplication::setMessageHook(MessageHook hook) { messageHook_ = std::move(hook); }

}  // namespace varento
