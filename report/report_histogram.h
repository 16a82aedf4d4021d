// SPDX-License-Identifier: GPL-3.0-or-later
// The histogram of a report: the bins of the summary with markers at q0, the mean, the ends of the
// coverage interval and the limits, drawn with QPainter (SVG for the HTML, vectors in the PDF).
#pragma once

#include <QPainter>
#include <QRectF>
#include <optional>
#include <string>

#include "engine/analysis/conformity.h"
#include "engine/analysis/summary.h"

namespace varento {

/// Draws the histogram of `s` in `area` of `painter`, with its markers and their legend.
void DrawReportHistogram(QPainter& painter, const QRectF& area, const DistributionSummary& s,
                         const std::optional<Limits>& limits, char decimalSeparator);

/// The same as an SVG element of `width` × `height` to put inline in HTML: no XML declaration, no
/// reference outside itself.
std::string HistogramSvg(const DistributionSummary& s, const std::optional<Limits>& limits, char decimalSeparator,
                         int width, int height);

}  // namespace varento
