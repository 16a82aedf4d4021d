// SPDX-License-Identifier: GPL-3.0-or-later
// "Archivo" → "Generar muestras...": the dialog's fields follow the law, its files go through the
// main window's chooser, and a bad parameter shows its message.
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/draws/sampling.h"
#include "files/sample_file.h"
#include "ui/form1.h"
#include "ui/guarded_command.h"
#include "ui/sample_dialog.h"
#include "ui_test_support.h"

namespace varento {
namespace {

const QLocale kPeriod(QLocale::English, QLocale::UnitedStates);
const QLocale kComma(QLocale::Spanish, QLocale::Spain);

// Answers with one name, and notes whether the busy cursor was up when it was asked.
class CursorChooser final : public FileChooser {
 public:
  explicit CursorChooser(std::string name) : name_(std::move(name)) {}
  std::string Choose(DialogMode, std::string_view, int, std::string_view) override {
    const QCursor* cursor = QApplication::overrideCursor();
    busy = cursor && cursor->shape() == Qt::WaitCursor;
    return name_;
  }
  bool busy = false;

 private:
  std::string name_;
};

class SamplesTest : public QObject, test::MainWindowCase {
  Q_OBJECT

 private slots:
  void initTestCase() { startSuite(); }
  void init() { startCase(kComma); }
  void cleanup() { endCase(kPeriod); }

  void archivo_offers_the_dialog_before_salir_and_opens_it_once() {
    QMenu* file = window_->findChild<QMenu*>("File");
    QStringList titles;
    for (QAction* action : file->actions()) titles << (action->isSeparator() ? "-" : action->text());
    QCOMPARE(titles, (QStringList{"&Generar muestras...", "&Exportar informe...", "-", "&Salir"}));
    action()->trigger();
    QPointer<SampleDialog> first = window_->sampleDialog();
    QVERIFY(first && first->isVisible());
    action()->trigger();
    QCOMPARE(window_->sampleDialog(), first.data());
    first->findChild<QPushButton*>("cmdCerrar")->click();
    QTRY_VERIFY(!first);
    QVERIFY(!window_->sampleDialog());
  }

  void the_fields_follow_the_law() {
    SampleDialog* dialog = open();
    const auto shown = [dialog] {
      QStringList names;
      for (QLineEdit* edit : dialog->findChildren<QLineEdit*>()) {
        if (edit->isVisible() && edit->parent() == dialog) names << edit->objectName();
      }
      names.sort();
      return names;
    };
    choose(dialog, "Trapezoidal: a, b, β");
    QCOMPARE(shown(), (QStringList{"a", "b", "beta", "n", "seed"}));
    choose(dialog, "t de Student: C, escala s, ν");
    QCOMPARE(shown(), (QStringList{"center", "dof", "n", "scale", "seed"}));
    choose(dialog, "Tipo A: t de Student de unas lecturas");
    QCOMPARE(shown(), (QStringList{"n", "readings", "seed"}));
    choose(dialog, "Remuestreo con reemplazo de unas lecturas");
    QCOMPARE(shown(), (QStringList{"n", "readings", "seed"}));
    choose(dialog, "Par de normales correlacionadas (x, y): C1, C2, U1, U2, r");
    QCOMPARE(shown(), (QStringList{"center", "center2", "n", "r", "seed", "u", "u2"}));
    QCOMPARE(label(dialog, "center"), QStringLiteral("Valor central C1 (x):"));
    choose(dialog, "Normal (gaussiana): C, U");
    QCOMPARE(shown(), (QStringList{"center", "n", "seed", "u"}));
    QCOMPARE(label(dialog, "center"), QStringLiteral("Valor central C:"));
  }

