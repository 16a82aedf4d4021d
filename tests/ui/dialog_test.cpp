// The main window over its own dialog CMDialog1, driven as a user drives it: a name typed into the
// dialog, Enter, then the window again.
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCompleter>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <functional>
#include <memory>

#include "ui/form1.h"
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
    window_ = std::make_unique<Form1>(*state_, generator_, sink_);  // the dialog opens on the working directory
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }

  void cleanup() {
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

 private:
  // When the dialog opens: shows the working directory, empties the file name, lets `type` type
  // into it, and presses Enter through the dialog's window. Cancels the dialog if still open.
  void answer(std::function<void(QFileDialog&, QLineEdit&)> type) {
    QTimer::singleShot(0, this, [this, type] {
      auto* dialog = window_->findChild<QFileDialog*>("CMDialog1");
      [&] {
        QTRY_VERIFY(dialog->isVisible());
        dialog->setDirectory(dir_->path());  // Qt's dialogs start where the last one ended
        QLineEdit* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        name->clear();
        type(*dialog, *name);
        QTest::keyClick(dialog->windowHandle(), Qt::Key_Return);
      }();
      if (dialog->isVisible()) dialog->reject();
    });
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
};

}  // namespace
}  // namespace varento

int main(int argc, char* argv[]) { return varento::test::RunOffscreen<varento::DialogTest>(argc, argv); }

#include "dialog_test.moc"
