// SPDX-License-Identifier: GPL-3.0-or-later
// The program's windows on a screen of the size and scale factor the command line names (1366 × 768
// at 1 when it names none): each fits it, its figures readable, and none opens over another where
// the screen has room.
#include <QAction>
#include <QApplication>
#include <QCategoryAxis>
#include <QChart>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLegendMarker>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <algorithm>
#include <memory>
#include <vector>

#include "ui/distribution_chart.h"
#include "ui/form1.h"
#include "ui/frm_about.h"
#include "ui/frm_distribution.h"
#include "ui/frm_formula.h"
#include "ui/frm_model.h"
#include "ui/frm_splash.h"
#include "ui/program_windows.h"
#include "ui/sample_dialog.h"
#include "ui/system_info.h"
#include "ui_test_support.h"

namespace varento {
namespace {

const QLocale kComma(QLocale::Spanish, QLocale::Spain);

// The screen in device pixels and the desktop's scale factor.
QSize screenPixels(1366, 768);
double screenScale = 1;

// The screen the windows see.
QSize LogicalScreen() { return (QSizeF(screenPixels) / screenScale).toSize(); }
// Whether the screen has room for the main window and another beside it.
bool Roomy() { return LogicalScreen().width() >= 1300 && LogicalScreen().height() >= 700; }

class ScreenTest : public QObject, test::MainWindowCase {
  Q_OBJECT

 private slots:
  void initTestCase() { startSuite(); }
  void init() { startCase(kComma); }
  void cleanup() { endCase(kComma); }

  // The windows opened in each order, with the main window's frame at `at` (0 to 1: left to right,
  // top to bottom of the room the screen leaves it).
  void each_window_opens_clear_of_those_shown_data() {
    QTest::addColumn<QPointF>("at");
    QTest::addColumn<QStringList>("order");
    const auto row = [](const QStringList& order, QPointF at) {
      QTest::addRow("%s at %g, %g", qPrintable(order.join(", ")), at.x(), at.y()) << at << order;
    };
    for (const QPointF at : {QPointF(0, 0), QPointF(0.5, 0.5), QPointF(1, 1)}) {
      row({"Distribucion", "FormulaLibre"}, at);
      row({"FormulaLibre", "Distribucion"}, at);
    }
    row({"FormulaLibre", "Distribucion", "GenerarMuestras"}, QPointF(0, 0));
    row({"GenerarMuestras", "FormulaLibre", "Distribucion"}, QPointF(0.5, 0.5));
    row({"Distribucion", "FormulaLibre", "GenerarMuestras"}, QPointF(0.5, 0.5));
  }
  void each_window_opens_clear_of_those_shown() {
    QFETCH(QPointF, at);
    QFETCH(QStringList, order);
    const QRect available = window_->screen()->availableGeometry();
    QCOMPARE(available.size(), LogicalScreen());
    if (!Roomy()) QSKIP("no room for the windows side by side");
    const QSize size = window_->frameGeometry().size();
    window_->move(available.left() + qRound(at.x() * (available.width() - size.width())),
                  available.top() + qRound(at.y() * (available.height() - size.height())));
    std::vector<QRect> shown{window_->frameGeometry()};

    for (const QString& name : order) {
      window_->findChild<QAction*>(name)->trigger();
      QWidget* window = opened(name);
      QVERIFY(window);
      QVERIFY(QTest::qWaitForWindowExposed(window));
      const QRect placed = window->frameGeometry();
      QVERIFY2(available.contains(placed), qPrintable(name));
      for (const QRect& other : shown) {
        const QString where = QStringLiteral("%1 at %2, %3, %4 × %5")
                                  .arg(name)
                                  .arg(placed.x())
                                  .arg(placed.y())
                                  .arg(placed.width())
                                  .arg(placed.height());
        QVERIFY2(!placed.intersects(other), qPrintable(where));
      }
      shown.push_back(placed);
    }
  }

