// SPDX-License-Identifier: GPL-3.0-or-later
// The window's layout is designed in twips (1/1440 inch); this turns it into pixels at the
// screen's logical resolution, 15 twips a pixel at 96 dpi.
#pragma once

#include <QRect>
#include <QtMath>

namespace varento {

class Twips {
 public:
  explicit Twips(qreal logicalDpi) : pixelsPerTwip_(logicalDpi / 1440) {}

  int operator()(int twips) const { return qRound(twips * pixelsPerTwip_); }
  QRect rect(int left, int top, int width, int height) const {
    return {(*this)(left), (*this)(top), (*this)(width), (*this)(height)};
  }
  QRect rect(const QRect& twips) const { return rect(twips.x(), twips.y(), twips.width(), twips.height()); }

 private:
  qreal pixelsPerTwip_;
};

}  // namespace varento
