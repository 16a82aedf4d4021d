#include "ui/frm_distribution.h"

#include <QAreaSeries>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGraphicsLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QSvgGenerator>
#include <QTableWidget>
#include <QHeaderView>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <variant>
#include <vector>

#include "engine/expression.h"
#include "engine/fields.h"
#include "engine/shown_text.h"
#include "engine/user_error.h"
#include "ui/dialog_chooser.h"
#include "ui/logo.h"
#include "ui/message_sink.h"

namespace varento {

namespace {

constexpr std::string_view kImageFilter = "Imagen PNG|*.png|Imagen SVG|*.svg";

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed();
}

// The window's one notation, for the figures and the axes: `digits` significant digits, 'E' and
// the exponent as a plain integer ("6.415194E-1", "1.000000E1"), the locale's decimal separator.
QString Number(double value, int digits = 7) {
  if (!std::isfinite(value)) return QStringLiteral("no definido");
  QString text = QString::number(value, 'E', digits - 1);  // "6.415194E-01", whatever the locale
  const qsizetype e = text.indexOf(QLatin1Char('E'));
  const int exponent = QStringView(text).sliced(e + 1).toInt();
  text.truncate(e);
  text.replace(QLatin1Char('.'), QLocale().decimalPoint());
  return text + QLatin1Char('E') + QString::number(exponent);
}

// A number of experiments as its field shows it, without digit grouping.
QString Count(std::int64_t n) { return QString::number(n); }

QString Pair(Interval interval) {
  return QStringLiteral("[%1; %2]").arg(Number(interval.low), Number(interval.high));
}

// About six round ticks (1, 2 or 5 times a power of ten apart, at least `smallestStep`) within
// [low, high].
std::vector<double> Ticks(double low, double high, double smallestStep = 0) {
  constexpr int kWanted = 6;
  const double raw = high / kWanted - low / kWanted;
  if (!(raw > 0) || !std::isfinite(raw)) return {low};
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  const double fraction = raw / magnitude;
  const double step =
      std::max(smallestStep, (fraction <= 1 ? 1 : fraction <= 2 ? 2 : fraction <= 5 ? 5 : 10) * magnitude);
  std::vector<double> ticks;
  for (double k = std::ceil(low / step); ticks.size() <= 2 * kWanted; ++k) {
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

// The coverage probabilities offered for the intervals, and the one chosen at first.
constexpr double kCoverages[] = {0.6827, 0.90, 0.95, 0.99, 0.9973};
constexpr int kFirstCoverage = 2;

// The figures the window shows, in the order of the table: all but N, which the heading names.
std::vector<Figure> ShownFigures(const std::optional<DistributionSummary>& s) {
  std::vector<Figure> figures = FiguresOf(s, s ? s->run.n : 0);
  std::erase_if(figures, [](const Figure& figure) { return figure.key == "n"; });
  return figures;
}

// The figures of the coverage chosen, below its box: all but the probability, which the box shows.
std::vector<Figure> ShownCoverageFigures(const std::optional<DistributionSummary>& s) {
  std::vector<Figure> figures = CoverageFiguresOf(s);
  std::erase_if(figures, [](const Figure& figure) { return figure.key == "coverage"; });
  return figures;
}

// A coverage probability as a percentage in the locale: "68,27 %", "95 %".
QString Percent(double p) { return QLocale().toString(p * 100, 'g', 4) + QStringLiteral(" %"); }

template <class... Cases>
struct Overloaded : Cases... {
  using Cases::operator()...;
};
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

// A figure of `s` as the window shows it.
QString FigureText(const Figure& figure, const DistributionSummary& s) {
  return std::visit(Overloaded{
                        [](std::monostate) { return QStringLiteral("no definido"); },
                        [](double value) { return Number(value); },
                        [](Interval interval) { return Pair(interval); },
                        [&s](bool valid) {
                          if (!std::isfinite(s.uLinear)) return QStringLiteral("no se puede comprobar");
                          return valid ? QStringLiteral("sí") : QStringLiteral("no");
                        },
                        [](std::int64_t count) { return QString::number(count); },
                    },
                    figure.value);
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
  curve->setName(QStringLiteral("Normal (q, u_lin)"));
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

// The axes, q over the histogram, q and the mean, the counts from 0 to `top`, for every series.
void PlotAxes(QChart* chart, const DistributionSummary& s, double top) {
  const double low = std::min(Edge(s.histogram, 0), std::min(s.q0, s.mean));
  const double high = std::max(Edge(s.histogram, s.histogram.counts.size()), std::max(s.q0, s.mean));
  const std::vector<double> xTicks = Ticks(low, high);
  const int digits = TickDigits(xTicks);
  QCategoryAxis* x = TickedAxis(low, high, xTicks, [digits](double tick) { return Number(tick, digits); });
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

// The chart's view: 720 × 400 when there is room, smaller on a small screen.
class ChartView final : public QChartView {
 public:
  using QChartView::QChartView;
  QSize sizeHint() const override { return {720, 400}; }
};

// The figures above the chart: all of them where the screen has room, else a few rows and a
// vertical scroll bar; never narrower than they are.
class FiguresArea final : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;
  QSize sizeHint() const override { return widget()->sizeHint() + edges(); }
  QSize minimumSizeHint() const override {
    return {widget()->minimumSizeHint().width() + edges().width() + verticalScrollBar()->sizeHint().width(),
            std::min(widget()->sizeHint().height(), 6 * fontMetrics().height()) + edges().height()};
  }

 protected:
  // A scroll area does not pass on that its figures need another width: it takes it as its least.
  bool eventFilter(QObject* watched, QEvent* event) override {
    const bool done = QScrollArea::eventFilter(watched, event);
    if (watched == widget() && event->type() == QEvent::LayoutRequest) setMinimumWidth(minimumSizeHint().width());
    return done;
  }

 private:
  QSize edges() const { return {2 * frameWidth(), 2 * frameWidth()}; }
};

}  // namespace

FrmDistribution::FrmDistribution(const SimulationState& state, MessageSink& messages, QWidget* parent)
    : QWidget(parent, Qt::Window), state_(state), messages_(messages) {
  setObjectName(QStringLiteral("frmDistribucion"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("Distribución de q"));
  setWindowIcon(ProgramIcon());

  heading_ = new QLabel(this);
  heading_->setObjectName(QStringLiteral("lblRun"));
  QFont bold = heading_->font();
  bold.setBold(true);
  heading_->setFont(bold);
  heading_->setWordWrap(true);
  heading_->setTextFormat(Qt::PlainText);  // a typed formula may hold "<"

  correlation_ = new QLabel(this);
  correlation_->setObjectName(QStringLiteral("lblCorrelacion"));
  correlation_->setWordWrap(true);
  correlation_->setTextInteractionFlags(Qt::TextSelectableByMouse);

  figures_ = new QWidget(this);
  auto* grid = new QGridLayout(figures_);
  grid->setContentsMargins(0, 0, 0, 0);
  int row = 0;
  const auto addRows = [&](const std::vector<Figure>& figures) {
    for (const Figure& figure : figures) {
      grid->addWidget(new QLabel(FromUtf8(figure.caption) + QStringLiteral(":"), figures_), row, 0);
      auto* value = new QLabel(figures_);
      value->setObjectName(FromUtf8(figure.key));
      value->setTextInteractionFlags(Qt::TextSelectableByMouse);
      grid->addWidget(value, row, 1);
      values_.push_back(value);
      ++row;
    }
  };
  addRows(ShownFigures(std::nullopt));
  coverage_ = new QComboBox(figures_);
  coverage_->setObjectName(QStringLiteral("cboCobertura"));
  for (const double p : kCoverages) coverage_->addItem(Percent(p), p);
  coverage_->setCurrentIndex(kFirstCoverage);
  coverage_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  grid->addWidget(new QLabel(QStringLiteral("Probabilidad de cobertura:"), figures_), row, 0);
  grid->addWidget(coverage_, row++, 1, Qt::AlignLeft);
  addRows(ShownCoverageFigures(std::nullopt));
  // "N recomendado para [2] cifras de u(q):"
  auto* recommendedCaption = new QWidget(figures_);
  auto* captionParts = new QHBoxLayout(recommendedCaption);
  captionParts->setContentsMargins(0, 0, 0, 0);
  digits_ = new QSpinBox(recommendedCaption);
  digits_->setObjectName(QStringLiteral("spnCifras"));
  digits_->setRange(1, 15);
  digits_->setValue(2);
  captionParts->addWidget(new QLabel(QStringLiteral("N recomendado para"), recommendedCaption));
  captionParts->addWidget(digits_);
  captionParts->addWidget(new QLabel(QStringLiteral("cifras de u(q):"), recommendedCaption));
  captionParts->addStretch();
  recommended_ = new QLabel(figures_);
  recommended_->setObjectName(QStringLiteral("lblNRecomendado"));
  recommended_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  recommended_->setWordWrap(true);
  recommended_->setToolTip(QStringLiteral("El N con el que el doble del error típico Monte Carlo de u(q) no pasa de "
                                          "media unidad en la última de esas cifras"));
  grid->addWidget(recommendedCaption, row, 0);
  grid->addWidget(recommended_, row++, 1);
  grid->setColumnStretch(1, 1);
  connect(digits_, &QSpinBox::valueChanged, this, &FrmDistribution::showRecommended);
  connect(coverage_, &QComboBox::currentIndexChanged, this, &FrmDistribution::refresh);

  budget_ = new QTableWidget(2, 5, this);
  budget_->setObjectName(QStringLiteral("tblPresupuesto"));
  // Short headings, each explained in its tooltip.
  const std::pair<QString, QString> headings[] = {
      {QStringLiteral("Sensibilidad c"), QStringLiteral("Derivada parcial de f en (x0, y0)")},
      {QStringLiteral("u"), QStringLiteral("Incertidumbre típica de la entrada; para un fichero, la raíz cuadrática "
                                           "media de sus muestras respecto de su valor central")},
      {QStringLiteral("|c|·u"), QStringLiteral("Contribución lineal a u(q)")},
      {QStringLiteral("Fracción de u_lin²"), QStringLiteral("(|c|·u / u_lin)²")},
      {QStringLiteral("Monte Carlo"), QStringLiteral("Raíz cuadrática media de q respecto de su valor central "
                                                     "cuando solo varía esa entrada")},
  };
  for (int column = 0; column < 5; ++column) {
    auto* heading = new QTableWidgetItem(headings[column].first);
    heading->setToolTip(headings[column].second);
    budget_->setHorizontalHeaderItem(column, heading);
  }
  budget_->setVerticalHeaderLabels({QStringLiteral("x"), QStringLiteral("y")});
  budget_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Its columns share its width, its height is that of its two rows.
  budget_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  budget_->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  budget_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  budget_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  budget_->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
  budget_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  for (int input = 0; input < 2; ++input) {
    for (int column = 0; column < 5; ++column) budget_->setItem(input, column, new QTableWidgetItem);
  }

  chart_ = new QChart;
  chart_->legend()->setAlignment(Qt::AlignRight);
  chart_->layout()->setContentsMargins(0, 0, 0, 0);
  view_ = new ChartView(chart_, this);
  view_->setObjectName(QStringLiteral("chtHistograma"));
  view_->setRenderHint(QPainter::Antialiasing);
  view_->setMinimumSize(430, 320);

  auto* imageDialog = new QFileDialog(this, QStringLiteral("Guardar imagen"));
  imageDialog->setObjectName(QStringLiteral("dlgGuardarImagen"));
  dialog_ = std::make_unique<DialogChooser>(imageDialog, DialogOptions{.startName = QStringLiteral("distribucion.png"),
                                                                      .confirmOverwrite = true,
                                                                      .addFilterExtension = true});
  chooser_ = dialog_.get();

  saveButton_ = new QPushButton(QStringLiteral("Guardar imagen..."), this);
  saveButton_->setObjectName(QStringLiteral("cmdGuardarImagen"));
  connect(saveButton_, &QPushButton::clicked, this, &FrmDistribution::askAndSaveImage);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(saveButton_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(heading_);
  layout->addWidget(correlation_);
  auto* scrolled = new QWidget;
  auto* scrolledLayout = new QVBoxLayout(scrolled);
  scrolledLayout->setContentsMargins(0, 0, 0, 0);
  scrolledLayout->addWidget(figures_);
  scrolledLayout->addWidget(new QLabel(QStringLiteral("Presupuesto de incertidumbre:"), scrolled));
  scrolledLayout->addWidget(budget_);
  scrolledLayout->addStretch();
  figuresArea_ = new FiguresArea(this);
  figuresArea_->setObjectName(QStringLiteral("scrFiguras"));
  figuresArea_->setFrameShape(QFrame::NoFrame);
  figuresArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  figuresArea_->setWidgetResizable(true);
  figuresArea_->setWidget(scrolled);
  layout->addWidget(figuresArea_);
  layout->addWidget(view_, 1);
  layout->addLayout(buttons);

  refresh();
}

FrmDistribution::~FrmDistribution() = default;

void FrmDistribution::setFileChooser(FileChooser* chooser) { chooser_ = chooser ? chooser : dialog_.get(); }

double FrmDistribution::coverage() const { return coverage_->currentData().toDouble(); }

void FrmDistribution::refresh() {
  summary_.reset();
  missing_.clear();
  if (state_.LastRun) {
    try {
      summary_ = SummarizeLastRun(state_, {.coverage = coverage(), .budget = true});
    } catch (const UserError& error) {
      missing_ = FromUtf8(error.what());
    }
  }
  showFigures();
  showBudget();
  showRecommended();
  plot();
}

void FrmDistribution::showRecommended() {
  if (!summary_) {
    recommended_->clear();
    return;
  }
  const DistributionSummary& s = *summary_;
  const std::optional<std::int64_t> n = RecommendedExperiments(s.u, s.mcStandardErrorU, s.run.n, digits_->value());
  if (!n) {
    recommended_->setText(QStringLiteral("no definido"));
  } else if (*n > MaxExperiments) {
    // Past the maximum the engine's figure is no N one could run, at most its clamp.
    recommended_->setText(QStringLiteral("más que el máximo (%1)").arg(Count(MaxExperiments)));
  } else {
    recommended_->setText(Count(*n));
  }
}

void FrmDistribution::showBudget() {
  const std::optional<Budget> budget = summary_ ? summary_->budget : std::nullopt;
  for (int row = 0; row < 2; ++row) {
    const BudgetEntry* e = !budget ? nullptr : row == 0 ? &budget->x : &budget->y;
    const double values[] = {e ? e->sensitivity : 0, e ? e->u : 0, e ? e->contribution : 0, e ? e->share : 0,
                             e ? e->monteCarlo : 0};
    for (int column = 0; column < 5; ++column) budget_->item(row, column)->setText(e ? Number(values[column]) : QString());
  }
}

void FrmDistribution::showFigures() {
  saveButton_->setEnabled(summary_.has_value());
  const std::optional<std::string>& warning = state_.LastRun ? state_.LastRun->correlationWarning : std::nullopt;
  correlation_->setText(warning ? FromUtf8(*warning) : QString());
  correlation_->setVisible(warning.has_value());
  if (!summary_) {
    heading_->setText(!missing_.isEmpty() ? missing_
                                          : QStringLiteral("No hay valores simulados en memoria: pulse «Calcular» o "
                                                           "«Guardar» en una pestaña o en «Fórmula libre»."));
    for (QLabel* value : values_) value->clear();
    return;
  }
  const DistributionSummary& s = *summary_;
  const QString command =
      s.run.command == SimulatedRun::Command::Calculation ? QStringLiteral("Calcular") : QStringLiteral("Guardar");
  QString where;
  if (s.run.expression) {
    where = QStringLiteral("en «Fórmula libre» (q = %1)").arg(FromUtf8(ShownText(s.run.expression->Text())));
  } else {
    const TabInfo& tab = TabOf(s.run.kind);
    where = QStringLiteral("en la pestaña «%1» (%2)").arg(FromUtf8(tab.caption), FromUtf8(tab.formulaLabel));
  }
  heading_->setText(QStringLiteral("«%1» %2, N = %3").arg(command, where, Count(s.run.n)));

  std::vector<Figure> figures = ShownFigures(summary_);
  std::ranges::move(ShownCoverageFigures(summary_), std::back_inserter(figures));
  for (std::size_t row = 0; row < figures.size(); ++row) values_[row]->setText(FigureText(figures[row], s));
}

void FrmDistribution::plot() {
  ClearChart(chart_);
  if (!summary_ || summary_->histogram.counts.empty()) {
    chart_->setTitle(QString());
    return;
  }
  const DistributionSummary& s = *summary_;
  chart_->setTitle(QStringLiteral("Histograma de los %1 valores simulados de q").arg(Count(s.run.n)));
  const double bars = PlotHistogram(chart_, s.histogram);
  const double curve = PlotNormalCurve(chart_, s);
  const double top = std::max(bars, curve) * 1.05;
  PlotMarkers(chart_, s, top);
  PlotAxes(chart_, s, top);
}

bool FrmDistribution::saveImage(const QString& path) {
  // Written beside the target and renamed over it only when complete.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  if (path.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive)) {
    const QSize size = view_->size();
    QSvgGenerator generator;
    generator.setOutputDevice(&file);
    generator.setSize(size);
    generator.setViewBox(QRect(QPoint(0, 0), size));
    generator.setTitle(windowTitle());
    QPainter painter;
    if (!painter.begin(&generator)) return false;
    view_->render(&painter);
    if (!painter.end()) return false;
  } else if (!view_->grab().save(&file, "PNG")) {
    return false;
  }
  return file.commit();
}

void FrmDistribution::askAndSaveImage() {
  const QString path = QString::fromStdString(chooser_->Choose(DialogMode::Save, kImageFilter, 1));
  if (path.isEmpty() || saveImage(path)) return;
  const QString text =
      QStringLiteral("No se pudo guardar la imagen en ") + QString::fromStdString(Quoted(path.toStdString()));
  messages_.Show(QMessageBox::Warning, text, this);
}

}  // namespace varento
