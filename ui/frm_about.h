// The About window: name, version, credits and description, "Ok", and "System Info. " that
// starts the system-information tool or says that it is not available.
#pragma once

#include <QDialog>
#include <functional>

namespace varento {

class ProgramStarter;
class RegistryApi;

class FrmAbout : public QDialog {
  Q_OBJECT

 public:
  /// Shows a message with an OK button; tests capture it instead.
  using MessageHook = std::function<void(const QString& text)>;

  /// Modeless, deleted when closed; `registry` and `starter` must outlive it.
  FrmAbout(RegistryApi& registry, ProgramStarter& starter, QWidget* parent = nullptr);

  void setMessageHook(MessageHook hook);

 private:
  void startSysInfo();

  RegistryApi& registry_;
  ProgramStarter& starter_;
  MessageHook messageHook_;
};

}  // namespace varento
