// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/legacy_fonts.h"

#include <QStringList>
#include <cstring>

namespace varento {

QFont LegacyFont(const char* family, qreal points, bool bold) {
  // Liberation Sans and Arimo have Arial's metrics; MS Sans Serif was replaced on Windows by
  // Microsoft Sans Serif, whose widths are close to Arial's.
  QStringList families{QString::fromLatin1(family)};
  if (std::strcmp(family, kMsSansSerif) == 0) families << QStringLiteral("Microsoft Sans Serif");
  families << QStringLiteral("Arial") << QStringLiteral("Liberation Sans") << QStringLiteral("Arimo")
           << QStringLiteral("Helvetica");
  families.removeDuplicates();

  QFont font;
  font.setFamilies(families);
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(points);
  font.setBold(bold);
  return font;
}

}  // namespace varento
