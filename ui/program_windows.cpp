// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/program_windows.h"

#include <QFileInfo>
#include <QProcess>

#include "ui/form1.h"
#include "ui/frm_about.h"
#include "ui/frm_splash.h"
#include "ui/message_sink.h"

namespace varento {

// Takes the program's windows from the splash to the end, and starts other programs from local
// 8-bit paths. start() shows the splash, whose dismissal shows form1_. After that checkFinished()
// emits finished() once form1_ is hidden and no about window is left.
bool DesktopStarter::Start(const std::string& path) {
  return QProcess::startDetached(QString::fromLocal8Bit(path.c_str()), {});
}

bool DesktopStarter::FileExists(const std::string& path) {
  return QFileInfo(QString::fromLocal8Bit(path.c_str())).isFile();
}

// form1_ takes a reference to *messages_, so messages_ must be set first and live longer.
ProgramWindows::ProgramWindows(SimulationState& state, UniformGenerator& generator,
                               std::unique_ptr<RegistryApi> registry, std::unique_ptr<ProgramStarter> starter,
                               std::unique_ptr<MessageSink> messages)
    : registry_(std::move(registry)),
      starter_(std::move(starter)),
      messages_(messages ? std::move(messages) : std::make_unique<MessageBoxSink>()),
      form1_(std::make_unique<Form1>(state, generator, *messages_)) {
  connect(form1_.get(), &Form1::aboutRequested, this, &ProgramWindows::showAbout);
  // Queued, so the check runs after the closing window has finished its own handling.
  connect(form1_.get(), &Form1::closed, this, &ProgramWindows::checkFinished, Qt::QueuedConnection);
}

ProgramWindows::~ProgramWindows() {
  for (QObject* window : {static_cast<QObject*>(about_.data()), static_cast<QObject*>(splash_.data())}) {
    if (!window) continue;
    // Otherwise deleting a splash that was never dismissed would emit finished() in the middle of
    // this destructor.
    window->disconnect(this);
    delete window;
  }
}

FrmSplash* ProgramWindows::splash() const { return splash_.data(); }

FrmAbout* ProgramWindows::about() const { return about_.data(); }

void ProgramWindows::start() {
  // Has no parent and deletes itself when closed.
  splash_ = new FrmSplash;
  connect(splash_, &FrmSplash::dismissed, this, [this] {
    // Shown before the splash goes, so that there is always a window.
    mainShown_ = true;
    form1_->show();
    form1_->activateWindow();
  });
  // Closed some other way (the window manager's close), the splash leaves nothing to run for.
  connect(splash_, &QObject::destroyed, this, [this] {
    if (!mainShown_) emit finished();
  });
  splash_->show();
}

void ProgramWindows::showAbout() {
  // An about window already open is brought forward instead of a second one being made.
  if (!about_) {
    about_ = new FrmAbout(*registry_, *starter_, *messages_, form1_.get());
    connect(about_, &QObject::destroyed, this, &ProgramWindows::checkFinished, Qt::QueuedConnection);
    about_->show();
  }
  about_->raise();
  about_->activateWindow();
}

void ProgramWindows::checkFinished() {
  // mainShown_ keeps the still hidden main window from counting as closed while the splash is up.
  if (mainShown_ && !form1_->isVisible() && !about_) emit finished();
}

}  // namespace varento
