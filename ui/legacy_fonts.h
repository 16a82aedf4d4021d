// SPDX-License-Identifier: GPL-3.0-or-later
// The window's fonts are named after the classic Windows faces; elsewhere the nearest sans-serif
// of the same size and weight stands in.
#pragma once

#include <QFont>

namespace varento {

inline constexpr const char* kMsSansSerif = "MS Sans Serif";
inline constexpr const char* kArial = "Arial";

/// `family` at `points` (8.25, 9.75, ...), or its stand-in where the system lacks it.
QFont LegacyFont(const char* family, qreal points, bool bold = false);

}  // namespace varento
