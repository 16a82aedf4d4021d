// SPDX-License-Identifier: GPL-3.0-or-later
// The tab control: every tab in one row on a strip of fixed height, captions wrapped at their
// spaces when they do not fit, and pages whose controls are placed relative to the whole control,
// strip included.
#pragma once

#include <QTabBar>
#include <QTabWidget>

namespace varento {

class TabStrip : public QTabWidget {
 public:
  /// `size` is the whole control, `stripHeight` the height of its row of tabs.
  TabStrip(QSize size, int stripHeight, QWidget* parent = nullptr);

  /// Adds a tab and returns the parent for its controls, whose origin is the top-left corner of
  /// the tab control.
  QWidget* addPage(const QString& caption);

  /// Moves a control of the page at `index` that reaches up into the strip onto the tab control
  /// itself, over the strip, shown while that page is current.
  void raiseOverStrip(QWidget* control, int index);
};

class StripBar : public QTabBar {
 public:
  StripBar(int stripWidth, int stripHeight, QWidget* parent = nullptr);

 protected:
  QSize tabSizeHint(int index) const override;
  QSize minimumTabSizeHint(int index) const override;
  void paintEvent(QPaintEvent* event) override;

 private:
  /// The caption's lines within `width`: one line, or one per word when that is too wide.
  QString wrapped(const QString& caption, int width) const;
  /// Each tab its caption's width plus an equal share of what is left of the strip; captions of
  /// several words break into lines when the strip is too short for them on one.
  int tabWidth(int index) const;

  int stripWidth_;
  int stripHeight_;
};

}  // namespace varento
