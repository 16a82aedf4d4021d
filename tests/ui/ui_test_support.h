// What every window suite shares: a temporary working directory per test case, a sink that records
// the messages, and the offscreen main().
#pragma once

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSize>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <vector>

#include "ui/message_sink.h"

namespace varento::test {

/// Makes a fresh temporary folder the working directory until it goes.
class TemporaryWorkingDirectory {
 public:
  TemporaryWorkingDirectory() : previous_(QDir::currentPath()) {
    if (!dir_.isValid() || !QDir::setCurrent(dir_.path())) qFatal("no temporary working directory");
  }
  ~TemporaryWorkingDirectory() { QDir::setCurrent(previous_); }
  TemporaryWorkingDirectory(const TemporaryWorkingDirectory&) = delete;
  TemporaryWorkingDirectory& operator=(const TemporaryWorkingDirectory&) = delete;

  QString path() const { return dir_.path(); }
  QString filePath(const QString& name) const { return dir_.filePath(name); }

 private:
  QString previous_;
  QTemporaryDir dir_;
};

/// Records the messages instead of showing them.
class RecordingSink final : public MessageSink {
 public:
  struct Message {
    QMessageBox::Icon icon;
    QString text;
  };

  void Show(QMessageBox::Icon icon, const QString& text, QWidget*) override { messages.push_back({icon, text}); }

  QStringList texts() const {
    QStringList texts;
    for (const Message& message : messages) texts << message.text;
    return texts;
  }
  QList<QMessageBox::Icon> icons() const {
    QList<QMessageBox::Icon> icons;
    for (const Message& message : messages) icons << message.icon;
    return icons;
  }

  std::vector<Message> messages;
};

/// Runs the Qt Test object `suite` in an `Application` on the offscreen platform, with one screen
/// of `screen` pixels when given, unless another platform is asked for.
template <class Suite, class Application = QApplication>
int RunOffscreen(int argc, char* argv[], QSize screen = {}) {
  QTemporaryFile configuration;
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
    QByteArray platform = "offscreen";
    if (screen.isValid()) {
      if (!configuration.open()) qFatal("no offscreen configuration");
      configuration.write(QStringLiteral(R"({"screens": [{"name": "screen", "width": %1, "height": %2}]})")
                              .arg(screen.width())
                              .arg(screen.height())
                              .toUtf8());
      configuration.flush();
      platform += ":configfile=" + QFile::encodeName(configuration.fileName());
    }
    qputenv("QT_QPA_PLATFORM", platform);
  }
  Application app(argc, argv);
  Suite suite;
  return QTest::qExec(&suite, argc, argv);
}

}  // namespace varento::test
