// SPDX-License-Identifier: GPL-3.0-or-later
// The main window driven as a user drives it: clicks on its buttons, boxes and tabs, text typed
// into its fields, a scripted chooser in place of the file dialog and captured messages.
#include "ui/form1.h"
#include "ui_test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <vector>

#include "engine/run/calculation.h"
#include "engine/run/fields.h"
#include "files/file_chooser.h"
#include "ui/dialog_chooser.h"
#include "ui/frm_distribution.h"
#include "ui/frm_formula.h"
#include "ui/sample_dialog.h"

// Runs the main window's controls through Qt Test and compares what they then show with expected
// texts. Controls are looked up by object name, a base name plus a slot number, and a slot is not
// always the tab's position. A case normally selects a tab, types its inputs, queues the chooser's
// answer and only then clicks, because a tab change empties the fields and the click asks the
// chooser at once. Afterwards it checks the fields, the captured messages, the recorded chooser
// requests and the files on disk. The helpers at the end of the class translate names, slots and
// decimal separators for the cases.
Q_DECLARE_METATYPE(varento::FormulaKind)

namespace varento {
namespace {

// The two locales differ in their decimal separator, period against comma. Cases that do not call
// open() run under kPeriod from init(), which is why they can compare with literals such as "0.0"
// directly.
const QLocale kPeriod(QLocale::English, QLocale::UnitedStates);
const QLocale kComma(QLocale::Spanish, QLocale::Spain);

// By TabSlot.
const char* const kInitialSeeds[kTabCount] = {"91234.0", "83972.0", "98743.0", "91234.0", "93151.0",
                                              "89633.0", "99884.0", "89999.0", "97887.0", "89633.0"};
// By slot as well. Each value is the initial seed times 0.975 with the fraction dropped: 83972 x
// 0.975 = 81872.7 gives 81872. A moved seed is written without decimals, so no separator has to be
// adapted here, unlike in kInitialSeeds.
const char* const kSeedsAfterOneChange[kTabCount] = {"88953", "81872", "96274", "88953", "90822",
                                                     "87392", "97386", "87749", "95439", "87392"};

// The fields a tab change empties.
const char* const kClearedFields[] = {"Text1", "Text2", "Text4", "Text5", "Text6", "Text7", "Text8"};

// moc needs QObject as the first base. MainWindowCase supplies the members used here without a
// declaration, such as window_, chooser_, sink_, dir_ and state_. Qt Test runs each private slot
// as a test, except the four fixture names and the slots ending in _data, which fill the table of
// the test with the same name; renaming one of a pair means renaming the other.
class Form1Test : public QObject, test::MainWindowCase {
  Q_OBJECT

 private slots:
  void initTestCase() { startSuite(); }
  // Qt Test calls init() and cleanup() around every data row, not just around every function, so
  // texts, ticks and queued answers are set up again for each row. Both receive kPeriod, whatever
  // locale a row passes to open() in between.
  void init() { startCase(kPeriod); }
  void cleanup() { endCase(kPeriod); }

  void file_dialog_lists_each_description_with_its_pattern_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("nameFilters");
    // data() passes a pointer without a length, so fromUtf8 reads up to a terminating zero; the
    // constant has to keep one. Here the first description already contains its pattern, and the
    // expected text shows that it is not added a second time.
    QTest::newRow("data files") << QString::fromUtf8(kDataFileFilter.data())
                                << QStringList{"Todos los archivos(*.*)", "Archivos de datos (*.dat)"};
    // A description without its pattern gets it appended in parentheses, "Texto|*.txt" becoming
    // "Texto (*.txt)", since Qt's file dialog takes the patterns of a name filter from its
    // parentheses.
    QTest::newRow("pattern missing from the description") << "Texto|*.txt" << QStringList{"Texto (*.txt)"};
  }
  void file_dialog_lists_each_description_with_its_pattern() {
    QFETCH(QString, filter);
    QFETCH(QStringList, nameFilters);
    QCOMPARE(NameFilters(filter.toStdString()), nameFilters);
  }

  void file_dialog_extension_is_that_of_the_filter_pattern_data() {
    QTest::addColumn<QString>("filter");
    // The index counts description and pattern pairs from 1, not from 0: with the two image pairs
    // below, 1 selects *.png and 2 selects *.svg.
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("extension");
    const QString images = "Imagen PNG|*.png|Imagen SVG|*.svg";
    QTest::newRow("PNG") << images << 1 << ".png";
    QTest::newRow("SVG") << images << 2 << ".svg";
    // An index past the last pair gives an empty extension instead of a failure; 3 is one beyond
    // the two pairs.
    QTest::newRow("no such filter") << images << 3 << "";
    // The pattern *.* names no particular extension, so nothing is to be added to a file name
    // chosen under it.
    QTest::newRow("any file") << QString::fromUtf8(kDataFileFilter.data()) << 1 << "";
    QTest::newRow("data files") << QString::fromUtf8(kDataFileFilter.data()) << 2 << ".dat";
  }
  void file_dialog_extension_is_that_of_the_filter_pattern() {
    QFETCH(QString, filter);
    QFETCH(int, index);
    QFETCH(QString, extension);
    QCOMPARE(FilterExtension(filter.toStdString(), index), extension);
  }

