// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/tab_strip.h"

#include <QEvent>
#include <QStyleOptionTab>
#include <QStylePainter>

namespace varento {

namespace {

// A tab's page, holding its controls in a layer moved so that the layer's origin lies on the tab
// control's corner whatever the style's frame and strip overlap.
class Page : public QWidget {
 public:
  // The layer is a child of the page and is destroyed with it, while the owner is only pointed at.
  // The layer takes the whole control's size rather than the page's, since its coordinates also
  // cover the strip and frame.
  Page(QTabWidget* owner, QSize ownerSize) : owner_(owner), layer_(new QWidget(this)) { layer_->resize(ownerSize); }
  QWidget* layer() const { return layer_; }

 protected:
  bool event(QEvent* event) override {
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::ParentChange:
        // mapTo needs the owner to be an ancestor, which it is not until addTab has put the page
        // into the control. With the page's corner at (2, 25) in the control, the layer moves to
        // (-2, -25), so a child at (10, 40) in the layer shows at (10, 40) of the control.
        if (owner_->isAncestorOf(this)) layer_->move(-mapTo(owner_, QPoint(0, 0)));
        break;
      default: break;
    }
    return QWidget::event(event);
  }

 private:
  QTabWidget* owner_;
  QWidget* layer_;
};

}  // namespace

TabStrip::TabStrip(QSize size, int stripHeight, QWidget* parent) : QTabWidget(parent) {
  // The bar has to be in place before the first addPage, because QTabWidget expects setTabBar to
  // precede its tabs.
  setTabBar(new StripBar(size.width(), stripHeight, this));
  setFixedSize(size);
}

QWidget* TabStrip::addPage(const QString& caption) {
  auto* page = new Page(this, size());
  addTab(page, caption);
  return page->layer();
}

void TabStrip::raiseOverStrip(QWidget* control, int index) {
  // The layer's coordinates are the tab control's.
  const QRect geometry = control->geometry();
  // setParent hides the control and moves it to the new parent's corner, hence the geometry saved
  // before it and the explicit visibility after.
  control->setParent(this);
  control->setGeometry(geometry);
  control->raise();
  control->setVisible(currentIndex() == index);
  // The control is the connection's context, so destroying it ends the connection. The index is a
  // fixed copy and fits only while no tab is inserted or removed before it.
  connect(this, &QTabWidget::currentChanged, control,
          [control, index](int current) { control->setVisible(current == index); });
}

StripBar::StripBar(int stripWidth, int stripHeight, QWidget* parent)
    : QTabBar(parent), stripWidth_(stripWidth), stripHeight_(stripHeight) {
  setUsesScrollButtons(false);
  setElideMode(Qt::ElideNone);
  setExpanding(true);
  setDrawBase(false);
}

namespace {
constexpr int kCaptionMargin = 3;  // between a caption and its tab's edges

int WidestWord(const QFontMetrics& metrics, const QString& caption) {
  int widest = 0;
  for (const QString& word : caption.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    widest = qMax(widest, metrics.horizontalAdvance(word));
  }
  return widest;
}
}  // namespace

int StripBar::tabWidth(int index) const {
  const QFontMetrics metrics = fontMetrics();
  // At least 1, so that the division below is defined for an empty bar.
  const int tabs = qMax(1, count());
  int oneLine = 0;
  for (int i = 0; i < count(); ++i) oneLine += metrics.horizontalAdvance(tabText(i).trimmed()) + 2 * kCaptionMargin;
  // Two pixels per tab are held back: three tabs on a 300 pixel strip stay on one line up to 294.
  // The choice is made for all tabs together.
  const bool breakLines = oneLine > stripWidth_ - 2 * tabs;
  int total = 0;
  int own = 0;
  for (int i = 0; i < count(); ++i) {
    const QString caption = tabText(i).trimmed();
    const int width =
        (breakLines ? WidestWord(metrics, caption) : metrics.horizontalAdvance(caption)) + 2 * kCaptionMargin;
    total += width;
    if (i == index) own = width;
  }
  // With a 300 pixel strip and widths totalling 260, three tabs gain 40 / 3 = 13 each and one
  // pixel stays unassigned. Widths beyond the strip add nothing.
  return own + qMax(0, stripWidth_ - total) / tabs;
}

QSize StripBar::tabSizeHint(int index) const { return {tabWidth(index), stripHeight_}; }

QSize StripBar::minimumTabSizeHint(int index) const { return tabSizeHint(index); }

QString StripBar::wrapped(const QString& caption, int width) const {
  const QFontMetrics metrics = fontMetrics();
  if (metrics.horizontalAdvance(caption.trimmed()) <= width) return caption.trimmed();
  // A single word has no space to break at, so it stays on one line even when too wide.
  return caption.split(QLatin1Char(' '), Qt::SkipEmptyParts).join(QLatin1Char('\n'));
}

void StripBar::paintEvent(QPaintEvent* /*event*/) {
  QStylePainter painter(this);
  const auto paintTab = [&](int index) {
    QStyleOptionTab option;
    initStyleOption(&option, index);
    option.text.clear();
    painter.drawControl(QStyle::CE_TabBarTabShape, option);

    // The style would elide the caption to its own narrower text rectangle.
    QRect area = option.rect.adjusted(kCaptionMargin, 0, -kCaptionMargin, 0);
    // Unselected tabs have their caption shifted by the style's own offset, to follow the shape
    // drawn above.
    if (!(option.state & QStyle::State_Selected)) {
      area.translate(0, style()->pixelMetric(QStyle::PM_TabBarTabShiftVertical, &option, this));
    }
    const QString caption = wrapped(tabText(index), area.width());
    painter.drawItemText(area, Qt::AlignCenter, option.palette, option.state & QStyle::State_Enabled, caption,
                         QPalette::WindowText);
    if (option.state & QStyle::State_HasFocus) {
      QStyleOptionFocusRect focus;
      // Copies only the base part, such as state and palette; the rectangle is then replaced by
      // one around the caption.
      focus.QStyleOption::operator=(option);
      focus.rect = painter.fontMetrics().boundingRect(area, Qt::AlignCenter, caption).adjusted(-2, -1, 2, 1);
      painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
  };
  // The current tab last: it overlaps its neighbours.
  for (int i = 0; i < count(); ++i) {
    if (i != currentIndex()) paintTab(i);
  }
  // The index is -1 when the bar has no tabs.
  if (currentIndex() >= 0) paintTab(currentIndex());
}

}  // namespace varento
