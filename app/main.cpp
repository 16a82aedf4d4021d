// VARENTO: the splash window, then the main window over the program's one simulation state.
#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include "engine/draws/uniform.h"
#include "engine/run/simulation_state.h"
#include "engine/user_error.h"
#include "ui/guarded_application.h"
#include "ui/logo.h"
#include "ui/program_windows.h"
#include "ui/spanish_qt.h"

int main(int argc, char* argv[]) {
  varento::GuardedApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("VARENTO"));
  QApplication::setDesktopFileName(QStringLiteral("varento"));
  QApplication::setWindowIcon(varento::ProgramIcon());
  // The interface is Spanish whatever the system's language, Qt's own buttons and dialogs too.
  varento::InstallSpanishQtTexts(app);

  try {
    // The state's three large arrays: a system short of memory refuses them here.
    varento::SimulationState state;
    varento::UniformGenerator generator;
    varento::ProgramWindows windows(state, generator, varento::SystemRegistry(),
                                    std::make_unique<varento::DesktopStarter>());
    app.setMessageSink(&windows.messages());
    // The About window outlives a closed main window; the program ends when both are closed.
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(&windows, &varento::ProgramWindows::finished, &app, &QCoreApplication::quit);
    windows.start();
    const int status = QApplication::exec();
    app.setMessageSink(nullptr);
    return status;
  } catch (...) {
    // Nothing could start: the reason goes to the terminal and to a message box.
    app.setMessageSink(nullptr);  // the windows' sink, if any, went with them
    const std::string text = varento::DescribeFailure(std::current_exception());
    std::cerr << text << "\n";
    app.showFailure(QString::fromStdString(text));
    return 1;
  }
}