  void opens_on_the_first_tab_in_automatic_mode_with_the_default_fields_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::newRow("period") << kPeriod;
    QTest::newRow("comma") << kComma;
  }
  void opens_on_the_first_tab_in_automatic_mode_with_the_default_fields() {
    QFETCH(QLocale, locale);
    // open() comes before any expected text is built, because num() reads the default locale at
    // the moment it is called.
    open(locale);

    QCOMPARE(window_->windowTitle(), QStringLiteral("VARENTO"));
    // Listed by tab position and compared exactly, so the trailing spaces of some captions count.
    // Positions 0 to 5 equal their slots, but Ln at position 6 uses slot 9, and Sin, Cos and Tan
    // at positions 7 to 9 use slots 6 to 8.
    const QStringList captions{"Suma ",         "Producto", "División ", "Potencia", "Exp",
                               "Log (decimal)", "Ln",       "Sin",       "Cos",      "Tan "};
    QCOMPARE(tabs()->count(), captions.size());
    for (int i = 0; i < tabs()->count(); ++i) QCOMPARE(tabs()->tabText(i), captions[i]);
    QCOMPARE(tabs()->currentIndex(), 0);
    QVERIFY(find<QAction>("Automatico")->isChecked());
    QVERIFY(!find<QAction>("Manual")->isChecked());

    QCOMPARE(edit("Text3", 0)->text(), QStringLiteral("100000"));
    for (int slot = 0; slot < kTabCount; ++slot) {
      QCOMPARE(edit("sem", slot)->text(), num(kInitialSeeds[slot]));
      QVERIFY(edit("sem", slot)->isHidden());
      QVERIFY(find<QWidget>(named("Semilla", slot))->isHidden());
      // The uncertainties start at zero, not empty. A tab change leaves them empty instead, so a
      // calculation can run on these defaults but not straight after a change of tab.
      QCOMPARE(edit("Text4", slot)->text(), num("0.0"));
      QCOMPARE(edit("Text5", slot)->text(), num("0.0"));
      for (const char* empty : {"Text1", "Text2", "Text6", "Text7", "Text8"})
        QVERIFY(edit(empty, slot)->text().isEmpty());
      QVERIFY(!box("Check1", slot)->isChecked());
      QVERIFY(!box("Check2", slot)->isChecked());
    }
  }

  void results_are_read_only_and_the_inputs_editable() {
    for (int slot = 0; slot < kTabCount; ++slot) {
      // Text7 shows q, Text6 its uncertainty u(q) and Text8 the relative error. The name passed to
      // QVERIFY2 tells which field failed, which the line number alone cannot do inside a loop.
      for (const char* name : {"Text7", "Text6", "Text8"}) QVERIFY2(edit(name, slot)->isReadOnly(), name);
      for (const char* name : {"Text1", "Text2", "Text4", "Text5", "sem"})
        QVERIFY2(!edit(name, slot)->isReadOnly(), name);
    }
    // Text3 exists once, under slot 0, and is shared by all the tabs, so it is checked outside the
    // loop.
    QVERIFY(!edit("Text3", 0)->isReadOnly());
  }

