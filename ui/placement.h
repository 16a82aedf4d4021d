// Where a new window goes beside the main window without covering it.
#pragma once

#include <QRect>
#include <QSize>
#include <vector>

namespace varento {

/// The frame rectangle, between `minimum` and `preferred` in size, for a window beside the frame
/// `main` within the screen's `available` geometry: to its right where there is room, else below
/// it, else to its left, else above it; where none has room even at `minimum`, to its right at
/// `preferred`, past the screen's edge rather than over `main`. On each side it keeps clear of the
/// frames `taken` by the program's other windows, sliding along them and down to `minimum` if it
/// must; where no side has a free place it may cover them, never `main`.
QRect PlaceBeside(const QRect& main, QSize preferred, QSize minimum, const QRect& available,
                  const std::vector<QRect>& taken = {});

}  // namespace varento
