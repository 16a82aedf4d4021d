// SPDX-License-Identifier: GPL-3.0-or-later
// The free formula's window, opened from "Ver" and driven as a user drives it.
#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <cmath>

#include "engine/run/calculation.h"
#include "engine/run/fields.h"
#include "engine/text_numbers.h"
#include "ui/frm_distribution.h"
#include "ui/frm_formula.h"
#include "ui_test_support.h"

namespace varento {
namespace {

// Drives the formula window as a user would, with key and mouse events, and checks its fields,
// messages, output files and cursor. Before each case a main window is started and its
// "FormulaLibre" action triggered, and the cases then reach the formula window through that main
// window. Runs take N from the main window's Text3_0 and the rest from the formula window's own
// fields. Messages land in a sink and file choices come from an answer set beforehand, so a case
// must set the answer before the click that needs it. One case repeats the run directly on the
// engine and expects the same texts.
const QLocale kPeriod(QLocale::English, QLocale::UnitedStates);
const QLocale kComma(QLocale::Spanish, QLocale::Spain);

// Qt Test runs each private slot as a case, with init before it and cleanup after it. A slot
// ending in _data supplies the rows for its namesake. Q_OBJECT in a .cpp file is why the .moc file
// is included at the end.
class FormulaTest : public QObject, test::MainWindowCase {
  Q_OBJECT

 private slots:
  void initTestCase() { startSuite(); }
  void init() {
    startCase(kPeriod);
    window_->findChild<QAction*>("FormulaLibre")->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(formula()));
  }
  void cleanup() { endCase(kPeriod); }

  void opens_from_ver_beside_the_main_window_and_keeps_its_fields_when_closed() {
    QCOMPARE(formula()->windowTitle(), QStringLiteral("Fórmula libre"));
    QVERIFY(formula()->isVisible());
    QVERIFY(!formula()->frameGeometry().intersects(window_->frameGeometry()));
    QCOMPARE(edit("sem")->text(), QStringLiteral("95137.0"));
    // An empty field is named in the failure output, since the loop alone would not tell which one
    // failed.
    for (const char* empty : {"Formula", "Text1", "Text2", "Text6", "Text7", "Text8"}) {
      QVERIFY2(edit(empty)->text().isEmpty(), empty);
    }
    for (const char* name : {"Text6", "Text7", "Text8"}) QVERIFY2(edit(name)->isReadOnly(), name);
    type(edit("Formula"), "x*exp(y)");
    formula()->close();
    QVERIFY(!formula()->isVisible());
    // The second trigger has to bring back the typed text, so closing must not discard the fields.
    window_->findChild<QAction*>("FormulaLibre")->trigger();
    QVERIFY(formula()->isVisible());
    QCOMPARE(edit("Formula")->text(), QStringLiteral("x*exp(y)"));
  }

