// The program's QApplication: an exception that escapes an event handler ends in a message box
// with its Spanish description, and the program goes on, instead of Qt's abort.
#pragma once

#include <QApplication>
#include <QString>
#include <functional>

namespace varento {

class GuardedApplication : public QApplication {
  Q_OBJECT

 public:
  /// Shows a failure; tests capture it instead.
  using MessageHook = std::function<void(const QString& text)>;

  GuardedApplication(int& argc, char** argv);

  bool notify(QObject* receiver, QEvent* event) override;

  /// Shows `text` in a message box over the active window, or hands it to the hook.
  void showFailure(const QString& text);
  /// Where failures go; an empty hook restores the message box.
  void setMessageHook(MessageHook hook);

 private:
  MessageHook messageHook_;
};

}  // namespace varento
