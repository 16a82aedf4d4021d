// SPDX-License-Identifier: GPL-3.0-or-later
// The program's windows and their order: the splash first, the main window when it is dismissed,
// at most one About window. The program ends when the main window and the About window are both
// closed.
#pragma once

#include <QObject>
#include <QPointer>
#include <memory>

#include "engine/draws/uniform.h"
#include "engine/run/simulation_state.h"
#include "ui/system_info.h"

namespace varento {

class Form1;
class FrmAbout;
class FrmSplash;
class MessageSink;

/// Starts programs with QProcess and tests files with QFileInfo.
class DesktopStarter final : public ProgramStarter {
 public:
  bool Start(const std::string& path) override;
  bool FileExists(const std::string& path) override;
};

class ProgramWindows : public QObject {
  Q_OBJECT

 public:
  /// `messages` shows the messages of every window; nullptr: message boxes.
  ProgramWindows(SimulationState& state, UniformGenerator& generator, std::unique_ptr<RegistryApi> registry,
                 std::unique_ptr<ProgramStarter> starter, std::unique_ptr<MessageSink> messages = nullptr);
  ~ProgramWindows() override;

  /// Shows the splash window; the main window follows its dismissal.
  void start();

  Form1& mainWindow() { return *form1_; }
  /// Where the windows' messages go.
  MessageSink& messages() { return *messages_; }
  /// Null once dismissed.
  FrmSplash* splash() const;
  /// Null while no About window is open.
  FrmAbout* about() const;

  /// "Acerca de...": opens the About window, or brings the open one to the front.
  void showAbout();

 signals:
  /// The main window and the About window are both closed: the program may end.
  void finished();

 private:
  void checkFinished();

  std::unique_ptr<RegistryApi> registry_;
  std::unique_ptr<ProgramStarter> starter_;
  std::unique_ptr<MessageSink> messages_;
  std::unique_ptr<Form1> form1_;
  QPointer<FrmSplash> splash_;
  QPointer<FrmAbout> about_;
  bool mainShown_ = false;
};

}  // namespace varento