  // Top to bottom, the fields of each law come in the order of its title, each beside its label.
  void the_fields_are_in_the_order_of_the_laws_title() {
    SampleDialog* dialog = open();
    const QStringList last{"Número de muestras N:", "Semilla:"};
    for (const LawForm& form : kLawForms) {
      const std::string title(form.title);
      choose(dialog, title.c_str());
      QStringList expected;
      for (const LawParameter parameter : form.Parameters()) {
        expected << QString::fromUtf8(InfoOf(parameter).label.data(), InfoOf(parameter).label.size());
      }
      expected << last;
      const QStringList labels = shownLabels(dialog);
      QVERIFY2(labels == expected, qPrintable(QString::fromStdString(title) + ": " + labels.join(" | ")));
      QVERIFY2(tabbedLabels(dialog) == expected, qPrintable(QString::fromStdString(title) + ": Tab"));
    }
    choose(dialog, "Tipo A: t de Student de unas lecturas");
    QCOMPARE(shownLabels(dialog).mid(1), last);
    choose(dialog, "Par de normales correlacionadas (x, y): C1, C2, U1, U2, r");
    QCOMPARE(shownLabels(dialog),
             QStringList({"Valor central C1 (x):", "Valor central C2 (y):", "Incertidumbre típica U1 (x):",
                          "Incertidumbre típica U2 (y):", "Coeficiente de correlación r:"}) +
                 last);
  }

  // The box of laws and its list show every caption whole.
  void the_law_box_and_its_list_show_whole_captions() {
    SampleDialog* dialog = open();
    auto* law = dialog->findChild<QComboBox*>("cboLey");
    QFont larger = dialog->font();
    larger.setPointSizeF(larger.pointSizeF() * 1.5);
    dialog->setFont(larger);
    for (int i = 0; i < law->count(); ++i) {
      law->setCurrentIndex(i);
      dialog->layout()->activate();
      QStyleOptionComboBox option;
      option.initFrom(law);
      option.currentText = law->itemText(i);
      const QRect field = law->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, law);
      QVERIFY2(law->fontMetrics().horizontalAdvance(law->itemText(i)) <= field.width(), qPrintable(law->itemText(i)));
    }
    law->showPopup();
    QAbstractItemView* list = law->view();
    QTRY_VERIFY(list->isVisible());
    for (int i = 0; i < law->count(); ++i) {
      QStyleOptionViewItem item;
      item.initFrom(list);
      const QModelIndex index = list->model()->index(i, 0);
      QVERIFY2(list->itemDelegate()->sizeHint(item, index).width() <= list->visualRect(index).width(),
               qPrintable(law->itemText(i)));
    }
    law->hidePopup();
  }

  // The window, and so its buttons, keep one width whatever the law.
  void the_width_is_the_same_for_every_law() {
    SampleDialog* dialog = open();
    auto* law = dialog->findChild<QComboBox*>("cboLey");
    const auto* save = dialog->findChild<QPushButton*>("cmdGuardar");
    QMap<QString, QString> widths;  // the width and the button's place, by the first law that has them
    for (int i = 0; i < law->count(); ++i) {
      law->setCurrentIndex(i);
      dialog->layout()->activate();
      const QString width = QStringLiteral("%1 %2").arg(dialog->width()).arg(save->mapTo(dialog, QPoint()).x());
      if (!widths.contains(width)) widths.insert(width, law->itemText(i));
    }
    QVERIFY2(widths.size() == 1, qPrintable(QStringList(widths.keys()).join(" | ")));
  }

  // Typed with the locale's decimal comma, saved under the name the chooser gives.
  void a_law_is_written_through_the_main_windows_chooser() {
    SampleDialog* dialog = open();
    choose(dialog, "Trapezoidal: a, b, β");
    type(dialog, {{"a", "-1"}, {"b", "3"}, {"beta", "0,4"}, {"n", "1000"}, {"seed", "8"}});
    chooser_->Answer(dir_->filePath("trap.dat").toStdString());
    save(dialog);
    QVERIFY2(sink_.messages.empty(), qPrintable(sink_.texts().join('\n')));
    QCOMPARE(chooser_->requests().size(), std::size_t{1});
    QCOMPARE(chooser_->requests()[0].mode, DialogMode::Save);
    QCOMPARE(chooser_->requests()[0].filter, std::string(kDataFileFilter));

    LawParameters law;
    law.law = SampleLaw::Trapezoidal;
    law.lower = -1;
    law.upper = 3;
    law.beta = 0.4;
    std::vector<double> expected(1001);
    expected[0] = 1;
    DrawLaw(law, 8, std::span(expected).subspan(1));
    QCOMPARE(values("trap.dat", 1000), expected);
    QVERIFY(dialog->findChild<QLabel*>("lblEstado")->text().contains("trap.dat"));
  }

