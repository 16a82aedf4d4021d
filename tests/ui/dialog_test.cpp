// SPDX-License-Identifier: GPL-3.0-or-later
// The main window over its own dialog CMDialog1, driven as a user drives it: a name typed into the
// dialog, Enter, then the window again.
#include <QAbstractFileIconProvider>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <functional>
#include <memory>

#include "ui/form1.h"
#include "ui/frm_distribution.h"
#include "ui/frm_formula.h"
#include "ui/sample_dialog.h"
#include "ui/spanish_qt.h"
#include "ui_test_support.h"

namespace varento {
namespace {

// Calls `paint` for every paint event of a widget of `window`.
class PaintWatch final : public QObject {
 public:
  PaintWatch(const QWidget* window, std::function<void()> paint) : window_(window), paint_(std::move(paint)) {
    qApp->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Paint && object->isWidgetType() &&
        static_cast<QWidget*>(object)->window() == window_) {
      paint_();
    }
    return false;
  }

 private:
  const QWidget* window_;
  std::function<void()> paint_;
};

class DialogTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    state_ = std::make_unique<SimulationState>();
  }

  void init() {
    dir_ = std::make_unique<test::TemporaryWorkingDirectory>();
    sink_.messages.clear();
    questions_.clear();
    // A question of a dialog gets the reply of the case.
    QObject::connect(&watch_, &QTimer::timeout, this, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        questions_ << box->text();
        box->button(reply_)->click();
      }
    });
    watch_.start(10);
    window_ = std::make_unique<Form1>(*state_, generator_, sink_);  // the dialog opens on the working directory
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }

  void cleanup() {
    watch_.stop();
    watch_.disconnect(this);
    window_.reset();
    dir_.reset();
  }

  void click_after_enter_in_the_completion_popup_reaches_the_window() {
    writeFile("muestras.dat", "2.5\r\n2.4\r\n2.6\r\n");
    fill({{"Text3_0", "2"}, {"Text2_0", "4"}, {"Text5_0", "0.2"}});
    bool completed = false;
    answer([&completed](QFileDialog& dialog, QLineEdit& name) {
      auto* files = dialog.findChild<QListView*>("listView");
      QTRY_COMPARE(files->model()->rowCount(files->rootIndex()), 1);  // the folder read
      QTest::keyClicks(&name, "muestras.dat");
      QTRY_VERIFY(name.completer()->popup()->isVisible());
      completed = true;
    });

    QTest::mouseClick(window_->findChild<QCheckBox*>("Check1_0"), Qt::LeftButton);

    QVERIFY(completed);
    QVERIFY(sink_.messages.empty());
    QCOMPARE(edit("Text1_0")->text(), QStringLiteral("2.5"));
    auto* calcular = window_->findChild<QPushButton*>("Command3");
    QSignalSpy clicked(calcular, &QPushButton::clicked);
    // Through the window, as the windowing system delivers a click.
    QTest::mouseClick(window_->windowHandle(), Qt::LeftButton, {},
                      calcular->mapTo(window_.get(), calcular->rect().center()));
    QCOMPARE(clicked.size(), 1);
    QCOMPARE(edit("Text7_0")->text(), QStringLiteral("6.500E0"));
    QVERIFY(!QApplication::activePopupWidget());
  }

  void guardar_repaints_the_window_before_it_writes() {
    fill({{"Text3_0", "1000"}, {"Text1_0", "2.5"}, {"Text4_0", "0.1"}, {"Text2_0", "4"}, {"Text5_0", "0.2"}});
    const QString path = dir_->filePath("guardado.dat");
    bool closed = false;
    bool repainted = false;
    answer([&closed](QFileDialog& dialog, QLineEdit& name) {
      QTest::keyClicks(&name, "guardado.dat");
      QObject::connect(
          &dialog, &QDialog::finished, &dialog, [&closed] { closed = true; }, Qt::SingleShotConnection);
    });
    // After the dialog's own event loop ended, and before the file is written.
    const int level = QThread::currentThread()->loopLevel();
    const PaintWatch watch(window_.get(), [&] {
      repainted = repainted || (closed && QThread::currentThread()->loopLevel() == level && !QFile::exists(path));
    });

    QTest::mouseClick(window_->findChild<QPushButton*>("Command1"), Qt::LeftButton);

    QVERIFY(closed);
    QVERIFY(sink_.messages.empty());
    QVERIFY(QFile::exists(path));
    QVERIFY(repainted);
  }

  // Every save asks before it replaces an existing file: "No" keeps it (and the dialog, cancelled
  // then), "Sí" replaces it. A name typed without extension is asked about with the filter's.
  void every_save_asks_before_it_replaces_a_file_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("replace");
    for (const bool replace : {false, true}) {
      const char* reply = replace ? "yes" : "no";
      QTest::addRow("Guardar of a tab, %s", reply) << "Command1"
                                                   << "viejo.dat"
                                                   << "viejo.dat" << replace;
      QTest::addRow("Guardar of the free formula, %s", reply) << "GuardarLibre"
                                                              << "viejo.dat"
                                                              << "viejo.dat" << replace;
      QTest::addRow("Generar muestras, %s", reply) << "cmdGuardar"
                                                   << "viejo.dat"
                                                   << "viejo.dat" << replace;
      QTest::addRow("Guardar imagen, %s", reply) << "cmdGuardarImagen"
                                                 << "viejo"
                                                 << "viejo.png" << replace;
    }
  }
  void every_save_asks_before_it_replaces_a_file() {
    QFETCH(QString, command);
    QFETCH(QString, typed);
    QFETCH(QString, file);
    QFETCH(bool, replace);
    writeFile(file, "old\r\n");
    fill({{"Text3_0", "100"}, {"Text1_0", "2.5"}, {"Text4_0", "0.1"}, {"Text2_0", "4"}, {"Text5_0", "0.2"}});
    QWidget* window = window_.get();
    QString dialogName = "CMDialog1";
    if (command == "GuardarLibre") {
      window_->showFormula();
      window = window_->formula();
      fill({{"Formula_10", "x+y"}, {"Text1_10", "2.5"}, {"Text4_10", "0.1"}, {"Text2_10", "4"}, {"Text5_10", "0.2"}});
    } else if (command == "cmdGuardar") {
      window_->showSampleDialog();
      window = window_->sampleDialog();
      for (const auto& [name, text] : {std::pair{"center", "1"}, std::pair{"u", "0.1"}}) {
        window->findChild<QLineEdit*>(name)->setText(text);
      }
    } else if (command == "cmdGuardarImagen") {
      QTest::mouseClick(window_->findChild<QPushButton*>("Command3"), Qt::LeftButton);
      window_->showDistribution();
      window = window_->distribution();
      dialogName = "dlgGuardarImagen";
    }
    reply_ = replace ? QMessageBox::Yes : QMessageBox::No;
    answer([&typed](QFileDialog&, QLineEdit& name) { QTest::keyClicks(&name, typed); }, dialogName);

    QTest::mouseClick(window->findChild<QPushButton*>(command), Qt::LeftButton);

    QCOMPARE(questions_.size(), 1);
    QVERIFY2(questions_[0].contains(file), qPrintable(questions_[0]));
    QFile written(dir_->filePath(file));
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll() != "old\r\n", replace);
    QVERIFY2(sink_.messages.empty(), qPrintable(sink_.texts().join('\n')));
  }

  // Every dialog opens in the folder of the last file chosen in any; the image keeps the format
  // last chosen; the pair's dialogs say which input they save.
  void dialogs_open_in_the_last_folder_and_keep_the_image_format() {
    QVERIFY(QDir(dir_->path()).mkdir("datos"));
    const QString folder = dir_->filePath("datos");
    writeFile("datos/muestras.dat", "2.5\r\n2.4\r\n2.6\r\n");
    fill({{"Text3_0", "2"}, {"Text2_0", "4"}, {"Text5_0", "0.2"}});
    answer(
        [&folder](QFileDialog& dialog, QLineEdit& name) {
          dialog.setDirectory(folder);
          QTest::keyClicks(&name, "muestras.dat");
        },
        "CMDialog1");
    QTest::mouseClick(window_->findChild<QCheckBox*>("Check1_0"), Qt::LeftButton);
    QCOMPARE(edit("Text1_0")->text(), QStringLiteral("2.5"));

    window_->showSampleDialog();
    SampleDialog* samples = window_->sampleDialog();
    samples->findChild<QComboBox*>("cboLey")->setCurrentIndex(samples->findChild<QComboBox*>("cboLey")->count() - 1);
    for (const auto& [name, text] : {std::pair{"center", "1"}, std::pair{"u", "0.1"}, std::pair{"center2", "2"},
                                     std::pair{"u2", "0.2"}, std::pair{"r", "0.5"}}) {
      samples->findChild<QLineEdit*>(name)->setText(text);
    }
    QStringList seen;
    for (const char* input : {"x", "y"}) {
      answerTitled(QStringLiteral("Guardar las muestras de %1").arg(input), [&seen, input](QFileDialog& dialog) {
        seen << dialog.directory().dirName();
        dialog.findChild<QLineEdit*>("fileNameEdit")->setText(QStringLiteral("%1.dat").arg(input));
      });
    }
    QTest::mouseClick(samples->findChild<QPushButton*>("cmdGuardar"), Qt::LeftButton);
    QCOMPARE(seen, (QStringList{"datos", "datos"}));
    QVERIFY(QFile::exists(folder + "/x.dat") && QFile::exists(folder + "/y.dat"));

    QTest::mouseClick(window_->findChild<QPushButton*>("Command3"), Qt::LeftButton);
    window_->showDistribution();
    auto* save = window_->distribution()->findChild<QPushButton*>("cmdGuardarImagen");
    answer(
        [&seen](QFileDialog& dialog, QLineEdit& name) {
          seen << dialog.directory().dirName();
          auto* types = dialog.findChild<QComboBox*>("fileTypeCombo");
          types->setFocus();
          QTest::keyClick(types, Qt::Key_Down);  // as a user picks SVG
          QTest::keyClicks(&name, "grafico");
        },
        "dlgGuardarImagen", false);
    QTest::mouseClick(save, Qt::LeftButton);
    QCOMPARE(seen.last(), QStringLiteral("datos"));
    QVERIFY(QFile::exists(folder + "/grafico.svg"));
    answer(
        [&seen](QFileDialog& dialog, QLineEdit& name) {
          seen << dialog.selectedNameFilter() + " " + name.text();
          name.clear();
        },
        "dlgGuardarImagen", false, false);
    QTest::mouseClick(save, Qt::LeftButton);
    QCOMPARE(seen.last(), QStringLiteral("Imagen SVG (*.svg) distribucion.svg"));
    QVERIFY(questions_.isEmpty());
  }

  // Qt's own texts of the dialog are Spanish with the translations that the program installs: the
  // headers of the columns, and the kinds of entry that qtbase's translation leaves in English.
  void the_dialogs_own_texts_are_spanish_with_qts_translation() {
    QDir(dir_->path()).mkdir(QStringLiteral("carpeta"));
    QStringList headers;
    QString kinds;
    {
      QObject owner;
      InstallSpanishQtTexts(owner);
      QFileDialog dialog(nullptr, QString(), dir_->path());
      dialog.setOption(QFileDialog::DontUseNativeDialog);
      dialog.setViewMode(QFileDialog::Detail);
      const QAbstractItemModel* files = dialog.findChild<QTreeView*>("treeView")->model();
      for (int column = 0; column < files->columnCount(); ++column) {
        headers << files->headerData(column, Qt::Horizontal).toString();
      }
      const QAbstractFileIconProvider provider;
      kinds = provider.type(QFileInfo(dir_->filePath(QStringLiteral("carpeta")))) + " " +
              QCoreApplication::translate("QAbstractFileIconProvider", "Drive");
    }
    QCOMPARE(headers, (QStringList{"Nombre", "Tamaño", "Tipo", "Última modificación"}));
    QCOMPARE(kinds, QStringLiteral("Carpeta Unidad"));
    // Gone with their owner.
    QCOMPARE(QAbstractFileIconProvider().type(QFileInfo(dir_->filePath(QStringLiteral("carpeta")))),
             QStringLiteral("Folder"));
  }

 private:
  // When the dialog opens: shows the working directory, empties the file name, lets `type` type
  // into it, and presses Enter through the dialog's window. Cancels the dialog if still open.
  // `dialogName` names the dialog; without `inWorkingDirectory` it stays in the folder it opened
  // in, and without `enter` the dialog is cancelled after `type`.
  void answer(std::function<void(QFileDialog&, QLineEdit&)> type, const QString& dialogName = "CMDialog1",
              bool inWorkingDirectory = true, bool enter = true) {
    QTimer::singleShot(0, this, [this, type, dialogName, inWorkingDirectory, enter] {
      auto* dialog = window_->findChild<QFileDialog*>(dialogName);
      [&] {
        QTRY_VERIFY(dialog->isVisible());
        if (inWorkingDirectory) dialog->setDirectory(dir_->path());  // as the case needs it
        QLineEdit* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        if (enter) name->clear();
        type(*dialog, *name);
        if (enter) QTest::keyClick(dialog->windowHandle(), Qt::Key_Return);
      }();
      if (dialog->isVisible()) dialog->reject();
    });
  }

  // When CMDialog1 shows `title`: lets `type` fill it in, then presses Enter.
  void answerTitled(const QString& title, std::function<void(QFileDialog&)> type) {
    auto* poll = new QTimer(this);
    QObject::connect(poll, &QTimer::timeout, this, [this, poll, title, type] {
      auto* dialog = window_->findChild<QFileDialog*>("CMDialog1");
      if (!dialog->isVisible() || dialog->windowTitle() != title) return;
      poll->stop();
      poll->deleteLater();
      type(*dialog);
      QTest::keyClick(dialog->windowHandle(), Qt::Key_Return);
    });
    poll->start(10);
  }

  QLineEdit* edit(const char* name) const { return window_->findChild<QLineEdit*>(name); }
  void fill(std::initializer_list<std::pair<const char*, const char*>> fields) const {
    for (const auto& [name, text] : fields) edit(name)->setText(text);
  }
  void writeFile(const QString& name, const QByteArray& content) const {
    QFile file(dir_->filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
  }

  std::unique_ptr<SimulationState> state_;
  UniformGenerator generator_;
  std::unique_ptr<test::TemporaryWorkingDirectory> dir_;
  std::unique_ptr<Form1> window_;
  test::RecordingSink sink_;
  QTimer watch_;
  QStringList questions_;  // asked by a dialog
  QMessageBox::StandardButton reply_ = QMessageBox::No;
};

}  // namespace
}  // namespace varento

int main(int argc, char* argv[]) { return varento::test::RunOffscreen<varento::DialogTest>(argc, argv); }

#include "dialog_test.moc"
