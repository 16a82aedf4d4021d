// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/frm_distribution.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <new>
#include <utility>
#include <variant>
#include <vector>

#include "engine/analysis/conformity.h"
#include "engine/analysis/stated_result.h"
#include "engine/formulas/expression.h"
#include "engine/run/fields.h"
#include "engine/shown_text.h"
#include "engine/text_numbers.h"
#include "engine/user_error.h"
#include "report/window_report.h"
#include "ui/dialog_chooser.h"
#include "ui/distribution_chart.h"
#include "ui/from_utf8.h"
#include "ui/logo.h"
#include "ui/message_sink.h"
#include "ui/tab_texts.h"
#include "ui/widget_fields.h"

namespace varento {

namespace {

using distribution::Count;
using distribution::Number;
using distribution::Percent;

// Captions and patterns alternate, separated by "|"; the chooser's Choose takes the string whole.
constexpr std::string_view kImageFilter = "Imagen PNG|*.png|Imagen SVG|*.svg";
constexpr std::string_view kReportFilter = "Informe HTML|*.html|Informe PDF|*.pdf";

// A number of experiments, or that it is past the most a run may have.
QString Experiments(std::int64_t n) {
  // Past the maximum the engine's figure is no N one could run, at most its clamp.
  if (n > MaxExperiments) return QStringLiteral("más del máximo (%1)").arg(Count(MaxExperiments));
  // Reached for 0 up to and including MaxExperiments, which is itself a number one can run.
  return Count(n);
}

// A typed coverage probability: a percentage in the locale's form, with or without "%", strictly
// between 0 and 100.
std::optional<double> TypedCoverage(QString text) {
  // "95,45 %" loses its sign and the space before it and goes on as "95,45". The second trim is
  // needed for that inner space.
  text = text.trimmed();
  if (text.endsWith(QLatin1Char('%'))) text = text.chopped(1).trimmed();
  const std::string number = text.toStdString();
  const char separator = LocaleDecimalSeparator();
  // This first reading decides whether the text is a number at all; its value is used further on
  // only when the text has an exponent of its own.
  std::optional<double> p = ParseFieldDouble(number, separator);
  if (!p) return std::nullopt;
  // Read as a fraction at once where it can be, so that "95,45" is the double nearest 0.9545.
  const bool exponent = text.contains(QLatin1Char('e'), Qt::CaseInsensitive);
  // "95,45" is read again as "95,45e-2", rounded once, and so equals the 0.9545 of kCoverages;
  // dividing by 100 would round a second time and could miss it, and takeTyped and showModel
  // compare probabilities with == and !=. "9e1" cannot take a second exponent, so it is divided:
  // 0.9.
  p = exponent ? std::optional(*p / 100) : ParseFieldDouble(number + "e-2", separator);
  // Written as a negated "inside", so that a NaN, for which both comparisons are false, is refused
  // along with 0 and 100.
  if (!p || !(*p > 0 && *p < 1)) return std::nullopt;
  return p;
}

// A semicolon between the ends, since a comma may be the decimal separator. Both numbers go into
// one call of arg, which does not search the text it has just put in.
QString Pair(Interval interval) { return QStringLiteral("[%1; %2]").arg(Number(interval.low), Number(interval.high)); }

// The coverage probabilities offered for the intervals, and the one chosen at first; 95,45 % is
// that of k = 2 on calibration certificates.
constexpr double kCoverages[] = {0.6827, 0.90, 0.95, 0.9545, 0.99, 0.9973};
// An index into kCoverages: 0.95. buildFigures sets both the box and coverageChosen_ from it, so
// the two start out equal.
constexpr int kFirstCoverage = 2;

// The figures the window shows, in the order of the table: all but N, which the heading names.
std::vector<Figure> ShownFigures(const std::optional<DistributionSummary>& s) {
  // Called with no summary when the rows are built and with one when they are filled. Both calls
  // must give the same figures in the same order, since showFigures finds the label of a figure by
  // its position alone.
  std::vector<Figure> figures = FiguresOf(s, s ? s->run.n : 0);
  std::erase_if(figures, [](const Figure& figure) { return figure.key == "n"; });
  return figures;
}

// The figures of the coverage chosen, below its box: all but the probability, which the box shows.
std::vector<Figure> ShownCoverageFigures(const std::optional<DistributionSummary>& s) {
  // The same rule as for ShownFigures holds here: the rows are built from the list without a
  // summary and filled by position from the one with it.
  std::vector<Figure> figures = CoverageFiguresOf(s);
  std::erase_if(figures, [](const Figure& figure) { return figure.key == "coverage"; });
  return figures;
}

// The rounding rules offered for the stated result, the first chosen at first.
constexpr std::pair<const char*, RoundingRule> kRules[] = {
    {"2 cifras", RoundingRule::Two}, {"1 cifra", RoundingRule::One}, {"PDG", RoundingRule::Pdg}};

// A limit or the guard band as typed: none when empty; refused when not a number.
std::optional<double> TypedLimit(const QLineEdit& edit, const char* what, QString& refusal) {
  // Nothing comes back both for an empty field and for a refused one, so the caller must look at
  // `refusal` to tell them apart. The three fields share that string and the first bad one fills
  // it: with "abc" as lower limit and "?" as upper, the message speaks of the lower.
  const QString text = edit.text().trimmed();
  if (text.isEmpty()) return std::nullopt;
  std::optional<double> value = ParseFieldDouble(text.toStdString(), LocaleDecimalSeparator());
  if (!value && refusal.isEmpty()) {
    refusal = QStringLiteral("%1 debe ser un número, no %2.")
                  .arg(QString::fromUtf8(what), FromUtf8(Quoted(text.toStdString(), kQuotedInputCharacters)));
  }
  return value;
}

// A cell of the HTML table of the results.
QString Cell(const QString& text, const char* tag = "td") {
  // The text is escaped, since a typed formula or unit may hold "<" or "&". A "%1" inside it stays
  // as it is, because both arguments are replaced in a single pass.
  return QStringLiteral("<%1>%2</%1>").arg(QLatin1String(tag), text.toHtmlEscaped());
}

// Joins several lambdas into one object that has the call operators of all of them, as std::visit
// needs to choose by type. The using line matters: without it the operators of different bases
// would hide one another and the call would be ambiguous.
template <class... Cases>
struct Overloaded : Cases... {
  using Cases::operator()...;
};
// Lets `Overloaded{...}` be written without the types of the lambdas, which cannot be named.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// A figure of `s` as the window shows it.
QString FigureText(const Figure& figure, const DistributionSummary& s) {
  // The overload that fits exactly wins, so a bool comes out as "sí" or "no" and not as a number,
  // although it would convert to double or to an integer. A figure without a value holds
  // std::monostate.
  return std::visit(Overloaded{
                        [](std::monostate) { return QStringLiteral("no definido"); },
                        [](double value) { return Number(value); },
                        [](Interval interval) { return Pair(interval); },
                        [&](bool yes) {
                          // A linear uncertainty that is infinite or NaN leaves nothing to compare
                          // with, so this answer goes before the stored yes or no.
                          if (figure.key == "linear_valid" && !std::isfinite(s.uLinear)) {
                            return QStringLiteral("no se puede comprobar");
                          }
                          return yes ? QStringLiteral("sí") : QStringLiteral("no");
                        },
                        [](std::int64_t count) { return QString::number(count); },
                    },
                    figure.value);
}

// The r of a model's inputs from files, in the r row: «a–b: 0,900; …».
QString FileCorrelationsText(const std::vector<FileInputCorrelation>& pairs) {
  // An empty list gets a phrase of its own, so that the row never looks forgotten. Otherwise the
  // pairs follow one another, as "a–b: 0,900; a–c: no definido", where the second r is not finite.
  if (pairs.empty()) return QStringLiteral("ninguna entrada de fichero");
  QStringList parts;
  for (const FileInputCorrelation& c : pairs) {
    const QString r =
        std::isfinite(c.r) ? FromUtf8(FormatFixed3(c.r, LocaleDecimalSeparator())) : QStringLiteral("no definido");
    parts << QStringLiteral("%1–%2: %3").arg(FromUtf8(c.first), FromUtf8(c.second), r);
  }
  return parts.join(QStringLiteral("; "));
}

// The figures above the chart: all of them where the screen has room, else a few rows and a
// vertical scroll bar; never narrower than they are.
class FiguresArea final : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;
  // What the figures ask for plus the frame, with no room for a scroll bar: at this size none is
  // needed.
  QSize sizeHint() const override { return widget()->sizeHint() + edges(); }
  // The width is never given up, since the horizontal bar is switched off in layOut, and it
  // includes the vertical bar, which appears once the height shrinks. The height may go down to
  // five lines of text: figures 400 pixels high in a font of 16 need at least 80, plus the frame.
  QSize minimumSizeHint() const override {
    return {widget()->minimumSizeHint().width() + edges().width() + verticalScrollBar()->sizeHint().width(),
            std::min(widget()->sizeHint().height(), 5 * fontMetrics().height()) + edges().height()};
  }