  // Two files saved one after the other hold independent samples: the seed moves on after each
  // save, from the largest to 0; N starts as the main window's.
  void the_seed_moves_on_after_each_save_data() {
    QTest::addColumn<QString>("seed");
    QTest::addColumn<QString>("next");
    QTest::newRow("default") << "5489"
                             << "5490";
    QTest::newRow("largest") << "18446744073709551615"
                             << "0";
  }
  void the_seed_moves_on_after_each_save() {
    QFETCH(QString, seed);
    QFETCH(QString, next);
    window_->findChild<QLineEdit*>("Text3_0")->setText("250");
    SampleDialog* dialog = open();
    QCOMPARE(dialog->findChild<QLineEdit*>("n")->text(), QStringLiteral("250"));
    type(dialog, {{"center", "0"}, {"u", "1"}, {"seed", seed.toUtf8().constData()}});
    chooser_->Answer(dir_->filePath("a.dat").toStdString());
    chooser_->Answer("");  // a cancel writes nothing and keeps the seed
    chooser_->Answer(dir_->filePath("b.dat").toStdString());
    save(dialog);
    QCOMPARE(dialog->findChild<QLineEdit*>("seed")->text(), next);
    save(dialog);
    QCOMPARE(dialog->findChild<QLineEdit*>("seed")->text(), next);
    save(dialog);
    QVERIFY2(sink_.messages.empty(), qPrintable(sink_.texts().join('\n')));
    LawParameters law;
    law.centre = 0;
    law.u = 1;
    for (const auto& [name, drawnWith] : {std::pair{"a.dat", seed}, std::pair{"b.dat", next}}) {
      std::vector<double> expected(251);
      DrawLaw(law, drawnWith.toULongLong(), std::span(expected).subspan(1));
      QCOMPARE(values(name, 250), expected);
    }
    QCOMPARE(dialog->findChild<QLineEdit*>("seed")->text(), QString::number(next.toULongLong() + 1));
  }

  // Each dialog says which file it saves.
  void the_dialogs_say_which_input_they_save() {
    SampleDialog* dialog = open();
    type(dialog, {{"center", "0"}, {"u", "1"}});
    chooser_->Answer(dir_->filePath("a.dat").toStdString());
    save(dialog);
    choose(dialog, "Par de normales correlacionadas (x, y): C1, C2, U1, U2, r");
    type(dialog, {{"center", "1"}, {"u", "0,1"}, {"center2", "2"}, {"u2", "0,2"}, {"r", "0,9"}});
    chooser_->Answer(dir_->filePath("x.dat").toStdString());
    chooser_->Answer(dir_->filePath("y.dat").toStdString());
    save(dialog);
    QVERIFY2(sink_.messages.empty(), qPrintable(sink_.texts().join('\n')));
    QStringList titles;
    for (const QueuedChooser::Request& request : chooser_->requests()) titles << QString::fromStdString(request.title);
    QCOMPARE(titles, (QStringList{"Guardar las muestras", "Guardar las muestras de x", "Guardar las muestras de y"}));
  }