  // With a run shown, beside the main window where the screen has room for it: its frame within the screen,
  // its least height leaving room for a title bar and a panel, the chart at least its least.
  void the_distribution_window_fits_the_screen_data() {
    QTest::addColumn<QPointF>("at");
    // Room on the right, on the left.
    for (const QPointF at : {QPointF(0, 0), QPointF(1, 1)}) QTest::addRow("%g, %g", at.x(), at.y()) << at;
  }
  void the_distribution_window_fits_the_screen() {
    QFETCH(QPointF, at);
    const QRect available = window_->screen()->availableGeometry();
    const QSize size = window_->frameGeometry().size();
    window_->move(available.left() + qRound(at.x() * (available.width() - size.width())),
                  available.top() + qRound(at.y() * (available.height() - size.height())));
    FrmDistribution* window = showRun();
    QVERIFY(window);
    QVERIFY(available.contains(window->frameGeometry()));
    QVERIFY2(window->minimumSizeHint().height() <= available.height() - kTitleAndPanel,
             qPrintable(QString::number(window->minimumSizeHint().height())));
    QVERIFY(window->height() >= window->minimumSizeHint().height());
    QWidget* chart = window->findChild<QWidget*>("chtHistograma");
    QVERIFY(chart->height() >= chart->minimumHeight() && chart->width() >= chart->minimumWidth());
    // The figures scroll up and down, never cut at the side.
    auto* figures = window->findChild<QScrollArea*>("scrFiguras");
    QVERIFY(figures);
    QVERIFY(figures->widget()->width() <= figures->viewport()->width());
    checkBudgetShown(*window);
    checkBudgetTextsWhole(*window);
    checkChartLabelsWhole(*window);
    checkNotCutAtTheSide(*window);
    // The stated result in sight, whole, as the window opens.
    const auto* stated = window->findChild<QLabel*>("lblResultadoDeclarado");
    QVERIFY(stated && !stated->text().isEmpty());
    QCOMPARE(stated->visibleRegion().boundingRect().size(), stated->size());
  }

