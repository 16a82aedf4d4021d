// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/frm_about.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include "ui/from_utf8.h"
#include "ui/legacy_fonts.h"
#include "ui/logo.h"
#include "ui/message_sink.h"
#include "ui/system_info.h"
#include "ui/twips.h"
#include "varento_version.h"

namespace varento {

namespace {

const char* const kDeveloper = "Desarrollado por el proyecto VARENTO y sus colaboradores";
// Accented letters held as UTF-8 bytes, so the constructor reads the text with QString::fromUtf8;
// QLatin1String, used there for the ASCII object names, would show two wrong characters for each
// accented letter.
const char* const kContact = "Contacto: a través del proyecto VARENTO";
const char* const kDescription =
    "Descripción: Este software calcula errores de medidas indirectas por el método Monte Carlo.";

}  // namespace

// Positions are given in twips, 1440 to the inch, and turned into pixels for the screen's density,
// so the window grows with the DPI without a layout manager. The three references are kept, not
// copied, because startSysInfo needs them at every click.
FrmAbout::FrmAbout(RegistryApi& registry, ProgramStarter& starter, MessageSink& messages, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      registry_(registry),
      starter_(starter),
      messages_(messages) {
  setObjectName(QStringLiteral("frmAbout"));
  // Closing destroys the object, so it must be created with new, and a pointer kept to it must
  // notice its end, as QPointer does.
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  setWindowTitle(QStringLiteral("About..."));
  setWindowIcon(ProgramIcon());
  setFont(LegacyFont(kMsSansSerif, 8.25));

  // Without a parent the primary screen decides, and without a screen 96 dots per inch, where 15
  // twips make one pixel.
  const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
  const Twips tw(screen ? screen->logicalDotsPerInchY() : 96.0);

  const auto place = [&](QWidget* widget, const char* name, QRect twips) {
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(tw.rect(twips));
  };
  const auto label = [&](const char* name, const QString& text, QRect twips) {
    auto* widget = new QLabel(text, this);
    place(widget, name, twips);
    widget->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return widget;
  };

  auto* image = new QLabel(this);
  place(image, "Image1", {120, 120, 1935, 1935});
  // After place, since the pixmap is asked for at the label's final size and the screen's pixel
  // ratio.
  image->setPixmap(LogoPixmap(image->size(), screen ? screen->devicePixelRatio() : 1.0));
  image->setScaledContents(true);

  label("lblTitle", QStringLiteral("VARENTO"), {2256, 128, 2928, 352})->setFont(LegacyFont(kMsSansSerif, 9.75, true));
  label("lblVersion", QStringLiteral("V. ") + QLatin1String(kVersion), {2256, 528, 2928, 224});
  QLabel* developer = label("lblDescription", QString::fromUtf8(kDeveloper), {2250, 870, 2925, 585});
  developer->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  developer->setWordWrap(true);
  QLabel* contact = label("Label1", QString::fromUtf8(kContact), {2160, 1680, 3015, 375});
  contact->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  contact->setWordWrap(true);

  // The etched rule: a white line 2 pixels wide under a grey one 1 pixel wide.
  const auto line = [&](const char* name, int left, int right, int top, QColor colour, int pixels) {
    auto* widget = new QWidget(this);
    widget->setObjectName(QLatin1String(name));
    // The thickness is in pixels, so the rule stays thin at a high density. Half of it goes above
    // `top`: the white line of 2 starts one pixel higher, the grey one of 1 exactly there.
    widget->setGeometry(tw(left), tw(top) - pixels / 2, tw(right) - tw(left), pixels);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
  };
  line("Line1_0", 240, 5295, 2100, Qt::white, 2);
  line("Line1_1", 240, 5190, 2205, QColor(128, 128, 128), 1);

  QLabel* disclaimer = label("lblDisclaimer", QString::fromUtf8(kDescription), {120, 2385, 3495, 705});
  disclaimer->setWordWrap(true);

  auto* ok = new QPushButton(QStringLiteral("Ok"), this);
  place(ok, "cmdOK", {3840, 2265, 1380, 345});
  ok->setDefault(true);
  auto* sysInfo = new QPushButton(QStringLiteral("System Info. "), this);
  place(sysInfo, "cmdSysInfo", {3840, 2715, 1365, 345});

  // Escape rejects the dialog, which closes it as "Ok" does.
  connect(ok, &QPushButton::clicked, this, &QDialog::close);
  connect(sysInfo, &QPushButton::clicked, this, &FrmAbout::startSysInfo);

  // At 96 dots per inch, 353 by 210 pixels. Set before the move below, which centres the window by
  // its own rect().
  setFixedSize(tw(5295), tw(3150));
  ok->setFocus();
  if (parent) move(parent->frameGeometry().center() - rect().center());
}

// Silent when the tool starts; the message is the answer to a false result.
void FrmAbout::startSysInfo() {
  if (StartSysInfo(registry_, starter_)) return;
  const QString text = FromUtf8(kSysInfoUnavailable);
  messages_.Show(QMessageBox::NoIcon, text, this);
}

}  // namespace varento
