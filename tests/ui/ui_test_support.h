// What every window suite shares: a temporary working directory per test case and the offscreen
// main().
#pragma once

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSize>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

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
