// SPDX-License-Identifier: GPL-3.0-or-later
// The distribution window of the main window: one at a time, following the last command, and
// its image export.
#include <sys/resource.h>
#include <unistd.h>
#include <QAction>
#include <QApplication>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QGraphicsTextItem>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineEdit>
#include <QLineSeries>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "engine/analysis/conformity.h"
#include "engine/analysis/statistics.h"
#include "engine/analysis/summary.h"
#include "engine/text_numbers.h"
#include "engine/user_error.h"
#include "files/file_chooser.h"
#include "files/sample_file.h"
#include "report/report_model.h"
#include "ui/distribution_chart.h"
#include "ui/form1.h"
#include "ui/frm_distribution.h"
#include "ui/frm_formula.h"
#include "ui/frm_model.h"
#include "ui/placement.h"
#include "ui_test_support.h"

namespace varento {
namespace {

constexpr int kProducto = 1;  // tab position and TabSlot
constexpr int kDivision = 2;
const QLocale kPeriod(QLocale::English, QLocale::UnitedStates);
const QLocale kComma(QLocale::Spanish, QLocale::Spain);

// The figures that are numbers, and those that are intervals of two.
const char* const kNumberFigures[] = {"q0", "u", "mean", "sd", "u_linear", "mc_se_u", "r_xy"};
const char* const kIntervalFigures[] = {"ci95_symmetric", "ci95_shortest"};

// Holds the address space of this process to what it maps now and `margin` bytes more while it
// lives.
class AddressSpaceLimit {
 public:
  explicit AddressSpaceLimit(rlim_t margin) {
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    if (pages == 0 || getrlimit(RLIMIT_AS, &previous_) != 0) qFatal("no address space figures");
    const rlimit limit{static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + margin,
                       previous_.rlim_max};
    if (setrlimit(RLIMIT_AS, &limit) != 0) qFatal("no limit on the address space");
  }
  ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &previous_); }
  AddressSpaceLimit(const AddressSpaceLimit&) = delete;
  AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

 private:
  rlimit previous_{};
};

class DistributionTest : public QObject, test::MainWindowCase {
  Q_OBJECT

 private slots:
  void initTestCase() { startSuite(); }
  void init() {
    state_->LastRun.reset();
    startCase(kPeriod);
  }
  void cleanup() { endCase(kPeriod); }

  void menu_ver_sits_between_semilla_and_acerca_de() {
    QStringList titles;
    for (QAction* action : window_->menuBar()->actions()) titles << action->text();
    QCOMPARE(titles, (QStringList{"&Archivo", "&Semilla", "&Ver", "A&cerca de..."}));
    QCOMPARE(action()->text(), QStringLiteral("&Distribución de q..."));
  }

  void esc_closes_the_window() {
    action()->trigger();
    QPointer<FrmDistribution> window = window_->distribution();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QTest::keyClick(window->findChild<QSpinBox*>("spnCifras"), Qt::Key_Escape);
    QTRY_VERIFY(!window);
    QVERIFY(window_->isVisible());
  }

  void opens_once_and_says_when_there_is_nothing_to_show() {
    action()->trigger();
    QPointer<FrmDistribution> first = window_->distribution();
    QVERIFY(first);
    action()->trigger();
    QCOMPARE(window_->distribution(), first.data());
    int windows = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (qobject_cast<FrmDistribution*>(widget) && widget->isVisible()) ++windows;
    QCOMPARE(windows, 1);

    QVERIFY(!first->summary());
    QCOMPARE(first->findChild<QLabel*>("lblRun")->text(),
             QStringLiteral("No hay valores simulados en memoria: pulse «Calcular» o «Guardar» en una "
                            "pestaña o en «Fórmula libre»."));
    QVERIFY(!first->findChild<QPushButton*>("cmdGuardarImagen")->isEnabled());
  }

  void follows_the_last_calculation_save_and_load() {
    fillProducto("2.5", "0.1", "4", "0.2", "20000");
    action()->trigger();
    FrmDistribution* window = window_->distribution();

    click("Command2");  // Calcular
    QVERIFY(window->summary());
    const DistributionSummary& calculated = *window->summary();
    QCOMPARE(calculated.run.command, SimulatedRun::Command::Calculation);
    QCOMPARE(calculated.run.evaluator.Kind(), std::optional(FormulaKind::Producto));
    QCOMPARE(calculated.run.n, 20000);
    QCOMPARE(QString::fromStdString(FormatScientific(calculated.u, '.')), edit("Text6")->text());
    QVERIFY(window->findChild<QLabel*>("lblRun")->text().contains("Producto"));
    QVERIFY(!window->findChild<QLabel*>("mean")->text().isEmpty());
    QVERIFY(window->findChild<QPushButton*>("cmdGuardarImagen")->isEnabled());

    edit("Text3", 0)->setText("5000");
    chooser_->Answer(dir_->filePath("saved.dat").toStdString());
    click("Command4");  // Guardar
    QVERIFY(window->summary());
    QCOMPARE(window->summary()->run.command, SimulatedRun::Command::Save);
    QCOMPARE(window->summary()->run.n, 5000);

    // A load reads over SampleQ: the saved values are gone, and the window says so.
    chooser_->Answer(dir_->filePath("saved.dat").toStdString());
    QTest::mouseClick(window_->findChild<QCheckBox*>("Check1_1"), Qt::LeftButton);
    QVERIFY(sink_.messages.empty());
    QVERIFY(!window->summary());

    // An input error changes nothing; a run that fails after drawing leaves the earlier run shown.
    edit("Text1")->setText("2.5");
    click("Command2");
    QVERIFY(window->summary());
    edit("Text2")->setText("abc");
    click("Command2");
    QCOMPARE(sink_.messages.size(), 1u);
    QVERIFY(window->summary());
    edit("Text1")->setText("1e200");
    edit("Text2")->setText("1e200");
    click("Command2");
    QCOMPARE(sink_.messages.size(), 2u);
    QVERIFY(!state_->LastRun);
    QVERIFY(window->summary());
  }

  // After a load or a run that fails, the figures, budget and chart of the last valid run stay,
  // with a line that says so; the next successful run takes their place and the line goes.
  void keeps_the_last_valid_run_after_a_failed_command() {
    fillProducto("2.5", "0.1", "4", "0.2", "20000");
    action()->trigger();
    FrmDistribution* window = window_->distribution();
    click("Command2");
    auto* failed = window->findChild<QLabel*>("lblOrdenFallida");
    auto* box = window->findChild<QComboBox*>("cboCobertura");
    auto* table = window->findChild<QTableWidget*>("tblPresupuesto");
    QVERIFY(failed && !failed->isVisibleTo(window));
    const QString u = label(window, "u");
    const QString sensitivity = table->item(0, 0)->text();
    const QString stated = label(window, "lblResultadoDeclarado");
    QVERIFY(stated.startsWith(QStringLiteral("q = (10.00 ± 0.64)")));

    const auto checkKept = [&] {
      QVERIFY(!state_->LastRun);
      QVERIFY(window->summary());
      QCOMPARE(window->summary()->run.n, 20000);
      QCOMPARE(label(window, "u"), u);
      QCOMPARE(table->item(0, 0)->text(), sensitivity);
      QVERIFY(line(window, "95 % simétrico"));
      QVERIFY(failed->isVisibleTo(window));
      QVERIFY(failed->text().startsWith(QStringLiteral("La última orden falló; se muestra el resultado anterior")));
      // Its values are gone: no other coverage nor limits can be taken from them; its stated result stays.
      QVERIFY(!box->isEnabled());
      QVERIFY(!window->findChild<QLineEdit*>("txtLimiteInferior")->isEnabled());
      QCOMPARE(label(window, "lblResultadoDeclarado"), stated);
    };
    chooser_->Answer(dir_->filePath("no/such/folder/x.dat").toStdString());
    QTest::mouseClick(window_->findChild<QCheckBox*>("Check1_1"), Qt::LeftButton);
    QCOMPARE(sink_.messages.size(), 1u);
    checkKept();
    edit("Text1")->setText("1e200");
    edit("Text2")->setText("1e200");
    click("Command2");
    QCOMPARE(sink_.messages.size(), 2u);
    checkKept();

    edit("Text1")->setText("2.5");
    edit("Text2")->setText("4");
    edit("Text3", 0)->setText("1000");
    click("Command2");
    QCOMPARE(sink_.messages.size(), 2u);
    QCOMPARE(window->summary()->run.n, 1000);
    QVERIFY(!failed->isVisibleTo(window));
    QVERIFY(box->isEnabled());
    QVERIFY(window->findChild<QLineEdit*>("txtLimiteInferior")->isEnabled());
  }