  // "Calcular" and "Guardar" of the window give what the engine gives on the same texts, write
  // ANS.dat or the chosen file, and the distribution window follows them.
  void calcular_and_guardar_run_the_typed_formula_by_the_rules_of_a_tab() {
    // N is typed in the first tab of the main window even for the free formula; the label checked
    // below repeats it as N = 1000.
    window_->findChild<QLineEdit*>("Text3_0")->setText("1000");
    type(edit("Formula"), "x*exp(-y/2)");
    type(edit("Text1"), "2");
    type(edit("Text4"), "0.01");
    type(edit("Text2"), "0.5");
    type(edit("Text5"), "0.02");
    window_->findChild<QAction*>("Distribucion")->trigger();

    click("CalcularLibre");

    QVERIFY2(sink_.messages.empty(), qPrintable(sink_.texts().join('\n')));
    // With x = 2 and y = 0.5 the formula is 2*exp(-0.25), about 1.558. The comparison is on
    // formatted text, so the number of digits counts too.
    QCOMPARE(edit("Text7")->text().toStdString(), FormatScientific(2 * std::exp(-0.25), '.'));
    // The file holds one record more than N: 1000 gives 1001.
    QCOMPARE(recordCount(dir_->filePath("ANS.dat")), 1001);
    // The result belongs to the formula window, so the Text7 of every tab must stay empty.
    for (int slot = 0; slot < kTabCount; ++slot) {
      QVERIFY(window_->findChild<QLineEdit*>(named("Text7", slot))->text().isEmpty());
    }
    FrmDistribution* distribution = window_->distribution();
    QVERIFY(distribution->summary());
    QVERIFY(distribution->summary()->run.evaluator.Typed());
    QCOMPARE(distribution->findChild<QLabel*>("lblRun")->text(),
             QStringLiteral("«Calcular» en «Fórmula libre» (q = x*exp(-y/2)), N = 1000"));
    // The same run on the same texts, without the window.
    FieldTable typed('.');
    // N goes in slot 0, as in the main window, while the formula's own texts go in kFormulaSlot.
    typed.SetText(Field::Text3, 0, "1000");
    for (const auto& [field, name] : {std::pair{Field::Formula, "Formula"},
                                      {Field::Text1, "Text1"},
                                      {Field::Text4, "Text4"},
                                      {Field::Text2, "Text2"},
                                      {Field::Text5, "Text5"},
                                      {Field::Sem, "sem"}}) {
      typed.SetText(field, kFormulaSlot, edit(name)->text().toStdString());
    }
    // A new state and a new generator carry nothing over from the window's run. With the same seed
    // text the draws repeat, which is what lets Text6 and Text8 be compared as exact strings.
    SimulationState apart;
    UniformGenerator fresh;
    RunCalculation(apart, fresh, kTypedFormula, typed);
    QCOMPARE(edit("Text6")->text().toStdString(), typed.Text(Field::Text6, kFormulaSlot));
    QCOMPARE(edit("Text8")->text().toStdString(), typed.Text(Field::Text8, kFormulaSlot));

    // The answer is set before the click because the save asks for its path while the click is
    // being handled.
    chooser_->Answer(dir_->filePath("guardado.dat").toStdString());
    click("GuardarLibre");
    QVERIFY(sink_.messages.empty());
    QCOMPARE(recordCount(dir_->filePath("guardado.dat")), 1001);
    QCOMPARE(distribution->summary()->run.command, SimulatedRun::Command::Save);
    QVERIFY(edit("Text6")->text().contains(QLatin1Char('E')));
  }

