// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/guarded_command.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <exception>
#include <memory>
#include <thread>
#include <utility>

#include "engine/run_control.h"
#include "engine/user_error.h"
#include "ui/from_utf8.h"

namespace varento {

namespace {

// Keeps the busy cursor up for one command.
class BusyCursor {
 public:
  // Override cursors form a stack: each object pushes one and pops one, so a copy would pop once
  // too often.
  BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~BusyCursor() { QApplication::restoreOverrideCursor(); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};

// The dialog of the event thread asked from the command thread, which waits for the answer; Esc
// then belongs to the dialog.
class EventThreadChooser final : public FileChooser {
 public:
  // Holds references only; the chooser, the runner and its cancel flag must outlive this object.
  EventThreadChooser(FileChooser& chooser, CommandRunner& runner, QShortcut* escape, const std::atomic<bool>& cancel)
      : chooser_(chooser), runner_(runner), escape_(escape), cancel_(cancel) {}

  std::string Choose(DialogMode mode, std::string_view filter, int filterIndex, std::string_view title) override {
    if (cancel_.load()) return {};
    std::string name;
    auto ask = [&] {
      escape_->setEnabled(false);
      name = chooser_.Choose(mode, filter, filterIndex, title);
      escape_->setEnabled(true);
    };
    // When run() got no thread, the command is already on the event thread; callOnEventThread()
    // would then wait for an answer that only this thread could give.
    if (QThread::currentThread() == escape_->thread()) ask();
    else runner_.callOnEventThread(ask);
    return name;
  }