  // At N = 10^7 with the address space held to what the program maps now and 40 MB more, the
  // run and ANS.dat fit but the 80 MB copy of the values that the statistics take does not.
  void says_why_the_statistics_are_missing_and_the_run_still_counts() {
    if (test::kAddressSanitizer) QSKIP("the address sanitizer maps far more than any limit");
    fillProducto("2.5", "0.1", "4", "0.2", "10000000");
    action()->trigger();
    FrmDistribution* window = window_->distribution();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // A first run starts the pool's workers, whose stacks the limit would not leave room for.
    click("Command2");
    {
      const AddressSpaceLimit limit(40 << 20);
      click("Command2");
    }
    QVERIFY(sink_.messages.empty());
    QCOMPARE(edit("Text7")->text(), QStringLiteral("1.000E1"));
    QVERIFY(edit("Text6")->text().endsWith(QStringLiteral("E-1")));
    QVERIFY(QFileInfo("ANS.dat").size() > 10'000'000);
    QVERIFY(!window->summary());
    QCOMPARE(window->findChild<QLabel*>("lblRun")->text(),
             QStringLiteral("No hay memoria suficiente para las estadísticas de los 10000000 valores simulados: "
                            "necesitan unos 80 MB más"));
    QVERIFY(window->findChild<QLabel*>("mean")->text().isEmpty());
    QVERIFY(!window->findChild<QPushButton*>("cmdGuardarImagen")->isEnabled());

    // With memory again the same run has its figures.
    window->refresh();
    QVERIFY(window->summary());
    QCOMPARE(window->summary()->run.n, 10'000'000);
  }

  // The heading names the command, the tab and its formula, without the spaces that some of their
  // texts keep around them.
  void heading_names_the_tab_and_its_formula() {
    window_->findChild<QTabWidget*>("SSTab1")->setCurrentIndex(kDivision);
    for (const auto& [name, text] : {std::pair{"Text1", "2"}, {"Text4", "0.1"}, {"Text2", "4"}, {"Text5", "0.2"}})
      edit(name, kDivision)->setText(text);
    edit("Text3", 0)->setText("1000");
    action()->trigger();
    click("Command5");
    QVERIFY(sink_.messages.empty());
    QCOMPARE(label(window_->distribution(), "lblRun"),
             QStringLiteral("«Calcular» en la pestaña «División» (q = x  /  y), N = 1000"));
  }

  // q = x / y with y's law reaching 0 has no variance: a line above the figures and their row say
  // so; an ordinary y says nothing.
  void warns_when_q_may_have_no_variance() {
    window_->findChild<QTabWidget*>("SSTab1")->setCurrentIndex(kDivision);
    for (const auto& [name, text] : {std::pair{"Text1", "1"}, {"Text4", "0.1"}, {"Text2", "0.001"}, {"Text5", "1"}})
      edit(name, kDivision)->setText(text);
    edit("Text3", 0)->setText("100000");
    action()->trigger();
    FrmDistribution* window = window_->distribution();
    click("Command5");
    QVERIFY(sink_.messages.empty());
    auto* line = window->findChild<QLabel*>("lblColasPesadas");
    QVERIFY(line->isVisibleTo(window));
    QCOMPARE(line->text(), QStringLiteral("La varianza de q puede no existir: u(q) no converge al aumentar N."));
    QCOMPARE(label(window, "heavy_tail"), QStringLiteral("sí"));

    edit("Text2", kDivision)->setText("4");
    click("Command5");
    QVERIFY(!line->isVisibleTo(window));
    QCOMPARE(label(window, "heavy_tail"), QStringLiteral("no"));
  }

