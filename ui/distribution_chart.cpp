// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/distribution_chart.h"

#include <QAreaSeries>
#include <QCategoryAxis>
#include <QChart>
#include <QCoreApplication>
#include <QGraphicsLayout>
#include <QImage>
#include <QLegendMarker>
#include <QLineSeries>
#include <QLocale>
#include <QPainter>
#include <QSaveFile>
#include <QSvgGenerator>
#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

namespace varento {

namespace distribution {

QString Number(double value, int digits) {
  if (!std::isfinite(value)) return QStringLiteral("no definido");
  QString text = QString::number(value, 'E', digits - 1);  // "6.415194E-01", whatever the locale
  const qsizetype e = text.indexOf(QLatin1Char('E'));
  const int exponent = QStringView(text).sliced(e + 1).toInt();
  text.truncate(e);
  text.replace(QLatin1Char('.'), QLocale().decimalPoint());
  return text + QLatin1Char('E') + QString::number(exponent);
}

QString Count(std::int64_t n) { return QString::number(n); }

QString Percent(double p) { return QLocale().toString(p * 100, 'g', 9) + QStringLiteral(" %"); }

}  // namespace distribution

namespace {

using distribution::Count;
using distribution::Number;
using distribution::Percent;

// About `wanted` round ticks (1, 2 or 5 times a power of ten apart, at least `smallestStep`)
// within [low, high].
std::vector<double> Ticks(double low, double high, double smallestStep = 0, int wanted = 6) {
  const int kWanted = wanted;
  const double raw = high / kWanted - low / kWanted;
  if (!(raw > 0) || !std::isfinite(raw)) return {low};
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  const double fraction = raw / magnitude;
  const double step = std::max(smallestStep, (fraction <= 1   ? 1
                                              : fraction <= 2 ? 2
                                              : fraction <= 5 ? 5
                                                              : 10) *
                                                 magnitude);
  std::vector<double> ticks;
  for (double k = std::ceil(low / step); ticks.size() <= static_cast<std::size_t>(2 * kWanted); ++k) {
    double tick = k * step;
    if (std::abs(tick) < step * 1e-9) tick = 0;  // no "-1E-17" for zero
    // Beyond the double range, or so close to `low` in relative terms that k no longer counts.
    if (!std::isfinite(tick) || tick > high || (!ticks.empty() && tick <= ticks.back())) break;
    ticks.push_back(tick);
  }
  return ticks;
}

// An axis over [low, high] labelled by `label` at `ticks`.
QCategoryAxis* TickedAxis(double low, double high, const std::vector<double>& ticks,
                          const std::function<QString(double)>& label) {
  auto* axis = new QCategoryAxis;
  axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  axis->setRange(low, high);
  // Each label stands at the upper end of a category; the first category starts below the range
  // so that a tick at `low` has its label too.
  axis->setStartValue(low - (high - low));
  for (const double tick : ticks) axis->append(label(tick), tick);
  return axis;
}

// The significant digits that tell the ticks apart.
int TickDigits(const std::vector<double>& ticks) {
  if (ticks.size() < 2) return 3;
  const double step = ticks[1] - ticks[0];
  double largest = 0;
  for (const double tick : ticks) largest = std::max(largest, std::abs(tick));
  const int digits = static_cast<int>(std::floor(std::log10(largest)) - std::floor(std::log10(step))) + 1;
  return std::clamp(digits, 2, 15);
}

QLineSeries* VerticalLine(QChart* chart, const QString& name, double x, double top, const QPen& pen) {
  auto* line = new QLineSeries(chart);
  line->setName(name);
  line->append(x, 0);
  line->append(x, top);
  line->setPen(pen);
  chart->addSeries(line);
  return line;
}

// Removes the series and the axes of the last plot.
void ClearChart(QChart* chart) {
  chart->removeAllSeries();
  for (QAbstractAxis* axis : chart->axes()) {
    chart->removeAxis(axis);
    delete axis;
  }
}

double Edge(const Histogram& h, std::size_t k) { return h.low + static_cast<double>(k) * h.width; }

// The histogram as the area under its step outline. Returns its highest count.
double PlotHistogram(QChart* chart, const Histogram& h) {
  auto* outline = new QLineSeries(chart);
  double highest = 0;
  outline->append(Edge(h, 0), 0);
  for (std::size_t k = 0; k < h.counts.size(); ++k) {
    const auto count = static_cast<double>(h.counts[k]);
    outline->append(Edge(h, k), count);
    outline->append(Edge(h, k + 1), count);
    highest = std::max(highest, count);
  }
  outline->append(Edge(h, h.counts.size()), 0);
  auto* bars = new QAreaSeries(outline);
  bars->setName(QStringLiteral("Valores simulados"));
  bars->setColor(QColor(93, 155, 209, 150));
  bars->setBorderColor(QColor(29, 79, 124));
  chart->addSeries(bars);
  return highest;
}

// The normal density of the first-order result in counts per bin, when there is one. Returns its
// highest point, 0 without it.
double PlotNormalCurve(QChart* chart, const DistributionSummary& s) {
  const std::vector<CurvePoint> points = NormalCurve(s, 241);
  if (points.empty()) return 0;
  auto* curve = new QLineSeries(chart);
  curve->setName(QStringLiteral("Normal (q, u lineal)"));
  double highest = 0;
  for (const CurvePoint& point : points) {
    curve->append(point.x, point.y);
    highest = std::max(highest, point.y);
  }
  curve->setPen(QPen(QColor(200, 40, 40), 2));
  chart->addSeries(curve);
  return highest;
}

// q, the mean and the ends of both intervals of the coverage chosen as lines from 0 to `top`; the
// second end of an interval shares the legend entry of the first.
void PlotMarkers(QChart* chart, const DistributionSummary& s, double top) {
  VerticalLine(chart, QStringLiteral("q"), s.q0, top, QPen(Qt::black, 2));
  VerticalLine(chart, QStringLiteral("Media"), s.mean, top, QPen(QColor(0, 130, 60), 2, Qt::DashLine));
  const QString coverage = Percent(s.coverage);
  const QPen symmetric(QColor(230, 140, 0), 2, Qt::DashLine);
  VerticalLine(chart, coverage + QStringLiteral(" simétrico"), s.symmetric.low, top, symmetric);
  VerticalLine(chart, QString(), s.symmetric.high, top, symmetric);
  const QPen shortest(QColor(120, 60, 170), 2, Qt::DotLine);
  VerticalLine(chart, coverage + QStringLiteral(" más corto"), s.shortest.low, top, shortest);
  VerticalLine(chart, QString(), s.shortest.high, top, shortest);
  for (QLegendMarker* marker : chart->legend()->markers()) {
    if (marker->label().isEmpty()) marker->setVisible(false);
  }
}

// The limits of conformity as lines from 0 to `top`, the second sharing the legend entry of the first.
void PlotLimits(QChart* chart, const Limits& limits, double top) {
  const QPen pen(QColor(210, 0, 120), 2, Qt::DashDotLine);
  QString name = QStringLiteral("Límites");
  for (const std::optional<double>& limit : {limits.lower, limits.upper}) {
    if (!limit) continue;
    VerticalLine(chart, name, *limit, top, pen);
    name.clear();
  }
}

// The x axis' range: the histogram, q, the mean and the limits.
std::pair<double, double> XRange(const DistributionSummary& s, const std::optional<Limits>& limits) {
  std::pair<double, double> range{std::min(Edge(s.histogram, 0), std::min(s.q0, s.mean)),
                                  std::max(Edge(s.histogram, s.histogram.counts.size()), std::max(s.q0, s.mean))};
  if (!limits) return range;
  for (const std::optional<double>& limit : {limits->lower, limits->upper}) {
    if (!limit) continue;
    range.first = std::min(range.first, *limit);
    range.second = std::max(range.second, *limit);
  }
  return range;
}

// Labels the x axis over [low, high] with as many ticks, six at most, as `width` pixels hold with
// each label whole between its neighbours.
void LabelX(QCategoryAxis* x, double low, double high, double width) {
  for (const QString& label : x->categoriesLabels()) x->remove(label);
  const QFontMetricsF metrics(x->labelsFont());
  std::vector<double> ticks;
  std::vector<QString> labels;
  for (int wanted = 6; wanted >= 1; --wanted) {
    ticks = Ticks(low, high, 0, wanted);
    const int digits = TickDigits(ticks);
    labels.clear();
    double widest = 0;
    for (const double tick : ticks) {
      labels.push_back(Number(tick, digits));
      widest = std::max(widest, metrics.horizontalAdvance(labels.back()));
    }
    const double apart = ticks.size() < 2 ? width : (ticks[1] - ticks[0]) / (high - low) * width;
    if (widest + 2 * metrics.averageCharWidth() <= apart) break;
  }
  for (std::size_t k = 0; k < ticks.size(); ++k) x->append(labels[k], ticks[k]);
}

// The axes, q over the histogram, q and the mean, the counts from 0 to `top`, for every series; the
// x axis labelled for a plot `width` pixels wide.
void PlotAxes(QChart* chart, std::pair<double, double> range, double top, double width) {
  const auto [low, high] = range;
  QCategoryAxis* x = TickedAxis(low, high, {}, [](double) { return QString(); });
  LabelX(x, low, high, width);
  x->setTitleText(QStringLiteral("q"));
  QCategoryAxis* y = TickedAxis(0, top, Ticks(0, top, 1), [](double tick) { return Count(std::llround(tick)); });
  y->setTitleText(QStringLiteral("Experimentos por intervalo"));
  chart->addAxis(x, Qt::AlignBottom);
  chart->addAxis(y, Qt::AlignLeft);
  for (QAbstractSeries* series : chart->series()) {
    series->attachAxis(x);
    series->attachAxis(y);
  }
}

// An empty chart with its legend on the right.
QChart* NewChart() {
  auto* chart = new QChart;
  chart->legend()->setAlignment(Qt::AlignRight);
  chart->layout()->setContentsMargins(0, 0, 0, 0);
  return chart;
}

}  // namespace

DistributionChart::DistributionChart(QWidget* parent) : QChartView(NewChart(), parent) {
  setObjectName(QStringLiteral("chtHistograma"));
  setRenderHint(QPainter::Antialiasing);
  setMinimumSize(430, 320);
}

void DistributionChart::plot(const std::optional<DistributionSummary>& summary, const std::optional<Limits>& limits) {
  QChart* chart = this->chart();
  ClearChart(chart);
  range_.reset();
  if (!summary || summary->histogram.counts.empty()) {
    chart->setTitle(QString());
    return;
  }
  const DistributionSummary& s = *summary;
  chart->setTitle(s.run.n == 1 ? QStringLiteral("Histograma de 1 valor simulado de q")
                               : QStringLiteral("Histograma de los %1 valores simulados de q").arg(Count(s.run.n)));
  const double bars = PlotHistogram(chart, s.histogram);
  const double curve = PlotNormalCurve(chart, s);
  const double top = std::max(bars, curve) * 1.05;
  if (limits) PlotLimits(chart, *limits, top);
  PlotMarkers(chart, s, top);
  range_ = XRange(s, limits);
  PlotAxes(chart, *range_, top, plotWidth());
}

double DistributionChart::plotWidth() const {
  // The plot area of the last layout, or the share of the view it takes beside the legend.
  const double laidOut = chart()->plotArea().width();
  return laidOut > 0 && chart()->size().width() == width() ? laidOut : 0.6 * width();
}

void DistributionChart::resizeEvent(QResizeEvent* event) {
  QChartView::resizeEvent(event);
  // The plot area follows the view only once the chart is laid out again.
  if (!range_) return;
  chart()->layout()->activate();
  for (QAbstractAxis* axis : chart()->axes(Qt::Horizontal)) {
    if (auto* x = qobject_cast<QCategoryAxis*>(axis)) LabelX(x, range_->first, range_->second, plotWidth());
  }
}

bool DistributionChart::saveImage(const QString& path, const QString& caption, int scale) {
  // A chart plotted since the last turn of the event loop lays out its axes and legend on events
  // posted meanwhile.
  QCoreApplication::sendPostedEvents();
  // The chart, then the caption under it on a white band as wide.
  const QSize chartSize = size();
  const int margin = fontMetrics().averageCharWidth();
  const QRect captionRoom(margin, chartSize.height(), chartSize.width() - 2 * margin, 1 << 16);
  const int captionHeight =
      caption.isEmpty() ? 0 : fontMetrics().boundingRect(captionRoom, Qt::TextWordWrap, caption).height() + margin;
  const QSize whole(chartSize.width(), chartSize.height() + captionHeight);
  const auto draw = [&](QPainter& painter) {
    painter.fillRect(QRect(QPoint(0, 0), whole), Qt::white);
    render(&painter, QRectF(QPointF(0, 0), QSizeF(chartSize)));
    painter.setFont(font());
    painter.setPen(Qt::black);
    painter.drawText(captionRoom, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, caption);
  };
  // Written beside the target and renamed over it only when complete.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  if (path.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive)) {
    QSvgGenerator generator;
    generator.setOutputDevice(&file);
    generator.setSize(whole);
    generator.setViewBox(QRect(QPoint(0, 0), whole));
    generator.setTitle(window()->windowTitle());
    generator.setDescription(caption);
    QPainter painter;
    if (!painter.begin(&generator)) return false;
    draw(painter);
    if (!painter.end()) return false;
  } else {
    QImage image(whole * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    QPainter painter;
    if (!painter.begin(&image)) return false;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    draw(painter);
    if (!painter.end() || !image.save(&file, "PNG")) return false;
  }
  return file.commit();
}

}  // namespace varento
