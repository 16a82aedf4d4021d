// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/frm_splash.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>

#include "ui/legacy_fonts.h"
#include "ui/logo.h"
#include "ui/twips.h"
#include "varento_version.h"

namespace varento {

namespace {

// Builds a fixed-size opening window and closes it on the first typed character or left click. The
// constructor lays out labels in twips inside a raised border. After that event() judges key
// presses and mouseReleaseEvent() judges clicks, and both end in dismiss(), which signals once and
// closes.
const QColor kGrey(224, 224, 224);

// The credit lines are the project's: it is written and kept by its contributors.
const char* const kCopyright = "© Colaboradores de VARENTO";
const char* const kCompany = "Proyecto VARENTO";
const char* const kInstitution = "Software libre de laboratorio";

}  // namespace

bool TypesCharacter(const QKeyEvent& event) {
  // Control characters count as typed: Enter gives 0x0d and Escape 0x1b, neither empty nor 0x7f,
  // so both dismiss the window.
  const QString text = event.text();
  // Delete reports the DEL control character, but types nothing.
  return !text.isEmpty() && text != QChar(0x7f);
}

FrmSplash::FrmSplash(QWidget* parent) : QFrame(parent, Qt::Tool | Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("frmSplash"));
  // close() then deletes through deleteLater(), so the object still exists while the handlers that
  // called dismiss() return.
  setAttribute(Qt::WA_DeleteOnClose);
  setFocusPolicy(Qt::StrongFocus);
  // The fixed dialog border around the client area.
  setFrameStyle(QFrame::WinPanel | QFrame::Raised);
  QPalette grey = palette();
  grey.setColor(QPalette::Window, kGrey);
  setPalette(grey);
  setAutoFillBackground(true);

  const QScreen* screen = QGuiApplication::primaryScreen();
  const Twips tw(screen ? screen->logicalDotsPerInchY() : 96.0);
  const int border = frameWidth();

  auto* client = new QWidget(this);
  // A twip is 1/1440 inch, so at 96 dots per inch the client area is 440 by 256 pixels.
  client->setGeometry(border, border, tw(6600), tw(3840));

  // The frame's top edge lies above the client area, so only its sides show.
  auto* frame = new QFrame(client);
  frame->setObjectName(QStringLiteral("Frame1"));
  frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
  // The bottom edge falls at 4245 - 120 = 4125 twips, below the client's 3840, so it is clipped
  // too.
  frame->setGeometry(tw.rect(0, -120, 6585, 4245));

  // Positions are relative to Frame1, which starts 120 twips above the client area: a label at 300
  // shows 180 twips down.
  const auto label = [&](const char* name, const QString& text, QRect twips, const QFont& font,
                         Qt::Alignment alignment) {
    auto* widget = new QLabel(text, frame);
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(tw.rect(twips));
    widget->setFont(font);
    widget->setAlignment(alignment);
    return widget;
  };

  auto* logo = new QLabel(frame);
  logo->setObjectName(QStringLiteral("imgLogo"));
  logo->setGeometry(tw.rect(120, 240, 3615, 3615));
  // Needs the geometry set above: a label 241 pixels square gets a pixmap of 482 real pixels on a
  // screen with a ratio of 2.
  logo->setPixmap(LogoPixmap(logo->size(), screen ? screen->devicePixelRatio() : 1.0));
  logo->setScaledContents(true);

  label("lblProductName", QStringLiteral("VARENTO"), {4080, 300, 2145, 555}, LegacyFont(kArial, 24, true),
        Qt::AlignLeft | Qt::AlignTop)
      ->adjustSize();
  QLabel* platform = label("lblPlatform", QStringLiteral("Windows XP, Vista, 7, 8"), {4185, 1020, 2055, 1035},
                           LegacyFont(kArial, 14.25, true), Qt::AlignHCenter | Qt::AlignTop);
  platform->setWordWrap(true);
  lblVersion_ = label("lblVersion", QStringLiteral("V. ") + QLatin1String(kVersion), {4920, 1860, 615, 285},
                      LegacyFont(kArial, 12, true), Qt::AlignRight | Qt::AlignTop);
  // Resizes from the fixed top left corner, so a longer version text extends to the right.
  lblVersion_->adjustSize();
  lblVersion_->installEventFilter(this);
  label("lblCopyright", QString::fromUtf8(kCopyright), {3840, 2460, 2655, 255}, LegacyFont(kArial, 8.25),
        Qt::AlignHCenter | Qt::AlignTop);
  label("lblCompany", QString::fromUtf8(kCompany), {3840, 3150, 2655, 255}, LegacyFont(kArial, 8.25),
        Qt::AlignHCenter | Qt::AlignTop);
  label("Label1", QString::fromUtf8(kInstitution), {3960, 3480, 2415, 255}, LegacyFont(kArial, 8.25),
        Qt::AlignHCenter | Qt::AlignTop);

  setFixedSize(client->width() + 2 * border, client->height() + 2 * border);
  if (screen) move(screen->availableGeometry().center() - rect().center());
}

void FrmSplash::showEvent(QShowEvent* event) {
  QFrame::showEvent(event);
  // Keys go to the focus widget of the active window, so event() needs both steps to see them.
  activateWindow();
  setFocus(Qt::ActiveWindowFocusReason);
}

bool FrmSplash::event(QEvent* event) {
  // Seen here before focus handling takes Tab and Backtab for itself.
  if (event->type() == QEvent::KeyPress) {
    if (TypesCharacter(*static_cast<QKeyEvent*>(event))) dismiss();
    return true;
  }
  return QFrame::event(event);
}

void FrmSplash::mouseReleaseEvent(QMouseEvent* event) {
  // A press dragged off the window before the release does not dismiss it.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) dismiss();
}

// Returning true ends the event here; QLabel would leave it unhandled, and it would travel up to
// mouseReleaseEvent().
bool FrmSplash::eventFilter(QObject* watched, QEvent* event) {
  // The version label has no action: its clicks go nowhere.
  if (watched == lblVersion_) {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick: return true;
      default: break;
    }
  }
  return QFrame::eventFilter(watched, event);
}

void FrmSplash::dismiss() {
  if (dismissed_) return;
  // Set before the signal, so that a key or click handled during the slots cannot dismiss twice.
  dismissed_ = true;
  emit dismissed();
  close();
}

}  // namespace varento