  void numbers_follow_the_locale_in_one_notation_and_n_as_typed_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::newRow("period") << kPeriod;
    QTest::newRow("comma") << kComma;
  }
  void numbers_follow_the_locale_in_one_notation_and_n_as_typed() {
    QFETCH(QLocale, locale);
    open(locale);
    const QString point = locale.decimalPoint();
    const QString other = point == "." ? "," : ".";
    const auto num = [&](const char* text) { return QString::fromLatin1(text).replace(".", point); };
    fillProducto("2.5", num("0.1"), "4", num("0.2"), "20000");
    edit("Text1")->setText(num("2.5"));
    action()->trigger();
    FrmDistribution* window = window_->distribution();

    click("Command2");

    QVERIFY(sink_.messages.empty());
    QVERIFY(window->summary());
    const QString number = QStringLiteral("-?\\d%1\\d{6}E-?\\d+").arg(QRegularExpression::escape(point));
    const QRegularExpression figure("^" + number + "$");
    const QRegularExpression interval(QStringLiteral("^\\[%1; %1\\]$").arg(number));
    for (const char* name : kNumberFigures) QVERIFY2(figure.match(label(window, name)).hasMatch(), name);
    for (const char* name : kIntervalFigures) QVERIFY2(interval.match(label(window, name)).hasMatch(), name);
    QCOMPARE(label(window, "q0"), num("1.000000E1"));
    QVERIFY(label(window, "lblRun").endsWith(QStringLiteral("N = 20000")));
    QVERIFY(chart(window)->title().contains(QStringLiteral(" 20000 ")));

    auto* x = qobject_cast<QCategoryAxis*>(chart(window)->axes(Qt::Horizontal).value(0));
    auto* y = qobject_cast<QCategoryAxis*>(chart(window)->axes(Qt::Vertical).value(0));
    QVERIFY(x && y);
    const QRegularExpression tick(QStringLiteral("^-?\\d%1\\d+E-?\\d+$").arg(QRegularExpression::escape(point)));
    QVERIFY(x->categoriesLabels().size() >= 3);
    for (const QString& name : x->categoriesLabels()) {
      QVERIFY2(tick.match(name).hasMatch(), qPrintable(name));
      QVERIFY(x->endValue(name) >= x->min() && x->endValue(name) <= x->max());
    }
    QVERIFY(y->categoriesLabels().size() >= 3);
    for (const QString& name : y->categoriesLabels())
      QVERIFY2(QRegularExpression("^\\d+$").match(name).hasMatch(), qPrintable(name));
    QCOMPARE(y->categoriesLabels().front(), QStringLiteral("0"));
  }

  // The title counts the values in the singular for one; the curve is named after u lineal.
  void the_chart_names_its_values_and_its_curve() {
    action()->trigger();
    FrmDistribution* window = window_->distribution();
    for (const auto& [n, title] : {std::pair{"1", "Histograma de 1 valor simulado de q"},
                                   {"2", "Histograma de los 2 valores simulados de q"},
                                   {"20000", "Histograma de los 20000 valores simulados de q"}}) {
      fillProducto("2.5", "0.1", "4", "0.2", n);
      click("Command2");
      QVERIFY2(sink_.messages.empty(), qPrintable(sink_.texts().join('\n')));
      QCOMPARE(chart(window)->title(), QString::fromUtf8(title));
      QVERIFY(line(window, QStringLiteral("Normal (q, u lineal)")));
    }
  }

  // Every legend entry shows its whole name, at the window's first size and at its least, for the
  // longest names of the intervals too.
  void the_legend_shows_whole_names() {
    fillProducto("2.5", "0.1", "4", "0.2", "20000");
    click("Command2");
    action()->trigger();
    FrmDistribution* window = window_->distribution();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    const QSize first = window->size();
    for (const auto& [size, coverage] :
         {std::pair{first, 2}, {window->minimumSizeHint(), 2}, {window->minimumSizeHint(), 0}}) {
      window->findChild<QComboBox*>("cboCobertura")->setCurrentIndex(coverage);
      window->resize(size);
      QApplication::processEvents();
      QStringList names;
      for (QLegendMarker* marker : chart(window)->legend()->markers()) {
        if (marker->isVisible()) names << marker->label();
      }
      QCOMPARE(names.size(), 6);
      QStringList shown;
      std::vector<QGraphicsItem*> items{chart(window)->legend()};
      while (!items.empty()) {
        QGraphicsItem* item = items.back();
        items.pop_back();
        if (auto* text = dynamic_cast<QGraphicsTextItem*>(item); text && item->isVisible())
          shown << text->toPlainText();
        for (QGraphicsItem* part : item->childItems()) items.push_back(part);
      }
      names.sort();
      shown.sort();
      QCOMPARE(shown, names);
    }
  }

  // The box of coverage probabilities starts at 95 %; another choice redraws the intervals of
  // that probability, keeps the 95 % figures, and holds for the later runs.
  void intervals_follow_the_coverage_chosen() {
    fillProducto("2.5", "0.1", "4", "0.2", "20000");
    action()->trigger();
    FrmDistribution* window = window_->distribution();
    click("Command2");
    auto* box = window->findChild<QComboBox*>("cboCobertura");
    QVERIFY(box);
    QStringList offered;
    for (int i = 0; i < box->count(); ++i) offered << box->itemText(i);
    QCOMPARE(offered, (QStringList{"68.27 %", "90 %", "95 %", "95.45 %", "99 %", "99.73 %"}));
    QCOMPARE(box->currentText(), QStringLiteral("95 %"));
    QCOMPARE(label(window, "ci_symmetric"), label(window, "ci95_symmetric"));
    QCOMPARE(label(window, "ci_shortest"), label(window, "ci95_shortest"));
    QVERIFY(line(window, "95 % simétrico"));
    const QString symmetric95 = label(window, "ci95_symmetric");

    for (const auto& [index, p, name] : {std::tuple{4, 0.99, "99 %"}, {3, 0.9545, "95.45 %"}, {0, 0.6827, "68.27 %"}}) {
      box->setCurrentIndex(index);
      QVERIFY(window->summary());
      const DistributionSummary& s = *window->summary();
      QCOMPARE(s.coverage, p);
      const DistributionSummary expected = SummarizeLastRun(*state_, {.coverage = p});
      QCOMPARE(s.symmetric.low, expected.symmetric.low);
      QCOMPARE(s.shortest.high, expected.shortest.high);
      QCOMPARE(label(window, "ci95_symmetric"), symmetric95);
      QVERIFY(label(window, "ci_symmetric") != symmetric95);
      QVERIFY(std::abs(label(window, "k").toDouble() / s.coverageFactor - 1) < 1e-6);
      QVERIFY(std::abs(s.coverageFactor - (p == 0.99 ? 2.576 : p == 0.9545 ? 2.0 : 1.0)) < 0.05);
      QLineSeries* symmetric = line(window, QString(name) + " simétrico");
      QLineSeries* shortest = line(window, QString(name) + " más corto");
      QVERIFY(symmetric && shortest);
      QCOMPARE(symmetric->at(0).x(), s.symmetric.low);
      QCOMPARE(shortest->at(0).x(), s.shortest.low);
      QVERIFY(!line(window, "95 % simétrico"));
    }
    click("Command2");
    QCOMPARE(window->summary()->coverage, 0.6827);

    // The percentages follow the locale.
    window_->close();
    open(kComma);
    action()->trigger();
    QCOMPARE(window_->distribution()->findChild<QComboBox*>("cboCobertura")->itemText(5), QStringLiteral("99,73 %"));
  }

  // A probability typed in the box, in the locale's form with or without "%", strictly between 0
  // and 100 %: taken, or refused with a line that names it while the intervals keep the last one.
  void typed_coverage_is_taken_or_refused_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<double>("taken");  // 0: refused
    QTest::newRow("comma, with %") << kComma << "97,5 %" << 0.975;
    QTest::newRow("comma, without %") << kComma << " 97,5" << 0.975;
    QTest::newRow("comma, one offered") << kComma << "95,45" << 0.9545;
    QTest::newRow("comma, no space before %") << kComma << "99,9%" << 0.999;
    QTest::newRow("period") << kPeriod << "99.99 %" << 0.9999;
    QTest::newRow("exponent") << kPeriod << "5e1" << 0.5;
    QTest::newRow("period under a comma") << kComma << "97.5" << 0.0;
    QTest::newRow("100 %") << kComma << "100 %" << 0.0;
    QTest::newRow("0 %") << kComma << "0" << 0.0;
    QTest::newRow("negative") << kComma << "-5" << 0.0;
    QTest::newRow("a fraction taken as 0,95 %") << kComma << "0,95" << 0.0095;
    QTest::newRow("words") << kComma << "mucho" << 0.0;
    QTest::newRow("empty") << kComma << "" << 0.0;
    QTest::newRow("two signs") << kComma << "95 %%" << 0.0;
  }
  void typed_coverage_is_taken_or_refused() {
    QFETCH(QLocale, locale);
    QFETCH(QString, typed);
    QFETCH(double, taken);
    open(locale);
    const QString point = locale.decimalPoint();
    fillProducto("2" + point + "5", "0" + point + "1", "4", "0" + point + "2", "20000");
    edit("Text1")->setText("2" + point + "5");
    action()->trigger();
    FrmDistribution* window = window_->distribution();
    click("Command2");
    QVERIFY(sink_.messages.empty());
    auto* box = window->findChild<QComboBox*>("cboCobertura");
    auto* refused = window->findChild<QLabel*>("lblCoberturaRechazada");
    QVERIFY(box->isEditable() && refused);
    box->setCurrentIndex(4);  // 99 %
    const QString symmetric99 = label(window, "ci_symmetric");

    box->lineEdit()->clear();
    QTest::keyClicks(box->lineEdit(), typed);
    QTest::keyClick(box->lineEdit(), Qt::Key_Return);

    QCOMPARE(box->count(), 6);
    if (taken == 0) {
      QCOMPARE(window->coverage(), 0.99);
      QCOMPARE(window->summary()->coverage, 0.99);
      QCOMPARE(label(window, "ci_symmetric"), symmetric99);
      QVERIFY(refused->isVisibleTo(window));
      QVERIFY2(refused->text().contains(QStringLiteral("«%1»").arg(typed)), qPrintable(refused->text()));
      QVERIFY(refused->text().contains(locale.toString(99) + QStringLiteral(" %")));
      return;
    }
    QCOMPARE(window->coverage(), taken);
    QVERIFY(!refused->isVisibleTo(window));
    const DistributionSummary expected = SummarizeLastRun(*state_, {.coverage = taken});
    QCOMPARE(window->summary()->coverage, taken);
    QCOMPARE(window->summary()->symmetric.low, expected.symmetric.low);
    QCOMPARE(window->summary()->shortest.high, expected.shortest.high);
    QCOMPARE(box->currentText(), distribution::Percent(taken));
    QVERIFY(line(window, distribution::Percent(taken) + " simétrico"));
    // The box offers its list as before; one of it chosen again is taken.
    box->setCurrentIndex(4);
    QCOMPARE(window->coverage(), 0.99);
    QCOMPARE(label(window, "ci_symmetric"), symmetric99);
  }

  // Another coverage takes only its intervals from the run's values: the budget's passes over the
  // inputs are not run again, as x overwritten behind the window shows, until a refresh.
  void a_coverage_chosen_recomputes_only_its_intervals() {
    fillProducto("2.5", "0.1", "4", "0.2", "20000");
    action()->trigger();
    FrmDistribution* window = window_->distribution();
    click("Command2");
    auto* table = window->findChild<QTableWidget*>("tblPresupuesto");
    const QString monteCarloX = table->item(0, 4)->text();
    std::ranges::fill(state_->SampleX.Entries(20000), 0.0);

    window->findChild<QComboBox*>("cboCobertura")->setCurrentIndex(0);
    QVERIFY(window->summary());
    const DistributionSummary expected = SummarizeLastRun(*state_, {.coverage = 0.6827});
    QCOMPARE(window->summary()->symmetric.low, expected.symmetric.low);
    QCOMPARE(window->summary()->shortest.high, expected.shortest.high);
    QCOMPARE(table->item(0, 4)->text(), monteCarloX);

    window->refresh();
    QCOMPARE(table->item(0, 4)->text(), QStringLiteral("0.000000E0"));
  }

  // The budget's columns share its width, without a scroll bar, and it is as high as its rows, at
  // the window's first size and at its least.
  void budget_table_fits_its_rows_and_width() {
    fillProducto("2.5", "0.1", "4", "0.2", "20000");
    click("Command2");
    action()->trigger();
    FrmDistribution* window = window_->distribution();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    auto* table = window->findChild<QTableWidget*>("tblPresupuesto");
    for (const QSize size : {window->size(), window->minimumSizeHint()}) {
      window->resize(size);
      QApplication::processEvents();
      QVERIFY(!table->horizontalScrollBar()->isVisible());
      QVERIFY(!table->verticalScrollBar()->isVisible());
      QCOMPARE(table->horizontalHeader()->length(), table->viewport()->width());
      const int first = table->columnWidth(0);
      for (int column = 1; column < 5; ++column) QVERIFY(std::abs(table->columnWidth(column) - first) <= 1);
      QCOMPARE(table->viewport()->height(), table->verticalHeader()->length());
    }
  }

  // Producto at 2.5 ± 0.1 and 4 ± 0.2: c = 4 and 2.5, contributions 0.4 and 0.5 of u_lin² = 0.41,
  // and as Monte Carlo contributions the same 0.4 and 0.5 (q is linear in each input alone).
  void budget_table_has_a_row_per_input() {
    open(kComma);
    fillProducto("2,5", "0,1", "4", "0,2", "20000");
    edit("Text1")->setText("2,5");
    action()->trigger();
    FrmDistribution* window = window_->distribution();
    auto* table = window->findChild<QTableWidget*>("tblPresupuesto");
    QVERIFY(table);
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(table->columnCount(), 5);
    QVERIFY(table->item(0, 0)->text().isEmpty());

    click("Command2");
    QVERIFY(sink_.messages.empty());
    QVERIFY(window->summary() && window->summary()->budget);
    const QStringList x{"4,000000E0", "1,000000E-1", "4,000000E-1", "3,902439E-1", "4,000000E-1"};
    const QStringList y{"2,500000E0", "2,000000E-1", "5,000000E-1", "6,097561E-1", "5,000000E-1"};
    for (int column = 0; column < 5; ++column) {
      QCOMPARE(table->item(0, column)->text(), x[column]);
      QCOMPARE(table->item(1, column)->text(), y[column]);
    }
    QCOMPARE(table->verticalHeaderItem(0)->text(), QStringLiteral("x"));
    QCOMPARE(table->horizontalHeaderItem(4)->text(), QStringLiteral("Monte Carlo"));
    QCOMPARE(table->horizontalHeaderItem(3)->text(), QStringLiteral("Fracción de u lineal²"));
    QCOMPARE(table->horizontalHeaderItem(3)->toolTip(), QStringLiteral("(|c|·u / u lineal)²"));

    // x from a file: its u is the spread of its samples.
    chooser_->Answer(dir_->filePath("ANS.dat").toStdString());
    QTest::mouseClick(window_->findChild<QCheckBox*>("Check1_1"), Qt::LeftButton);
    QVERIFY(table->item(0, 0)->text().isEmpty());
    click("Command2");
    QVERIFY(sink_.messages.empty());
    QVERIFY(table->item(0, 1)->text().endsWith("E-1"));
    QVERIFY(table->item(0, 1)->text() != x[1]);
  }

  // Suma of loaded x = 1 ± 0.1 and y = 2 ± 0.2 correlated about their central values, 38 of every
  // 40 deviations of one sign: cov(x, y) = 0.018, u_lin = √0.086, and the budget has a third row,
  // the covariance term 0.036 and its share; generated independent inputs have none.
  void budget_has_the_covariance_of_loaded_inputs() {
    constexpr int n = 4000;
    std::vector<double> x, y;
    for (int i = 1; i <= n; ++i) {
      const double a = i % 2 == 0 ? 1 : -1;
      x.push_back(1 + 0.1 * a);
      y.push_back(2 + 0.2 * (i % 40 < 2 ? -a : a));
    }
    WriteResultFile(dir_->filePath("x.dat").toStdString(), 1, x, ResultValues::AsStored);
    WriteResultFile(dir_->filePath("y.dat").toStdString(), 2, y, ResultValues::AsStored);
    window_->findChild<QLineEdit*>("Text3_0")->setText(QString::number(n));
    for (const auto& [box, file] : {std::pair{"Check1_0", "x.dat"}, {"Check2_0", "y.dat"}}) {
      chooser_->Answer(dir_->filePath(file).toStdString());
      QTest::mouseClick(window_->findChild<QCheckBox*>(box), Qt::LeftButton);
    }
    action()->trigger();
    FrmDistribution* window = window_->distribution();
    auto* table = window->findChild<QTableWidget*>("tblPresupuesto");
    click("Command3");  // Calcular
    QVERIFY(window->summary());
    QCOMPARE(label(window, "u_linear"), QStringLiteral("2.932576E-1"));
    QCOMPARE(table->rowCount(), 3);
    QCOMPARE(table->verticalHeaderItem(2)->text(), QStringLiteral("cov(x, y)"));
    const QStringList covariance{"", "1.800000E-2", "3.600000E-2", "4.186047E-1", ""};
    for (int column = 0; column < 5; ++column) QCOMPARE(table->item(2, column)->text(), covariance[column]);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QApplication::processEvents();
    QCOMPARE(table->viewport()->height(), table->verticalHeader()->length());  // all three rows in view

    fillProducto("2.5", "0.1", "4", "0.2", "20000");
    click("Command2");
    QCOMPARE(table->rowCount(), 2);
  }

  // The N at which twice the standard error of u(q) meets the tolerance of D digits, D = 2 at first.
  void recommends_an_n_for_the_digits_of_u() {
    fillProducto("2.5", "0.1", "4", "0.2", "20000");
    action()->trigger();
    FrmDistribution* window = window_->distribution();
    auto* digits = window->findChild<QSpinBox*>("spnCifras");
    QVERIFY(digits);
    QCOMPARE(digits->value(), 2);
    QVERIFY(label(window, "lblNRecomendado").isEmpty());

    click("Command2");
    const DistributionSummary& s = *window->summary();
    // u = 0.64: a tolerance of 0.005 at two digits, 0.0005 at three, 0.00005 at four.
    const auto expected = [&](int d) {
      const double ratio = 2 * s.mcStandardErrorU / (0.5 * std::pow(10.0, -d));
      return static_cast<std::int64_t>(std::ceil(20000 * ratio * ratio));
    };
    QCOMPARE(label(window, "lblNRecomendado"), QString::number(expected(2)));
    QVERIFY(expected(2) > 20000 && expected(2) < MaxExperiments);
    digits->setValue(3);
    QCOMPARE(label(window, "lblNRecomendado"), QString::number(expected(3)));
    QApplication::processEvents();
    const int width = window->minimumSizeHint().width();
    const int shown = window->width();
    digits->setValue(4);
    QVERIFY(expected(4) > MaxExperiments);
    QCOMPARE(label(window, "lblNRecomendado"), QStringLiteral("más del máximo (10000000)"));
    click("Command2");
    QCOMPARE(digits->value(), 4);
    QCOMPARE(label(window, "lblNRecomendado"), QStringLiteral("más del máximo (10000000)"));
    // The engine's clamp is no N to show, and the longest text never widens the window.
    digits->setValue(15);
    QCOMPARE(label(window, "lblNRecomendado"), QStringLiteral("más del máximo (10000000)"));
    window->findChild<QLabel*>("lblNRecomendado")->setText(QStringLiteral("más del máximo ").repeated(20));
    QApplication::processEvents();
    QCOMPARE(window->minimumSizeHint().width(), width);
    QVERIFY(window->width() <= shown);
    window->findChild<QLabel*>("lblNRecomendado")->setText(QStringLiteral("más del máximo (10000000)"));

    edit("Text3", 0)->setText("1");
    click("Command2");
    QCOMPARE(label(window, "lblNRecomendado"), QStringLiteral("no definido"));
  }

  // Beside the N for the digits of u(q), the N that the intervals of the coverage chosen need:
  // 10^4 / (1 - p), 10^6 at 99 %, past the maximum at 99,9999 %.
  void recommends_an_n_for_the_intervals() {
    fillProducto("2.5", "0.1", "4", "0.2", "20000");
    action()->trigger();
    FrmDistribution* window = window_->distribution();
    QVERIFY(label(window, "lblNIntervalo").isEmpty());
    click("Command2");
    QCOMPARE(label(window, "lblNIntervalo"), QStringLiteral("200000 (10⁴/(1 − p) para p = 95 %)"));
    auto* box = window->findChild<QComboBox*>("cboCobertura");
    box->setCurrentIndex(4);
    QCOMPARE(window->coverage(), 0.99);
    const DistributionSummary& s = *window->summary();
    const std::optional<std::int64_t> digits = RecommendedExperiments(s.u, s.mcStandardErrorU, s.run.n, 2);
    QVERIFY(digits && *digits != 1'000'000);
    QCOMPARE(label(window, "lblNRecomendado"), QString::number(*digits));
    QCOMPARE(label(window, "lblNIntervalo"), QStringLiteral("1000000 (10⁴/(1 − p) para p = 99 %)"));
    box->lineEdit()->selectAll();
    QTest::keyClicks(box->lineEdit(), "99.9999");
    QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    QCOMPARE(label(window, "lblNIntervalo"),
             QStringLiteral("más del máximo (10000000) (10⁴/(1 − p) para p = 99.9999 %)"));
    QCOMPARE(label(window, "lblNRecomendado"), QString::number(*digits));
  }

  // Two saves of one tab with the same fields hold the same values: loaded as x and y, the
  // inputs are identical, r = 1.
  void correlated_inputs_are_warned_of_once_and_shown_in_the_window_data() {
    QTest::addColumn<QString>("button");
    QTest::newRow("Calcular") << "Command3";
    QTest::newRow("Guardar") << "Command1";
  }
  void correlated_inputs_are_warned_of_once_and_shown_in_the_window() {
    QFETCH(QString, button);
    window_->findChild<QLineEdit*>("Text3_0")->setText("1000");
    for (const auto& [name, text] :
         {std::pair{"Text1_0", "2.5"}, {"Text4_0", "0.1"}, {"Text2_0", "4"}, {"Text5_0", "0.2"}})
      window_->findChild<QLineEdit*>(name)->setText(text);
    for (const char* file : {"a.dat", "b.dat"}) {
      chooser_->Answer(dir_->filePath(file).toStdString());
      click("Command1");
    }
    for (const auto& [box, file] : {std::pair{"Check1_0", "a.dat"}, {"Check2_0", "b.dat"}}) {
      chooser_->Answer(dir_->filePath(file).toStdString());
      QTest::mouseClick(window_->findChild<QCheckBox*>(box), Qt::LeftButton);
    }
    QVERIFY(sink_.messages.empty());
    action()->trigger();
    FrmDistribution* window = window_->distribution();
    chooser_->Answer(dir_->filePath("c.dat").toStdString());

    click(button.toLatin1().constData());

    QVERIFY(state_->LastRun && state_->LastRun->correlationWarning);
    const QString warning = QString::fromStdString(*state_->LastRun->correlationWarning);
    QCOMPARE(sink_.texts(), QStringList{warning});
    QCOMPARE(sink_.icons(), QList<QMessageBox::Icon>{QMessageBox::Information});
    QCOMPARE(label(window, "r_xy"), QStringLiteral("1.000000E0"));
    auto* line = window->findChild<QLabel*>("lblCorrelacion");
    QVERIFY(line->isVisibleTo(window));
    QCOMPARE(line->text(), warning);

    // x generated again, with u(x) = 0.0 from the load: it does not vary, r is not defined.
    QTest::mouseClick(window_->findChild<QCheckBox*>("Check1_0"), Qt::LeftButton);
    chooser_->Answer(dir_->filePath("c.dat").toStdString());
    click(button.toLatin1().constData());
    QCOMPARE(sink_.messages.size(), 1u);
    QCOMPARE(label(window, "r_xy"), QStringLiteral("no definido"));
    QVERIFY(!line->isVisibleTo(window));
  }

  void exports_the_chart_as_png_and_svg() {
    fillProducto("2.5", "0.1", "4", "0.2", "20000");
    click("Command2");
    action()->trigger();
    FrmDistribution* window = window_->distribution();
    QVERIFY(QTest::qWaitForWindowExposed(window));

    const QString png = dir_->filePath("histograma.png");
    QVERIFY(window->saveImage(png));
    QImage image(png);
    QVERIFY(!image.isNull());
    QVERIFY(image.width() > 100 && image.height() > 100);

    const QString svg = dir_->filePath("histograma.svg");
    QueuedChooser images;
    window->setFileChooser(&images);
    images.Answer(svg.toStdString());
    QTest::mouseClick(window->findChild<QPushButton*>("cmdGuardarImagen"), Qt::LeftButton);
    QFile file(svg);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("<svg"));
    QCOMPARE(images.requests().size(), 1u);
    QCOMPARE(images.requests()[0].mode, DialogMode::Save);
    QCOMPARE(images.requests()[0].filter, std::string("Imagen PNG|*.png|Imagen SVG|*.svg"));

    sink_.messages.clear();
    images.Answer(dir_->filePath("no/such/folder/x.png").toStdString());
    QTest::mouseClick(window->findChild<QPushButton*>("cmdGuardarImagen"), Qt::LeftButton);
    QCOMPARE(sink_.messages.size(), 1u);
    QVERIFY(sink_.texts()[0].contains("no/such/folder/x.png"));
  }

  // "Exportar informe..." of the main window, of «Fórmula libre», of the model's window and of the
  // distribution window: the report of the run shown, with the comma, that reopens as that run.
  void exports_the_run_shown_from_each_window() {
    FrmDistribution* window = calculatedWithTheComma("20000");
    QVERIFY(window);
    window->setReportChooser(chooser_.get());
    window_->showModel();
    struct Case {
      const char* file;
      std::function<void()> trigger;
    };
    const Case cases[] = {
        {"informe.html", [&] { window_->findChild<QAction*>("ExportarInforme")->trigger(); }},
        {"libre.pdf", [&] { window_->formula()->findChild<QAction*>("ExportarInformeLibre")->trigger(); }},
        {"modelo.html",
         [&] {
           QTest::mouseClick(window_->model()->findChild<QPushButton*>("cmdExportarInformeModelo"), Qt::LeftButton);
         }},
        {"ventana.pdf",
         [&] { QTest::mouseClick(window->findChild<QPushButton*>("cmdExportarInforme"), Qt::LeftButton); }},
    };
    for (const Case& c : cases) {
      const QString path = dir_->filePath(QLatin1String(c.file));
      chooser_->Answer(path.toStdString());
      c.trigger();
      QVERIFY2(sink_.messages.empty(), qPrintable(sink_.texts().join('\n')));
      QCOMPARE(chooser_->requests().back().filter, std::string("Informe HTML|*.html|Informe PDF|*.pdf"));
      QFile file(path);
      QVERIFY2(file.open(QIODevice::ReadOnly), c.file);
      const QByteArray bytes = file.readAll();
      if (path.endsWith(".pdf")) {
        QVERIFY(bytes.startsWith("%PDF"));
      } else {
        const QString html = QString::fromUtf8(bytes);
        QVERIFY(html.contains(QStringLiteral("q = (10,00 ± 0,64)")));
        QVERIFY(html.contains(QStringLiteral("<script type=\"application/json\" id=\"varento-modelo\">")));
        QVERIFY(html.contains(QStringLiteral("«Calcular» en la pestaña «Producto»")));
      }
      // The model it carries is the run: Producto's formula, its N and the tab's seed.
      const Model model = ReadModelOrReport(path.toStdString());
      QCOMPARE(model.n, 20000);
      QVERIFY(model.seed != 0);
      QCOMPARE(model.inputs.size(), std::size_t{2});
      // The main window's report reruns as the tab computes.
      if (std::string_view(c.file) == "informe.html") QVERIFY(model.tab == FormulaKind::Producto);
    }
  }

  // The report of a Suma or a Log run, opened in the model's window, reruns to the tab's ANS.dat:
  // the model computes q as the tab does, not as the typed "x + y" or "x * log(y)".
  void a_tab_report_reopens_in_the_model_window_to_the_tab_bytes() {
    open(kComma);
    window_->findChild<QAction*>("Manual")->trigger();
    window_->showModel();
    for (const auto& [slot, calculate] : {std::pair{0, "Command3"}, {5, "Command12"}}) {
      window_->findChild<QTabWidget*>("SSTab1")->setCurrentIndex(slot);
      for (const auto& [field, text] :
           {std::pair{"Text1", "2,5"}, {"Text4", "0,1"}, {"Text2", "1,3"}, {"Text5", "0,05"}})
        edit(field, slot)->setText(QLatin1String(text));
      edit("Text3", 0)->setText("5000");
      click(calculate);
      QVERIFY2(sink_.messages.empty(), qPrintable(sink_.texts().join('\n')));
      const QByteArray tab = test::Contents("ANS.dat");
      const QString path = dir_->filePath(QStringLiteral("pestana%1.html").arg(slot));
      chooser_->Answer(path.toStdString());
      window_->findChild<QAction*>("ExportarInforme")->trigger();
      chooser_->Answer(path.toStdString());
      QTest::mouseClick(window_->model()->findChild<QPushButton*>("cmdAbrirModelo"), Qt::LeftButton);
      QTest::mouseClick(window_->model()->findChild<QPushButton*>("cmdCalcular"), Qt::LeftButton);
      QVERIFY2(sink_.messages.empty(), qPrintable(sink_.texts().join('\n')));
      QCOMPARE(test::Contents("ANS.dat"), tab);
    }
  }

  // A free formula typed with the comma: the report's model writes it with the period.
  void exports_a_free_formula_typed_with_the_comma() {
    open(kComma);
    window_->findChild<QAction*>("Manual")->trigger();
    window_->showFormula();
    window_->formula()->findChild<QLineEdit*>(QStringLiteral("Formula_%1").arg(kFormulaSlot))->setText("max(x; 2,5)*y");
    for (const auto& [field, text] : {std::pair{"Text1", "3"}, {"Text4", "0,1"}, {"Text2", "2"}, {"Text5", "0,1"}})
      edit(field, kFormulaSlot)->setText(QLatin1String(text));
    edit("Text3", 0)->setText("5000");
    QTest::mouseClick(window_->formula()->findChild<QPushButton*>("CalcularLibre"), Qt::LeftButton);
    QVERIFY2(sink_.messages.empty(), qPrintable(sink_.texts().join('\n')));
    const QString path = dir_->filePath("libre.html");
    chooser_->Answer(path.toStdString());
    window_->formula()->findChild<QAction*>("ExportarInformeLibre")->trigger();
    QVERIFY2(sink_.messages.empty(), qPrintable(sink_.texts().join('\n')));
    QCOMPARE(ReadModelOrReport(path.toStdString()).formula, std::string("max(x, 2.5)*y"));
  }

  void export_says_why_it_writes_nothing() {
    // No run shown: no dialog, the message.
    window_->findChild<QAction*>("ExportarInforme")->trigger();
    QVERIFY(chooser_->requests().empty());
    QCOMPARE(sink_.messages.size(), 1u);
    QVERIFY2(sink_.texts()[0].startsWith(QStringLiteral("No hay ningún resultado que exportar: pulse «Calcular»")),
             qPrintable(sink_.texts()[0]));
    // A folder that is not there: the message names the file; a cancel writes nothing, says nothing.
    open(kComma);
    QVERIFY(calculatedWithTheComma("20000"));
    chooser_->Answer("no/such/folder/informe.html");
    window_->findChild<QAction*>("ExportarInforme")->trigger();
    QCOMPARE(sink_.messages.size(), 1u);
    QVERIFY2(sink_.texts()[0].contains("no/such/folder/informe.html"), qPrintable(sink_.texts()[0]));
    chooser_->Answer("");
    window_->findChild<QAction*>("ExportarInforme")->trigger();
    QCOMPARE(sink_.messages.size(), 1u);
  }

  // Producto at 2,5 ± 0,1 and 4 ± 0,2, at the manual seed, with the comma: the result stated at
  // the rule and unit chosen, its expanded form, and the result boxes' tooltips.
  void states_the_result_at_the_rule_and_unit_chosen() {
    FrmDistribution* window = calculatedWithTheComma("20000");
    QVERIFY(window);
    QCOMPARE(label(window, "lblResultadoDeclarado"), QStringLiteral("q = (10,00 ± 0,64)"));
    QCOMPARE(label(window, "lblExpandida"), QStringLiteral("U = 1,26 (k = 1,97; p = 95 %); intervalo [8,77; 11,29]"));
    // 20000 experiments sustain one digit of u(q) only.
    const auto* notice = window->findChild<QLabel*>("lblCifrasSostenidas");
    QVERIFY2(!notice->isHidden() && notice->text().contains(QStringLiteral("solo sostiene 1 cifra de u(q); N = ")),
             qPrintable(notice->text()));
    const auto* stated = window->findChild<QLabel*>("lblResultadoDeclarado");
    QVERIFY(stated->textInteractionFlags() & Qt::TextSelectableByMouse);
    QVERIFY(stated->font().pointSizeF() > window->font().pointSizeF());
    for (const char* box : {"Text7", "Text6", "Text8"}) {
      QVERIFY2(edit(box)->toolTip().contains(QStringLiteral("Resultado declarado: q = (10,00 ± 0,64)\n")),
               qPrintable(edit(box)->toolTip()));
    }
    QCOMPARE(edit("Text7")->text(), QStringLiteral("1,000E1"));  // the boxes keep their patterns

    struct Case {
      const char* rule;
      const char* unit;
      const char* text;
    };
    auto* rule = window->findChild<QComboBox*>("cboRedondeo");
    for (const Case& c : {Case{"1 cifra", "", "q = (10,0 ± 0,6)"}, Case{"1 cifra", " m/s ", "q = (10,0 ± 0,6) m/s"},
                          Case{"PDG", "m", "q = (10,0 ± 0,6) m"}, Case{"2 cifras", "°", "q = (10,00 ± 0,64)°"}}) {
      rule->setCurrentIndex(rule->findText(QString::fromUtf8(c.rule)));
      window->findChild<QLineEdit*>("txtUnidad")->setText(QString::fromUtf8(c.unit));
      QCOMPARE(label(window, "lblResultadoDeclarado"), QString::fromUtf8(c.text));
    }
    // Another coverage: the expanded form follows it.
    window->findChild<QComboBox*>("cboCobertura")->setCurrentIndex(4);  // 99 %
    QVERIFY2(label(window, "lblExpandida").contains(QStringLiteral("(k = 2,5")),
             qPrintable(label(window, "lblExpandida")));

    // At one digit, no notice; the next text in a box forgets the stated result.
    rule->setCurrentIndex(rule->findText(QStringLiteral("1 cifra")));
    QVERIFY(notice->isHidden());
    edit("Text7")->setText(QStringLiteral("1"));
    QVERIFY(!edit("Text7")->toolTip().contains(QStringLiteral("Resultado declarado")));
  }

  // Limits (either may be empty) and a guard band: the decision and the limits drawn, or the limits refused.
  void decides_conformity_with_the_limits_typed_data() {
    QTest::addColumn<QString>("lower");
    QTest::addColumn<QString>("upper");
    QTest::addColumn<QString>("guard");
    QTest::addColumn<QString>("decision");  // empty: refused
    QTest::newRow("inside") << "9"
                            << "11"
                            << ""
                            << "conforme";
    QTest::newRow("inside the narrowed limits") << "9"
                                                << "11"
                                                << "0,5"
                                                << "conforme";
    QTest::newRow("upper only, outside") << ""
                                         << "9,5"
                                         << ""
                                         << "no conforme";
    QTest::newRow("lower only, within the guard band") << "9,8"
                                                       << ""
                                                       << "0,5"
                                                       << "zona de guarda";
    QTest::newRow("not a number") << "9;5"
                                  << "11"
                                  << ""
                                  << "";
    QTest::newRow("lower above upper") << "11"
                                       << "9"
                                       << ""
                                       << "";
    QTest::newRow("no acceptance zone") << "9"
                                        << "11"
                                        << "1,5"
                                        << "";
    QTest::newRow("a guard band alone") << ""
                                        << ""
                                        << "0,5"
                                        << "";
  }
  void decides_conformity_with_the_limits_typed() {
    QFETCH(QString, lower);
    QFETCH(QString, upper);
    QFETCH(QString, guard);
    QFETCH(QString, decision);
    FrmDistribution* window = calculatedWithTheComma("20000");
    QVERIFY(window);
    for (const auto& [name, text] :
         {std::pair{"txtLimiteInferior", lower}, {"txtLimiteSuperior", upper}, {"txtBandaGuarda", guard}}) {
      auto* field = window->findChild<QLineEdit*>(name);
      field->setText(text);
      emit field->editingFinished();
    }
    const auto* conformity = window->findChild<QLabel*>("lblConformidad");
    const auto* refused = window->findChild<QLabel*>("lblLimitesRechazados");
    if (decision.isEmpty()) {
      QVERIFY(conformity->isHidden());
      QVERIFY(!refused->isHidden());
      QVERIFY(!line(window, "Límites"));
      if (lower != "9;5") {
        const auto number = [](const QString& text) {
          return text.isEmpty() ? std::nullopt : ParseFieldDouble(text.toStdString(), ',');
        };
        try {
          CheckLimits({number(lower), number(upper), number(guard).value_or(0)}, ',');
          QFAIL("limits taken");
        } catch (const UserError& error) {
          QCOMPARE(refused->text(), QString::fromUtf8(error.what()).trimmed());
        }
      } else {
        QCOMPARE(refused->text(), QStringLiteral("El límite inferior debe ser un número, no «9;5»."));
      }
      return;
    }
    QVERIFY(refused->isHidden());
    QVERIFY2(conformity->text().startsWith(QStringLiteral("probabilidad de conformidad = 0,")) &&
                 conformity->text().endsWith(QStringLiteral("): ") + decision),
             qPrintable(conformity->text()));
    // Drawn: one legend entry, a line at each limit given.
    QLineSeries* first = line(window, "Límites");
    QVERIFY(first);
    std::vector<double> drawn;
    for (QAbstractSeries* series : chart(window)->series()) {
      auto* limitLine = qobject_cast<QLineSeries*>(series);
      if (limitLine && limitLine->pen().color() == first->pen().color()) drawn.push_back(limitLine->at(0).x());
    }
    std::vector<double> typed;
    for (const QString& limit : {lower, upper})
      if (!limit.isEmpty()) typed.push_back(*ParseFieldDouble(limit.toStdString(), ','));
    QCOMPARE(drawn, typed);
  }

  // "Copiar resultados" and Ctrl+C: the stated result, the figures and the budget as text and as a table.
  void copies_the_results_as_text_and_as_a_table() {
    FrmDistribution* window = calculatedWithTheComma("20000");
    QVERIFY(window);
    const auto* budget = window->findChild<QTableWidget*>("tblPresupuesto");
    const QString contribution = budget->item(1, 2)->text();
    QVERIFY(!contribution.isEmpty());
    for (const bool key : {false, true}) {
      QApplication::clipboard()->clear();
      if (key) QTest::keyClick(window, Qt::Key_C, Qt::ControlModifier);
      else QTest::mouseClick(window->findChild<QPushButton*>("cmdCopiar"), Qt::LeftButton);
      const QMimeData* data = QApplication::clipboard()->mimeData();
      QVERIFY(data && data->hasText() && data->hasHtml());
      const QString text = data->text();
      QVERIFY(text.contains(QStringLiteral("q = (10,00 ± 0,64)\n")));
      QVERIFY(text.contains(QStringLiteral("\t|c|·u\t")));
      QVERIFY(text.contains(QStringLiteral("y\t") + budget->item(1, 0)->text() + u'\t'));
      const QString html = data->html();
      QVERIFY(html.contains(QStringLiteral("<table>")));
      QVERIFY(html.contains(QStringLiteral("<td>q = (10,00 ± 0,64)</td>")));
      QVERIFY(html.contains(QStringLiteral("<th>|c|·u</th>")));
      QVERIFY(html.contains(QStringLiteral("<td>") + contribution + QStringLiteral("</td>")));
    }
    // With text selected in a label, Ctrl+C copies that text.
    auto* stated = window->findChild<QLabel*>("lblResultadoDeclarado");
    stated->setSelection(0, 1);
    QTest::keyClick(window, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("q"));
    QVERIFY(!QApplication::clipboard()->mimeData()->hasHtml());
  }

  // A PNG at 2× and 3× the pixels of one at 1×, each with its caption under the chart.
  void saves_the_image_at_two_and_three_times_with_its_caption() {
    FrmDistribution* window = calculatedWithTheComma("20000");
    QVERIFY(window);
    const QSize chartSize = view(window)->size();
    const QString one = dir_->filePath("uno.png");
    QVERIFY(window->saveImage(one));
    const QImage single(one);
    QCOMPARE(single.width(), chartSize.width());
    QVERIFY(single.height() > chartSize.height() + 2 * window->fontMetrics().height());
    // The caption inked on the band under the chart.
    bool inked = false;
    for (int y = chartSize.height(); y < single.height() && !inked; ++y)
      for (int x = 0; x < single.width() && !inked; ++x) inked = single.pixel(x, y) != qRgb(255, 255, 255);
    QVERIFY(inked);

    QueuedChooser images;
    window->setFileChooser(&images);
    auto* scale = window->findChild<QComboBox*>("cboEscala");
    for (const int times : {2, 3}) {
      scale->setCurrentIndex(times - 1);
      const QString path = dir_->filePath(QStringLiteral("x%1.png").arg(times));
      images.Answer(path.toStdString());
      QTest::mouseClick(window->findChild<QPushButton*>("cmdGuardarImagen"), Qt::LeftButton);
      const QImage image(path);
      QCOMPARE(image.size(), single.size() * times);
    }
    // The SVG holds the caption's text.
    const QString svg = dir_->filePath("x.svg");
    QVERIFY(window->saveImage(svg));
    QFile file(svg);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString content = QString::fromUtf8(file.readAll());
    QVERIFY(content.contains(QStringLiteral("10,00 ± 0,64")));
    QVERIFY(content.contains(QStringLiteral("N = 20000")));
  }

  // On a 1920 × 1080 screen, with the main window's frame at `at` (0 to 1: left to right, top to
  // bottom of the room the screen leaves it).
  void opens_beside_the_main_window_never_over_it_data() {
    QTest::addColumn<QPointF>("at");
    QTest::addColumn<QString>("side");
    QTest::newRow("room on the right") << QPointF(0.5, 0.5) << "right";
    QTest::newRow("no room on the right: below") << QPointF(1, 0) << "below";
    QTest::newRow("room neither on the right nor below: left") << QPointF(1, 1) << "left";
  }
  void opens_beside_the_main_window_never_over_it() {
    QFETCH(QPointF, at);
    QFETCH(QString, side);
    const QRect available = window_->screen()->availableGeometry();
    QCOMPARE(available.size(), QSize(1920, 1080));
    const QSize size = window_->frameGeometry().size();
    window_->move(available.left() + qRound(at.x() * (available.width() - size.width())),
                  available.top() + qRound(at.y() * (available.height() - size.height())));
    const QRect main = window_->frameGeometry();

    action()->trigger();
    FrmDistribution* window = window_->distribution();
    QVERIFY(QTest::qWaitForWindowExposed(window));

    const QRect placed = window->frameGeometry();
    QVERIFY(!placed.intersects(main));
    QVERIFY(available.contains(placed));
    QVERIFY(window->width() >= window->minimumSizeHint().width());
    QVERIFY(window->height() >= window->minimumSizeHint().height());
    if (side == "right") {
      QCOMPARE(placed.left(), main.right() + 1);
      QCOMPARE(placed.top(), std::min(main.top(), available.bottom() + 1 - placed.height()));
    } else if (side == "below") {
      QCOMPARE(placed.top(), main.bottom() + 1);
      QCOMPARE(placed.right(), available.right());
    } else {
      QCOMPARE(placed.right(), main.left() - 1);
      QCOMPARE(placed.bottom(), available.bottom());
    }

    // Opened again, it stays where it is.
    window->move(placed.topLeft() + QPoint(-10, -10));
    action()->trigger();
    QCOMPARE(window->frameGeometry().topLeft(), placed.topLeft() + QPoint(-10, -10));
  }

  void placement_without_room_beside_data() {
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("placed");
    // The main window at (300, 500, 400 × 300) in a screen of 1000 × 800 less what `available` leaves out.
    QTest::newRow("room only above") << QRect(0, 0, 1000, 800) << QRect(300, 0, 600, 500);
    QTest::newRow("no room anywhere: on the screen, over the least of the main window")
        << QRect(0, 300, 1000, 500) << QRect(650, 300, 350, 400);
  }
  void placement_without_room_beside() {
    QFETCH(QRect, available);
    QFETCH(QRect, placed);
    QCOMPARE(PlaceBeside(QRect(300, 500, 400, 300), QSize(600, 500), QSize(350, 400), available), placed);
  }

  // Clear of the frames other windows take, sliding along them, down to the minimum size if it must.
  void placement_clear_of_other_windows_data() {
    QTest::addColumn<QList<QRect>>("taken");
    QTest::addColumn<QRect>("placed");
    // The main window at (100, 100, 400 × 300) in 1600 × 1000; 600 × 500 preferred, 350 × 400 at least.
    QTest::newRow("none: level on the right") << QList<QRect>{} << QRect(500, 100, 600, 500);
    QTest::newRow("right, below the one there") << QList<QRect>{{500, 0, 500, 300}} << QRect(500, 300, 600, 500);
    QTest::newRow("right, beside the one there") << QList<QRect>{{500, 0, 400, 1000}} << QRect(900, 100, 600, 500);
    QTest::newRow("right at the minimum") << QList<QRect>{{500, 0, 700, 1000}} << QRect(1200, 100, 350, 500);
    QTest::newRow("the right full: below") << QList<QRect>{{500, 0, 1100, 1000}} << QRect(100, 400, 350, 500);
    QTest::newRow("no free place: covers them, not the main window")
        << QList<QRect>{{500, 0, 1100, 1000}, {0, 400, 500, 600}} << QRect(500, 100, 600, 500);
  }
  void placement_clear_of_other_windows() {
    QFETCH(QList<QRect>, taken);
    QFETCH(QRect, placed);
    QCOMPARE(PlaceBeside(QRect(100, 100, 400, 300), QSize(600, 500), QSize(350, 400), QRect(0, 0, 1600, 1000),
                         std::vector<QRect>(taken.begin(), taken.end())),
             placed);
  }

  void closes_with_the_main_window() {
    action()->trigger();
    QPointer<FrmDistribution> window = window_->distribution();
    window_->close();
    QTRY_VERIFY(!window);
  }

 private:
  static QString label(const QWidget* window, const char* name) {
    const auto* widget = window->findChild<QLabel*>(name);
    return widget ? widget->text() : QStringLiteral("(no label %1)").arg(QLatin1String(name));
  }
  static QChart* chart(const QWidget* window) { return view(window)->chart(); }
  static QChartView* view(const QWidget* window) { return window->findChild<QChartView*>("chtHistograma"); }
  // The line of the chart with the legend entry `name`, if there is one.
  static QLineSeries* line(const QWidget* window, const QString& name) {
    for (QAbstractSeries* series : chart(window)->series())
      if (series->name() == name) return qobject_cast<QLineSeries*>(series);
    return nullptr;
  }
  QAction* action() const { return window_->findChild<QAction*>("Distribucion"); }
  // Producto at 2,5 ± 0,1 and 4 ± 0,2 and `n` experiments calculated at the manual seed in a
  // window with the comma, and shown.
  FrmDistribution* calculatedWithTheComma(const QString& n) {
    if (!window_->distribution()) {
      open(kComma);
      window_->findChild<QAction*>("Manual")->trigger();
      action()->trigger();
    }
    fillProducto("2,5", "0,1", "4", "0,2", n);
    click("Command2");
    FrmDistribution* window = window_->distribution();
    if (!QTest::qWaitForWindowExposed(window) || !window->summary()) return nullptr;
    QApplication::processEvents();
    return window;
  }
  QLineEdit* edit(const char* name, int slot = kProducto) const {
    return window_->findChild<QLineEdit*>(QStringLiteral("%1_%2").arg(QLatin1String(name)).arg(slot));
  }
  void click(const char* button) const {
    QTest::mouseClick(window_->findChild<QPushButton*>(QLatin1String(button)), Qt::LeftButton);
  }
  void fillProducto(const QString& x, const QString& ux, const QString& y, const QString& uy, const QString& n) {
    window_->findChild<QTabWidget*>("SSTab1")->setCurrentIndex(kProducto);
    edit("Text1")->setText(x);
    edit("Text4")->setText(ux);
    edit("Text2")->setText(y);
    edit("Text5")->setText(uy);
    edit("Text3", 0)->setText(n);
  }
};

}  // namespace
}  // namespace varento

int main(int argc, char* argv[]) {
  return varento::test::RunOffscreen<varento::DistributionTest>(argc, argv, QSize(1920, 1080));
}

#include "distribution_test.moc"
