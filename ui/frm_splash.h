// SPDX-License-Identifier: GPL-3.0-or-later
// The splash window that opens the program: logo, name, platform, version and credit lines on
// grey, until the user's first key that types a character or a click anywhere but the version.
#pragma once

#include <QFrame>

class QLabel;

namespace varento {

class FrmSplash : public QFrame {
  Q_OBJECT

 public:
  explicit FrmSplash(QWidget* parent = nullptr);

 signals:
  /// The user dismissed the window; it closes and deletes itself right after this signal.
  void dismissed();

 protected:
  bool event(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void dismiss();

  QLabel* lblVersion_ = nullptr;
  bool dismissed_ = false;
};

/// Whether a key press types a character (letters, digits, Space, Enter, Escape, Backspace, ...),
/// as opposed to arrows, function keys and modifiers alone.
bool TypesCharacter(const QKeyEvent& event);

}  // namespace varento