  void a_bad_parameter_shows_its_message_and_writes_nothing() {
    SampleDialog* dialog = open();
    choose(dialog, "Trapezoidal: C, U, β");
    type(dialog, {{"center", "1"}, {"u", "0,1"}, {"beta", "1,5"}});
    save(dialog);
    QCOMPARE(sink_.texts(), QStringList{"El parámetro β (la base menor entre la mayor) debe estar entre 0 y 1"});
    QCOMPARE(sink_.icons(), QList<QMessageBox::Icon>{QMessageBox::Warning});
    type(dialog, {{"beta", "0.5"}});
    save(dialog);
    QCOMPARE(sink_.texts().last(),
             QStringLiteral("«0.5» no es un número válido para el parámetro β (separador decimal «,»)"));
    QVERIFY(chooser_->requests().empty());
    QVERIFY(QDir(dir_->path()).entryList(QDir::Files).isEmpty());
  }

  // A save runs under the busy cursor, gone once it ends; a failure clears what the status said.
  void a_save_runs_under_the_busy_cursor_and_a_failure_clears_the_status() {
    SampleDialog* dialog = open();
    choose(dialog, "Trapezoidal: a, b, β");
    type(dialog, {{"a", "-1"}, {"b", "3"}, {"beta", "0,4"}, {"n", "1000"}});
    CursorChooser chooser(dir_->filePath("trap.dat").toStdString());
    window_->setFileChooser(&chooser);
    save(dialog);
    window_->setFileChooser(chooser_.get());
    QVERIFY(chooser.busy);
    QVERIFY(!QApplication::overrideCursor());
    auto* status = dialog->findChild<QLabel*>("lblEstado");
    QVERIFY(status->text().contains("trap.dat"));

    type(dialog, {{"beta", "1,5"}});
    save(dialog);
    QCOMPARE(sink_.icons(), QList<QMessageBox::Icon>{QMessageBox::Warning});
    QVERIFY(status->text().isEmpty());
    QVERIFY(!QApplication::overrideCursor());
  }

  void the_pair_asks_for_x_then_y() {
    SampleDialog* dialog = open();
    choose(dialog, "Par de normales correlacionadas (x, y): C1, C2, U1, U2, r");
    type(dialog, {{"center", "1"}, {"u", "0,1"}, {"center2", "2"}, {"u2", "0,2"}, {"r", "0,9"}, {"n", "500"}});
    chooser_->Answer(dir_->filePath("x.dat").toStdString());
    chooser_->Answer(dir_->filePath("y.dat").toStdString());
    save(dialog);
    QVERIFY2(sink_.messages.empty(), qPrintable(sink_.texts().join('\n')));
    std::vector<double> x(500), y(500);
    DrawNormalPair({1, 0.1, 2, 0.2, 0.9}, kDefaultSampleSeed, x, y);
    x.insert(x.begin(), 1);
    y.insert(y.begin(), 2);
    QCOMPARE(values("x.dat", 500), x);
    QCOMPARE(values("y.dat", 500), y);
  }

