// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/placement.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>

namespace varento {

namespace {

// Finds a place for a new window by comparing a few candidate positions. PlaceBeside() forms four
// rooms around the main frame and tries each in falling sizes, while FreePlace() slides the window
// clear of the taken frames. If all that fails it accepts covering taken frames, and if no room
// holds the minimum it picks the least overlap on the screen. QRect's right() and bottom() are the
// last pixels inside, hence the + 1 terms; Clamp() gives low when high is below it.
int Clamp(int value, int low, int high) { return std::max(low, std::min(value, high)); }

bool Free(const QRect& place, const QRect& room, const std::vector<QRect>& taken) {
  // Frames that only touch do not intersect: one whose right() is 99 leaves x = 100 free.
  return room.contains(place) &&
         std::none_of(taken.begin(), taken.end(), [&](const QRect& other) { return other.intersects(place); });
}

// The free place of `size` in `room` nearest to `first`: `first` itself, or one against an edge of
// the room or of a taken frame along either axis.
std::optional<QRect> FreePlace(QPoint first, QSize size, const QRect& room, const std::vector<QRect>& taken) {
  // In a room from 0 to 999, a window 300 wide has its last position at 999 + 1 - 300 = 700.
  std::vector<int> xs{first.x(), room.left(), room.right() + 1 - size.width()};
  std::vector<int> ys{first.y(), room.top(), room.bottom() + 1 - size.height()};
  for (const QRect& other : taken) {
    // Just right and just left of the frame; candidates outside the room are dropped by Free().
    xs.insert(xs.end(), {other.right() + 1, other.left() - size.width()});
    ys.insert(ys.end(), {other.bottom() + 1, other.top() - size.height()});
  }
  std::optional<QRect> best;
  int bestDistance = 0;
  for (const int x : xs) {
    for (const int y : ys) {
      const QRect place(QPoint(x, y), size);
      const int distance = std::abs(x - first.x()) + std::abs(y - first.y());
      // The strict comparison keeps the earlier candidate on a tie, and the pair tried first is
      // `first` itself, at distance 0.
      if ((!best || distance < bestDistance) && Free(place, room, taken)) {
        best = place;
        bestDistance = distance;
      }
    }
  }
  return best;
}

}  // namespace

QRect PlaceBeside(const QRect& main, QSize preferred, QSize minimum, const QRect& available,
                  const std::vector<QRect>& taken) {
  // Keeps the sizes below from falling under the minimum in a room that fits.
  preferred = preferred.expandedTo(minimum);
  // The order is the preference, and level() relies on it: 0 and 2 are the sides right and left, 1
  // and 3 below and above.
  const std::array<QRect, 4> rooms{
      QRect(QPoint(main.right() + 1, available.top()), available.bottomRight()),
      QRect(QPoint(available.left(), main.bottom() + 1), available.bottomRight()),
      QRect(available.topLeft(), QPoint(main.left() - 1, available.bottom())),
      QRect(available.topLeft(), QPoint(available.right(), main.top() - 1)),
  };
  // Level with the main window along the side it shares, kept on the screen.
  const auto level = [&](std::size_t side, QSize size) {
    const QRect& room = rooms[side];
    const bool beside = side == 0 || side == 2;
    const int x = beside ? (side == 0 ? room.left() : room.right() + 1 - size.width())
                         : Clamp(main.left(), room.left(), room.right() + 1 - size.width());
    const int y = beside ? Clamp(main.top(), room.top(), room.bottom() + 1 - size.height())
                         : (side == 1 ? room.top() : room.bottom() + 1 - size.height());
    return QPoint(x, y);
  };
  const auto fits = [&](const QRect& room) {
    // A main window reaching the screen's edge leaves a room of zero or negative width, which no
    // positive minimum fits.
    return room.width() >= minimum.width() && room.height() >= minimum.height();
  };
  for (std::size_t side = 0; side < rooms.size(); ++side) {
    const QRect& room = rooms[side];
    if (!fits(room)) continue;
    // 800 by 600 preferred in a room of 620 by 1040 gives 620 by 600.
    const QSize most = preferred.boundedTo(room.size());
    // Narrower, then lower, then both, only as far as it must.
    const QSize sizes[] = {most, QSize(minimum.width(), most.height()), QSize(most.width(), minimum.height()), minimum};
    for (const QSize size : sizes) {
      // A smaller size on an earlier side wins over the full size on a later one.
      if (const std::optional<QRect> place = FreePlace(level(side, size), size, room, taken)) return *place;
    }
  }
  // Reached when taken frames block every side that fits; the same order again, without regard to
  // them.
  for (std::size_t side = 0; side < rooms.size(); ++side) {
    if (!fits(rooms[side])) continue;
    const QSize size = preferred.boundedTo(rooms[side].size());
    return {level(side, size), size};
  }
  // No side has room: on the screen all the same, over as little of the main window, then of the
  // others, as it can, at its preferred size or its least.
  const QSize sizes[] = {preferred.boundedTo(available.size()), minimum.boundedTo(available.size())};
  const QPoint first(main.right() + 1, main.top());
  const auto overlap = [](const QRect& a, const QRect& b) {
    const QRect common = a.intersected(b);
    // Disjoint frames have an empty intersection and cost 0.
    return static_cast<long long>(common.width()) * common.height();
  };
  QRect best;
  long long bestCost[3] = {};
  for (const QSize size : sizes) {
    std::vector<int> xs{Clamp(first.x(), available.left(), available.right() + 1 - size.width()), available.left(),
                        available.right() + 1 - size.width(), main.left() - size.width()};
    std::vector<int> ys{Clamp(first.y(), available.top(), available.bottom() + 1 - size.height()), available.top(),
                        available.bottom() + 1 - size.height(), main.bottom() + 1, main.top() - size.height()};
    for (const QRect& other : taken) {
      xs.insert(xs.end(), {other.right() + 1, other.left() - size.width()});
      ys.insert(ys.end(), {other.bottom() + 1, other.top() - size.height()});
    }
    for (const int x : xs) {
      for (const int y : ys) {
        const QRect place(QPoint(x, y), size);
        if (!available.contains(place)) continue;
        long long others = 0;
        for (const QRect& other : taken) others += overlap(place, other);
        // Compared in order, so {0, 5000, 900} beats {1, 0, 0}: any overlap with the main window
        // outweighs the rest.
        const long long cost[3] = {overlap(place, main), others, std::abs(x - first.x()) + std::abs(y - first.y())};
        // On equal costs the earlier place stays, so the preferred size, tried first, yields only
        // to a cheaper place.
        if (best.isNull() || std::lexicographical_compare(cost, cost + 3, bestCost, bestCost + 3)) {
          best = place;
          std::copy(cost, cost + 3, bestCost);
        }
      }
    }
  }
  // Still null when no candidate lay within the screen, as with an empty `available`.
  return best.isNull() ? QRect(available.topLeft(), sizes[0]) : best;
}

}  // namespace varento
