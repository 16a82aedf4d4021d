// SPDX-License-Identifier: GPL-3.0-or-later
// The model's window: a model typed row by row as its formula grows, run, saved and reopened; its
// refusals; the distribution window following its runs.
#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <cmath>
#include <span>
#include <utility>

#include "engine/model/model_run.h"
#include "engine/run_control.h"
#include "engine/thread_pool.h"
#include "files/model_commands.h"
#include "files/sample_file.h"
#include "report/report_model.h"
#include "ui/frm_distribution.h"
#include "ui/frm_model.h"
#include "ui_test_support.h"

namespace varento {
namespace {

const QLocale kPeriod(QLocale::English, QLocale::UnitedStates);
const QLocale kComma(QLocale::Spanish, QLocale::Spain);

class ModelTest : public QObject, test::MainWindowCase {
  Q_OBJECT

 private slots:
  void initTestCase() { startSuite(); }
  void init() {
    startCase(kPeriod);
    window_->findChild<QAction*>("Modelo")->trigger();
    QVERIFY(window_->model());
    QVERIFY(QTest::qWaitForWindowExposed(window_->model()));
  }
  void cleanup() { endCase(kPeriod); }

  void a_model_of_four_inputs_typed_runs_saves_and_reopens_with_the_same_bits() {
    QLineEdit* formula = edit("txtFormula");
    QTest::keyClicks(formula, "a*b");
    QCOMPARE(rowNames(), QStringList({"a", "b"}));
    edit("a_center")->setText("2");
    edit("a_u")->setText("0.1");
    // A name being typed ("a*b+") adds nothing until the formula compiles; then c and d come.
    QTest::keyClicks(formula, "+c");
    QCOMPARE(rowNames(), QStringList({"a", "b", "c"}));
    QTest::keyClicks(formula, "-d");
    QCOMPARE(rowNames(), QStringList({"a", "b", "c", "d"}));
    // A longer name typed letter by letter leaves a row for the whole name alone.
    QTest::keyClicks(formula, "+masa");
    QCOMPARE(rowNames(), QStringList({"a", "b", "c", "d", "masa"}));
    formula->setText("a*b+c-d");
    QCOMPARE(rowNames(), QStringList({"a", "b", "c", "d"}));
    QCOMPARE(edit("a_center")->text(), QStringLiteral("2"));
    QCOMPARE(edit("a_u")->text(), QStringLiteral("0.1"));

    choose("b", "Rectangular: límites a, b");
    edit("b_a")->setText("2.9");
    edit("b_b")->setText("3.1");
    choose("c", "Triangular: a, moda c, b");
    edit("c_a")->setText("0");
    edit("c_mode")->setText("0.2");
    edit("c_b")->setText("1");
    choose("d", "Lecturas (tipo A)");
    edit("d_readings")->setText("1.02 0.98 1.01 0.99 1.00");
    auto* pairs = window_->model()->findChild<QTableWidget*>("tblCorrelaciones");
    pairs->setItem(0, 0, new QTableWidgetItem("a"));
    pairs->setItem(0, 1, new QTableWidgetItem("b"));
    pairs->setItem(0, 2, new QTableWidgetItem("0.5"));
    edit("txtN")->setText("3000");
    edit("txtSemilla")->setText("77");

    click("cmdCalcular");
    QVERIFY2(sink_.messages.empty(), qPrintable(sink_.texts().join('\n')));
    QVERIFY(!edit("txtQ")->text().isEmpty());
    QVERIFY(!edit("txtU")->text().isEmpty());
    QVERIFY(!edit("txtErrorRelativo")->text().isEmpty());
    const QByteArray first = test::Contents("ANS.dat");
    QCOMPARE(first, expectedResultFile(window_->model()->model()));

    // "Guardar": the same values to the file chosen; a cancelled dialog writes nothing.
    chooser_->Answer(dir_->filePath("q.dat").toStdString());
    click("cmdGuardar");
    QCOMPARE(test::Contents(dir_->filePath("q.dat")), first);
    chooser_->Answer("");
    click("cmdGuardar");
    QVERIFY(!QFile::exists(dir_->filePath("q2.dat")));
    QVERIFY(sink_.messages.empty());

    // The rows of a name the formula no longer uses stay, greyed, with their values.
    formula->setText("a*b+c");
    QVERIFY(!combo("d")->isEnabled());
    QCOMPARE(window_->model()->model().inputs.size(), std::size_t{3});
    formula->setText("a*b+c-d");
    QVERIFY(combo("d")->isEnabled());

    chooser_->Answer(dir_->filePath("masa.json").toStdString());
    click("cmdGuardarModelo");
    QVERIFY2(sink_.messages.empty(), qPrintable(sink_.texts().join('\n')));
    QVERIFY(QFile::exists(dir_->filePath("masa.json")));

    // Changed, then reopened: the rows and the bits of the saved model.
    edit("a_center")->setText("5");
    formula->setText("a*b+c-d+e");
    QFile::remove("ANS.dat");
    chooser_->Answer(dir_->filePath("masa.json").toStdString());
    click("cmdAbrirModelo");
    QVERIFY2(sink_.messages.empty(), qPrintable(sink_.texts().join('\n')));
    QCOMPARE(formula->text(), QStringLiteral("a*b+c-d"));
    QCOMPARE(rowNames(), QStringList({"a", "b", "c", "d"}));
    QCOMPARE(edit("a_center")->text(), QStringLiteral("2"));
    QCOMPARE(edit("txtN")->text(), QStringLiteral("3000"));
    click("cmdCalcular");
    QVERIFY2(sink_.messages.empty(), qPrintable(sink_.texts().join('\n')));
    QCOMPARE(test::Contents("ANS.dat"), first);
  }