 protected:
  // A scroll area does not pass on that its figures need another width: it takes it as its least.
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The base class goes first, as it does its own work on the events of its widget, and its
    // answer is returned unchanged. QScrollArea installs this filter itself in setWidget.
    const bool done = QScrollArea::eventFilter(watched, event);
    // A longer number makes the layout of the figures ask for a new pass; the least width is then
    // taken afresh, or the end of the number would be cut off with no bar to reach it.
    if (watched == widget() && event->type() == QEvent::LayoutRequest) setMinimumWidth(minimumSizeHint().width());
    return done;
  }

 private:
  // Both sides of the frame. With the NoFrame set in layOut this adds nothing, but the sizes stay
  // right if a frame is given back.
  QSize edges() const { return {2 * frameWidth(), 2 * frameWidth()}; }
};

// The whole window but its button: its size where the screen has room, else no more than the
// screen leaves it besides a title bar and a panel, scrolled.
class WindowArea final : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;
  QSize sizeHint() const override { return widget()->sizeHint(); }
  // Works from the least size of the contents and the room on the screen. Contents of 600 by 900
  // on an available area of 1366 by 768 have a room of 1326 by 578: 900 does not fit, so the
  // answer is 578 high and 600 wide plus the scroll bar. Contents that fit keep their own least
  // size.
  QSize minimumSizeHint() const override {
    const QSize least = widget()->minimumSizeHint();
    const QScreen* screen = this->screen();
    // With no screen to measure, the contents decide alone.
    if (!screen) return least;
    const QSize room = screen->availableGeometry().size() - kAround;
    if (least.height() <= room.height()) return least.boundedTo(room);
    // Scrolled up and down, with room for the bar.
    return QSize(least.width() + verticalScrollBar()->sizeHint().width(), room.height()).boundedTo(room);
  }

 private:
  // What the window's edges, its button, a title bar and a panel take of the screen.
  static constexpr QSize kAround{40, 190};
};

// The budget's cells: a number on one line, whole, in a smaller font where its column is too narrow.
class WholeNumberDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  // Runs each time a cell is measured or drawn, so the font follows the column's width in both
  // directions: the option starts from the view's font every time and no shrunken size is stored.
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    const QWidget* view = option->widget;
    // The style's margin at each side of the text, and one pixel more; 3 stands in when the option
    // carries no widget to ask.
    const int margin = view ? view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1 : 3;
    const int room = option->rect.width() - 2 * margin;
    const int needed = option->fontMetrics.horizontalAdvance(option->text);
    // Leaves the font alone when the number fits. It also stops a column without width, so below
    // this line `needed` is greater than `room`, `room` is above 0 and the division is sound.
    if (room <= 0 || needed <= room) return;
    QFont font = option->font;
    // A little under the exact ratio, since text does not scale evenly with its font. A number 80
    // pixels wide in a room of 60 gives 0.7275, and 9 points become about 6.5.
    const double shrink = 0.97 * room / needed;
    // pointSizeF is -1 for a font whose size was set in pixels; that one is shrunk in pixels, and
    // never below 1, as Qt accepts no pixel size of 0.
    if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * shrink);
    else font.setPixelSize(std::max(1, static_cast<int>(font.pixelSize() * shrink)));
    option->font = font;
    // The metrics must change with the font, or the text would be placed by the widths of the
    // larger one.
    option->fontMetrics = QFontMetrics(font);
  }
};

}  // namespace

// Keeps a reference to the program's state and reads it anew at every refresh, so the state must
// outlive the window. The widgets are created first, then placed by layOut, which needs all of
// them, and filled last by refresh.
FrmDistribution::FrmDistribution(const SimulationState& state, MessageSink& messages, QWidget* parent)
    : QWidget(parent, Qt::Window), state_(state), messages_(messages) {
  setObjectName(QStringLiteral("frmDistribucion"));
  // Closing deletes the window, and with it the limits, the unit and the coverage typed in it; a
  // new window starts with the first choices.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("Distribución de q"));
  setWindowIcon(ProgramIcon());
  // A plain QWidget, unlike a QDialog, does nothing on Escape by itself.
  connect(new QShortcut(QKeySequence::Cancel, this), &QShortcut::activated, this, &QWidget::close);

  buildHeading();
  buildFigures();
  buildBudget();
  chart_ = new DistributionChart(this);
  buildImageSaving();
  layOut();
  // Ctrl+C copies the results, unless a label has text selected.
  auto* copy = new QShortcut(QKeySequence::Copy, this);
  connect(copy, &QShortcut::activated, this, &FrmDistribution::copySelectedOrResults);
  // Last, since it writes to the heading, the figures, the budget and the chart, which must all
  // exist by now.
  refresh();
}

// `row` is the next free row of the grid, shared by reference: this and the other builders that
// receive it advance it, so the order of the calls in buildFigures is the order on the screen.
void FrmDistribution::buildStated(QGridLayout& grid, int& row) {
  stated_ = new QLabel(figures_);
  stated_->setObjectName(QStringLiteral("lblResultadoDeclarado"));
  QFont large = stated_->font();
  large.setPointSizeF(large.pointSizeF() * 1.5);
  stated_->setFont(large);
  stated_->setTextFormat(Qt::PlainText);  // a typed unit may hold "<"
  stated_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  stated_->setWordWrap(true);
  stated_->setToolTip(
      QStringLiteral("u(q) redondeada a las cifras de la regla elegida y q a la misma posición decimal (GUM 7.2.6)"));
  // Two labels alike, made through the addresses of their members. Their texts come from
  // showStated, which hides whichever has nothing to say.
  for (QLabel** label : {&expanded_, &digitsNotice_}) {
    *label = new QLabel(figures_);
    (*label)->setTextFormat(Qt::PlainText);
    (*label)->setTextInteractionFlags(Qt::TextSelectableByMouse);
    (*label)->setWordWrap(true);
  }
  expanded_->setObjectName(QStringLiteral("lblExpandida"));
  digitsNotice_->setObjectName(QStringLiteral("lblCifrasSostenidas"));
  digitsNotice_->hide();
  for (QLabel* label : {stated_, expanded_, digitsNotice_}) grid.addWidget(label, row++, 0, 1, 2);
}

