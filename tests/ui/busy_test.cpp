// SPDX-License-Identifier: GPL-3.0-or-later
// Long commands as a user sees them: the windows stay responsive, show that a command runs and its
// progress, refuse other commands meanwhile, and «Cancelar», Esc or closing the window stop it
// leaving the files and fields as they were.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <functional>

#include "ui/frm_distribution.h"
#include "ui/frm_formula.h"
#include "ui/guarded_command.h"
#include "ui_test_support.h"

namespace varento {
namespace {

const QLocale kPeriod(QLocale::English, QLocale::UnitedStates);
const QByteArray kEarlier = "1.5\r\n0.25\r\n";

class BusyTest : public QObject, test::MainWindowCase {
  Q_OBJECT

 private slots:
  void initTestCase() { startSuite(); }
  void init() {
    startCase(kPeriod);
    // The progress shows at once, so that a case need not run for half a second.
    window_->runner().setProgressDelay(0);
    QFile ans("ANS.dat");
    QVERIFY(ans.open(QIODevice::WriteOnly));
    ans.write(kEarlier);
  }
  void cleanup() { endCase(kPeriod); }

  void a_long_run_is_busy_refuses_commands_and_cancelar_leaves_files_fields_and_loads_as_they_were() {
    // x loaded for the free formula, whose box a later run must not take for that load.
    state_->OriginX = SampleOrigin{SampleOrigin::Kind::Loaded, "m.dat", "/m.dat", MaxExperiments};
    window_->formula()->findChild<QCheckBox*>("Check1_10")->setChecked(true);
    fill({{"Text3_0", "10000000"},
          {"Text1_0", "1"},
          {"Text4_0", "0.1"},
          {"Text2_0", "2"},
          {"Text5_0", "0.2"},
          {"Text7_0", "7"},
          {"Text6_0", "6"},
          {"Text8_0", "8"}});
    window_->showDistribution();
    bool checked = false;
    during([&] {
      QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
      QVERIFY(window_->findChild<QLabel*>("lblCalculando")->isVisible());
      QCOMPARE(window_->findChild<QLabel*>("lblCalculando")->text(), QStringLiteral("Calculando..."));
      for (const char* name : {"Command3", "Command1", "Command2", "Command4"}) {
        QVERIFY2(!window_->findChild<QPushButton*>(name)->isEnabled(), name);
      }
      QVERIFY(!window_->findChild<QCheckBox*>("Check1_0")->isEnabled());
      QVERIFY(!window_->findChild<QTabWidget*>("SSTab1")->tabBar()->isEnabled());
      QVERIFY(!window_->formula()->findChild<QPushButton*>("CalcularLibre")->isEnabled());
      QVERIFY(!window_->distribution()->isEnabled());
      QTest::mouseClick(window_->findChild<QPushButton*>("Command1"), Qt::LeftButton);
      auto* bar = window_->findChild<QProgressBar*>("prgProgreso");
      QTRY_VERIFY(bar->isVisible() && bar->value() > 0);
      QTest::mouseClick(window_->findChild<QPushButton*>("cmdCancelar"), Qt::LeftButton);
      checked = true;
    });

    QTest::mouseClick(window_->findChild<QPushButton*>("Command3"), Qt::LeftButton);

    QVERIFY(checked);
    QVERIFY2(sink_.messages.empty(), qPrintable(sink_.texts().join('\n')));
    QVERIFY(chooser_->requests().empty());  // the click on Guardar started nothing
    QCOMPARE(ans(), kEarlier);
    QCOMPARE(QDir().entryList(QDir::Files), QStringList{"ANS.dat"});
    QCOMPARE(edit("Text7_0")->text(), QStringLiteral("7"));
    QCOMPARE(edit("Text6_0")->text(), QStringLiteral("6"));
    QCOMPARE(edit("Text8_0")->text(), QStringLiteral("8"));
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(!window_->findChild<QLabel*>("lblCalculando")->isVisible());
    QVERIFY(window_->findChild<QPushButton*>("Command1")->isEnabled());
    QVERIFY(window_->distribution()->isEnabled());
    QVERIFY(!state_->LastRun);

    // The cancelled run began to replace x: the free formula's ticked box no longer holds a load.
    FrmFormula* formula = window_->formula();
    formula->findChild<QLineEdit*>("Formula_10")->setText("x+y");
    for (const auto& [name, text] :
         {std::pair{"Text1_10", "1"}, {"Text4_10", "0.1"}, {"Text2_10", "2"}, {"Text5_10", "0.2"}}) {
      formula->findChild<QLineEdit*>(name)->setText(text);
    }
    edit("Text3_0")->setText("1000");
    formula->findChild<QPushButton*>("CalcularLibre")->click();
    QCOMPARE(sink_.messages.size(), std::size_t{1});
    QVERIFY2(sink_.texts()[0].contains("una orden posterior generó x"), qPrintable(sink_.texts()[0]));
  }

