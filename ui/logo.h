// SPDX-License-Identifier: GPL-3.0-or-later
// The program's logo (a bell curve with a ± sign), drawn from its SVG resource.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>

namespace varento {

/// The logo at `size` device-independent pixels, sharp on high-density screens.
QPixmap LogoPixmap(QSize size, qreal devicePixelRatio = 1.0);
/// The program's icon, the logo at the usual icon sizes.
QIcon ProgramIcon();

}  // namespace varento
