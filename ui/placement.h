// SPDX-License-Identifier: GPL-3.0-or-later
// Where a new window goes beside the main window without covering it.
#pragma once

#include <QRect>
#include <QSize>
#include <vector>

namespace varento {

/// The frame rectangle, between `minimum` and `preferred` in size, for a window beside the frame
/// `main` within the screen's `available` geometry: to its right where there is room, else below
/// it, else to its left, else above it. On each side it keeps clear of the frames `taken` by the
/// program's other windows, sliding along them and down to `minimum` if it must; where no side has
/// a free place it may cover them, never `main`. Where no side has room even at `minimum`, it stays
/// within `available` (no larger than it), covering as little of `main`, then of `taken`, as it can.
QRect PlaceBeside(const QRect& main, QSize preferred, QSize minimum, const QRect& available,
                  const std::vector<QRect>& taken = {});

}  // namespace varento