// Placed far below the stated result they act on, among the last rows. Neither choice needs the
// simulated values: showStated works from the summary already held.
void FrmDistribution::buildStatedOptions(QGridLayout& grid, int& row) {
  rule_ = new QComboBox(figures_);
  rule_->setObjectName(QStringLiteral("cboRedondeo"));
  // The rule travels as the item's data, an int that showStated and exportReport cast back to
  // RoundingRule, so the captions can change freely.
  for (const auto& [name, rule] : kRules) rule_->addItem(QString::fromUtf8(name), static_cast<int>(rule));
  rule_->setToolTip(
      QStringLiteral("Cifras significativas de u(q): 2 (GUM 7.2.6), 1, o según sus tres primeras cifras (PDG: "
                     "100 a 354, dos; 355 a 949, una; 950 a 999, dos de la potencia siguiente)"));
  unit_ = new QLineEdit(figures_);
  unit_->setObjectName(QStringLiteral("txtUnidad"));
  unit_->setToolTip(QStringLiteral("Unidad de q, que sigue al resultado declarado"));
  unit_->setMaximumWidth(10 * unit_->fontMetrics().averageCharWidth() + 12);
  grid.addWidget(new QLabel(QStringLiteral("Redondeo de u(q):"), figures_), row, 0);
  grid.addWidget(rule_, row++, 1, Qt::AlignLeft);
  grid.addWidget(new QLabel(QStringLiteral("Unidad de q:"), figures_), row, 0);
  grid.addWidget(unit_, row++, 1, Qt::AlignLeft);
  // Connected after the box is filled, since adding the first item already moves the index from -1
  // to 0 and would call showStated in the middle of the building.
  connect(rule_, &QComboBox::currentIndexChanged, this, &FrmDistribution::showStated);
  connect(unit_, &QLineEdit::textChanged, this, &FrmDistribution::showStated);
}

// Three fields and two labels, one for the conformity and one for the refusal of what was typed.
// Both labels start hidden and showConformity decides which of them appears.
void FrmDistribution::buildLimits(QGridLayout& grid, int& row) {
  // "Límites de q: [   ] a [   ]", "Banda de guarda: [   ]"
  auto* limits = new QWidget(figures_);
  auto* parts = new QHBoxLayout(limits);
  parts->setContentsMargins(0, 0, 0, 0);
  const int width = 8 * fontMetrics().averageCharWidth() + 12;
  // The member is taken by reference to the pointer, so that the helper can fill lower_, upper_
  // and guard_ alike.
  const auto field = [&](QLineEdit*& edit, QWidget* parent, const char* name, const char* tip) {
    edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setToolTip(QString::fromUtf8(tip));
    edit->setMaximumWidth(width);
    // On Enter or on leaving the field, not at each key: a number half typed, such as "-", would
    // be refused at once, and the conformity would be worked out again for every digit.
    connect(edit, &QLineEdit::editingFinished, this, &FrmDistribution::showConformity);
  };
  field(lower_, limits, "txtLimiteInferior", "Límite inferior de q; vacío si no lo hay");
  field(upper_, limits, "txtLimiteSuperior", "Límite superior de q; vacío si no lo hay");
  field(guard_, figures_, "txtBandaGuarda",
        "Banda de guarda w: «conforme» si q está dentro de los límites estrechados en w, «no conforme» si está "
        "fuera de los ensanchados en w, «zona de guarda» entre ambos (ILAC-G8); vacía o 0, aceptación simple");
  parts->addWidget(lower_);
  parts->addWidget(new QLabel(QStringLiteral("a"), limits));
  parts->addWidget(upper_);
  parts->addStretch();
  grid.addWidget(new QLabel(QStringLiteral("Límites de q:"), figures_), row, 0);
  grid.addWidget(limits, row++, 1);
  grid.addWidget(new QLabel(QStringLiteral("Banda de guarda:"), figures_), row, 0);
  grid.addWidget(guard_, row++, 1, Qt::AlignLeft);
  conformity_ = new QLabel(figures_);
  conformity_->setObjectName(QStringLiteral("lblConformidad"));
  conformity_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  conformity_->setTextFormat(Qt::PlainText);
  conformity_->setWordWrap(true);
  conformity_->hide();
  grid.addWidget(conformity_, row++, 0, 1, 2);
  limitsRefused_ = new QLabel(figures_);
  limitsRefused_->setObjectName(QStringLiteral("lblLimitesRechazados"));
  limitsRefused_->setTextFormat(Qt::PlainText);
  limitsRefused_->setWordWrap(true);
  limitsRefused_->hide();
  grid.addWidget(limitsRefused_, row++, 0, 1, 2);
}

// The labels that layOut puts above the scrolled part. The warnings about correlation and heavy
// tails are filled by showFigures, the one about a failed command by refresh.
void FrmDistribution::buildHeading() {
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

  failed_ = new QLabel(this);
  failed_->setObjectName(QStringLiteral("lblOrdenFallida"));
  failed_->setWordWrap(true);
  failed_->hide();

  heavyTail_ = new QLabel(this);
  heavyTail_->setObjectName(QStringLiteral("lblColasPesadas"));
  heavyTail_->setWordWrap(true);
  heavyTail_->setTextInteractionFlags(Qt::TextSelectableByMouse);
}

// Lays out the whole grid of figures from top to bottom. The connections come at the end, because
// setting the first values of the boxes would otherwise call slots that touch widgets not yet
// made.
void FrmDistribution::buildFigures() {
  figures_ = new QWidget(this);
  auto* grid = new QGridLayout(figures_);
  grid->setContentsMargins(0, 0, 0, 0);
  int row = 0;
  buildStated(*grid, row);
  // No run is at hand yet: the list without a summary gives the captions and keys, and showFigures
  // writes the values later.
  addFigureRows(*grid, row, ShownFigures(std::nullopt));
  coverage_ = new QComboBox(figures_);
  coverage_->setObjectName(QStringLiteral("cboCobertura"));
  // The probability itself is the item's data, read by chooseOffered and searched by takeTyped;
  // the text is for reading only.
  for (const double p : kCoverages) coverage_->addItem(Percent(p), p);
  coverage_->setCurrentIndex(kFirstCoverage);
  // Set by hand, since currentIndexChanged is not connected yet and chooseOffered does not run for
  // the first choice.
  coverageChosen_ = kCoverages[kFirstCoverage];
  // Any other probability typed: taken on Intro or on leaving the box, never added to the list.
  coverage_->setEditable(true);
  // Without this, Enter would add the typed text to the list as an item with no probability behind
  // it.
  coverage_->setInsertPolicy(QComboBox::NoInsert);
  // An editable box completes what is typed from its list by default, which could turn a short
  // entry into an offered probability nobody asked for. It can be removed only once the box is
  // editable.
  coverage_->setCompleter(nullptr);
  coverage_->setToolTip(QStringLiteral("Elija una probabilidad o escriba otra, mayor que 0 y menor que 100 %"));
  coverage_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  grid->addWidget(new QLabel(QStringLiteral("Probabilidad de cobertura:"), figures_), row, 0);
  grid->addWidget(coverage_, row++, 1, Qt::AlignLeft);
  coverageRefused_ = new QLabel(figures_);
  coverageRefused_->setObjectName(QStringLiteral("lblCoberturaRechazada"));
  coverageRefused_->setWordWrap(true);
  coverageRefused_->setTextFormat(Qt::PlainText);
  coverageRefused_->hide();
  grid->addWidget(coverageRefused_, row++, 0, 1, 2);
  addFigureRows(*grid, row, ShownCoverageFigures(std::nullopt));
  // Must come before the two rows below: it also creates recommended_ and intervalN_, which they
  // place.
  QWidget* recommendedCaption = buildRecommended();
  grid->addWidget(recommendedCaption, row, 0);
  grid->addWidget(recommended_, row++, 1);
  grid->addWidget(new QLabel(QStringLiteral("N recomendado para los intervalos:"), figures_), row, 0);
  grid->addWidget(intervalN_, row++, 1);
  buildStatedOptions(*grid, row);
  buildLimits(*grid, row);
  grid->setColumnStretch(1, 1);
  connect(digits_, &QSpinBox::valueChanged, this, &FrmDistribution::showRecommended);
  connect(coverage_, &QComboBox::currentIndexChanged, this, &FrmDistribution::chooseOffered);
  // The line edit exists because the box was made editable above. Its signal comes both on Enter
  // and on losing the focus, so takeTyped has to bear being called twice with the same text.
  connect(coverage_->lineEdit(), &QLineEdit::editingFinished, this, &FrmDistribution::takeTyped);
}