  void leer_de_fichero_fills_x_of_the_window_and_of_every_tab() {
    QFile file(dir_->filePath("muestras.dat"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("2.5\r\n2.4\r\n2.6\r\n");
    file.close();
    window_->findChild<QLineEdit*>("Text3_0")->setText("2");
    // A nonzero value is typed first so that the "0.0" expected later proves the reading overwrote
    // it.
    type(edit("Text4"), "0.3");
    chooser_->Answer(file.fileName().toStdString());

    QTest::mouseClick(formula()->findChild<QCheckBox*>(named("Check1", kFormulaSlot)), Qt::LeftButton);

    QVERIFY(sink_.messages.empty());
    QVERIFY(formula()->findChild<QCheckBox*>(named("Check1", kFormulaSlot))->isChecked());
    QCOMPARE(edit("Text1")->text(), QStringLiteral("2.5"));
    QCOMPARE(edit("Text4")->text(), QStringLiteral("0.0"));
    for (int slot = 0; slot < kTabCount; ++slot) {
      QCOMPARE(window_->findChild<QLineEdit*>(named("Text1", slot))->text(), QStringLiteral("2.5"));
    }
    // The value read from the file must be usable as x: 2.5^2 = 6.25, shown as 6.250E0.
    type(edit("Formula"), "x^2");
    type(edit("Text2"), "0");
    click("CalcularLibre");
    QVERIFY(sink_.messages.empty());
    QCOMPARE(edit("Text7")->text(), QStringLiteral("6.250E0"));
  }

  void a_syntax_error_is_shown_as_a_warning_over_the_window_and_changes_nothing() {
    type(edit("Formula"), "sin(x*2");
    type(edit("Text1"), "1");
    type(edit("Text2"), "1");

    click("CalcularLibre");

    QCOMPARE(sink_.messages.size(), std::size_t{1});
    QCOMPARE(sink_.messages[0].icon, QMessageBox::Warning);
    QCOMPARE(sink_.messages[0].text, QStringLiteral("Fórmula: se esperaba «)» en la posición 8"));
    QVERIFY(edit("Text7")->text().isEmpty());
    // The directory must hold no files at all, so a formula that fails to parse does not leave an
    // ANS.dat behind.
    QVERIFY(QDir(dir_->path()).entryList(QDir::Files).isEmpty());
  }

  // The cursor goes where the message says the formula is wrong, counted in characters.
  void a_syntax_error_places_the_cursor_where_it_says_data() {
    // Messages count characters from 1 and the cursor counts UTF-16 units from 0, so the cursor is
    // normally the position minus one: «*» in "x + *y" is position 5, cursor 4. In the last row
    // the first character takes two units, so «=» is position 3 and also cursor 3.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("cursor");
    QTest::newRow("missing parenthesis, at the end")
        << "sin(x*2" << QStringLiteral("Fórmula: se esperaba «)» en la posición 8") << 7;
    QTest::newRow("operator") << "x + *y" << QStringLiteral("Fórmula: operador «*» inesperado en la posición 5") << 4;
    QTest::newRow("unknown name")
        << "x*Sin(y)"
        << QStringLiteral(
               "Fórmula: nombre desconocido «Sin» en la posición 3: ¿quiso decir «sin»? (las variables son x e y)")
        << 2;
    QTest::newRow("after a character of two UTF-16 units")
        << QStringLiteral("𝑥 = y")
        << QStringLiteral(
               "Fórmula: signo «=» no admitido en la posición 3: escriba solo la expresión de q, por ejemplo "
               "«x*exp(y)»")
        << 3;
  }
  void a_syntax_error_places_the_cursor_where_it_says() {
    QFETCH(QString, typed);
    QFETCH(QString, message);
    QFETCH(int, cursor);
    // The text is set whole because typing would send it one UTF-16 unit at a time and break the
    // character that needs two.
    edit("Formula")->setText(typed);
    type(edit("Text1"), "1");
    type(edit("Text2"), "1");
    // setText leaves the cursor at the end, which is already the expected 7 for "sin(x*2".
    // Starting from 0, which no row expects, proves that the failure moved it.
    edit("Formula")->setCursorPosition(0);

    click("CalcularLibre");

    QCOMPARE(sink_.texts(), QStringList{message});
    // The click gave the focus to the button, so the failure has to hand it back to the formula.
    QCOMPARE(formula()->focusWidget(), edit("Formula"));
    QCOMPARE(edit("Formula")->cursorPosition(), cursor);
    QCOMPARE(edit("Formula")->text(), typed);
  }

  // A failure that names no place in the formula leaves its cursor alone.
  void another_failure_leaves_the_cursor_alone() {
    // The formula is valid, but Text1 and Text2 are left empty, so the run fails for a reason
    // outside the formula.
    type(edit("Formula"), "x + y");
    edit("Formula")->setCursorPosition(2);
    click("CalcularLibre");
    QCOMPARE(sink_.messages.size(), std::size_t{1});
    QCOMPARE(edit("Formula")->cursorPosition(), 2);
    QCOMPARE(formula()->focusWidget(), formula()->findChild<QPushButton*>("CalcularLibre"));
  }

  // Return or the keypad's Enter in any field runs "Calcular"; Esc closes the window.
  void enter_in_any_field_runs_calcular_and_esc_closes() {
    type(edit("Formula"), "x*y");
    type(edit("Text1"), "2");
    type(edit("Text2"), "3");
    window_->findChild<QLineEdit*>("Text3_0")->setText("100");
    bool keypad = false;
    for (const char* name : {"Formula", "Text1", "Text4", "Text2", "Text5", "sem"}) {
      // Clearing the result each time keeps the 6.000E0 of the previous key from passing for a new
      // run.
      edit("Text7")->clear();
      QTest::keyClick(edit(name), keypad ? Qt::Key_Enter : Qt::Key_Return,
                      keypad ? Qt::KeypadModifier : Qt::NoModifier);
      // Alternating the keys covers both: Formula gets Return, Text1 gets Enter, and so on to sem
      // with Enter.
      keypad = !keypad;
      QVERIFY2(sink_.messages.empty(), qPrintable(sink_.texts().join('\n')));
      QVERIFY2(edit("Text7")->text() == QStringLiteral("6.000E0"), name);
    }
    QTest::keyClick(edit("Text1"), Qt::Key_Escape);
    QVERIFY(!formula()->isVisible());
    QCOMPARE(edit("Formula")->text(), QStringLiteral("x*y"));
  }

  void the_seed_is_shown_in_the_manual_mode_and_hidden_in_the_automatic_one() {
    const auto seedShown = [this] {
      return !edit("sem")->isHidden() && !formula()->findChild<QWidget*>(named("Semilla", kFormulaSlot))->isHidden();
    };
    // This is not the negation of seedShown: if just one of the two widgets were hidden, both
    // would be false and the case would fail.
    const auto seedHidden = [this] {
      return edit("sem")->isHidden() && formula()->findChild<QWidget*>(named("Semilla", kFormulaSlot))->isHidden();
    };
    QVERIFY(seedHidden());
    window_->findChild<QAction*>("Manual")->trigger();
    QVERIFY(seedShown());
    QVERIFY(edit("sem")->isVisible());
    window_->findChild<QAction*>("Automatico")->trigger();
    QVERIFY(seedHidden());
  }

  void a_tab_change_neither_drifts_its_seed_nor_clears_it() {
    // The manual mode shows the seed field so that it can be typed in; the tab change is then made
    // in the automatic mode.
    window_->findChild<QAction*>("Manual")->trigger();
    type(edit("sem"), "12345");
    window_->findChild<QAction*>("Automatico")->trigger();
    const char* const names[] = {"Formula", "Text1", "Text4", "Text2", "Text5"};
    for (const char* name : names) type(edit(name), "3");
    formula()->findChild<QCheckBox*>(named("Check2", kFormulaSlot))->setChecked(true);

    QTabBar* bar = window_->findChild<QTabWidget*>("SSTab1")->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(2).center());

    QVERIFY(sink_.messages.empty());
    // The tabs' seed does change, which proves that the click reached the tab bar and that the
    // unchanged 12345 below means something.
    QCOMPARE(window_->findChild<QLineEdit*>("sem_0")->text(), QStringLiteral("88953"));  // the tabs' drift
    QCOMPARE(edit("sem")->text(), QStringLiteral("12345"));
    for (const char* name : names) QCOMPARE(edit(name)->text(), QStringLiteral("3"));
    QVERIFY(formula()->findChild<QCheckBox*>(named("Check2", kFormulaSlot))->isChecked());
  }

  void a_comma_locale_takes_decimal_commas_and_semicolons_between_arguments() {
    open(kComma);
    // init opened the formula window under the period locale, so it has to be opened again for the
    // comma one.
    window_->findChild<QAction*>("FormulaLibre")->trigger();
    QCOMPARE(edit("sem")->text(), QStringLiteral("95137,0"));
    QVERIFY(edit("Formula")->placeholderText().contains(QStringLiteral("atan2(y; x)")));
    window_->findChild<QLineEdit*>("Text3_0")->setText("1000");
    // The comma is the decimal sign here, so the arguments are split by a semicolon. With y = 3
    // and x = 2 the result is atan2(3, 2)*2.5, about 2.457.
    type(edit("Formula"), "atan2(y; x)*2,5");
    type(edit("Text1"), "2");
    type(edit("Text4"), "0,01");
    type(edit("Text2"), "3");
    type(edit("Text5"), "0,01");

    click("CalcularLibre");

    QVERIFY2(sink_.messages.empty(), qPrintable(sink_.texts().join('\n')));
    QCOMPARE(edit("Text7")->text().toStdString(), FormatScientific(std::atan2(3.0, 2.0) * 2.5, ','));
    QVERIFY(edit("Text6")->text().contains(QLatin1Char(',')));
  }

 private:
  // Asked of window_ on each call, not stored, so the helpers follow the window that is current
  // after a change of locale.
  FrmFormula* formula() const { return window_->formula(); }
  // Joins a name and a slot as the widgets' object names do: "Text7" and 0 give "Text7_0".
  static QString named(const char* name, int slot) {
    return QStringLiteral("%1_%2").arg(QLatin1String(name)).arg(slot);
  }
  // A missing field aborts the whole run with its name, so callers use the result without checking
  // it for null.
  QLineEdit* edit(const char* name) const {
    auto* edit = formula()->findChild<QLineEdit*>(named(name, kFormulaSlot));
    if (!edit) qFatal("no field %s", name);
    return edit;
  }
  void click(const char* button) const {
    QTest::mouseClick(formula()->findChild<QPushButton*>(QLatin1String(button)), Qt::LeftButton);
  }
  // Clears first, so the typed text replaces the old one, then sends real key events, which pass
  // through the field's input handling as setText would not.
  static void type(QLineEdit* edit, const QString& text) {
    edit->clear();
    QTest::keyClicks(edit, text);
  }
  // Counts line endings, so a last line without CRLF is not counted. A file that cannot be opened
  // gives -1, which no expected count matches and which differs from the 0 of an empty file.
  static int recordCount(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return -1;
    return static_cast<int>(file.readAll().count("\r\n"));
  }
};

}  // namespace
}  // namespace varento

int main(int argc, char* argv[]) {
  return varento::test::RunOffscreen<varento::FormulaTest>(argc, argv, QSize(1920, 1080));
}

#include "formula_test.moc"