  void a_comma_window_writes_the_formula_of_its_model_file_with_the_period() {
    open(kComma);
    window_->findChild<QAction*>("Modelo")->trigger();
    QTest::keyClicks(edit("txtFormula"), "max(a; 2,5)*b");
    QCOMPARE(rowNames(), QStringList({"a", "b"}));
    for (const char* name : {"a", "b"}) {
      edit(QString(name) + "_center")->setText("3,5");
      edit(QString(name) + "_u")->setText("0,25");
    }
    click("cmdCalcular");
    QVERIFY2(sink_.messages.empty(), qPrintable(sink_.texts().join('\n')));
    const QByteArray calculated = test::Contents("ANS.dat");
    chooser_->Answer(dir_->filePath("coma.json").toStdString());
    click("cmdGuardarModelo");
    QVERIFY2(sink_.messages.empty(), qPrintable(sink_.texts().join('\n')));
    QVERIFY(test::Contents(dir_->filePath("coma.json")).contains(R"("formula": "max(a, 2.5)*b")"));
    QVERIFY(test::Contents(dir_->filePath("coma.json")).contains(R"("center": 3.5)"));

    edit("txtFormula")->setText("a");
    chooser_->Answer(dir_->filePath("coma.json").toStdString());
    click("cmdAbrirModelo");
    QCOMPARE(edit("txtFormula")->text(), QStringLiteral("max(a; 2,5)*b"));
    QCOMPARE(edit("b_u")->text(), QStringLiteral("0,25"));
    QFile::remove("ANS.dat");
    click("cmdCalcular");
    QCOMPARE(test::Contents("ANS.dat"), calculated);
  }

