// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: the number of experiments, the ten formula tabs, the seed-mode menu, and the
// commands of the free formula's window. Every event calls one engine or files command on a copy
// of the fields (WidgetFields), off the event thread (CommandRunner), writes back what it changed
// and shows the failure if there is one; the window computes nothing itself.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "engine/draws/uniform.h"
#include "engine/run/calculation.h"
#include "engine/run/simulation_state.h"
#include "files/file_chooser.h"

class QAction;

namespace varento {

enum class Input;

class CommandRunner;
class DialogChooser;
class FrmDistribution;
class FrmFormula;
class FrmModel;
class MessageSink;
class SampleDialog;
class TabStrip;
class Twips;
class WidgetFields;
class FieldTexts;

class Form1 : public QMainWindow {
  Q_OBJECT

 public:
  /// `state` and `generator` are the program's, shared by every command for its whole run;
  /// `messages` shows this window's messages and those of its distribution window.
  Form1(SimulationState& state, UniformGenerator& generator, MessageSink& messages, QWidget* parent = nullptr);
  ~Form1() override;

  /// The chooser that "Guardar", "leer de fichero" and "Generar muestras..." ask; nullptr restores
  /// the dialog CMDialog1.
  void setFileChooser(FileChooser* chooser);

  /// The seed mode, held in the check mark of "Automático".
  bool automaticSeeds() const;

  /// "Distribución de q...": opens the window, or brings the open one to the front.
  void showDistribution();
  /// Null while that window is closed.
  FrmDistribution* distribution() const;

  /// "Archivo" → "Generar muestras...": opens the dialog, or brings the open one to the front.
  void showSampleDialog();
  /// Null while that dialog is closed.
  SampleDialog* sampleDialog() const;
  /// "Fórmula libre...": shows the free formula's window, or brings it to the front.
  void showFormula();
  /// That window, which exists, with its fields, while this one does.
  FrmFormula* formula() const;

  /// "Modelo...": opens the model's window, or brings it to the front.
  void showModel();
  /// Null until that window is first opened.
  FrmModel* model() const;

  /// What runs the commands off the event thread, with their busy state, progress and cancel.
  CommandRunner& runner() const;

 signals:
  /// "Acerca de..." on the menu bar.
  void aboutRequested();
  /// The window was closed (its close box, or "Salir").
  void closed();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void buildMenus();
  void buildTab(TabStrip& tabs, int position, const Twips& tw);
  void setSeedMode(bool automatic);
  /// Places a window of this one beside it, never over it nor, where there is room, over its other
  /// windows shown.
  void placeBeside(QWidget* window) const;
  /// The commands of a tab, or of the free formula; their messages go over `window`.
  void calculate(RunFormula formula, QWidget* window);
  void save(RunFormula formula, QWidget* window);
  void loadSample(Input input, int slot);
  /// What a run that completed has to say: why its relative error is missing, that its inputs
  /// are correlated.
  void showNotices(const CalculationOutcome& outcome, QWidget* window);
  void changeTab();
  /// Whether a command may change the simulated values that the distribution window shows.
  enum class Samples { MayChange, Untouched };
  /// A command on a copy of the fields, with a chooser that shows the window's on its thread.
  using Command = std::function<void(FieldTexts& fields, FileChooser& chooser)>;
  /// Runs one command on the runner's thread against a copy of the fields, then writes back what it
  /// changed (after a cancel, only a box it unticked) and shows its failure over `window` (null:
  /// this one), whatever the exception; a command that may change the samples updates the
  /// distribution window once it has ended.
  void run(const Command& command, Samples samples = Samples::MayChange, QWidget* window = nullptr);
  /// "Exportar informe...": the report of the run the distribution window shows, which it opens.
  void exportReport();
  /// Disables, while a command runs, every control that starts one.
  void setBusy(bool busy);

  SimulationState& state_;
  UniformGenerator& generator_;
  std::unique_ptr<WidgetFields> fields_;
  std::unique_ptr<DialogChooser> dialog_;
  FileChooser* chooser_;
  MessageSink& messages_;
  QAction* automatico_ = nullptr;
  QAction* manual_ = nullptr;
  QPointer<FrmDistribution> distribution_;
  QPointer<SampleDialog> sampleDialog_;
  QPointer<FrmModel> model_;
  /// The distribution window shows the model's last run rather than the tabs'.
  bool modelShown_ = false;
  FrmFormula* formula_ = nullptr;
  bool formulaPlaced_ = false;
  /// The seed of every tab and its caption, hidden in the automatic mode.
  std::vector<QWidget*> seedControls_;
  TabStrip* tabs_ = nullptr;
  CommandRunner* runner_ = nullptr;
  /// The window whose command runs, for its busy line.
  QWidget* running_ = nullptr;
  /// Closed while a command ran: closes once it has stopped.
  bool closeRequested_ = false;
  /// What had the focus of this window and of the free formula's when the command started.
  std::array<QPointer<QWidget>, 2> focusBefore_;
};

}  // namespace varento
