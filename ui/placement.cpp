#include "ui/placement.h"

#include <algorithm>
#include <array>

namespace varento {

namespace {

int Clamp(int value, int low, int high) { return std::max(low, std::min(value, high)); }

}  // namespace

QRect PlaceBeside(const QRect& main, QSize preferred, QSize minimum, const QRect& available) {
  preferred = preferred.expandedTo(minimum);
  const std::array<QRect, 4> rooms{
      QRect(QPoint(main.right() + 1, available.top()), available.bottomRight()),
      QRect(QPoint(available.left(), main.bottom() + 1), available.bottomRight()),
      QRect(available.topLeft(), QPoint(main.left() - 1, available.bottom())),
      QRect(available.topLeft(), QPoint(available.right(), main.top() - 1)),
  };
  for (std::size_t side = 0; side < rooms.size(); ++side) {
    const QRect& room = rooms[side];
    if (room.width() < minimum.width() || room.height() < minimum.height()) continue;
    const QSize size = preferred.boundedTo(room.size());
    // Level with the main window along the side it shares, kept on the screen.
    const bool beside = side == 0 || side == 2;
    const int x = beside ? (side == 0 ? room.left() : room.right() + 1 - size.width())
                         : Clamp(main.left(), room.left(), room.right() + 1 - size.width());
    const int y = beside ? Clamp(main.top(), room.top(), room.bottom() + 1 - size.height())
                         : (side == 1 ? room.top() : room.bottom() + 1 - size.height());
    return {QPoint(x, y), size};
  }
  return {QPoint(main.right() + 1, main.top()), preferred};
}

}  // namespace varento