  // "Exportar informe..." after a model's run: the report of that run, with the comma, whose
  // model reruns to the same u(q).
  void exports_the_report_of_its_run() {
    open(kComma);
    window_->findChild<QAction*>("Modelo")->trigger();
    QTest::keyClicks(edit("txtFormula"), "max(a; 1,5)*b");
    edit("a_center")->setText("3,5");
    edit("a_u")->setText("0,25");
    edit("b_center")->setText("2");
    edit("b_u")->setText("0,1");
    edit("txtN")->setText("20000");
    edit("txtSemilla")->setText("77");
    click("cmdCalcular");
    QVERIFY2(sink_.messages.empty(), qPrintable(sink_.texts().join('\n')));
    const QString path = dir_->filePath("modelo.html");
    chooser_->Answer(path.toStdString());
    click("cmdExportarInformeModelo");
    QVERIFY2(sink_.messages.empty(), qPrintable(sink_.texts().join('\n')));
    QVERIFY(window_->distribution());
    const QString html = QString::fromUtf8(test::Contents(path));
    QVERIFY(html.contains(QStringLiteral("«Calcular» en «Modelo» (q = max(a; 1,5)*b)")));
    QVERIFY(html.contains(QStringLiteral("q = (7,0")));
    QVERIFY(html.contains(QStringLiteral("3,5")));
    const Model model = ReadModelOrReport(path.toStdString());
    QCOMPARE(model.formula, std::string("max(a, 1.5)*b"));
    QCOMPARE(model.seed, std::uint64_t{77});
    ThreadPool pool(2);
    QCOMPARE(RunModel(pool, model).u, window_->model()->lastRun()->u);

    // "Abrir modelo..." takes the report as a model file, and reruns it to the same bits.
    const double u = window_->model()->lastRun()->u;
    edit("txtFormula")->clear();
    chooser_->Answer(path.toStdString());
    click("cmdAbrirModelo");
    QVERIFY2(sink_.messages.empty(), qPrintable(sink_.texts().join('\n')));
    QCOMPARE(edit("txtFormula")->text(), QStringLiteral("max(a; 1,5)*b"));
    click("cmdCalcular");
    QCOMPARE(window_->model()->lastRun()->u, u);
  }

  void a_cancelled_model_command_writes_nothing() {
    Model model;
    model.formula = "x+y";
    for (const char* name : {"x", "y"}) {
      ModelInput input;
      input.name = name;
      input.law.centre = 1;
      input.law.u = 0.1;
      model.inputs.push_back(input);
    }
    const std::atomic<bool> cancel{true};
    const RunControl control{{}, &cancel};
    const ScopedRunControl installed(&control);
    QVERIFY_THROWS_EXCEPTION(Cancelled, RunModelCommand(model, SummaryRequest{}));
    QVERIFY(!QFile::exists("ANS.dat"));
  }

  void cancelar_stops_a_long_model_run_before_anything_is_written() {
    window_->runner().setProgressDelay(0);
    QTest::keyClicks(edit("txtFormula"), "x+y");
    for (const char* name : {"x", "y"}) {
      edit(QString(name) + "_center")->setText("1");
      edit(QString(name) + "_u")->setText("0.1");
    }
    edit("txtN")->setText("10000000");
    bool checked = false;
    QTimer::singleShot(0, this, [&] {
      QVERIFY(window_->runner().running());
      QVERIFY(window_->model()->findChild<QLabel*>("lblCalculandoModelo")->isVisible());
      QVERIFY(!window_->model()->findChild<QPushButton*>("cmdCalcular")->isEnabled());
      QVERIFY(!window_->findChild<QPushButton*>("Command3")->isEnabled());
      QTest::mouseClick(window_->findChild<QPushButton*>("cmdCancelar"), Qt::LeftButton);
      checked = true;
    });
    click("cmdCalcular");
    QVERIFY(checked);
    QVERIFY2(sink_.messages.empty(), qPrintable(sink_.texts().join('\n')));
    QVERIFY(!QFile::exists("ANS.dat"));
    QVERIFY(edit("txtQ")->text().isEmpty());
    QVERIFY(!window_->model()->lastRun());
    QVERIFY(!window_->model()->findChild<QLabel*>("lblCalculandoModelo")->isVisible());
    QVERIFY(window_->model()->findChild<QPushButton*>("cmdCalcular")->isEnabled());
  }

