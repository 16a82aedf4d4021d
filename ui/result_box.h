// SPDX-License-Identifier: GPL-3.0-or-later
// A result box of a tab (q, u(q), relative error): read-only, at its fixed size. A result longer
// than the box is drawn in a smaller font, down to kSmallestResultPoints, and shown whole in its
// tooltip, above the stated result of the run that wrote it and what the box holds.
#pragma once

#include <QLineEdit>

namespace varento {

inline constexpr qreal kSmallestResultPoints = 7;

class ResultBox final : public QLineEdit {
  Q_OBJECT

 public:
  explicit ResultBox(QWidget* parent);

  /// The width QLineEdit lays the text out in: the style's contents rectangle less the text
  /// margins and QLineEdit's own inner margin.
  int textRoom() const;
  /// Whether the whole text fits textRoom() at `font`.
  bool fits(const QFont& font) const;

  /// What the box holds, in its tooltip after the whole result when that does not fit.
  void setDescription(const QString& description);
  /// The stated result of the run whose result the box shows, in its tooltip before what it
  /// holds; forgotten when the text changes.
  void setStated(const QString& stated);

 private:
  void fit();

  QString description_;
  QString stated_;
};

}  // namespace varento