// Called twice, first with the general figures and then with those of the coverage. The rows of
// the box lie between the two groups in the grid, but values_ joins them without a gap, and
// showFigures counts on that order.
void FrmDistribution::addFigureRows(QGridLayout& grid, int& row, const std::vector<Figure>& figures) {
  for (const Figure& figure : figures) {
    grid.addWidget(new QLabel(FromUtf8(figure.caption) + QStringLiteral(":"), figures_), row, 0);
    auto* value = new QLabel(figures_);
    // The key of the figure serves as the object name, so a value can be found without its
    // caption.
    value->setObjectName(FromUtf8(figure.key));
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid.addWidget(value, row, 1);
    values_.push_back(value);
    ++row;
  }
}

// Returns the caption with the box for the digits in the middle, which the caller places; the two
// labels for the results are left in members. A change of the digits calls showRecommended, which
// needs no new run.
QWidget* FrmDistribution::buildRecommended() {
  // "N recomendado para [2] cifras de u(q):"
  auto* caption = new QWidget(figures_);
  auto* captionParts = new QHBoxLayout(caption);
  captionParts->setContentsMargins(0, 0, 0, 0);
  digits_ = new QSpinBox(caption);
  digits_->setObjectName(QStringLiteral("spnCifras"));
  digits_->setRange(1, 15);
  digits_->setValue(2);
  captionParts->addWidget(new QLabel(QStringLiteral("N recomendado para"), caption));
  captionParts->addWidget(digits_);
  captionParts->addWidget(new QLabel(QStringLiteral("cifras de u(q):"), caption));
  captionParts->addStretch();
  recommended_ = new QLabel(figures_);
  recommended_->setObjectName(QStringLiteral("lblNRecomendado"));
  recommended_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  recommended_->setWordWrap(true);
  recommended_->setToolTip(
      QStringLiteral("El N con el que el doble del error típico Monte Carlo de u(q) no pasa de "
                     "media unidad en la última de esas cifras"));
  intervalN_ = new QLabel(figures_);
  intervalN_->setObjectName(QStringLiteral("lblNIntervalo"));
  intervalN_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  intervalN_->setWordWrap(true);
  intervalN_->setToolTip(
      QStringLiteral("Al menos 10⁴/(1 − p) experimentos para los intervalos de probabilidad p (GUM Suplemento 1, "
                     "7.2.2), de modo que sus extremos se apoyen en bastantes valores simulados"));
  return caption;
}

