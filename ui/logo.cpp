// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/logo.h"

#include <QPainter>
#include <QSvgRenderer>

namespace varento {

namespace {

// Renders the SVG resource into transparent pixmaps, one per requested size.
const QString kLogoResource = QStringLiteral(":/varento/varento.svg");

}  // namespace

QPixmap LogoPixmap(QSize size, qreal devicePixelRatio) {
  QPixmap pixmap(size * devicePixelRatio);
  pixmap.fill(Qt::transparent);
  QSvgRenderer renderer(kLogoResource);
  QPainter painter(&pixmap);
  renderer.render(&painter);
  painter.end();
  // Set after painting, so the painter works in real pixels: a size of 241 at ratio 2 is drawn as
  // 482.
  pixmap.setDevicePixelRatio(devicePixelRatio);
  return pixmap;
}

QIcon ProgramIcon() {
  QIcon icon;
  for (int side : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(LogoPixmap(QSize(side, side)));
  return icon;
}

}  // namespace varento