  void a_refusal_is_shown_and_changes_nothing() {
    QTest::keyClicks(edit("txtFormula"), "x*y");
    for (const char* name : {"x", "y"}) {
      edit(QString(name) + "_center")->setText("2");
      edit(QString(name) + "_u")->setText("0.1");
    }
    edit("txtN")->setText("1000");
    click("cmdCalcular");
    QVERIFY(sink_.messages.empty());
    const QByteArray before = test::Contents("ANS.dat");
    const QString q = edit("txtQ")->text();
    const QString u = edit("txtU")->text();
    const std::shared_ptr<const ModelRun> run = window_->model()->lastRun();

    struct Case {
      const char* field;
      const char* text;
      const char* said;  // a part of the message
    };
    const Case cases[] = {
        {"y_u", "-1", "«y»"},
        {"y_u", "uno", "«uno»"},
        {"txtN", "0", "número de experimentos"},
        {"txtSemilla", "-3", "semilla"},
    };
    for (const Case& c : cases) {
      const QString kept = edit(c.field)->text();
      edit(c.field)->setText(c.text);
      sink_.messages.clear();
      click("cmdCalcular");
      QCOMPARE(sink_.messages.size(), std::size_t{1});
      QCOMPARE(sink_.messages[0].icon, QMessageBox::Warning);
      QVERIFY2(sink_.messages[0].text.contains(QString::fromUtf8(c.said)), qPrintable(sink_.messages[0].text));
      QCOMPARE(edit("txtQ")->text(), q);
      QCOMPARE(edit("txtU")->text(), u);
      QCOMPARE(test::Contents("ANS.dat"), before);
      QCOMPARE(window_->model()->lastRun(), run);
      edit(c.field)->setText(kept);
    }
    // Nor does a model file that is not one.
    QFile bad(dir_->filePath("malo.json"));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write("{\"formula\": \"x*y\",\n \"inputs\": [}\n");
    bad.close();
    sink_.messages.clear();
    chooser_->Answer(dir_->filePath("malo.json").toStdString());
    click("cmdAbrirModelo");
    QCOMPARE(sink_.messages.size(), std::size_t{1});
    QVERIFY2(sink_.messages[0].text.contains("malo.json"), qPrintable(sink_.messages[0].text));
    QCOMPARE(edit("txtFormula")->text(), QStringLiteral("x*y"));
    QCOMPARE(rowNames(), QStringList({"x", "y"}));
  }

  void the_distribution_window_follows_a_model_run_with_its_inputs_by_name() {
    QTest::keyClicks(edit("txtFormula"), "masa*g+t");
    for (const char* name : {"masa", "g", "t"}) {
      edit(QString(name) + "_center")->setText("2");
      edit(QString(name) + "_u")->setText("0.1");
    }
    edit("txtN")->setText("2000");
    window_->showDistribution();
    FrmDistribution* distribution = window_->distribution();
    click("cmdCalcular");
    QVERIFY(sink_.messages.empty());
    QVERIFY(distribution->summary());
    QCOMPARE(distribution->summary()->run.n, 2000);
    QVERIFY2(distribution->findChild<QLabel*>("lblRun")->text().contains("«Modelo» (q = masa*g+t)"),
             qPrintable(distribution->findChild<QLabel*>("lblRun")->text()));
    QCOMPARE(budgetRows(*distribution), QStringList({"masa", "g", "t"}));
    QCOMPARE(distribution->findChild<QLabel*>("r_xy")->text(), QStringLiteral("ninguna entrada de fichero"));
    // Its intervals follow the probability chosen, from the run's values.
    const Interval at95 = distribution->summary()->symmetric;
    auto* coverage = distribution->findChild<QComboBox*>("cboCobertura");
    coverage->setCurrentIndex(coverage->findData(0.99));
    QCOMPARE(distribution->summary()->coverage, 0.99);
    QVERIFY(distribution->summary()->symmetric.high > at95.high);
    const QString u = distribution->findChild<QTableWidget*>("tblPresupuesto")->item(0, 1)->text();
    QVERIFY(!u.isEmpty());
    // Its conformity is that of its own values: q = 6 ± 0,3, so P(5,8 ≤ q ≤ 6,2) ≈ 0,495.
    distribution->findChild<QLineEdit*>("txtLimiteInferior")->setText("5.8");
    auto* upper = distribution->findChild<QLineEdit*>("txtLimiteSuperior");
    upper->setText("6.2");
    emit upper->editingFinished();
    const QString conformity = distribution->findChild<QLabel*>("lblConformidad")->text();
    const QRegularExpressionMatch p = QRegularExpression(R"(= (\d+[.,]\d+))").match(conformity);
    QVERIFY2(p.hasMatch(), qPrintable(conformity));
    QVERIFY2(std::abs(p.captured(1).replace(',', '.').toDouble() - 0.495) < 0.05, qPrintable(conformity));

    // Opened afterwards, it shows the model's run too; a tab's run takes it back to x and y.
    distribution->close();
    QTest::qWait(0);
    window_->showDistribution();
    distribution = window_->distribution();
    QCOMPARE(budgetRows(*distribution), QStringList({"masa", "g", "t"}));
    constexpr int kProducto = 1;  // tab position and slot
    window_->findChild<QTabWidget*>("SSTab1")->setCurrentIndex(kProducto);
    for (const auto& [field, text] : {std::pair{"Text1", "2"}, {"Text4", "0.1"}, {"Text2", "3"}, {"Text5", "0.1"}}) {
      window_->findChild<QLineEdit*>(QStringLiteral("%1_%2").arg(QLatin1String(field)).arg(kProducto))->setText(text);
    }
    QTest::mouseClick(window_->findChild<QPushButton*>("Command2"), Qt::LeftButton);
    QVERIFY2(sink_.messages.empty(), qPrintable(sink_.texts().join('\n')));
    QCOMPARE(budgetRows(*distribution), QStringList({"x", "y"}));
    QVERIFY(distribution->findChild<QLabel*>("lblRun")->text().contains("Producto"));
  }

