// SPDX-License-Identifier: GPL-3.0-or-later
// The chart of the distribution window: the histogram of the simulated q with the normal curve of
// u_lin, lines at q, the mean, the ends of the intervals of the coverage chosen and the limits of
// conformity, its axes and its legend; and the window's one notation for numbers, which the chart's axes share.
#pragma once

#include <QChartView>
#include <QString>
#include <cstdint>
#include <optional>
#include <utility>

#include "engine/analysis/conformity.h"
#include "engine/analysis/statistics.h"
#include "engine/analysis/summary.h"

namespace varento {

namespace distribution {

/// `digits` significant digits, 'E' and the exponent as a plain integer ("6.415194E-1",
/// "1.000000E1"), the locale's decimal separator; "no definido" when not finite.
QString Number(double value, int digits = 7);
/// A number of experiments as its field shows it, without digit grouping.
QString Count(std::int64_t n);
/// A coverage probability as a percentage in the locale: "68,27 %", "95 %".
QString Percent(double p);

}  // namespace distribution

class DistributionChart final : public QChartView {
 public:
  explicit DistributionChart(QWidget* parent);

  /// Draws `summary`, and `limits` when given; an empty chart without one or without a histogram.
  void plot(const std::optional<DistributionSummary>& summary, const std::optional<Limits>& limits = std::nullopt);

  /// Writes the chart with `caption` under it as SVG, titled as its window, when `path` ends in
  /// ".svg", as PNG otherwise at `scale` times the chart's size in pixels. False on failure.
  bool saveImage(const QString& path, const QString& caption = {}, int scale = 1);

  /// 720 × 400 when there is room, smaller on a small screen.
  QSize sizeHint() const override { return {720, 400}; }

 protected:
  /// Labels the x axis again for the new width.
  void resizeEvent(QResizeEvent* event) override;

 private:
  /// The width of the plot area, or a guess at it before the chart is laid out.
  double plotWidth() const;

  /// The x axis' range of the run drawn.
  std::optional<std::pair<double, double>> range_;
};

}  // namespace varento
