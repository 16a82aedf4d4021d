// VARENTO: the main window over the program's one simulation state.
#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "engine/simulation_state.h"
#include "engine/uniform.h"
#include "ui/form1.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  // The interface is Spanish whatever the system's language, Qt's own buttons and dialogs too.
  QTranslator qtTranslator;
  if (qtTranslator.load(QStringLiteral("qtbase_es"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QApplication::installTranslator(&qtTranslator);
  }

  varento::SimulationState state;
  varento::UniformGenerator generator;
  varento::Form1 window(state, generator);
  window.show();
  return QApplication::exec();
}
