// The program's windows on a 1366 × 768 screen: each fits it and none opens over another.
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTabWidget>
#include <QTest>
#include <vector>

#include "ui/form1.h"
#include "ui/frm_distribution.h"
#include "ui/frm_formula.h"
#include "ui/sample_dialog.h"
#include "ui_test_support.h"

namespace varento {
namespace {

const QLocale kComma(QLocale::Spanish, QLocale::Spain);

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
    QCOMPARE(available.size(), QSize(1366, 768));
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
    // Producto, the second tab, at 2,5 ± 0,1 and 4 ± 0,2.
    window_->findChild<QTabWidget*>("SSTab1")->setCurrentIndex(1);
    for (const auto& [name, text] : {std::pair{"Text1_1", "2,5"},
                                     {"Text4_1", "0,1"},
                                     {"Text2_1", "4"},
                                     {"Text5_1", "0,2"},
                                     {"Text3_0", "20000"}}) {
      window_->findChild<QLineEdit*>(name)->setText(text);
    }
    QTest::mouseClick(window_->findChild<QPushButton*>("Command2"), Qt::LeftButton);
    QVERIFY2(sink_.messages.empty(), qPrintable(sink_.texts().join('\n')));
    window_->findChild<QAction*>("Distribucion")->trigger();
    FrmDistribution* window = window_->distribution();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QVERIFY(window->summary());
    QApplication::processEvents();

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
  }

 private:
  // What a desktop may take of the screen's height besides the window: its title bar and a panel.
  static constexpr int kTitleAndPanel = 80;

  QWidget* opened(const QString& action) const {
    if (action == "Distribucion") return window_->distribution();
    if (action == "FormulaLibre") return window_->formula();
    return window_->sampleDialog();
  }
};

}  // namespace
}  // namespace varento

int main(int argc, char* argv[]) {
  return varento::test::RunOffscreen<varento::ScreenTest>(argc, argv, QSize(1366, 768));
}

#include "screen_test.moc"
