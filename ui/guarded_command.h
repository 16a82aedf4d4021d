// SPDX-License-Identifier: GPL-3.0-or-later
// A window's command run under the busy cursor, whatever it throws turned into the Spanish text
// that says why it failed, for the window to show; CommandRunner runs it off the event thread,
// with its progress and a cancel.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "files/file_chooser.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QShortcut;
class QWidget;

namespace varento {

/// Runs `command` with the busy cursor up; what it threw as DescribeFailure tells it, none when
/// it succeeded. The cursor is restored before this returns.
std::optional<QString> RunGuarded(const std::function<void()>& command);

/// Runs one command at a time on a thread of its own, so that the windows stay responsive: the busy
/// cursor and line while it runs; after a short delay, while the event loop goes on, its progress
/// and «Cancelar» (Esc too). Before that delay the event thread only answers the command's calls,
/// so that a short command runs as it would on that thread. The command's control (engine/run_control.h) is installed
/// on that thread, so every engine and files command started there reports to it and obeys its cancel.
class CommandRunner : public QObject {
  Q_OBJECT

 public:
  /// How a command ended.
  struct Ended {
    std::optional<QString> failure;  // what DescribeFailure says of what it threw
    bool cancelled = false;          // stopped by «Cancelar», Esc or the window's closing
    bool refused = false;            // not run: another command was running
  };

  /// `window` holds the shortcut; `busyLine`, `bar` and `cancelButton` show the state and the
  /// progress, hidden while no command runs.
  CommandRunner(QWidget* window, QLabel* busyLine, QProgressBar* bar, QPushButton* cancelButton);
  ~CommandRunner() override;

  /// Runs `command` on the command thread and returns once it has returned, the events of this
  /// thread handled meanwhile; a call while a command runs runs nothing (refused).
  Ended run(const std::function<void()>& command);
  bool running() const { return running_; }
  /// Asks the running command to stop at its next block.
  void cancel();

  /// A chooser for the command thread that shows `chooser` on this thread and waits for its answer;
  /// after a cancel it answers as a cancelled dialog.
  std::unique_ptr<FileChooser> onEventThread(FileChooser& chooser);

  /// After how many milliseconds a command shows its progress (500 by default).
  void setProgressDelay(int milliseconds) { progressDelay_ = milliseconds; }

  /// Runs `call` on this thread for the command thread, which waits until it has returned.
  void callOnEventThread(const std::function<void()>& call);

  /// The runner of the main window that `widget` belongs to, or null.
  static CommandRunner* of(const QWidget* widget);

 signals:
  /// A command starts (true) or has ended (false).
  void busyChanged(bool busy);

 private:
  // Runs the call the command thread waits for, if any.
  void serve();

  QLabel* busyLine_;
  QProgressBar* bar_;
  QPushButton* cancelButton_;
  QShortcut* escape_;
  bool running_ = false;
  int progressDelay_ = 500;
  std::atomic<bool> cancel_{false};
  std::atomic<double> fraction_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  const std::function<void()>* call_ = nullptr;  // the command thread's call, until served
  bool served_ = false;
  bool done_ = false;  // the command has returned
};

}  // namespace varento
