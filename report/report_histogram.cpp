// SPDX-License-Identifier: GPL-3.0-or-later
#include "report/report_histogram.h"

#include <QBuffer>
#include <QPen>
#include <QRegularExpression>
#include <QSvgGenerator>
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "engine/text_numbers.h"

namespace varento {

namespace {

struct Marker {
  double at;
  QColor color;
  Qt::PenStyle style;
  QString label;
};

// Six significant digits, enough to tell the markers apart.
QString Number(double value, char separator) { return QString::number(value, 'g', 6).replace('.', QChar(separator)); }

}  // namespace

void DrawReportHistogram(QPainter& painter, const QRectF& area, const DistributionSummary& s,
                         const std::optional<Limits>& limits, char decimalSeparator) {
  const Histogram& h = s.histogram;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  const double legendHeight = area.height() * 0.22;
  const QRectF plot(area.left() + area.width() * 0.02, area.top() + area.height() * 0.03, area.width() * 0.96,
                    area.height() - legendHeight - area.height() * 0.06);
  painter.setPen(QPen(Qt::black, 0));
  painter.drawLine(plot.bottomLeft(), plot.bottomRight());
  if (h.counts.empty() || !(h.width > 0)) {
    painter.restore();
    return;
  }
  std::vector<Marker> markers{{s.q0, QColor(200, 30, 30), Qt::SolidLine, "q0"},
                              {s.mean, QColor(20, 120, 20), Qt::DashLine, "media"},
                              {s.symmetric.low, QColor(30, 60, 200), Qt::DotLine, "intervalo"},
                              {s.symmetric.high, QColor(30, 60, 200), Qt::DotLine, QString()}};
  if (limits && limits->lower) markers.push_back({*limits->lower, QColor(230, 130, 0), Qt::DashDotLine, "límites"});
  if (limits && limits->upper) {
    markers.push_back({*limits->upper, QColor(230, 130, 0), Qt::DashDotLine, limits->lower ? QString() : "límites"});
  }
  // The axis spans the bins and every marker.
  double low = h.low;
  double high = h.low + h.width * static_cast<double>(h.counts.size());
  for (const Marker& m : markers) {
    if (std::isfinite(m.at)) {
      low = std::min(low, m.at);
      high = std::max(high, m.at);
    }
  }
  if (!(high > low)) high = low + 1;
  const double margin = (high - low) * 0.02;
  low -= margin;
  high += margin;
  const auto xOf = [&](double v) { return plot.left() + (v - low) / (high - low) * plot.width(); };
  const std::int64_t most = std::max<std::int64_t>(1, *std::ranges::max_element(h.counts));
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(150, 170, 200));
  for (std::size_t k = 0; k < h.counts.size(); ++k) {
    const double left = xOf(h.low + h.width * static_cast<double>(k));
    const double right = xOf(h.low + h.width * static_cast<double>(k + 1));
    const double height = plot.height() * static_cast<double>(h.counts[k]) / static_cast<double>(most);
    painter.drawRect(QRectF(left, plot.bottom() - height, std::max(right - left, 0.0), height));
  }
  const double lineWidth = std::max(1.0, area.width() / 400);
  QFont font = painter.font();
  font.setPixelSize(std::max(8, static_cast<int>(legendHeight / 5)));
  painter.setFont(font);
  const QFontMetricsF metrics(font);
  double legendX = plot.left();
  double legendY = plot.bottom() + legendHeight * 0.4;
  for (const Marker& m : markers) {
    if (!std::isfinite(m.at)) continue;
    painter.setPen(QPen(m.color, lineWidth, m.style));
    painter.drawLine(QPointF(xOf(m.at), plot.top()), QPointF(xOf(m.at), plot.bottom()));
    if (m.label.isEmpty()) continue;
    const QString text = m.label + " = " + Number(m.at, decimalSeparator);
    // A new row of the legend when this entry would pass the plot's right edge.
    if (legendX > plot.left() && legendX + metrics.height() * 1.8 + metrics.horizontalAdvance(text) > plot.right()) {
      legendX = plot.left();
      legendY += metrics.height() * 1.3;
    }
    painter.drawLine(QPointF(legendX, legendY), QPointF(legendX + metrics.height() * 1.5, legendY));
    legendX += metrics.height() * 1.8;
    painter.setPen(Qt::black);
    painter.drawText(QPointF(legendX, legendY + metrics.ascent() / 2 - metrics.descent() / 2), text);
    legendX += metrics.horizontalAdvance(text) + metrics.height() * 1.2;
  }
  // The ends of the axis.
  painter.setPen(Qt::black);
  const double labelsY = plot.bottom() + metrics.ascent() + 2;
  painter.drawText(QPointF(plot.left(), labelsY), Number(low + margin, decimalSeparator));
  const QString right = Number(high - margin, decimalSeparator);
  painter.drawText(QPointF(plot.right() - metrics.horizontalAdvance(right), labelsY), right);
  painter.restore();
}

std::string HistogramSvg(const DistributionSummary& s, const std::optional<Limits>& limits, char decimalSeparator,
                         int width, int height) {
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  {
    QSvgGenerator generator;
    generator.setOutputDevice(&buffer);
    generator.setSize(QSize(width, height));
    generator.setViewBox(QRect(0, 0, width, height));
    generator.setTitle("Histograma de q");
    QPainter painter(&generator);
    DrawReportHistogram(painter, QRectF(0, 0, width, height), s, limits, decimalSeparator);
  }
  QString svg = QString::fromUtf8(buffer.data());
  // Inline SVG in HTML needs neither the XML declaration nor the namespaces.
  const qsizetype start = svg.indexOf("<svg");
  if (start > 0) svg.remove(0, start);
  svg.remove(QRegularExpression(R"( xmlns(:\w+)?="[^"]*")"));
  // Its size in the page's pixels, narrower on a narrow page.
  svg.replace(
      QRegularExpression(R"(^<svg width="[^"]*" height="[^"]*")"),
      QString("<svg width=\"%1\" height=\"%2\" style=\"max-width: 100%; height: auto\"").arg(width).arg(height));
  return svg.toStdString();
}

}  // namespace varento
