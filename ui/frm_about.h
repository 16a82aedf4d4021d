// SPDX-License-Identifier: GPL-3.0-or-later
// The About window: name, version, credits and description, "Ok", and "System Info. " that
// starts the system-information tool or says that it is not available.
#pragma once

#include <QDialog>

namespace varento {

class MessageSink;
class ProgramStarter;
class RegistryApi;

class FrmAbout : public QDialog {
  Q_OBJECT

 public:
  /// Modeless, deleted when closed; `registry`, `starter` and `messages` must outlive it.
  FrmAbout(RegistryApi& registry, ProgramStarter& starter, MessageSink& messages, QWidget* parent = nullptr);

 private:
  void startSysInfo();

  RegistryApi& registry_;
  ProgramStarter& starter_;
  MessageSink& messages_;
};

}  // namespace varento