 private:
  FileChooser& chooser_;
  CommandRunner& runner_;
  QShortcut* escape_;
  const std::atomic<bool>& cancel_;
};

}  // namespace

std::optional<QString> RunGuarded(const std::function<void()>& command) {
  const BusyCursor busy;
  try {
    command();
  } catch (...) {
    return FromUtf8(DescribeFailure(std::current_exception()));
  }
  return std::nullopt;
}

CommandRunner::CommandRunner(QWidget* window, QLabel* busyLine, QProgressBar* bar, QPushButton* cancelButton)
    : QObject(window),
      busyLine_(busyLine),
      bar_(bar),
      cancelButton_(cancelButton),
      escape_(new QShortcut(QKeySequence(Qt::Key_Escape), window)) {
  setObjectName(QStringLiteral("CommandRunner"));
  // Esc works whichever of the program's windows is active, hence it is enabled only while a
  // command runs.
  escape_->setContext(Qt::ApplicationShortcut);
  escape_->setEnabled(false);
  connect(escape_, &QShortcut::activated, this, &CommandRunner::cancel);
  connect(cancelButton_, &QPushButton::clicked, this, &CommandRunner::cancel);
  bar_->setRange(0, 1000);
  busyLine_->hide();
  bar_->hide();
  cancelButton_->hide();
}

CommandRunner::~CommandRunner() = default;

void CommandRunner::cancel() {
  if (running_) cancel_ = true;
}

std::unique_ptr<FileChooser> CommandRunner::onEventThread(FileChooser& chooser) {
  return std::make_unique<EventThreadChooser>(chooser, *this, escape_, cancel_);
}

void CommandRunner::callOnEventThread(const std::function<void()>& call) {
  // The lock is held from publishing the call until wait() releases it, so the answer cannot come
  // unnoticed. The call's owner is blocked here, which keeps the pointer valid.
  std::unique_lock lock(mutex_);
  call_ = &call;
  served_ = false;
  wake_.notify_all();
  // Once the event loop runs, it serves the call; before, the waiting run() does.
  QMetaObject::invokeMethod(this, &CommandRunner::serve, Qt::QueuedConnection);
  wake_.wait(lock, [this] { return served_; });
}

void CommandRunner::serve() {
  const std::function<void()>* call = nullptr;
  {
    const std::lock_guard lock(mutex_);
    // Taking the pointer under the lock lets one server have the call; a queued serve() that comes
    // after run() has answered finds null. The call itself runs unlocked, as it may last as long
    // as a dialog.
    call = std::exchange(call_, nullptr);
  }
  if (!call) return;
  (*call)();
  const std::lock_guard lock(mutex_);
  served_ = true;
  wake_.notify_all();
}

CommandRunner* CommandRunner::of(const QWidget* widget) {
  // The constructor makes the runner a child of its window, so climbing the parents from a dialog
  // or control reaches the nearest one.
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    if (auto* runner = w->findChild<CommandRunner*>(QStringLiteral("CommandRunner"), Qt::FindDirectChildrenOnly)) {
      return runner;
    }
  }
  return nullptr;
}

CommandRunner::Ended CommandRunner::run(const std::function<void()>& command) {
  // Events handled below can bring a click that calls run() again; it is turned away before it
  // touches the shared state.
  if (running_) return {std::nullopt, false, true};
  running_ = true;
  cancel_ = false;
  fraction_ = 0;
  done_ = false;
  const BusyCursor busy;
  busyLine_->show();
  bar_->setValue(0);
  escape_->setEnabled(true);
  emit busyChanged(true);

  // Declared out here because work posts quit() to it even after a short command; the thread is
  // joined before it goes.
  QEventLoop loop;
  // The command thread writes the fraction and the event thread polls it; relaxed order is enough,
  // as no other data depends on it.
  const RunControl control{[this](double fraction) { fraction_.store(fraction, std::memory_order_relaxed); }, &cancel_};
  std::exception_ptr failure;
  auto work = [&] {
    try {
      const ScopedRunControl scoped(&control);
      command();
    } catch (...) {
      // An exception may not leave a thread, so it is carried out and read after the join.
      failure = std::current_exception();
    }
    const std::lock_guard lock(mutex_);
    done_ = true;
    wake_.notify_all();
    // Queued, so a command that ends just before loop.exec() still leaves a quit in the queue and
    // the loop ends at once.
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  };
  std::thread worker;
  try {
    worker = std::thread(work);
  } catch (const std::system_error&) {
    work();  // no thread to be had: the command runs here, as it always could
  }

  if (worker.joinable()) {
    // A short command: this thread waits, answering its calls, as if it ran the command itself.
    const auto shown = std::chrono::steady_clock::now() + std::chrono::milliseconds(progressDelay_);
    for (;;) {
      std::unique_lock lock(mutex_);
      wake_.wait_until(lock, shown, [this] { return done_ || call_; });
      // Leaves when the command is done or the delay has passed with no call waiting. With 500 ms,
      // a call served at 100 ms that takes 1000 ms outlasts the deadline, and the next wait does
      // not block.
      if (done_ || !call_) break;
      // serve() locks the same mutex.
      lock.unlock();
      serve();
    }
    bool finished = false;
    {
      const std::lock_guard lock(mutex_);
      finished = done_;
    }
    if (!finished) {
      // A long one: the events go on, with its progress and «Cancelar».
      bar_->setValue(static_cast<int>(fraction_.load() * 1000));
      bar_->show();
      cancelButton_->show();
      QTimer poll;
      connect(&poll, &QTimer::timeout, this, [this] { bar_->setValue(static_cast<int>(fraction_.load() * 1000)); });
      poll.start(50);
      loop.exec();
      // The loop ends early when the application quits: the command stops, its calls still served.
      for (;;) {
        {
          const std::lock_guard lock(mutex_);
          if (done_) break;
        }
        // After a normal end done_ is already true and this is not reached. Otherwise serve() must
        // go on, since a command blocked in callOnEventThread() would never see the cancel and
        // join() would hang.
        cancel_ = true;
        serve();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::msleep(5);
      }
    }
    worker.join();
  }
  // The clicks made meanwhile reach the disabled controls, which refuse them.
  QCoreApplication::processEvents(QEventLoop::AllEvents);

  escape_->setEnabled(false);
  busyLine_->hide();
  bar_->hide();
  cancelButton_->hide();
  // Cleared only after the pending events, so a click among them that reaches run() is still
  // refused.
  running_ = false;
  emit busyChanged(false);

  Ended ended;
  if (failure) {
    try {
      // Rethrown only to tell a cancel, which is no failure, from the rest.
      std::rethrow_exception(failure);
    } catch (const Cancelled&) {
      ended.cancelled = true;
    } catch (...) {
      ended.failure = FromUtf8(DescribeFailure(failure));
    }
  }
  return ended;
}

}  // namespace varento