  // Each window opens with its frame on the screen, the main window where it opens by itself.
  void each_window_fits_the_screen_data() {
    QTest::addColumn<QString>("name");
    for (const char* name :
         {"Principal", "Distribucion", "FormulaLibre", "GenerarMuestras", "Modelo", "AcercaDe", "Presentacion"})
      QTest::addRow("%s", name) << QString::fromLatin1(name);
  }
  void each_window_fits_the_screen() {
    QFETCH(QString, name);
    const QRect available = window_->screen()->availableGeometry();
    QCOMPARE(available.size(), LogicalScreen());
    QWidget* window = nullptr;
    std::unique_ptr<ProgramWindows> program;
    if (name == "Principal") {
      window = window_.get();
    } else if (name == "Distribucion") {
      window = showRun();
    } else if (name == "AcercaDe" || name == "Presentacion") {
      window_.reset();
      program =
          std::make_unique<ProgramWindows>(*state_, generator_, SystemRegistry(), std::make_unique<DesktopStarter>(),
                                           std::make_unique<test::RecordingSink>());
      program->start();
      if (name == "AcercaDe") {
        program->splash()->close();
        program->mainWindow().show();
        program->showAbout();
        window = program->about();
      } else {
        window = program->splash();
      }
    } else {
      window_->findChild<QAction*>(name)->trigger();
      window = opened(name);
    }
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // The model's window with its busy line shown, as during its commands, and its four inputs.
    if (auto* model = qobject_cast<FrmModel*>(window)) {
      window->findChild<QLineEdit*>("txtFormula")->setText("m*g/A + t");
      model->setBusy(true, true);
    }
    QApplication::processEvents();
    const QRect frame = window->frameGeometry();
    qInfo("%s at %dx%d@%g: %d, %d, %d x %d in %d x %d", qPrintable(name), screenPixels.width(), screenPixels.height(),
          screenScale, frame.x(), frame.y(), frame.width(), frame.height(), available.width(), available.height());
    QVERIFY2(
        available.contains(frame),
        qPrintable(
            QStringLiteral("%1, %2, %3 × %4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())));
    if (name == "Distribucion") {
      auto* distribution = static_cast<FrmDistribution*>(window);
      checkBudgetShown(*distribution);
      checkBudgetTextsWhole(*distribution);
      checkChartLabelsWhole(*distribution);
      checkNotCutAtTheSide(*distribution);
    }
  }

 private:
  // What a desktop may take of the screen's height besides the window: its title bar and a panel.
  static constexpr int kTitleAndPanel = 80;

  // Producto, the second tab, at 2,5 ± 0,1 and 4 ± 0,2, calculated and shown.
  FrmDistribution* showRun() {
    window_->findChild<QTabWidget*>("SSTab1")->setCurrentIndex(1);
    for (const auto& [name, text] : {std::pair{"Text1_1", "2,5"},
                                     {"Text4_1", "0,1"},
                                     {"Text2_1", "4"},
                                     {"Text5_1", "0,2"},
                                     {"Text3_0", "20000"}}) {
      window_->findChild<QLineEdit*>(name)->setText(text);
    }
    QTest::mouseClick(window_->findChild<QPushButton*>("Command2"), Qt::LeftButton);
    if (!sink_.messages.empty()) qWarning("%s", qPrintable(sink_.texts().join('\n')));
    window_->findChild<QAction*>("Distribucion")->trigger();
    FrmDistribution* window = window_->distribution();
    if (!QTest::qWaitForWindowExposed(window) || !window->summary()) return nullptr;
    QApplication::processEvents();
    return window;
  }

  // The window as wide as its figures, the ends of their intervals in view, where the screen has room.
  static void checkNotCutAtTheSide(const FrmDistribution& window) {
    const auto* whole = window.findChild<QScrollArea*>("scrVentana");
    QVERIFY(whole);
    if (whole->widget()->minimumSizeHint().width() + 40 > window.screen()->availableGeometry().width()) return;
    QVERIFY2(whole->widget()->width() <= whole->viewport()->width(),
             qPrintable(QStringLiteral("%1 in %2").arg(whole->widget()->width()).arg(whole->viewport()->width())));
  }

  // The budget's rows shown whole as the window opens.
  static void checkBudgetShown(const FrmDistribution& window) {
    const auto* budget = window.findChild<QTableWidget*>("tblPresupuesto");
    QVERIFY(budget);
    int rows = 0;
    for (int row = 0; row < budget->rowCount(); ++row) rows += budget->rowHeight(row);
    QVERIFY2(
        budget->viewport()->visibleRegion().boundingRect().height() >= rows,
        qPrintable(
            QStringLiteral("%1 of %2").arg(budget->viewport()->visibleRegion().boundingRect().height()).arg(rows)));
  }

  // Each heading of the budget whole in its section, on as many lines as the header is high, no
  // word broken; each value, and one as wide as "7,677487E-10", on one line of its cell, whole.
  static void checkBudgetTextsWhole(const FrmDistribution& window) {
    const auto* budget = window.findChild<QTableWidget*>("tblPresupuesto");
    QVERIFY(budget);
    const QHeaderView* header = budget->horizontalHeader();
    const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    const QFontMetrics metrics(header->font());
    for (int column = 0; column < budget->columnCount(); ++column) {
      const QString text = budget->horizontalHeaderItem(column)->text();
      const QRect room(0, 0, header->sectionSize(column) - 2 * margin, header->height() - 2 * margin);
      const QRect needed = metrics.boundingRect(room, Qt::TextWordWrap, text);
      int widest = 0;
      for (const QString& word : text.split(QLatin1Char(' ')))
        widest = std::max(widest, metrics.horizontalAdvance(word));
      QVERIFY2(widest <= room.width() && needed.height() <= room.height(),
               qPrintable(QStringLiteral("%1: %2 × %3 in %4 × %5")
                              .arg(text)
                              .arg(std::max(widest, needed.width()))
                              .arg(needed.height())
                              .arg(room.width())
                              .arg(room.height())));
    }
    QVERIFY(!budget->wordWrap());
    QCOMPARE(budget->textElideMode(), Qt::ElideNone);
    // Drawn, a value leaves the margin at each side of its cell blank, as wide as it is.
    auto* table = const_cast<QTableWidget*>(budget);
    const int textMargin = budget->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, budget) + 1;
    for (int row = 0; row < budget->rowCount(); ++row) {
      for (int column = 0; column < budget->columnCount(); ++column) {
        QTableWidgetItem* item = table->item(row, column);
        const QString shown = item->text();
        for (const QString& text : {shown, QStringLiteral("-7,677487E-10")}) {
          item->setText(text);
          const QRect cell = budget->visualItemRect(item);
          const QImage image = table->viewport()->grab(cell).toImage();
          const QRgb blank = image.pixel(image.width() / 2, 0);
          const auto inked = [&](int x) {
            for (int y = 0; y < image.height(); ++y)
              if (image.pixel(x, y) != blank) return true;
            return false;
          };
          int right = image.width() - 1;
          while (right > 0 && !inked(right)) --right;
          int left = 0;
          while (left < image.width() - 1 && !inked(left)) ++left;
          QVERIFY2(
              left >= textMargin - 1 && right <= image.width() - textMargin,
              qPrintable(
                  QStringLiteral("%1 drawn from %2 to %3 of %4").arg(text).arg(left).arg(right).arg(image.width())));
        }
        item->setText(shown);
      }
    }
  }

  // Each label of the chart's axes drawn whole on one line.
  static void checkChartLabelsWhole(const FrmDistribution& window) {
    const auto* chart = window.findChild<DistributionChart*>("chtHistograma");
    QVERIFY(chart);
    QStringList labels;
    for (QAbstractAxis* axis : chart->chart()->axes()) {
      if (auto* ticked = qobject_cast<QCategoryAxis*>(axis)) labels << ticked->categoriesLabels();
    }
    for (const QLegendMarker* marker : chart->chart()->legend()->markers()) labels << marker->label();
    QVERIFY(!labels.isEmpty());
    int drawn = 0;
    for (const QGraphicsItem* item : chart->scene()->items()) {
      const auto* text = dynamic_cast<const QGraphicsTextItem*>(item);
      if (!text || !text->isVisible() || text->toPlainText().isEmpty()) continue;
      const QString shown = text->toPlainText();
      const QFontMetricsF metrics(text->font());
      if (!labels.contains(shown) && shown != "q" && !shown.startsWith("Experimentos") &&
          !shown.startsWith("Histograma"))
        QFAIL(qPrintable(QStringLiteral("cut label %1").arg(shown)));
      QVERIFY2(text->boundingRect().height() < 2 * metrics.height(),
               qPrintable(QStringLiteral("wrapped label %1").arg(shown)));
      ++drawn;
    }
    QVERIFY(drawn > 0);
  }

  QWidget* opened(const QString& action) const {
    if (action == "Distribucion") return window_->distribution();
    if (action == "FormulaLibre") return window_->formula();
    if (action == "Modelo") return window_->model();
    return window_->sampleDialog();
  }
};

}  // namespace
}  // namespace varento

// The first argument may name the screen as "1920x1080@1.5": pixels and scale factor.
int main(int argc, char* argv[]) {
  if (argc > 1) {
    const QRegularExpressionMatch screen =
        QRegularExpression(QStringLiteral(R"(^(\d+)x(\d+)@([\d.]+)$)")).match(QString::fromLocal8Bit(argv[1]));
    if (screen.hasMatch()) {
      varento::screenPixels = QSize(screen.captured(1).toInt(), screen.captured(2).toInt());
      varento::screenScale = screen.captured(3).toDouble();
      std::copy(argv + 2, argv + argc, argv + 1);
      --argc;
    }
  }
  return varento::test::RunOffscreen<varento::ScreenTest>(argc, argv, varento::screenPixels, varento::screenScale);
}

#include "screen_test.moc"