  // One file for both of the pair is refused with its message, whether it exists or not: y's
  // earlier file stays, and no file appears.
  void the_pair_refuses_one_file_for_both_data() {
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QString>("y");
    QTest::newRow("an earlier file, two spellings") << true << "./same.dat";
    QTest::newRow("a new file, one name") << false << "same.dat";
    QTest::newRow("a new file, two spellings") << false << "sub/../same.dat";
  }
  void the_pair_refuses_one_file_for_both() {
    QFETCH(bool, exists);
    QFETCH(QString, y);
    QVERIFY(QDir(dir_->path()).mkdir("sub"));
    SampleDialog* dialog = open();
    choose(dialog, "Par de normales correlacionadas (x, y): C1, C2, U1, U2, r");
    type(dialog, {{"center", "1"}, {"u", "0,1"}, {"center2", "2"}, {"u2", "0,2"}, {"r", "0,9"}, {"n", "500"}});
    QFile earlier(dir_->filePath("same.dat"));
    if (exists) {
      QVERIFY(earlier.open(QIODevice::WriteOnly));
      earlier.write("old\r\n");
      earlier.close();
    }
    chooser_->Answer(dir_->filePath("same.dat").toStdString());
    chooser_->Answer(dir_->filePath(y).toStdString());
    save(dialog);
    QCOMPARE(sink_.icons(), QList<QMessageBox::Icon>{QMessageBox::Warning});
    QVERIFY2(sink_.texts().join('\n').startsWith("Los ficheros de x y de y son el mismo ("),
             qPrintable(sink_.texts().join('\n')));
    QVERIFY(dialog->findChild<QLabel*>("lblEstado")->text().isEmpty());
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files), exists ? QStringList{"same.dat"} : QStringList{});
    if (exists) {
      QVERIFY(earlier.open(QIODevice::ReadOnly));
      QCOMPARE(earlier.readAll(), QByteArray("old\r\n"));
    }
  }

  void readings_say_what_their_t_law_is() {
    open(kPeriod);
    SampleDialog* dialog = this->open();
    choose(dialog, "Tipo A: t de Student de unas lecturas");
    type(dialog, {{"readings", "10; 12 11"}, {"n", "10"}});
    chooser_->Answer(dir_->filePath("a.dat").toStdString());
    save(dialog);
    QVERIFY2(sink_.messages.empty(), qPrintable(sink_.texts().join('\n')));
    QVERIFY(dialog->findChild<QLabel*>("lblEstado")
                ->text()
                .endsWith("Lecturas: n = 3; media = 11; s = 1; s/√n = 0.5773503; ν = 2"));
    QCOMPARE(values("a.dat", 10)[0], 11.0);
  }

  // The readings' label names the separators the locale accepts, and they do separate them.
  void the_readings_label_says_what_separates_them_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("readings");
    QTest::newRow("comma") << kComma << "Lecturas (separadas por espacios o «;»):"
                           << "10,5; 12,5 11,5";
    QTest::newRow("period") << kPeriod << "Lecturas (separadas por espacios, «;» o «,»):"
                            << "10.5, 12.5; 11.5";
  }
  void the_readings_label_says_what_separates_them() {
    QFETCH(QLocale, locale);
    QFETCH(QString, label);
    QFETCH(QString, readings);
    open(locale);
    SampleDialog* dialog = this->open();
    choose(dialog, "Tipo A: t de Student de unas lecturas");
    QCOMPARE(this->label(dialog, "readings"), label);
    type(dialog, {{"readings", readings.toUtf8().constData()}, {"n", "10"}});
    chooser_->Answer(dir_->filePath("a.dat").toStdString());
    save(dialog);
    QVERIFY2(sink_.messages.empty(), qPrintable(sink_.texts().join('\n')));
    QVERIFY(dialog->findChild<QLabel*>("lblEstado")->text().contains("n = 3;"));
  }

  // Their mean is not exact in binary (9.807500000000001): the summary shows 7 significant digits
  // with the locale's decimal comma, while the file keeps the full mean.
  void the_readings_summary_shows_seven_digits() {
    SampleDialog* dialog = open();
    choose(dialog, "Tipo A: t de Student de unas lecturas");
    type(dialog, {{"readings", "9,81 9,79 9,83 9,80"}, {"n", "10"}});
    chooser_->Answer(dir_->filePath("a.dat").toStdString());
    save(dialog);
    QVERIFY2(sink_.messages.empty(), qPrintable(sink_.texts().join('\n')));
    const QString status = dialog->findChild<QLabel*>("lblEstado")->text();
    QVERIFY2(status.endsWith("Lecturas: n = 4; media = 9,8075; s = 0,01707825; s/√n = 0,008539126; ν = 3"),
             qPrintable(status));
    const double readings[] = {9.81, 9.79, 9.83, 9.80};
    QCOMPARE(values("a.dat", 10)[0], SummarizeReadings(readings).mean);
    QVERIFY(SummarizeReadings(readings).mean != 9.8075);
  }

  // A long "Guardar...": the main window's busy state, the dialog's button disabled meanwhile,
  // and «Cancelar» leaves no file and no message.
  void guardar_runs_as_a_command_of_the_main_window_and_a_cancel_writes_nothing() {
    open(kPeriod);
    window_->runner().setProgressDelay(0);
    SampleDialog* dialog = this->open();
    choose(dialog, "Tipo A: t de Student de unas lecturas");
    type(dialog, {{"readings", "10; 12 11"}, {"n", "500000"}});
    chooser_->Answer(dir_->filePath("a.dat").toStdString());
    bool checked = false;
    QTimer::singleShot(0, this, [&] {
      QVERIFY(window_->runner().running());
      QVERIFY(!dialog->findChild<QPushButton*>("cmdGuardar")->isEnabled());
      QVERIFY(!window_->findChild<QPushButton*>("Command3")->isEnabled());
      QTest::mouseClick(window_->findChild<QPushButton*>("cmdCancelar"), Qt::LeftButton);
      checked = true;
    });
    save(dialog);
    QVERIFY(checked);
    QVERIFY2(sink_.messages.empty(), qPrintable(sink_.texts().join('\n')));
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files), QStringList{});
    QVERIFY(dialog->findChild<QPushButton*>("cmdGuardar")->isEnabled());
  }

 private:
  using test::MainWindowCase::open;

  QAction* action() const { return window_->findChild<QAction*>("GenerarMuestras"); }

  SampleDialog* open() {
    action()->trigger();
    SampleDialog* dialog = window_->sampleDialog();
    if (dialog) (void)QTest::qWaitForWindowExposed(dialog);
    return dialog;
  }

  static void choose(SampleDialog* dialog, const char* title) {
    auto* law = dialog->findChild<QComboBox*>("cboLey");
    const int index = law->findText(QString::fromUtf8(title));
    QVERIFY2(index >= 0, title);
    law->setCurrentIndex(index);
  }

  static void type(SampleDialog* dialog, std::initializer_list<std::pair<const char*, const char*>> texts) {
    for (const auto& [name, text] : texts) {
      QLineEdit* edit = dialog->findChild<QLineEdit*>(name);
      QVERIFY2(edit && edit->isVisible(), name);
      edit->selectAll();
      QTest::keyClicks(edit, QString::fromUtf8(text));
    }
  }

  static void save(SampleDialog* dialog) {
    QTest::mouseClick(dialog->findChild<QPushButton*>("cmdGuardar"), Qt::LeftButton);
  }

  static QString label(SampleDialog* dialog, const char* field) {
    const auto* edit = dialog->findChild<QLineEdit*>(field);
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
      if (label->buddy() == edit) return label->text();
    }
    return {};
  }

  // The labels of the fields shown, top to bottom.
  static QStringList shownLabels(SampleDialog* dialog) {
    dialog->layout()->activate();
    QList<QLineEdit*> edits;
    for (QLineEdit* edit : dialog->findChildren<QLineEdit*>()) {
      if (edit->isVisible() && edit->parent() == dialog) edits << edit;
    }
    std::sort(edits.begin(), edits.end(), [](const QLineEdit* a, const QLineEdit* b) { return a->y() < b->y(); });
    QStringList labels;
    for (const QLineEdit* edit : edits) labels << label(dialog, edit->objectName().toUtf8().constData());
    return labels;
  }

  // The labels of the fields shown, in the order Tab goes through them from the law.
  static QStringList tabbedLabels(SampleDialog* dialog) {
    QStringList labels;
    QWidget* law = dialog->findChild<QComboBox*>("cboLey");
    for (QWidget* next = law->nextInFocusChain(); next != law; next = next->nextInFocusChain()) {
      if (qobject_cast<QLineEdit*>(next) && next->isVisible() && next->parent() == dialog) {
        labels << label(dialog, next->objectName().toUtf8().constData());
      }
    }
    return labels;
  }

  std::vector<double> values(const QString& name, std::int32_t n) const {
    std::vector<double> values(static_cast<std::size_t>(n) + 1);
    ReadSampleFile(dir_->filePath(name).toStdString(), values[0], std::span(values).subspan(1));
    return values;
  }
};

}  // namespace
}  // namespace varento

int main(int argc, char* argv[]) { return varento::test::RunOffscreen<varento::SamplesTest>(argc, argv); }

#include "samples_test.moc"
