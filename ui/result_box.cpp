// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/result_box.h"

#include <QFontMetrics>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionFrame>

namespace varento {

namespace {
constexpr int kLineEditInnerMargin = 2;  // QLineEditPrivate::horizontalMargin
constexpr qreal kStep = 0.25;
}  // namespace

ResultBox::ResultBox(QWidget* parent) : QLineEdit(parent) {
  setReadOnly(true);
  // The boxes are narrow for "-6.6227E-1": their text may use the style's inner margin.
  setTextMargins(-kLineEditInnerMargin, 0, -kLineEditInnerMargin, 0);
  connect(this, &QLineEdit::textChanged, this, [this] {
    stated_.clear();
    fit();
  });
}

int ResultBox::textRoom() const {
  QStyleOptionFrame option;
  initStyleOption(&option);
  const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
  return contents.marginsRemoved(textMargins()).width() - 2 * kLineEditInnerMargin;
}

bool ResultBox::fits(const QFont& font) const {
  // The text and the cursor after it: QLineEdit then never scrolls the text, wherever the cursor.
  return QFontMetrics(font, this).horizontalAdvance(text()) + 1 <= textRoom();
}

void ResultBox::fit() {
  // The window's font, which the box would inherit.
  QFont font = parentWidget() ? parentWidget()->font() : QFont();
  const qreal largest = font.pointSizeF();
  bool whole = fits(font);
  for (qreal points = largest - kStep; !whole && largest > 0 && points >= kSmallestResultPoints; points -= kStep) {
    font.setPointSizeF(points);
    whole = fits(font);
  }
  setFont(font);
  QStringList lines;
  if (font.pointSizeF() < largest || !whole) lines << text();
  if (!stated_.isEmpty()) lines << stated_;
  if (!description_.isEmpty()) lines << description_;
  setToolTip(lines.join(u'\n'));
}

void ResultBox::setDescription(const QString& description) {
  description_ = description;
  fit();
}

void ResultBox::setStated(const QString& stated) {
  stated_ = stated;
  fit();
}

}  // namespace varento