  void esc_cancels_a_run_of_the_free_formula_which_shows_that_it_is_busy() {
    FrmFormula* formula = window_->formula();
    window_->showFormula();
    formula->findChild<QLineEdit*>("Formula_10")->setText("x*exp(y)");
    for (const auto& [name, text] :
         {std::pair{"Text1_10", "1"}, {"Text4_10", "0.1"}, {"Text2_10", "2"}, {"Text5_10", "0.2"}, {"Text7_10", "q"}}) {
      formula->findChild<QLineEdit*>(name)->setText(text);
    }
    edit("Text3_0")->setText("10000000");
    bool checked = false;
    during([&] {
      QVERIFY(formula->findChild<QLabel*>("lblCalculandoLibre")->isVisible());
      QTest::keyClick(formula, Qt::Key_Escape);
      checked = true;
    });

    formula->findChild<QPushButton*>("CalcularLibre")->click();

    QVERIFY(checked);
    QVERIFY2(sink_.messages.empty(), qPrintable(sink_.texts().join('\n')));
    QCOMPARE(ans(), kEarlier);
    QCOMPARE(formula->findChild<QLineEdit*>("Text7_10")->text(), QStringLiteral("q"));
    QVERIFY(!formula->findChild<QLabel*>("lblCalculandoLibre")->isVisible());
  }

  void closing_the_window_during_a_run_cancels_it_and_then_closes() {
    fill({{"Text3_0", "10000000"}, {"Text1_0", "1"}, {"Text4_0", "0.1"}, {"Text2_0", "2"}, {"Text5_0", "0.2"}});
    during([&] { window_->close(); });

    QTest::mouseClick(window_->findChild<QPushButton*>("Command3"), Qt::LeftButton);

    QTRY_VERIFY(!window_->isVisible());
    QCOMPARE(ans(), kEarlier);
    QVERIFY(sink_.messages.empty());
  }

  void a_short_run_shows_no_progress() {
    window_->runner().setProgressDelay(500);
    fill({{"Text3_0", "1000"}, {"Text1_0", "1"}, {"Text4_0", "0.1"}, {"Text2_0", "2"}, {"Text5_0", "0.2"}});
    bool shown = false;
    auto* bar = window_->findChild<QProgressBar*>("prgProgreso");
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] { shown = shown || bar->isVisible(); });
    watch.start(0);

    QTest::mouseClick(window_->findChild<QPushButton*>("Command3"), Qt::LeftButton);

    QVERIFY(!shown);
    QVERIFY(sink_.messages.empty());
    QCOMPARE(edit("Text7_0")->text(), QStringLiteral("3.000E0"));
    QVERIFY(ans() != kEarlier);
  }

 private:
  // Runs `check` once the next command has started.
  void during(std::function<void()> check) {
    QTimer::singleShot(0, this, [this, check] {
      QVERIFY(window_->runner().running());
      check();
    });
  }
  static QByteArray ans() {
    QFile file("ANS.dat");
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  QLineEdit* edit(const char* name) const { return window_->findChild<QLineEdit*>(name); }
  void fill(std::initializer_list<std::pair<const char*, const char*>> fields) const {
    for (const auto& [name, text] : fields) edit(name)->setText(text);
  }
};

}  // namespace
}  // namespace varento

int main(int argc, char* argv[]) { return varento::test::RunOffscreen<varento::BusyTest>(argc, argv); }

#include "busy_test.moc"