  void the_distribution_window_gives_r_of_a_models_inputs_from_files() {
    // r(a, b) = 4 / 5 over the four samples after the central value.
    const double a[] = {1, 2, 3, 4};
    const double b[] = {1, 3, 2, 4};
    WriteResultFile(dir_->filePath("a.dat").toStdString(), 2.5, a, ResultValues::AsStored);
    WriteResultFile(dir_->filePath("b.dat").toStdString(), 2.5, b, ResultValues::AsStored);
    QTest::keyClicks(edit("txtFormula"), "a+z+b");
    for (const char* name : {"a", "b"}) {
      choose(name, "Fichero de muestras");
      edit(QString(name) + "_file")->setText(dir_->filePath(QString(name) + ".dat"));
    }
    edit("z_center")->setText("1");
    edit("z_u")->setText("0.1");
    edit("txtN")->setText("4");
    window_->showDistribution();
    click("cmdCalcular");
    QVERIFY2(sink_.messages.empty(), qPrintable(sink_.texts().join('\n')));
    const QString r = window_->distribution()->findChild<QLabel*>("r_xy")->text();
    QVERIFY2(QRegularExpression(QStringLiteral("^a–b: 0[.,]800$")).match(r).hasMatch(), qPrintable(r));
  }

 private:
  QLineEdit* edit(const QString& name) const {
    auto* found = window_->model()->findChild<QLineEdit*>(name);
    if (!found) qFatal("no field %s", qPrintable(name));
    return found;
  }
  QComboBox* combo(const QString& name) const {
    return window_->model()->findChild<QComboBox*>(name + QStringLiteral("_ley"));
  }
  void choose(const QString& name, const QString& law) const {
    const int index = combo(name)->findText(law);
    QVERIFY2(index >= 0, qPrintable(law));
    combo(name)->setCurrentIndex(index);
  }
  void click(const char* name) const {
    QTest::mouseClick(window_->model()->findChild<QPushButton*>(QLatin1String(name)), Qt::LeftButton);
  }
  QStringList rowNames() const {
    const auto* table = window_->model()->findChild<QTableWidget*>("tblEntradas");
    QStringList names;
    for (int row = 0; row < table->rowCount(); ++row) names << table->verticalHeaderItem(row)->text();
    return names;
  }
  static QStringList budgetRows(const FrmDistribution& window) {
    const auto* table = window.findChild<QTableWidget*>("tblPresupuesto");
    QStringList names;
    for (int row = 0; row < table->rowCount(); ++row) {
      names << (table->verticalHeaderItem(row) ? table->verticalHeaderItem(row)->text() : QString());
    }
    return names;
  }
  // The result file of RunModel for `model`, written as a calculation writes ANS.dat.
  QByteArray expectedResultFile(const Model& model) const {
    ModelRun run = RunModel(SharedThreadPool(), model);
    for (double& q : run.q) q = run.q0 - q;
    const QString path = dir_->filePath("expected.dat");
    WriteResultFile(path.toStdString(), run.q0, std::span<const double>(run.q.data(), run.q.size()),
                    ResultValues::DeviationsFromFirst);
    return test::Contents(path);
  }
};

}  // namespace
}  // namespace varento

int main(int argc, char* argv[]) {
  return varento::test::RunOffscreen<varento::ModelTest>(argc, argv, QSize(1920, 1080));
}

#include "model_test.moc"
