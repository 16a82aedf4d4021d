// SPDX-License-Identifier: GPL-3.0-or-later
// VARENTO: the splash window, then the main window over the program's one simulation state.
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "engine/draws/uniform.h"
#include "engine/run/simulation_state.h"
#include "engine/user_error.h"
#include "ui/guarded_application.h"
#include "ui/logo.h"
#include "ui/program_windows.h"
#include "ui/spanish_qt.h"
#include "varento_version.h"

namespace {

constexpr std::string_view kHelp =
    "Uso: varento [OPCIONES]\n"
    "Abre la ventana de VARENTO, que calcula errores de medidas indirectas por el método Monte Carlo.\n"
    "Sin pantalla gráfica, varento-cli hace los mismos cálculos desde un terminal (varento-cli --help).\n"
    "\n"
    "Opciones:\n"
    "  -h, --help     Muestra esta ayuda y termina\n"
    "  -V, --version  Muestra la versión y termina\n";

constexpr std::string_view kNoDisplay =
    "varento: no se ha encontrado ninguna pantalla gráfica (DISPLAY y WAYLAND_DISPLAY están vacías), así\n"
    "que la ventana de VARENTO no puede abrirse. La orden varento-cli hace los mismos cálculos sin\n"
    "ventana, por ejemplo:\n"
    "\n"
    "  varento-cli calc --formula producto -n 100000 -x 2.5 --ux 0.1 -y 4 --uy 0.2\n"
    "\n"
    "y varento-cli --help muestra sus órdenes y opciones.\n";

bool IsSet(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

// Where the window would go: a display of the environment, or a platform or display that the
// command line or QT_QPA_PLATFORM names for Qt (the offscreen one of the tests among them).
bool HasDisplay(int argc, char* argv[]) {
  if (IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM")) return true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-platform" || arg == "--platform" || arg == "-display" || arg == "--display") return true;
  }
  return false;
}

// What the command line asks of the terminal alone; -1 when it asks for the window.
int AnswerOnTerminal(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::cout << kHelp;
      return 0;
    }
    if (arg == "-V" || arg == "--version") {
      std::cout << "varento " << varento::kVersion << "\n";
      return 0;
    }
  }
#if defined(__unix__) && !defined(__APPLE__)
  if (!HasDisplay(argc, argv)) {
    std::cerr << kNoDisplay;
    return 1;
  }
#endif
  return -1;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (const int status = AnswerOnTerminal(argc, argv); status >= 0) return status;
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
