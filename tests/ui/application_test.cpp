// SPDX-License-Identifier: GPL-3.0-or-later
// The program's application object: an exception that escapes an event handler, whether sent
// straight to a widget or posted through the event loop, becomes its Spanish message and the
// program goes on.
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <memory>
#include <new>
#include <system_error>

#include "engine/user_error.h"
#include "ui/guarded_application.h"
#include "ui_test_support.h"

namespace varento {
namespace {

class ApplicationTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    dir_ = std::make_unique<test::TemporaryWorkingDirectory>();
    sink_.messages.clear();
    application()->setMessageSink(&sink_);
  }

  void cleanup() {
    application()->setMessageSink(nullptr);
    dir_.reset();
  }

  void an_exception_from_an_event_handler_is_shown_and_the_program_goes_on() {
    QPushButton button(QStringLiteral("Calcular"));
    connect(&button, &QPushButton::clicked, [] { throw std::bad_alloc(); });
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(sink_.texts(), QStringList{QStringLiteral("No hay memoria suficiente para terminar la orden")});

    QTimer::singleShot(
        0, [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "hilo"); });
    bool later = false;
    QTimer::singleShot(0, [&later] { later = true; });
    QTRY_VERIFY(later);
    QCOMPARE(sink_.messages.size(), 2u);
    QVERIFY(sink_.texts()[1].startsWith(QStringLiteral("El sistema no concedió un recurso necesario")));
  }

 private:
  static GuardedApplication* application() { return static_cast<GuardedApplication*>(QCoreApplication::instance()); }

  std::unique_ptr<test::TemporaryWorkingDirectory> dir_;
  test::RecordingSink sink_;
};

}  // namespace
}  // namespace varento

int main(int argc, char* argv[]) {
  return varento::test::RunOffscreen<varento::ApplicationTest, varento::GuardedApplication>(argc, argv);
}

#include "application_test.moc"