  void result_longer_than_its_box_is_drawn_smaller_and_shown_whole_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("smaller");
    QTest::newRow("q of eleven characters") << kPeriod << "Text7"
                                            << "-1.2346E-10" << true;
    QTest::newRow("q of eleven characters, comma") << kComma << "Text7"
                                                   << "-1,2346E-10" << true;
    // 4.9407E-324 is the smallest positive double. Its three-digit exponent and two minus signs
    // make a text of twelve characters, as long as that of -1.2346E-100 below.
    QTest::newRow("q below the normal range") << kPeriod << "Text7"
                                              << "-4.9407E-324" << true;
    QTest::newRow("u(q) near the largest double") << kPeriod << "Text6"
                                                  << "8.2184E307" << true;
    QTest::newRow("q of twelve characters") << kPeriod << "Text7"
                                            << "-1.2346E-100" << true;
    QTest::newRow("relative error of four figures") << kPeriod << "Text8"
                                                    << "1234.567" << true;
    // The last two rows are the opposite case: a text that fits must keep the window's font size
    // and must not be repeated in the tooltip.
    QTest::newRow("short q") << kPeriod << "Text7"
                             << "1.000E1" << false;
    QTest::newRow("short relative error") << kPeriod << "Text8"
                                          << "6.415" << false;
  }
  void result_longer_than_its_box_is_drawn_smaller_and_shown_whole() {
    QFETCH(QLocale, locale);
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(bool, smaller);
    open(locale);
    QLineEdit* box = edit(field.toLatin1().constData(), 3);
    // Taken before the text is set, so that the comparison below shows the text was made to fit by
    // its font and not by a wider box.
    const QRect size = box->geometry();

    box->setText(text);  // as the commands write it

    QCOMPARE(box->geometry(), size);
    const qreal windowPoints = window_->font().pointSizeF();
    QCOMPARE(box->font().pointSizeF() < windowPoints, smaller);
    // The shrinking has a floor of 7 points, so the rows also prove that their texts fit without
    // going below it.
    QVERIFY(box->font().pointSizeF() >= 7);
    // The whole result first, then what the box holds and where ANS.dat goes.
    const QString ans = QStringLiteral("«Calcular» escribe los valores simulados en ANS.dat de ") +
                        QDir::toNativeSeparators(QDir::current().absolutePath());
    // The comparison works both ways: a shrunk result has to open the tooltip, and one drawn at
    // normal size must not.
    QCOMPARE(box->toolTip().startsWith(text + '\n'), smaller);
    QVERIFY2(box->toolTip().endsWith('\n' + ans), qPrintable(box->toolTip()));
    // Room for the text: the style's contents rectangle less the text margins and QLineEdit's
    // inner margin of 2 pixels a side; the text and the cursor after it must fit.
    QStyleOptionFrame option;
    option.initFrom(box);
    // initFrom() fills in only the general part of the option. The frame width must be set by
    // hand, or the style would compute the contents rectangle without the frame and report too
    // much room.
    option.lineWidth = box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, box);
    const QRect contents = box->style()->subElementRect(QStyle::SE_LineEditContents, &option, box);
    const int room = contents.marginsRemoved(box->textMargins()).width() - 4;
    const QFontMetrics metrics(box->font(), box);
    // The extra pixel is for the cursor after the last character: an advance of 60 pixels needs a
    // room of 61. The 4 subtracted above is the inner margin of 2 pixels counted on both sides.
    const int used = metrics.horizontalAdvance(text) + 1;
    QVERIFY2(used <= room, qPrintable(QStringLiteral("%1 of %2 pixels").arg(used).arg(room)));

    // Emptying the box has to undo both effects, the small font and the full text in the tooltip;
    // otherwise the next short result would appear shrunk or beside an old value.
    box->clear();
    QCOMPARE(box->font().pointSizeF(), windowPoints);
    QVERIFY(!box->toolTip().contains(text));
    QVERIFY(box->toolTip().endsWith(ans));
  }

  void tab_change_clears_every_tab_and_moves_the_seeds_only_in_automatic_mode_data() {
    QTest::addColumn<bool>("manual");
    QTest::addColumn<QStringList>("seeds");
    QStringList moved, kept;
    for (int slot = 0; slot < kTabCount; ++slot) {
      moved << kSeedsAfterOneChange[slot];
      kept << kInitialSeeds[slot];
    }
    QTest::newRow("automatic") << false << moved;
    QTest::newRow("manual") << true << kept;
  }
  void tab_change_clears_every_tab_and_moves_the_seeds_only_in_automatic_mode() {
    QFETCH(bool, manual);
    QFETCH(QStringList, seeds);
    if (manual) find<QAction>("Manual")->trigger();
    for (int slot = 0; slot < kTabCount; ++slot) {
      // Everything is filled first, on all the tabs, so that an empty field afterwards can only
      // come from the tab change. setText also reaches the read-only results, which typed keys
      // would not.
      for (const char* name : kClearedFields) edit(name, slot)->setText("1");
      // setChecked() emits no clicked signal, so ticking here opens no file dialog, and the check
      // for an empty request list at the end still holds.
      box("Check1", slot)->setChecked(true);
      // Check2 is ticked on even slots only, so the tab change meets boxes in both states and must
      // leave each one unticked rather than toggle it.
      box("Check2", slot)->setChecked(slot % 2 == 0);
    }

    // One click from tab 0 to tab 3 is a single change, however many tabs lie between, so each
    // seed moves one step.
    clickTab(3);

    QCOMPARE(tabs()->currentIndex(), 3);
    QCOMPARE(edit("Text3", 0)->text(), QStringLiteral("100000"));
    for (int slot = 0; slot < kTabCount; ++slot) {
      // In manual mode the text is untouched, still "91234.0" with its decimal; in automatic mode
      // it is the rewritten "88953".
      QCOMPARE(edit("sem", slot)->text(), seeds[slot]);
      QCOMPARE(edit("sem", slot)->isHidden(), !manual);
      for (const char* name : kClearedFields) QVERIFY2(edit(name, slot)->text().isEmpty(), name);
      QVERIFY(!box("Check1", slot)->isChecked());
      QVERIFY(!box("Check2", slot)->isChecked());
    }
    QVERIFY(chooser_->requests().empty());  // unticking reads no file
    QVERIFY(sink_.messages.empty());
  }

  void seed_menu_shows_and_hides_the_seed_boxes_without_changing_a_seed() {
    clickTab(1);  // automatic: the seeds move while hidden
    // Returns false at the first slot whose seed box or label is in the wrong state, or whose seed
    // differs from its value after one tab change. The text is tested in both modes, so switching
    // mode may neither move a seed nor restore it.
    const auto seedsShown = [this](bool shown) {
      for (int slot = 0; slot < kTabCount; ++slot) {
        // isHidden: the controls of the other tabs are not visible whatever the mode.
        if (edit("sem", slot)->isHidden() == shown || find<QWidget>(named("Semilla", slot))->isHidden() == shown) {
          return false;
        }
        if (edit("sem", slot)->text() != QLatin1String(kSeedsAfterOneChange[slot])) return false;
      }
      return true;
    };
    QAction* automatico = find<QAction>("Automatico");
    QAction* manual = find<QAction>("Manual");

    // Each command is triggered twice because choosing the mode already in force must leave it
    // checked; a plain checkable action would switch itself off at the second trigger.
    for (int again = 0; again < 2; ++again) {
      manual->trigger();
      QVERIFY(manual->isChecked() && !automatico->isChecked());
      QVERIFY(seedsShown(true));
    }
    for (int again = 0; again < 2; ++again) {
      automatico->trigger();
      QVERIFY(automatico->isChecked() && !manual->isChecked());
      QVERIFY(seedsShown(false));
    }
  }

  void unreadable_seed_stops_the_tab_change_before_anything_is_cleared() {
    find<QAction>("Manual")->trigger();
    type(edit("sem", 4), "abc");
    type(edit("Text1", 0), "2");
    // Back to automatic before the click, since in manual mode a tab change does not touch the
    // seeds and the bad text would never be read.
    find<QAction>("Automatico")->trigger();

    clickTab(2);

    QCOMPARE(sink_.messages.size(), std::size_t{1});
    QCOMPARE(sink_.messages[0].icon, QMessageBox::Warning);
    QVERIFY2(sink_.messages[0].text.contains(QStringLiteral("abc")), qPrintable(sink_.messages[0].text));
    // The message names the tab by its caption: slot 4 is Exp.
    QVERIFY2(sink_.messages[0].text.contains(QStringLiteral("«Exp»")), qPrintable(sink_.messages[0].text));
    // The seeds move in slot order and the work stops at the first unreadable one. Slots 0 to 3
    // keep their new values, slot 4 keeps the typed text and slots 5 to 9 their initial ones;
    // nothing is rolled back.
    for (int slot = 0; slot < 4; ++slot) QCOMPARE(edit("sem", slot)->text(), QLatin1String(kSeedsAfterOneChange[slot]));
    QCOMPARE(edit("sem", 4)->text(), QStringLiteral("abc"));
    for (int slot = 5; slot < kTabCount; ++slot)
      QCOMPARE(edit("sem", slot)->text(), QLatin1String(kInitialSeeds[slot]));
    // These two fields still hold their text because clearing comes after all the seeds have been
    // moved.
    QCOMPARE(edit("Text1", 0)->text(), QStringLiteral("2"));
    QCOMPARE(edit("Text4", 0)->text(), QStringLiteral("0.0"));
  }

  void calcular_writes_the_results_of_its_own_tab_and_ans_dat_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("slot");
    QTest::addColumn<QString>("button");
    // The column needs FormulaKind registered as a metatype, which the declaration ahead of the
    // namespace does; without it this line does not compile.
    QTest::addColumn<FormulaKind>("kind");
    QTest::addColumn<QString>("q");  // for x = 2, y = 0.5
    struct Row {
      const char* caption;
      int slot;
      const char* button;
      FormulaKind kind;
      const char* q;
    };
    using enum FormulaKind;
    // In tab order, so the array index is the tab position, while the second member is the slot.
    // For x = 2 and y = 0.5 the last six give x times the function of y: Exp is 2 x 1.64872 =
    // 3.2974, and Log is 2 x -0.30103 = -0.60206, written -6.0206E-1.
    const Row rows[] = {
        {"Suma", 0, "Command3", Suma, "2.500E0"},         {"Producto", 1, "Command2", Producto, "1.000E0"},
        {"División", 2, "Command5", Division, "4.000E0"}, {"Potencia", 3, "Command7", Potencia, "1.4142E0"},
        {"Exp", 4, "Command10", Exp, "3.2974E0"},         {"Log", 5, "Command12", LogDecimal, "-6.0206E-1"},
        {"Ln", 9, "Command19", Ln, "-1.3863E0"},          {"Sin", 6, "Command14", Sin, "9.5885E-1"},
        {"Cos", 7, "Command16", Cos, "1.7552E0"},         {"Tan", 8, "Command18", Tan, "1.0926E0"},
    };
    // Ten formulas under two locales make twenty rows. The expected q is stored with a period, and
    // num() adapts it once the row's locale is in force.
    for (const auto& [locale, name] : {std::pair{kPeriod, "period"}, std::pair{kComma, "comma"}}) {
      for (int position = 0; position < kTabCount; ++position) {
        const Row& row = rows[position];
        QTest::addRow("%s, %s", row.caption, name) << locale << position << row.slot << QString::fromLatin1(row.button)
                                                   << row.kind << QString::fromLatin1(row.q);
      }
    }
  }
  void calcular_writes_the_results_of_its_own_tab_and_ans_dat() {
    QFETCH(QLocale, locale);
    QFETCH(int, position);
    QFETCH(int, slot);
    QFETCH(QString, button);
    QFETCH(FormulaKind, kind);
    QFETCH(QString, q);
    open(locale);
    // The tab is selected before anything is typed, because a change of tab empties the input
    // fields.
    tabs()->setCurrentIndex(position);

    QWidget* page = tabs()->widget(position);
    for (const char* name : {"Text1", "Text2", "Text4", "Text5", "sem", "Text6", "Text7", "Text8"}) {
      // Checks the pairing of position and slot itself: every control bearing this slot must lie
      // on the page at this position. A wrong pairing would otherwise show up only as a result in
      // another tab.
      QVERIFY2(page->isAncestorOf(edit(name, slot)), name);
    }
    QVERIFY(page->isAncestorOf(box("Check1", slot)) && page->isAncestorOf(box("Check2", slot)));
    QVERIFY(page->isAncestorOf(find<QPushButton>(button)));

    // A second set of inputs for the run without the window. It takes the same decimal separator,
    // so that texts such as "0,01" are read alike in both runs.
    FieldTable typed(separator());
    // Writes each text to the window and to the table in one step, which keeps the two runs from
    // drifting apart when an input is changed.
    const auto enter = [&](Field field, const char* name, int at, const QString& text) {
      type(edit(name, at), text);
      typed.SetText(field, at, text.toStdString());
    };
    enter(Field::Text3, "Text3", 0, "1000");
    enter(Field::Text1, "Text1", slot, "2");
    enter(Field::Text4, "Text4", slot, num("0.01"));
    enter(Field::Text2, "Text2", slot, num("0.5"));
    enter(Field::Text5, "Text5", slot, num("0.01"));
    // The seed is not typed but copied from the window, before the click. Both runs must start
    // from the same seed for their simulated values, and so u(q), to agree to the last digit.
    typed.SetText(Field::Sem, slot, edit("sem", slot)->text().toStdString());

    QTest::mouseClick(find<QPushButton>(button), Qt::LeftButton);

    QVERIFY(sink_.messages.empty());
    QCOMPARE(edit("Text7", slot)->text(), num(q.toLatin1().constData()));
    // The same run on the same texts, without the window.
    RunCalculation(*state_, generator_, kind, typed);
    // Unlike q, these two depend on the random draws and have no fixed expected text, so they are
    // compared with the second run. That they are not both empty is checked separately for Text6.
    QCOMPARE(edit("Text6", slot)->text().toStdString(), typed.Text(Field::Text6, slot));
    QCOMPARE(edit("Text8", slot)->text().toStdString(), typed.Text(Field::Text8, slot));
    QVERIFY(!edit("Text6", slot)->text().isEmpty());
    for (int other = 0; other < kTabCount; ++other) {
      if (other != slot) QVERIFY(edit("Text7", other)->text().isEmpty());
    }
    // The file holds one record more than N: 1000 experiments give 1001. The relative path means
    // the current directory, the one the result tooltips announce.
    QCOMPARE(recordCount("ANS.dat"), 1001);
    QVERIFY(QApplication::overrideCursor() == nullptr);
  }

  // Return or the keypad's Enter in any input field of a tab runs that tab's "Calcular".
  void enter_in_a_field_runs_the_calcular_of_its_tab_data() {
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("slot");
    QTest::addColumn<QString>("q");  // for x = 2, y = 0.5
    QTest::newRow("Suma") << 0 << 0 << "2.500E0";
    QTest::newRow("Ln") << 6 << 9 << "-1.3863E0";
    QTest::newRow("Tan") << 9 << 8 << "1.0926E0";
  }
  void enter_in_a_field_runs_the_calcular_of_its_tab() {
    QFETCH(int, position);
    QFETCH(int, slot);
    QFETCH(QString, q);
    tabs()->setCurrentIndex(position);
    // The seed box is hidden in automatic mode; Manual shows it, so that it can be one of the
    // fields that receive the key.
    find<QAction>("Manual")->trigger();
    type(edit("Text3", 0), "1000");
    type(edit("Text1", slot), "2");
    type(edit("Text4", slot), "0.01");
    type(edit("Text2", slot), "0.5");
    type(edit("Text5", slot), "0.01");
    bool keypad = false;
    for (const char* name : {"Text1", "Text4", "Text2", "Text5", "sem"}) {
      // The result is emptied before each key press. Otherwise q from the previous field would
      // still be there and a key that did nothing would pass.
      edit("Text7", slot)->clear();
      // The two keys alternate along the list: Return in Text1, Text2 and sem, the keypad's Enter
      // in Text4 and Text5.
      QTest::keyClick(edit(name, slot), keypad ? Qt::Key_Enter : Qt::Key_Return,
                      keypad ? Qt::KeypadModifier : Qt::NoModifier);
      keypad = !keypad;
      QVERIFY2(sink_.messages.empty(), qPrintable(sink_.texts().join('\n')));
      QVERIFY2(edit("Text7", slot)->text() == q, name);
      for (int other = 0; other < kTabCount; ++other) {
        if (other != slot) QVERIFY(edit("Text7", other)->text().isEmpty());
      }
    }
  }

  // Every menu opens with Alt and its letter, or the first with F10, and each of its commands runs
  // with its own letter.
  void menus_open_and_run_from_the_keyboard() {
    // Returns null when the key opened no menu, so the callers that inspect the menu test the
    // pointer first.
    const auto openWith = [this](Qt::Key key, Qt::KeyboardModifiers modifiers) {
      QTest::keyClick(window_.get(), key, modifiers);
      return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    };
    const struct {
      Qt::Key key;
      const char* menu;
    } menus[] = {{Qt::Key_A, "File"}, {Qt::Key_S, "SemillaRND"}, {Qt::Key_V, "Ver"}};
    for (const auto& m : menus) {
      QMenu* menu = openWith(m.key, Qt::AltModifier);
      QVERIFY2(menu && menu->objectName() == QLatin1String(m.menu), m.menu);
      QStringList letters;
      for (const QAction* action : menu->actions()) {
        if (action->isSeparator()) continue;
        // mnemonic() gives an empty sequence for a text without a marked letter. Two equal letters
        // in one menu would make the key move between the entries instead of running one, hence
        // the check for repeats.
        const QString letter = QKeySequence::mnemonic(action->text()).toString();
        QVERIFY2(!letter.isEmpty() && !letters.contains(letter), qPrintable(action->text()));
        letters << letter;
      }
      // Closed before the next key, because an open popup takes the keyboard and would still be
      // the active popup for the next menu.
      menu->close();
    }
    QMenu* first = openWith(Qt::Key_F10, Qt::NoModifier);
    QVERIFY(first && first->objectName() == QLatin1String("File"));
    first->close();

    QMenu* seeds = openWith(Qt::Key_S, Qt::AltModifier);
    QTest::keyClick(seeds, Qt::Key_M);
    QVERIFY(!find<QAction>("Automatico")->isChecked());
    QVERIFY(!edit("sem", 0)->isHidden());
    // Running a command closes its menu, so it has to be opened again for the second letter.
    seeds = openWith(Qt::Key_S, Qt::AltModifier);
    QTest::keyClick(seeds, Qt::Key_A);
    QVERIFY(find<QAction>("Automatico")->isChecked());

    QTest::keyClick(openWith(Qt::Key_V, Qt::AltModifier), Qt::Key_F);
    QVERIFY(window_->formula()->isVisible());
    window_->formula()->close();
    QTest::keyClick(openWith(Qt::Key_V, Qt::AltModifier), Qt::Key_D);
    QVERIFY(window_->distribution() && window_->distribution()->isVisible());
    window_->distribution()->close();
    QTest::keyClick(openWith(Qt::Key_A, Qt::AltModifier), Qt::Key_G);
    QVERIFY(window_->sampleDialog() && window_->sampleDialog()->isVisible());
    window_->sampleDialog()->close();

    // The spy must exist before the key press, as it records only signals emitted after it is
    // connected. Alt+C runs its command directly, with no menu opened in between.
    QSignalSpy about(window_.get(), &Form1::aboutRequested);
    QTest::keyClick(window_.get(), Qt::Key_C, Qt::AltModifier);
    QCOMPARE(about.count(), 1);
    QVERIFY(window_->isVisible());
  }

  void undefined_relative_error_is_shown_with_its_notice_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("x");
    QTest::addColumn<QString>("ux");
    QTest::addColumn<QString>("q");
    QTest::addColumn<QString>("notice");
    const QString zero = QString::fromUtf8(kUndefinedRelativeErrorNotice.data());
    const QString overflowing = QString::fromUtf8(kOverflowingRelativeErrorNotice.data());
    QTest::newRow("Calcular, q = 0") << "Command3"
                                     << "0"
                                     << "0.1"
                                     << "0.000E0" << zero;
    // With y = 0 the sum gives q = 1E-300, and u(q) is about 1E10. The ratio 1E310 times 100 is
    // 1E312, beyond the largest double of about 1.8E308, so this notice differs from the one for q
    // = 0.
    QTest::newRow("Calcular, |u(q)/q| x 100 beyond the double range") << "Command3"
                                                                      << "1E-300"
                                                                      << "1E10"
                                                                      << "1.000E-300" << overflowing;
    QTest::newRow("Guardar, q = 0") << "Command1"
                                    << "0"
                                    << "0.1"
                                    << "0.000E0" << zero;
    QTest::newRow("Guardar, |u(q)/q| x 100 beyond the double range") << "Command1"
                                                                     << "1E-300"
                                                                     << "1E10"
                                                                     << "1.000E-300" << overflowing;
  }
  void undefined_relative_error_is_shown_with_its_notice() {
    QFETCH(QString, button);
    QFETCH(QString, x);
    QFETCH(QString, ux);
    QFETCH(QString, q);
    QFETCH(QString, notice);
    type(edit("Text3", 0), "1000");
    type(edit("Text1", 0), x);
    type(edit("Text2", 0), "0");
    type(edit("Text4", 0), ux);
    const QString saved = dir_->filePath("guardado.dat");
    // Queued for every row because the Command1 rows need a file name; the Command3 rows write
    // ANS.dat instead.
    chooser_->Answer(saved.toStdString());

    QTest::mouseClick(find<QPushButton>(button), Qt::LeftButton);

    QCOMPARE(sink_.messages.size(), std::size_t{1});
    QCOMPARE(sink_.messages[0].icon, QMessageBox::Information);
    QCOMPARE(sink_.messages[0].text, notice);
    QCOMPARE(edit("Text7", 0)->text(), q);
    QVERIFY(!edit("Text6", 0)->text().isEmpty());
    // Only the relative error is left out. q and u(q) are still shown, and the file below is still
    // complete, so the notice is information and not a failure.
    QVERIFY(edit("Text8", 0)->text().isEmpty());
    QCOMPARE(recordCount(button == "Command3" ? QStringLiteral("ANS.dat") : saved), 1001);
  }

  void failure_is_shown_as_a_warning_and_changes_nothing_after_it_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("message");
    QTest::newRow("Calcular with u(x) emptied by a tab change") << "calcular"
                                                                << "Falta el valor";
    QTest::newRow("Guardar with N not a number") << "guardar"
                                                 << "número de experimentos";
    QTest::newRow("leer de fichero of a missing file") << "leer"
                                                       << "no_existe.dat";
  }
  void failure_is_shown_as_a_warning_and_changes_nothing_after_it() {
    QFETCH(QString, action);
    QFETCH(QString, message);
    type(edit("Text3", 0), "1000");
    if (action == "calcular") {
      // The change to tab 1 empties u(x) there. Only x and y are typed again, so the calculation
      // meets an empty Text4.
      clickTab(1);
      type(edit("Text1", 1), "2");
      type(edit("Text2", 1), "3");
      QTest::mouseClick(find<QPushButton>("Command2"), Qt::LeftButton);
    } else if (action == "guardar") {
      type(edit("Text3", 0), "mil");
      type(edit("Text1", 1), "2");
      type(edit("Text2", 1), "3");
      chooser_->Answer(dir_->filePath("guardado.dat").toStdString());
      QTest::mouseClick(find<QPushButton>("Command4"), Qt::LeftButton);
      // An answer was ready but nobody asked for it: N is read before the file dialog is opened,
      // so a bad N does not cost the user a choice of file.
      QVERIFY(chooser_->requests().empty());
    } else {
      chooser_->Answer(dir_->filePath("no_existe.dat").toStdString());
      QTest::mouseClick(box("Check1", 1), Qt::LeftButton);
      QCOMPARE(chooser_->requests().size(), std::size_t{1});
      // No tab change happens in this branch, so Text4 keeps its initial zero and shows that a
      // file that cannot be read changes no field.
      QCOMPARE(edit("Text4", 1)->text(), QStringLiteral("0.0"));
    }

    QCOMPARE(sink_.messages.size(), std::size_t{1});
    QCOMPARE(sink_.messages[0].icon, QMessageBox::Warning);
    QVERIFY2(sink_.messages[0].text.contains(message), qPrintable(sink_.messages[0].text));
    QVERIFY(edit("Text7", 1)->text().isEmpty());
    // Holds for all three failures: none leaves a file in the case's directory, not even an empty
    // or partly written one.
    QVERIFY(QDir(dir_->path()).entryList(QDir::Files).isEmpty());
    QVERIFY(QApplication::overrideCursor() == nullptr);
  }

  void guardar_writes_the_chosen_file_and_a_cancel_writes_nothing_data() {
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("slot");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("q");
    QTest::addColumn<bool>("cancel");
    QTest::newRow("Ln, file chosen") << 6 << 9 << "Command20"
                                     << "-1.3863E0" << false;
    QTest::newRow("Tan, cancelled") << 9 << 8 << "Command17"
                                    << "1.0926E0" << true;
  }
  void guardar_writes_the_chosen_file_and_a_cancel_writes_nothing() {
    QFETCH(int, position);
    QFETCH(int, slot);
    QFETCH(QString, button);
    QFETCH(QString, q);
    QFETCH(bool, cancel);
    tabs()->setCurrentIndex(position);
    type(edit("Text3", 0), "1000");
    type(edit("Text1", slot), "2");
    type(edit("Text4", slot), "0.01");
    type(edit("Text2", slot), "0.5");
    type(edit("Text5", slot), "0.01");
    const QString path = dir_->filePath("guardado");  // used as typed, no extension added
    // An empty answer stands for a cancelled dialog.
    chooser_->Answer(cancel ? std::string() : path.toStdString());

    QTest::mouseClick(find<QPushButton>(button), Qt::LeftButton);

    QVERIFY(sink_.messages.empty());
    QCOMPARE(chooser_->requests().size(), std::size_t{1});
    const QueuedChooser::Request& request = chooser_->requests()[0];
    QCOMPARE(request.mode, DialogMode::Save);
    QCOMPARE(request.filter, std::string(kDataFileFilter));
    // Counted from 1, so 2 preselects the *.dat pattern of kDataFileFilter.
    QCOMPARE(request.filterIndex, 2);
    // Checked in the cancelled row too: cancelling gives up the file, not the results of the
    // simulation.
    QCOMPARE(edit("Text7", slot)->text(), q);
    // u(q) and the relative error of the save's own simulation stand beside its q.
    QVERIFY(edit("Text6", slot)->text().contains(QLatin1Char('E')));
    QVERIFY(!edit("Text8", slot)->text().isEmpty());
    if (cancel) {
      QVERIFY(QDir(dir_->path()).entryList(QDir::Files).isEmpty());
    } else {
      // The exact list proves two things, that the name got no extension and that saving leaves no
      // other file beside it.
      QCOMPARE(QDir(dir_->path()).entryList(QDir::Files), QStringList{"guardado"});
      QCOMPARE(recordCount(path), 1001);
    }
  }

  void ticking_leer_de_fichero_fills_that_input_on_every_tab_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("slot");
    QTest::addColumn<bool>("forX");
    QTest::newRow("x on Producto, period") << kPeriod << 1 << 1 << true;
    QTest::newRow("y on Tan, comma") << kComma << 9 << 8 << false;
  }
  void ticking_leer_de_fichero_fills_that_input_on_every_tab() {
    QFETCH(QLocale, locale);
    QFETCH(int, position);
    QFETCH(int, slot);
    QFETCH(bool, forX);
    open(locale);
    tabs()->setCurrentIndex(position);
    const char* value = forX ? "Text1" : "Text2";
    const char* uncertainty = forX ? "Text4" : "Text5";
    const char* clicked = forX ? "Check1" : "Check2";
    // The first record is the central value and the following ones are samples. With N = 2, 2.5
    // goes to the field and 2.4 and 2.6 to the sample array. The file uses periods even in the
    // comma row, where the field then shows "2,5".
    writeFile("muestras.dat", "2.5\r\n2.4\r\n2.6\r\n");
    type(edit("Text3", 0), "2");
    // A nonzero uncertainty on every tab, so that the zero expected afterwards is known to have
    // been written by the load.
    for (int s = 0; s < kTabCount; ++s) type(edit(uncertainty, s), num("0.3"));
    chooser_->Answer(dir_->filePath("muestras.dat").toStdString());

    QTest::mouseClick(box(clicked, slot), Qt::LeftButton);

    QVERIFY(sink_.messages.empty());
    QCOMPARE(chooser_->requests().size(), std::size_t{1});
    QCOMPARE(chooser_->requests()[0].mode, DialogMode::Open);
    QCOMPARE(chooser_->requests()[0].filter, std::string(kDataFileFilter));
    QCOMPARE(chooser_->requests()[0].filterIndex, 2);
    for (int s = 0; s < kTabCount; ++s) {
      QCOMPARE(edit(value, s)->text(), num("2.5"));
      QCOMPARE(edit(uncertainty, s)->text(), num("0.0"));
      for (const char* name : {"Check1", "Check2"}) QCOMPARE(box(name, s)->isChecked(), s == slot && name == clicked);
    }
    // Samples are stored from index 1, so the first one read, 2.4, is element 1.
    const SampleArray& samples = forX ? state_->SampleX : state_->SampleY;
    QCOMPARE(samples[1], 2.4);
    QCOMPARE(samples[2], 2.6);
  }

  // Each input field of the tabs and of the free formula says what it holds.
  void every_input_field_says_what_it_holds_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("tip");
    const std::pair<const char*, const char*> tips[] = {
        {"Text1", "Valor central de x"},
        {"Text4", "Incertidumbre típica u(x), no la expandida"},
        {"Text2", "Valor central de y"},
        {"Text5", "Incertidumbre típica u(y), no la expandida"},
        {"sem", "Semilla de esta simulación en el modo «Manual» del menú «Semilla»"},
    };
    // Two tabs stand for the rest. The free formula's fields are found through the main window as
    // well, without calling showFormula(), so they must exist from the start as its descendants.
    for (const int slot : {0, 7, kFormulaSlot}) {
      for (const auto& [field, tip] : tips) {
        QTest::addRow("%s_%d", field, slot) << named(field, slot) << QString::fromUtf8(tip);
      }
    }
    QTest::newRow("N") << named("Text3", 0)
                       << QStringLiteral(
                              "Número de experimentos N de cada simulación, el de todas las pestañas y de "
                              "la fórmula libre, y de las muestras que se leen de un fichero");
  }
  void every_input_field_says_what_it_holds() {
    QFETCH(QString, field);
    QFETCH(QString, tip);
    QCOMPARE(find<QLineEdit>(field)->toolTip(), tip);
  }

  // The samples' file, their count and their root mean square about the central value, in the
  // tooltip of the field while its box is ticked.
  void a_loaded_input_names_its_file_in_its_tooltip_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<int>("slot");
    QTest::addColumn<bool>("forX");
    QTest::newRow("x on a tab, period") << kPeriod << 1 << true;
    QTest::newRow("y of the free formula, comma") << kComma << kFormulaSlot << false;
  }
  void a_loaded_input_names_its_file_in_its_tooltip() {
    QFETCH(QLocale, locale);
    QFETCH(int, slot);
    QFETCH(bool, forX);
    open(locale);
    if (slot == kFormulaSlot) window_->showFormula();
    // setCurrentIndex() wants a position but receives a slot. That holds for slot 1, and for 0 to
    // 5 in general; a row for slots 6 to 9 would need a separate position.
    if (slot < kTabCount) tabs()->setCurrentIndex(slot);
    const char* value = forX ? "Text1" : "Text2";
    const QString base = forX ? QStringLiteral("Valor central de x") : QStringLiteral("Valor central de y");
    // The fourth sample record, 2.8, lies beyond N = 2 and must be ignored. The deviations from
    // 2.5 are then -0.1 and 0.1, with a root mean square of 0.1; counting 2.8 would give 3 samples
    // and about 0.19.
    writeFile("muestras.dat", "2.5\r\n2.4\r\n2.6\r\n2.8\r\n");
    type(edit("Text3", 0), "2");
    chooser_->Answer(dir_->filePath("muestras.dat").toStdString());

    QTest::mouseClick(box(forX ? "Check1" : "Check2", slot), Qt::LeftButton);

    QVERIFY2(sink_.messages.empty(), qPrintable(sink_.texts().join('\n')));
    QCOMPARE(edit(value, slot)->toolTip(),
             base + QStringLiteral("\nMuestras leídas de «%1»: 2, de raíz cuadrática media %2 respecto al valor "
                                   "central")
                        .arg(dir_->filePath("muestras.dat"), num("0.1")));
    // Picks a slot other than the clicked one; for the rows above that is 0. The value is loaded
    // into every tab, but the file is named only where the box is ticked.
    QCOMPARE(edit(value, 0 == slot ? 2 : 0)->toolTip(), base);  // not ticked there
    // The second click unticks the box and needs no answer from the chooser.
    QTest::mouseClick(box(forX ? "Check1" : "Check2", slot), Qt::LeftButton);
    QCOMPARE(edit(value, slot)->toolTip(), base);
  }

  void box_click_that_reads_no_file_changes_no_field_data() {
    QTest::addColumn<bool>("tickedBefore");
    QTest::newRow("ticking, dialog cancelled") << false;
    QTest::newRow("unticking") << true;
  }
  void box_click_that_reads_no_file_changes_no_field() {
    QFETCH(bool, tickedBefore);
    // Every tab is filled because a load would overwrite all of them, not just the one whose box
    // is clicked.
    for (int s = 0; s < kTabCount; ++s) type(edit("Text1", s), "7");
    box("Check1", 5)->setChecked(tickedBefore);
    chooser_->Answer("");

    QTest::mouseClick(box("Check1", 5), Qt::LeftButton);

    // Either way the box ends unticked: a cancelled dialog leaves no load to take samples from.
    QVERIFY(!box("Check1", 5)->isChecked());
    // Ticking asks for a file once, even if the dialog is then cancelled; unticking does not ask
    // at all.
    QCOMPARE(chooser_->requests().size(), std::size_t{tickedBefore ? 0u : 1u});
    QVERIFY(sink_.messages.empty());
    for (int s = 0; s < kTabCount; ++s) {
      QCOMPARE(edit("Text1", s)->text(), QStringLiteral("7"));
      QCOMPARE(edit("Text4", s)->text(), QStringLiteral("0.0"));
    }
  }

 private:
  // Searches the whole tree below the main window. A missing control ends the program through
  // qFatal, so callers use the result without testing for null; a mistyped name therefore stops
  // the suite instead of failing one case.
  template <class W>
  W* find(const QString& name) const {
    W* widget = window_->findChild<W*>(name);
    if (!widget) qFatal("no control %s", qPrintable(name));
    return widget;
  }
  // Builds the object name of a control from its base name and slot: "Text1" and 3 give "Text1_3".
  static QString named(const char* name, int slot) {
    return QStringLiteral("%1_%2").arg(QLatin1String(name)).arg(slot);
  }
  QLineEdit* edit(const char* name, int slot) const { return find<QLineEdit>(named(name, slot)); }
  QCheckBox* box(const char* name, int slot) const { return find<QCheckBox>(named(name, slot)); }
  QTabWidget* tabs() const { return find<QTabWidget>("SSTab1"); }

  // Takes a tab position, not a slot, and clicks the centre of that tab on the bar, so the change
  // goes through the same mouse events as a user's.
  void clickTab(int index) const {
    QTabBar* bar = tabs()->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
  }

  // Replaces the old text by sending one key event per character. Unlike setText(), this passes
  // through the field's own input handling and has no effect on a read-only field beyond the
  // clear.
  static void type(QLineEdit* edit, const QString& text) {
    edit->clear();
    QTest::keyClicks(edit, text);
  }

  // Reads the default locale on every call, so the result follows the locale of the current case
  // and must not be kept from one case to the next.
  static char separator() { return QLocale().decimalPoint().at(0).toLatin1(); }
  // `text` with the period replaced by the decimal separator of the current locale.
  static QString num(const char* text) {
    return QString::fromLatin1(text).replace(QLatin1Char('.'), QLatin1Char(separator()));
  }

  // Writes the bytes as given. The file is opened without the Text flag, so the "\r\n" endings in
  // the callers' literals reach the disk unchanged on every platform.
  void writeFile(const QString& name, const QByteArray& content) const {
    QFile file(dir_->filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
  }
  // Counts "\r\n" pairs, so a last line without its ending is not counted. A file that cannot be
  // opened gives -1, which keeps it apart from an empty one, with 0.
  static int recordCount(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return -1;
    return static_cast<int>(file.readAll().count("\r\n"));
  }
};

}  // namespace
}  // namespace varento

// The class is declared in this source file and not in a header, so its moc output has to be
// included at the end, once the class is complete.
int main(int argc, char* argv[]) { return varento::test::RunOffscreen<varento::Form1Test>(argc, argv); }

#include "form1_test.moc"
