// SPDX-License-Identifier: GPL-3.0-or-later
// What every window suite shares: a temporary working directory per test case, a sink that records
// the messages, and the offscreen main().
#pragma once

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QSize>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <memory>
#include <vector>

#include "engine/draws/uniform.h"
#include "engine/run/simulation_state.h"
#include "files/file_chooser.h"
#include "support/sanitizer.h"
#include "ui/form1.h"
#include "ui/message_sink.h"

namespace varento::test {

/// The bytes of the file at `path`; none when it cannot be read.
inline QByteArray Contents(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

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

/// What a suite that drives the main window keeps for each case: one state for the whole suite,
/// a fresh working directory, chooser, sink and window per case.
class MainWindowCase {
 protected:
  void startSuite() { state_ = std::make_unique<SimulationState>(); }
  void startCase(const QLocale& locale) {
    dir_ = std::make_unique<TemporaryWorkingDirectory>();
    chooser_ = std::make_unique<QueuedChooser>();
    open(locale);
  }
  void endCase(const QLocale& locale) {
    window_.reset();
    QLocale::setDefault(locale);
    dir_.reset();
  }

  // A fresh window whose fields follow `locale`.
  void open(const QLocale& locale) {
    window_.reset();
    QLocale::setDefault(locale);
    sink_.messages.clear();
    window_ = std::make_unique<Form1>(*state_, generator_, sink_);
    window_->setFileChooser(chooser_.get());
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }

  std::unique_ptr<SimulationState> state_;
  UniformGenerator generator_;
  std::unique_ptr<TemporaryWorkingDirectory> dir_;
  std::unique_ptr<QueuedChooser> chooser_;
  RecordingSink sink_;
  std::unique_ptr<Form1> window_;
};

/// Runs the Qt Test object `suite` in an `Application` on the offscreen platform, with one screen
/// of `screen` pixels when given, whatever QT_QPA_PLATFORM holds; `scale` is the desktop's scale
/// factor, as a logical DPI of 96 · scale, so that the windows see a screen of `screen` / `scale`.
template <class Suite, class Application = QApplication>
int RunOffscreen(int argc, char* argv[], QSize screen = {}, double scale = 1) {
  QTemporaryFile configuration;
  QByteArray platform = "offscreen";
  if (screen.isValid()) {
    if (!configuration.open()) qFatal("no offscreen configuration");
    configuration.write(QStringLiteral(R"({"screens": [{"name": "screen", "width": %1, "height": %2, )"
                                       R"("logicalDpi": %3, "logicalBaseDpi": 96}]})")
                            .arg(screen.width())
                            .arg(screen.height())
                            .arg(96 * scale)
                            .toUtf8());
    configuration.flush();
    platform += ":configfile=" + QFile::encodeName(configuration.fileName());
  }
  qputenv("QT_QPA_PLATFORM", platform);
  Application app(argc, argv);
  Suite suite;
  return QTest::qExec(&suite, argc, argv);
}

}  // namespace varento::test