// Starts with the rows x and y of the tabs' formulas. showModelBudget later changes the number of
// rows to that of the model's inputs, and showBudget brings these two back.
void FrmDistribution::buildBudget() {
  budget_ = new QTableWidget(2, 5, this);
  budget_->setObjectName(QStringLiteral("tblPresupuesto"));
  // Short headings, each explained in its tooltip.
  const std::pair<QString, QString> headings[] = {
      {QStringLiteral("Sensibilidad c"), QStringLiteral("Derivada parcial de f en (x0, y0)")},
      {QStringLiteral("u"), QStringLiteral("Incertidumbre típica de la entrada; para un fichero, la raíz cuadrática "
                                           "media de sus muestras respecto de su valor central")},
      {QStringLiteral("|c|·u"), QStringLiteral("Contribución lineal a u(q)")},
      {QStringLiteral("Fracción de u lineal²"), QStringLiteral("(|c|·u / u lineal)²")},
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
  // A number on one line of its cell, whole; a heading wrapped between its words on two lines.
  budget_->setWordWrap(false);
  budget_->setTextElideMode(Qt::ElideNone);
  // A view does not own its delegate, so the table is given as its parent to delete it.
  budget_->setItemDelegate(new WholeNumberDelegate(budget_));
  QHeaderView* header = budget_->horizontalHeader();
  header->setDefaultAlignment(Qt::Alignment::fromInt(Qt::AlignCenter | Qt::TextWordWrap));
  header->setTextElideMode(Qt::ElideNone);
  const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
  // Room for two lines of text whatever the headings need now, so the header keeps its height as
  // the columns grow narrower.
  header->setMinimumHeight(2 * header->fontMetrics().lineSpacing() + 2 * margin);
  // Its columns share its width, its height is that of its two rows.
  header->setSectionResizeMode(QHeaderView::Stretch);
  budget_->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  // No bars: the columns share the width they are given, and AdjustToContents makes the table as
  // high as its rows, also after rows are added for a model or a covariance.
  budget_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  budget_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  budget_->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
  budget_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  for (int input = 0; input < 2; ++input) {
    // Empty items from the start, because showBudget writes into the items of these rows through
    // item(), which is null for a cell that never got one.
    for (int column = 0; column < 5; ++column) budget_->setItem(input, column, new QTableWidgetItem);
  }
}

// Creates the buttons for the results as well as those for the image, with one file dialog for
// each kind of file. The dialogs are made once and kept, not built anew at each click.
void FrmDistribution::buildImageSaving() {
  auto* imageDialog = new QFileDialog(this, QStringLiteral("Guardar imagen"));
  imageDialog->setObjectName(QStringLiteral("dlgGuardarImagen"));
  dialog_ = std::make_unique<DialogChooser>(
      imageDialog,
      DialogOptions{.startName = QStringLiteral("distribucion.png"), .addFilterExtension = true, .keepFilter = true});
  // The pointer that is really asked, so that setFileChooser can put another chooser in its place
  // while the dialog stays ready to return.
  chooser_ = dialog_.get();

  copyButton_ = new QPushButton(QStringLiteral("Copiar resultados"), this);
  copyButton_->setObjectName(QStringLiteral("cmdCopiar"));
  copyButton_->setToolTip(
      QStringLiteral("Copia el resultado declarado, las cifras y el presupuesto como texto y como tabla"));
  connect(copyButton_, &QPushButton::clicked, this, &FrmDistribution::copyResults);
  auto* reportDialog = new QFileDialog(this, QStringLiteral("Exportar informe"));
  reportDialog->setObjectName(QStringLiteral("dlgExportarInforme"));
  reportDialog_ = std::make_unique<DialogChooser>(
      reportDialog,
      DialogOptions{.startName = QStringLiteral("informe.html"), .addFilterExtension = true, .keepFilter = true});
  reportChooser_ = reportDialog_.get();
  exportButton_ = new QPushButton(QStringLiteral("Exportar informe..."), this);
  exportButton_->setObjectName(QStringLiteral("cmdExportarInforme"));
  exportButton_->setToolTip(
      QStringLiteral("Guarda un informe HTML o PDF de la ejecución: entradas, resultados, presupuesto, histograma y "
                     "el modelo que la repite"));
  connect(exportButton_, &QPushButton::clicked, this, &FrmDistribution::askAndExportReport);
  scale_ = new QComboBox(this);
  scale_->setObjectName(QStringLiteral("cboEscala"));
  // The factor is the item's data and goes to saveImage as it is; it matters for the PNG.
  for (int scale = 1; scale <= 3; ++scale) scale_->addItem(QStringLiteral("%1×").arg(scale), scale);
  scale_->setToolTip(QStringLiteral("Resolución de la imagen PNG: 1, 2 o 3 veces los píxeles del gráfico"));
  saveButton_ = new QPushButton(QStringLiteral("Guardar imagen..."), this);
  saveButton_->setObjectName(QStringLiteral("cmdGuardarImagen"));
  connect(saveButton_, &QPushButton::clicked, this, &FrmDistribution::askAndSaveImage);
}

// Two scroll areas, one inside the other: the inner one holds the figures, the outer one
// everything between the warnings and the buttons. On a low screen the buttons thus stay in sight.
void FrmDistribution::layOut() {
  // The results' buttons on a line of their own, above the image's, so that they widen nothing.
  auto* results = new QHBoxLayout;
  results->addWidget(copyButton_);
  results->addWidget(exportButton_);
  results->addStretch();
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(new QLabel(QStringLiteral("Resolución:"), this));
  buttons->addWidget(scale_);
  buttons->addWidget(saveButton_);
  // Has no parent yet: setWidget below takes it over, and from then on the outer area deletes it.
  auto* whole = new QWidget;
  auto* parts = new QVBoxLayout(whole);
  parts->setContentsMargins(0, 0, 0, 0);
  figuresArea_ = new FiguresArea(this);
  figuresArea_->setObjectName(QStringLiteral("scrFiguras"));
  figuresArea_->setFrameShape(QFrame::NoFrame);
  figuresArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Lets the figures follow the width of the area; otherwise they would keep a size of their own
  // and the wrapped labels would not wrap anew.
  figuresArea_->setWidgetResizable(true);
  figuresArea_->setWidget(figures_);
  parts->addWidget(figuresArea_);
  // The budget below the figures that scroll, its rows always in sight.
  parts->addWidget(new QLabel(QStringLiteral("Presupuesto de incertidumbre:"), whole));
  parts->addWidget(budget_);
  // The only part with a stretch, so spare height goes to the chart.
  parts->addWidget(chart_, 1);
  auto* area = new WindowArea(this);
  area->setObjectName(QStringLiteral("scrVentana"));
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(true);
  area->setWidget(whole);
  // The heading and the warnings above what scrolls: wrapped, their height follows the width.
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(heading_);
  layout->addWidget(failed_);
  layout->addWidget(correlation_);
  layout->addWidget(heavyTail_);
  layout->addWidget(area);
  layout->addLayout(results);
  layout->addLayout(buttons);
}

// Defined where DialogChooser is a complete type, which the unique_ptr members need to delete what
// they hold.
FrmDistribution::~FrmDistribution() = default;

// The chooser given is not owned and must live as long as it is set; null goes back to the
// window's own dialog.
void FrmDistribution::setFileChooser(FileChooser* chooser) { chooser_ = chooser ? chooser : dialog_.get(); }

void FrmDistribution::setReportChooser(FileChooser* chooser) {
  reportChooser_ = chooser ? chooser : reportDialog_.get();
}

double FrmDistribution::coverage() const { return coverageChosen_; }

// Follows a choice from the list, and is also called by takeTyped for a typed probability that the
// list offers.
void FrmDistribution::chooseOffered(int index) {
  if (index < 0) return;  // a typed probability, already taken
  coverageRefused_->hide();
  coverageChosen_ = coverage_->itemData(index).toDouble();
  changeCoverage();
}

// Refused text changes nothing but the message, which names the probability still in force:
// coverageChosen_, and with it the intervals shown, stay as they were. Accepted text either
// selects the offered item it equals or stands in the box as a probability of its own.
void FrmDistribution::takeTyped() {
  const QString text = coverage_->currentText();
  const std::optional<double> p = TypedCoverage(text);
  if (!p) {
    coverageRefused_->setText(
        QStringLiteral("La probabilidad de cobertura debe ser un porcentaje mayor que 0 y menor que 100, no %1: los "
                       "intervalos siguen siendo los del %2.")
            .arg(FromUtf8(Quoted(text.toStdString(), kQuotedInputCharacters)), Percent(coverageChosen_)));
    coverageRefused_->show();
    return;
  }
  coverageRefused_->hide();
  const int offered = coverage_->findData(*p);
  if (offered >= 0) {
    // Moving the index sends currentIndexChanged, so chooseOffered has normally run when this
    // returns.
    coverage_->setCurrentIndex(offered);
    // When the index was already there, setCurrentIndex does nothing and the box would keep the
    // text as typed, such as "95"; this puts back the form of the list.
    coverage_->setEditText(coverage_->itemText(offered));
    // For the case where the index did not move and no signal came. Comparing first avoids working
    // out the same intervals twice.
    if (coverageChosen_ != *p) chooseOffered(offered);
    return;
  }
  {
    // Quiet while the box passes through the state without an item. The index goes first, since
    // setting it to -1 empties the text that the next line writes.
    const QSignalBlocker quiet(coverage_);
    coverage_->setCurrentIndex(-1);
    coverage_->setEditText(Percent(*p));
  }
  // Leaving the box without a change ends here, so the intervals are not computed again each time
  // the focus moves away.
  if (coverageChosen_ == *p) return;
  coverageChosen_ = *p;
  changeCoverage();
}

// Goes back to the run in state_.LastRun, whatever was shown before, a model included. The old
// summary is thrown away and a new one made, with the coverage chosen in this window.
void FrmDistribution::refresh(bool commandFailed) {
  // A failed command that left no run behind: the run shown stays, its own copy of the figures.
  const bool keep = commandFailed && !state_.LastRun && summary_;
  failed_->setText(keep ? QStringLiteral("La última orden falló; se muestra el resultado anterior, cuyos valores "
                                         "simulados ya no están en memoria: su probabilidad de cobertura no puede "
                                         "cambiarse.")
                        : QStringLiteral("La última orden falló; se muestra el resultado anterior."));
  // Shown only when there is an earlier result to speak of: a first command that fails leaves no
  // run, and the heading then says that there are no values.
  failed_->setVisible(commandFailed && (keep || state_.LastRun));
  // Changing the coverage or the limits needs the simulated values, which are gone in the kept
  // case; the figures on the screen can still be read.
  coverage_->setEnabled(!keep);
  for (QLineEdit* field : {lower_, upper_, guard_}) field->setEnabled(!keep);
  if (keep) return;
  model_.reset();
  summary_.reset();
  missing_.clear();
  if (state_.LastRun) {
    // A refusal by the engine is not shown as a message box: its text goes to missing_, and
    // showFigures puts it in the heading in place of the run. summary_ stays empty, which the
    // other functions take as "nothing to show".
    try {
      summary_ = SummarizeLastRun(state_, {.coverage = coverage(), .budget = true});
    } catch (const UserError& error) {
      missing_ = FromUtf8(error.what()).trimmed();
    }
  }
  showFigures();
  showBudget();
  showRecommended();
  // Last, and it ends in plot, which also renews the stated result; the chart therefore needs no
  // call of its own here.
  showConformity();
}

// Redoes the intervals alone; mean, uncertainty and budget do not depend on the coverage, so the
// budget is not written again. The conformity does not depend on it either, which is why plot is
// called directly.
void FrmDistribution::changeCoverage() {
  // The summary shown is that of state_.LastRun, since the window follows every command that may
  // change SampleQ: only its intervals depend on the coverage.
  if (!summary_) {
    refresh();
    return;
  }
  if (!model_ && !state_.LastRun) return;  // a run kept after a failed command, whose values are gone
  try {
    // A model keeps its values in its own run, those of the tabs lie in the shared state. The
    // `true` marks the model's values as deviations from q0, as in showConformity.
    if (model_) {
      ChangeCoverageOfValues(*summary_, model_->run->q, true, coverage());
    } else {
      ChangeCoverage(*summary_, state_, coverage());
    }
  } catch (const std::bad_alloc&) {
    refresh();  // which says why the statistics are missing, when they still are
    return;
  }
  showFigures();
  showRecommended();
  plot();
}

// Two numbers of experiments: one for the digits asked of u(q), from the run's own Monte Carlo
// error, and one for the ends of the intervals, from the probability alone. Changing the digits
// affects the first.
void FrmDistribution::showRecommended() {
  if (!summary_) {
    recommended_->clear();
    intervalN_->clear();
    return;
  }
  const DistributionSummary& s = *summary_;
  const std::optional<std::int64_t> n = RecommendedExperiments(s.u, s.mcStandardErrorU, s.run.n, digits_->value());
  // No value means that no N can be recommended from this run, which is said in words and not as
  // 0.
  recommended_->setText(n ? Experiments(*n) : QStringLiteral("no definido"));
  // With p = 0.95 the formula gives 10⁴/0.05 = 200000, with p = 0.9973 about 3.7 million: the
  // closer p comes to 1, the fewer values lie beyond the ends. Experiments replaces a figure past
  // the maximum by words.
  intervalN_->setText(QStringLiteral("%1 (10⁴/(1 − p) para p = %2)")
                          .arg(Experiments(CoverageExperiments(s.coverage)), Percent(s.coverage)));
}

// Shows a model's run in place of the tabs'. The run is shared, so its values stay alive while the
// window shows them, even if the caller lets go of it. Without a summary, `missing` says why and
// becomes the heading.
void FrmDistribution::showModel(std::shared_ptr<const ModelRun> run, const std::optional<ModelSummary>& summary,
                                const QString& missing) {
  failed_->hide();
  coverage_->setEnabled(true);
  model_ = ShownModel{std::move(run), summary ? summary->names : std::vector<std::string>{},
                      summary ? summary->correlationTerm : 0, summary ? summary->correlationShare : 0,
                      summary ? summary->fileCorrelations : std::vector<FileInputCorrelation>{}};
  summary_.reset();
  missing_ = missing.trimmed();
  if (summary) {
    // A copy, so the intervals can be changed here without touching the caller's summary.
    summary_ = summary->distribution;
    // The probability chosen here, not the model's own.
    if (summary_->coverage != coverage()) {
      try {
        ChangeCoverageOfValues(*summary_, model_->run->q, true, coverage());
      } catch (const std::bad_alloc&) {
        // The summary still holds the intervals of the model's own probability, which would
        // contradict the box, so it is dropped and the reason takes its place.
        missing_ = QStringLiteral("No hay memoria suficiente para los intervalos de la probabilidad elegida");
        summary_.reset();
      }
    }
  }
  showFigures();
  showBudget();
  showRecommended();
  chart_->plot(summary_);
}

// False means that no model is shown and that showBudget has to write the rows of the tabs.
// Otherwise the table gets one row for each input of the model, named after it, and its cells are
// replaced by new items, which setItem takes over, deleting the old ones.
bool FrmDistribution::showModelBudget() {
  if (!model_) return false;
  const Budget* budget = summary_ && summary_->budget ? &*summary_->budget : nullptr;
  const std::size_t inputs = model_->run->model.inputs.size();
  // Without a budget, or with a term of exactly 0, there is no row for the correlations. Three
  // inputs thus give three rows, or four when some of them are correlated.
  const bool correlated = budget && model_->correlationTerm != 0;
  budget_->setRowCount(static_cast<int>(inputs) + (correlated ? 1 : 0));
  for (std::size_t k = 0; k < inputs; ++k) {
    const int row = static_cast<int>(k);
    budget_->setVerticalHeaderItem(row, new QTableWidgetItem(FromUtf8(model_->run->model.inputs[k].name)));
    // Null without a budget or past the end of its entries; the cells of that row are then left
    // blank, not filled with zeros.
    const BudgetEntry* e = budget && k < budget->inputs.size() ? &budget->inputs[k] : nullptr;
    const double values[] = {e ? e->sensitivity : 0, e ? e->u : 0, e ? e->contribution : 0, e ? e->share : 0,
                             e ? e->monteCarlo : 0};
    for (int column = 0; column < 5; ++column)
      budget_->setItem(row, column, new QTableWidgetItem(e ? Number(values[column]) : QString()));
  }
  if (!correlated) return true;
  const int row = static_cast<int>(inputs);
  auto* heading = new QTableWidgetItem(QStringLiteral("correlaciones"));
  heading->setToolTip(
      QStringLiteral("Términos de correlación de u_lin²: 2·Σ c_i·c_j·r_ij·u_i·u_j; su fracción puede "
                     "ser negativa"));
  budget_->setVerticalHeaderItem(row, heading);
  // Follows the order of the columns: the term stands under the linear contributions and its share
  // under the fractions, while sensitivity, u and Monte Carlo have no meaning for a correlation.
  const QString texts[] = {QString(), QString(), Number(model_->correlationTerm), Number(model_->correlationShare),
                           QString()};
  for (int column = 0; column < 5; ++column) budget_->setItem(row, column, new QTableWidgetItem(texts[column]));
  return true;
}

// Fills the table for the run of a tab or of the free formula, after giving a model the first
// chance. Without a budget the rows remain and their cells are emptied.
void FrmDistribution::showBudget() {
  if (showModelBudget()) return;
  if (budget_->rowCount() < 2 || !budget_->verticalHeaderItem(0) ||
      budget_->verticalHeaderItem(0)->text() != QStringLiteral("x")) {
    // Back from a model's rows.
    budget_->setRowCount(2);
    budget_->setVerticalHeaderLabels({QStringLiteral("x"), QStringLiteral("y")});
    for (int input = 0; input < 2; ++input) {
      // Rows added by setRowCount have no items, and the loop further down writes through item()
      // without asking.
      for (int column = 0; column < 5; ++column) budget_->setItem(input, column, new QTableWidgetItem);
    }
  }
  const Budget* budget = summary_ && summary_->budget ? &*summary_->budget : nullptr;
  for (int row = 0; row < 2; ++row) {
    const BudgetEntry* e = budget ? &budget->inputs[static_cast<std::size_t>(row)] : nullptr;
    const double values[] = {e ? e->sensitivity : 0, e ? e->u : 0, e ? e->contribution : 0, e ? e->share : 0,
                             e ? e->monteCarlo : 0};
    for (int column = 0; column < 5; ++column)
      budget_->item(row, column)->setText(e ? Number(values[column]) : QString());
  }
  // The covariance term of correlated inputs, a third row: cov(x, y) under u, the term under the
  // contributions and its share, which may be negative.
  const std::optional<BudgetCovariance> covariance = budget ? budget->covariance : std::nullopt;
  // Also takes away the third row of an earlier run when this one has no covariance.
  budget_->setRowCount(covariance ? 3 : 2);
  if (!covariance) return;
  auto* heading = new QTableWidgetItem(QStringLiteral("cov(x, y)"));
  heading->setToolTip(
      QStringLiteral("Término de covarianza de u_lin²: 2·c_x·c_y·cov(x, y), con cov(x, y) respecto "
                     "de los valores centrales; su fracción puede ser negativa"));
  budget_->setVerticalHeaderItem(2, heading);
  const QString texts[] = {QString(), Number(covariance->covariance), Number(covariance->term),
                           Number(covariance->share), QString()};
  for (int column = 0; column < 5; ++column) budget_->setItem(2, column, new QTableWidgetItem(texts[column]));
}

// Writes the heading, the warnings and the column of values, and switches the image and copy
// buttons, which need a summary. It reads summary_, model_ and missing_, so the callers set those
// first.
void FrmDistribution::showFigures() {
  saveButton_->setEnabled(summary_.has_value());
  copyButton_->setEnabled(summary_.has_value());
  // Without a summary the last run may still carry its warning, for example when its statistics
  // could not be made; a model without one has none to show. The std::nullopt branch makes the
  // whole expression a temporary, whose life the reference extends to the end of the function.
  const std::optional<std::string>& warning = summary_                    ? summary_->run.correlationWarning
                                              : model_ || !state_.LastRun ? std::nullopt
                                                                          : state_.LastRun->correlationWarning;
  correlation_->setText(warning ? FromUtf8(*warning).trimmed() : QString());
  correlation_->setVisible(warning.has_value());
  const bool heavy = summary_ && summary_->heavyTail;
  // The warning as a sentence, like the correlation's.
  QString sentence = FromUtf8(kHeavyTailWarning) + QStringLiteral(".");
  // The heavy-tail text is kept without capital or full stop; both are added here.
  sentence[0] = sentence[0].toUpper();
  heavyTail_->setText(heavy ? sentence : QString());
  heavyTail_->setVisible(heavy);
  if (!summary_) {
    // The reason noted in missing_ goes first; the hint to calculate something is for the case
    // where nothing was run.
    heading_->setText(!missing_.isEmpty() ? missing_
                                          : QStringLiteral("No hay valores simulados en memoria: pulse «Calcular» o "
                                                           "«Guardar» en una pestaña o en «Fórmula libre»."));
    for (QLabel* value : values_) value->clear();
    return;
  }
  const DistributionSummary& s = *summary_;
  if (model_) {
    heading_->setText(QStringLiteral("«Calcular» en «Modelo» (q = %1), N = %2")
                          .arg(FromUtf8(ShownText(model_->run->model.formula)).trimmed(), Count(s.run.n)));
  } else {
    const QString command =
        s.run.command == SimulatedRun::Command::Calculation ? QStringLiteral("Calcular") : QStringLiteral("Guardar");
    QString where;
    // Typed() is null for the formula of a tab, and then Kind() holds which one; it is read in
    // that branch only.
    if (const Expression* typed = s.run.evaluator.Typed()) {
      where = QStringLiteral("en «Fórmula libre» (q = %1)").arg(FromUtf8(ShownText(typed->Text())).trimmed());
    } else {
      const TabTexts& tab = TextsOf(*s.run.evaluator.Kind());
      // Without the spaces that some captions keep around them ("Suma ", " q = x  /  y ").
      where = QStringLiteral("en la pestaña «%1» (%2)")
                  .arg(FromUtf8(tab.caption).trimmed(), FromUtf8(tab.formulaLabel).trimmed());
    }
    heading_->setText(QStringLiteral("«%1» %2, N = %3").arg(command, where, Count(s.run.n)));
  }

  // Joined in the order in which buildFigures called addFigureRows, so that position `row` means
  // the same figure here and in values_. A figure added to one list must appear in both its forms,
  // with and without a summary.
  std::vector<Figure> figures = ShownFigures(summary_);
  std::ranges::move(ShownCoverageFigures(summary_), std::back_inserter(figures));
  for (std::size_t row = 0; row < figures.size(); ++row) {
    // A model can have many inputs, so the single r of x and y gives way in that row to the list
    // of its pairs from files.
    values_[row]->setText(model_ && figures[row].key == "r_xy" ? FileCorrelationsText(model_->fileCorrelations)
                                                               : FigureText(figures[row], s));
  }
}

// Called for a new rule, a new unit and from plot. The result stays in statedFigures_, where
// saveImage looks to see whether there is a stated result to put in the caption.
void FrmDistribution::showStated() {
  statedFigures_.reset();
  if (summary_) {
    const StatedOptions options{.rule = static_cast<RoundingRule>(rule_->currentData().toInt()),
                                .decimalSeparator = LocaleDecimalSeparator(),
                                .unit = unit_->text().toStdString()};
    statedFigures_ = StatedFiguresOf(*summary_, options);
  }
  // Points into the member, so it is valid until the next reset; null stands for no summary and
  // empties and hides all three labels.
  const StatedFigures* f = statedFigures_ ? &*statedFigures_ : nullptr;
  stated_->setText(f ? FromUtf8(f->stated.text) : QString());
  stated_->setVisible(f != nullptr);
  expanded_->setText(f && f->expanded ? FromUtf8(f->expanded->text) : QString());
  expanded_->setVisible(f && f->expanded);
  digitsNotice_->setText(f && f->digitsNotice ? QStringLiteral("Nota: ") + FromUtf8(*f->digitsNotice) + u'.'
                                              : QString());
  digitsNotice_->setVisible(f && f->digitsNotice);
}

// Reads the three fields anew, checks them, and then judges the values shown against them. limits_
// is set only if every field was accepted, and conformityShown_ only if the probabilities were
// worked out; the chart and the report rely on these two.
void FrmDistribution::showConformity() {
  limits_.reset();
  conformityShown_.reset();
  QString refusal;
  // The initializers run from left to right, so a bad lower limit is the one reported when the
  // upper is bad too.
  Limits limits{.lower = TypedLimit(*lower_, "El límite inferior", refusal),
                .upper = TypedLimit(*upper_, "El límite superior", refusal)};
  const std::optional<double> guard = TypedLimit(*guard_, "La banda de guarda", refusal);
  // An empty guard band counts as 0. A refused one also gives 0, but then `refusal` is not empty
  // and the limits go no further.
  limits.guard = guard.value_or(0);
  // A guard band typed alone counts as well, so that CheckLimits gets to judge it; with all three
  // fields empty there is nothing to check or refuse.
  const bool typed =
      !lower_->text().trimmed().isEmpty() || !upper_->text().trimmed().isEmpty() || !guard_->text().trimmed().isEmpty();
  if (typed && refusal.isEmpty()) {
    try {
      // Throws for limits that cannot be used, so the line below runs only for accepted ones and
      // the text of the error becomes the refusal under the fields.
      CheckLimits(limits, LocaleDecimalSeparator());
      limits_ = limits;
    } catch (const UserError& error) {
      refusal = FromUtf8(error.what()).trimmed();
    }
  }
  limitsRefused_->setText(refusal);
  limitsRefused_->setVisible(!refusal.isEmpty());
  // The values of a run kept after a failed command are gone: no conformity of them.
  const bool shown = limits_ && summary_ && (model_ || state_.LastRun);
  conformity_->clear();
  if (shown) {
    try {
      // A model's own values (the deviations q0 - q(i) it keeps), else those of the tab's run.
      const Conformity conformity =
          model_ ? ConformityOfValues(model_->run->q, true, model_->run->q0, *limits_, SharedThreadPool())
                 : ConformityOfLastRun(state_, *limits_);
      conformity_->setText(FromUtf8(ConformityText(conformity, *limits_, LocaleDecimalSeparator())));
      // Not reached when memory runs out: the label then says so, and the report goes without
      // limits and conformity.
      conformityShown_ = conformity;
    } catch (const std::bad_alloc&) {
      conformity_->setText(QStringLiteral("No hay memoria para la probabilidad de conformidad."));
    }
  }
  conformity_->setVisible(shown);
  // Drawn even when no conformity is shown, because the limits on the chart may have come, changed
  // or gone.
  plot();
}

// The stated result is renewed together with the chart, since both follow the summary and its
// coverage.
void FrmDistribution::plot() {
  showStated();
  chart_->plot(summary_, limits_);
}

// Builds the plain text and the HTML table side by side, so both hold the same rows in the same
// order. Without a summary the heading is the only one.
std::unique_ptr<QMimeData> FrmDistribution::results() const {
  QStringList lines;
  QString html = QStringLiteral("<table>");
  // A row becomes a line with tabs between its cells, which a spreadsheet splits into columns, and
  // a table row with escaped cells.
  const auto row = [&](const QStringList& cells, const char* tag = "td") {
    lines << cells.join(u'\t');
    html += QStringLiteral("<tr>");
    for (const QString& cell : cells) html += Cell(cell, tag);
    html += QStringLiteral("</tr>");
  };
  row({heading_->text()});
  if (summary_) {
    // The sentences above the figures. The empty ones are left out, so no blank rows appear for a
    // missing notice or for limits not typed.
    for (const QLabel* label : {stated_, expanded_, digitsNotice_, conformity_}) {
      if (!label->text().isEmpty()) row({label->text()});
    }
    std::vector<Figure> figures = ShownFigures(summary_);
    std::ranges::move(ShownCoverageFigures(summary_), std::back_inserter(figures));
    row({QStringLiteral("N"), Count(summary_->run.n)});
    for (const Figure& figure : figures) row({FromUtf8(figure.caption), FigureText(figure, *summary_)});
    row({QStringLiteral("Probabilidad de cobertura"), Percent(summary_->coverage)});
    // A row without cells: an empty line in the text that sets the budget apart.
    row({});
    QStringList headings{QStringLiteral("Presupuesto de incertidumbre")};
    for (int column = 0; column < budget_->columnCount(); ++column)
      headings << budget_->horizontalHeaderItem(column)->text();
    row(headings, "th");
    // Read from the table itself, so the model's inputs and the row of covariance or correlations
    // come along as shown.
    for (int input = 0; input < budget_->rowCount(); ++input) {
      QStringList cells{budget_->verticalHeaderItem(input)->text()};
      for (int column = 0; column < budget_->columnCount(); ++column) {
        const QTableWidgetItem* item = budget_->item(input, column);
        // A cell may have no item; it then counts as empty, which keeps the columns in line.
        cells << (item ? item->text() : QString());
      }
      row(cells);
    }
  }
  html += QStringLiteral("</table>");
  auto mime = std::make_unique<QMimeData>();
  mime->setText(lines.join(u'\n') + u'\n');
  mime->setHtml(QStringLiteral("<html><head><meta charset=\"utf-8\"></head><body>%1</body></html>").arg(html));
  return mime;
}

// The clipboard takes ownership of the data, hence the release.
void FrmDistribution::copyResults() { QApplication::clipboard()->setMimeData(results().release()); }

void FrmDistribution::copySelectedOrResults() {
  // Searches all the labels inside the window, nested ones too, and takes the first with a
  // selection. Ctrl+C thus copies a marked number, and the whole table when nothing is marked.
  for (const QLabel* label : findChildren<QLabel*>()) {
    if (label->hasSelectedText()) {
      QApplication::clipboard()->setText(label->selectedText());
      return;
    }
  }
  copyResults();
}

// The caption carries the heading and, where there are any, the stated result and the expanded
// uncertainty on lines of their own, so the picture can be read apart from the window. False means
// that the chart could not be written.
bool FrmDistribution::saveImage(const QString& path, int scale) {
  QString caption = heading_->text();
  if (statedFigures_) caption += u'\n' + stated_->text();
  if (!expanded_->text().isEmpty()) caption += u'\n' + expanded_->text();
  return chart_->saveImage(path, caption, scale);
}

void FrmDistribution::askAndSaveImage() {
  const QString path = QString::fromStdString(chooser_->Choose(DialogMode::Save, kImageFilter, 1));
  // An empty path is a cancelled dialog. The image is written inside this condition, so what
  // follows is reached only after a failure.
  if (path.isEmpty() || saveImage(path, scale_->currentData().toInt())) return;
  const QString text =
      QStringLiteral("No se pudo guardar la imagen en ") + QString::fromStdString(Quoted(path.toStdString()));
  messages_.Show(QMessageBox::Warning, text, this);
}

void FrmDistribution::askAndExportReport() {
  // Asked before the dialog, so that nobody chooses a file for nothing. A result kept after a
  // failed command also ends here: its figures are on the screen but its run is no longer in the
  // state.
  if (!model_ && !state_.LastRun) {
    messages_.Show(QMessageBox::Information,
                   QStringLiteral("No hay ningún resultado que exportar: pulse «Calcular» o «Guardar» en una pestaña, "
                                  "en «Fórmula libre» o en «Modelo»."),
                   this);
    return;
  }
  const QString path = QString::fromStdString(reportChooser_->Choose(DialogMode::Save, kReportFilter, 1));
  if (!path.isEmpty()) exportReport(path);
}

// Gathers what the window shows, its rounding, unit, limits and notices, adds the run and writes
// the file. True means written; after an exception the message has already been shown and false is
// returned.
bool FrmDistribution::exportReport(const QString& path) {
  const char separator = LocaleDecimalSeparator();
  WindowReport window{.decimalSeparator = separator,
                      .stated = {.rule = static_cast<RoundingRule>(rule_->currentData().toInt()),
                                 .decimalSeparator = separator,
                                 .unit = unit_->text().toStdString()},
                      .limits = conformityShown_ ? limits_ : std::nullopt,
                      .conformity = conformityShown_,
                      .notices = {},
                      .path = path.toStdString()};
  for (const QLabel* notice : {correlation_, heavyTail_}) {
    if (!notice->text().isEmpty()) window.notices.push_back(notice->text().toStdString());
  }
  // The reason why there is no summary, for a report that must do without one.
  const std::optional<std::string> missing =
      missing_.isEmpty() ? std::nullopt : std::optional<std::string>(missing_.toStdString());
  try {
    ReportContent content;
    if (model_) {
      std::optional<ModelSummary> summary;
      if (summary_) {
        // Puts together again the parts that showModel had separated; the distribution is the one
        // held here, with the coverage chosen in this window.
        summary = ModelSummary{.distribution = *summary_,
                               .names = model_->names,
                               .correlationTerm = model_->correlationTerm,
                               .correlationShare = model_->correlationShare,
                               .fileCorrelations = {}};
      }
      content = ModelRunReport(*model_->run, summary, missing, window);
    } else if (state_.LastRun) {
      const SimulatedRun& run = *state_.LastRun;
      // The free formula has a slot of its own among the fields, and the others use that of their
      // tab.
      const int slot = run.evaluator.Typed() ? kFormulaSlot : TabSlotOf(*run.evaluator.Kind());
      TabRunTexts texts;
      // The window can exist without the main window's fields; the texts then start empty and are
      // completed below.
      if (fields_) {
        texts = {.seed = fields_->Text(Field::Sem, slot),
                 .qText = fields_->Text(Field::Text7, slot),
                 .uText = fields_->Text(Field::Text6, slot),
                 .relativeErrorText = fields_->Text(Field::Text8, slot)};
      }
      // An empty box is replaced by the run's own number, so the report has a value for q even
      // then. The uncertainty can be replaced only when there is a summary to take it from.
      if (texts.qText.empty()) texts.qText = FormatGeneral(run.q0, separator);
      if (texts.uText.empty() && summary_) texts.uText = FormatGeneral(summary_->u, separator);
      content = TabRunReport(state_, summary_, missing, texts, window);
    } else {
      return false;
    }
    // The heading already names the command, the formula and N, so the report says the same as the
    // window.
    content.command = heading_->text().toStdString();
    // Everything has been gathered by now; a file that cannot be written comes back as a UserError
    // with its own text.
    WriteReport(path.toStdString(), content);
    return true;
  } catch (const UserError& error) {
    messages_.Show(QMessageBox::Warning, FromUtf8(error.what()).trimmed(), this);
  } catch (const std::bad_alloc&) {
    messages_.Show(QMessageBox::Warning,
                   QStringLiteral("No hay memoria suficiente para el informe ") +
                       QString::fromStdString(Quoted(path.toStdString())),
                   this);
  }
  return false;
}

}  // namespace varento
