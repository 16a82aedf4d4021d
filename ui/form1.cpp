// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/form1.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTimer>
#include <optional>
#include <vector>

#include "engine/formulas/expression.h"
#include "files/commands.h"
#include "ui/dialog_chooser.h"
#include "ui/frm_distribution.h"
#include "ui/frm_formula.h"
#include "ui/frm_model.h"
#include "ui/from_utf8.h"
#include "ui/guarded_command.h"
#include "ui/legacy_fonts.h"
#include "ui/logo.h"
#include "ui/message_sink.h"
#include "ui/placement.h"
#include "ui/sample_dialog.h"
#include "ui/tab_controls.h"
#include "ui/tab_strip.h"
#include "ui/tab_texts.h"
#include "ui/twips.h"
#include "ui/widget_fields.h"

namespace varento {

namespace {

// Builds the main window and runs its commands: the calculations, the saving and the reading of
// samples. The tabs and the free formula share one field table, `fields_`, one simulation state
// and one generator, and their buttons all end in `run`. There the command works on a copy of the
// fields through `runner_`, and its changes are written back before results, notices and failures
// are shown. While it lasts, `setBusy` disables what could disturb it, and a request to close
// waits until it has ended. The secondary windows are created or shown on demand and follow the
// same busy state.
const QString kCaption = QStringLiteral("VARENTO");

// The formula of the tab at `position` in its box at the top of `page`, with the radian note of the
// trigonometric tabs under it.
void AddFormula(TabStrip& tabs, QWidget* page, int position, const Twips& tw) {
  // `position` is the place of the tab in the strip and its row in `kTabTexts`; the number in the
  // object name comes from `TabSlotOf` instead. The two numberings must not be mixed.
  const TabTexts& tab = kTabTexts[static_cast<std::size_t>(position)];
  const bool radianNote = !tab.radianNote.empty();
  auto* formula = new QLabel(FromUtf8(tab.formulaLabel), page);
  formula->setObjectName(SlotName("Label5", TabSlotOf(tab.kind)));
  // The box moves up when there is a note to make room for it: from 480 it ends at 480 + 315 =
  // 795, above the note's top at 840. Without a note it sits at 600 and ends at 915.
  formula->setGeometry(tw.rect({360, radianNote ? 480 : 600, 1455, 315}));
  formula->setAlignment(Qt::AlignCenter);
  formula->setFont(LegacyFont(kMsSansSerif, 9.75, true));
  formula->setFrameStyle(QFrame::Box | QFrame::Plain);
  formula->setAutoFillBackground(true);
  formula->setBackgroundRole(QPalette::Base);
  formula->setForegroundRole(QPalette::Text);
  if (radianNote) {
    // At top 480 the formula's box reaches 40 twips into the strip.
    tabs.raiseOverStrip(formula, position);
    auto* note = new QLabel(QStringLiteral("( \"y\" en radianes )"), page);
    note->setObjectName(FromUtf8(tab.radianNote));
    note->setGeometry(tw.rect({360, 840, 1575, 255}));
    note->setAlignment(Qt::AlignCenter);
  }
}

}  // namespace

Form1::Form1(SimulationState& state, UniformGenerator& generator, MessageSink& messages, QWidget* parent)
    : QMainWindow(parent),
      state_(state),
      generator_(generator),
      fields_(std::make_unique<WidgetFields>()),
      messages_(messages) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(kCaption);
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setFont(LegacyFont(kMsSansSerif, 8.25));
  setWindowIcon(ProgramIcon());

  // The dialog belongs to the window as its child, and `dialog_` wraps it as a chooser. `chooser_`
  // points to the one in use, which `setFileChooser` can replace and later set back to this one.
  auto* cmDialog = new QFileDialog(this);
  cmDialog->setObjectName(QStringLiteral("CMDialog1"));
  dialog_ = std::make_unique<DialogChooser>(cmDialog);
  chooser_ = dialog_.get();

  const QScreen* screen = QGuiApplication::primaryScreen();
  // Positions and sizes are given in twips, 1440 to the inch, so the layout grows with the
  // screen's resolution. At 96 dots per inch a pixel is 15 twips, and the client area of 6750 ×
  // 3960 is 450 × 264 pixels. Without a screen, 96 is assumed.
  const Twips tw(screen ? screen->logicalDotsPerInchY() : 96.0);
  const char separator = fields_->DecimalSeparator();

  auto* client = new QWidget(this);
  client->setFixedSize(tw(6750), tw(3960));
  setCentralWidget(client);

  auto* title =
      new QLabel(QStringLiteral("VARENTO calcula la propagación de errores por simulación Monte Carlo"), client);
  title->setObjectName(QStringLiteral("Label1"));
  title->setGeometry(tw.rect(120, 120, 6375, 255));
  title->setAlignment(Qt::AlignCenter);
  title->setFont(LegacyFont(kMsSansSerif, 8.25, true));
  title->setForegroundRole(QPalette::Highlight);

  auto* countLabel = new QLabel(QStringLiteral("Número de experimentos:"), client);
  countLabel->setObjectName(SlotName("Label4", 0));
  countLabel->setGeometry(tw.rect(2040, 480, 2295, 255));
  // The number of experiments has a single box, bound as slot 0 of `Text3`. The commands of every
  // tab and of the free formula find it in the shared field table, and `showSampleDialog` reads it
  // from there too.
  auto* count = new QLineEdit(FromUtf8(InitialText(Field::Text3, 0, separator)), client);
  count->setObjectName(SlotName("Text3", 0));
  count->setToolTip(
      QStringLiteral("Número de experimentos N de cada simulación, el de todas las pestañas y de la "
                     "fórmula libre, y de las muestras que se leen de un fichero"));
  count->setGeometry(tw.rect(3960, 480, 855, 285));
  fields_->Bind(Field::Text3, 0, count);

  // The strip starts at 960 and is 2970 high, so it ends at 3930, within the client's 3960. The
  // 520 is the height of the tabs themselves, which `AddFormula` has to reckon with.
  tabs_ = new TabStrip(QSize(tw(6735), tw(2970)), tw(520), client);
  tabs_->setObjectName(QStringLiteral("SSTab1"));
  tabs_->move(tw(0), tw(960));
  for (int position = 0; position < kTabCount; ++position) buildTab(*tabs_, position, tw);
  tabs_->setCurrentIndex(0);

  // The free formula's fields live with the tabs' from the start, shown or not.
  formula_ = new FrmFormula(*fields_,
                            {[this] { calculate(kTypedFormula, formula_); }, [this] { save(kTypedFormula, formula_); },
                             [this](Input input) { loadSample(input, kFormulaSlot); }, QStringLiteral("CalcularLibre"),
                             QStringLiteral("GuardarLibre")},
                            tw, this);
  connect(formula_, &FrmFormula::reportRequested, this, &Form1::exportReport);
  // The free formula's seed controls join those that `buildTab` collected, so that one change of
  // mode shows or hides them all.
  for (QWidget* seed : formula_->seedControls()) seedControls_.push_back(seed);

  buildMenus();
  // Has to come after `buildMenus`, which creates the two actions it checks, and after every seed
  // control has been collected: one added later would stay visible in automatic mode until the
  // mode is next set.
  setSeedMode(true);

  // The busy line, the progress and «Cancelar» of a long command.
  QStatusBar* status = statusBar();
  status->setSizeGripEnabled(false);
  auto* busyLine = new QLabel(QStringLiteral("Calculando..."), status);
  busyLine->setObjectName(QStringLiteral("lblCalculando"));
  auto* bar = new QProgressBar(status);
  bar->setObjectName(QStringLiteral("prgProgreso"));
  bar->setMaximumWidth(tw(2400));
  auto* cancel = new QPushButton(QStringLiteral("Cancelar"), status);
  cancel->setObjectName(QStringLiteral("cmdCancelar"));
  status->addWidget(busyLine);
  status->addPermanentWidget(bar);
  status->addPermanentWidget(cancel);
  runner_ = new CommandRunner(this, busyLine, bar, cancel);
  // `setBusy` reaches into the tabs and the free formula without testing for null, so both must
  // exist before the runner can signal.
  connect(runner_, &CommandRunner::busyChanged, this, &Form1::setBusy);

  // Connected only now, with the pages added and the first one selected, so that building the
  // strip does not run the tab change.
  connect(tabs_, &QTabWidget::currentChanged, this, &Form1::changeTab);

  // The layout holds the window at its size hint: the fixed client plus the menu and status bars.
  // The size is settled before the centring below, which uses it.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  adjustSize();
  // The window's half size is taken from the screen's centre. With 1920 × 1040 available, centre
  // (959, 519), and a window of 450 × 310, centre (224, 154), it goes to (735, 365).
  if (screen) move(screen->availableGeometry().center() - rect().center());
}

Form1::~Form1() {
  // The tabs go with the children, after the members the tab change uses.
  tabs_->disconnect(this);
}

// Also sets `automatico_` and `manual_`, which `setSeedMode` and `automaticSeeds` use without a
// test for null.
void Form1::buildMenus() {
  QMenuBar* bar = menuBar();

  QMenu* file = bar->addMenu(QStringLiteral("&Archivo"));
  file->setObjectName(QStringLiteral("File"));
  QAction* samples = file->addAction(QStringLiteral("&Generar muestras..."));
  samples->setObjectName(QStringLiteral("GenerarMuestras"));
  connect(samples, &QAction::triggered, this, &Form1::showSampleDialog);
  QAction* report = file->addAction(QStringLiteral("&Exportar informe..."));
  report->setObjectName(QStringLiteral("ExportarInforme"));
  connect(report, &QAction::triggered, this, &Form1::exportReport);
  file->addSeparator();
  QAction* fin = file->addAction(QStringLiteral("&Salir"));
  fin->setObjectName(QStringLiteral("Fin"));
  connect(fin, &QAction::triggered, this, [] {
    QApplication::closeAllWindows();
    QCoreApplication::quit();
  });

  QMenu* seeds = bar->addMenu(QStringLiteral("&Semilla"));
  seeds->setObjectName(QStringLiteral("SemillaRND"));
  automatico_ = seeds->addAction(QStringLiteral("&Automático"));
  automatico_->setObjectName(QStringLiteral("Automatico"));
  manual_ = seeds->addAction(QStringLiteral("&Manual"));
  manual_->setObjectName(QStringLiteral("Manual"));
  // Not an exclusive group: the mode shows as a check mark, and choosing the current mode again
  // sets it again.
  automatico_->setCheckable(true);
  manual_->setCheckable(true);
  // `triggered` is not emitted by `setChecked`, so `setSeedMode` can check both actions without
  // calling itself again. Choosing the mode already checked unchecks it first, and the handler
  // puts the mark back.
  connect(automatico_, &QAction::triggered, this, [this] { setSeedMode(true); });
  connect(manual_, &QAction::triggered, this, [this] { setSeedMode(false); });

  // Menus open as windows of their own and take no font from the window.
  file->setFont(font());
  seeds->setFont(font());

  QMenu* view = bar->addMenu(QStringLiteral("&Ver"));
  view->setObjectName(QStringLiteral("Ver"));
  QAction* distribution = view->addAction(QStringLiteral("&Distribución de q..."));
  // `setBusy` finds this action by its object name to disable it during a command. With another
  // name here the lookup would give null and the entry would stay enabled without any error.
  distribution->setObjectName(QStringLiteral("Distribucion"));
  connect(distribution, &QAction::triggered, this, &Form1::showDistribution);
  QAction* formula = view->addAction(QStringLiteral("&Fórmula libre..."));
  formula->setObjectName(QStringLiteral("FormulaLibre"));
  connect(formula, &QAction::triggered, this, &Form1::showFormula);
  QAction* model = view->addAction(QStringLiteral("&Modelo..."));
  model->setObjectName(QStringLiteral("Modelo"));
  connect(model, &QAction::triggered, this, &Form1::showModel);
  view->setFont(font());

  QAction* about = bar->addAction(QStringLiteral("A&cerca de..."));
  about->setObjectName(QStringLiteral("About"));
  connect(about, &QAction::triggered, this, &Form1::aboutRequested);

  // F10 opens the first menu, from where the arrows reach the others; not every style gives it.
  auto* menuKey = new QShortcut(QKeySequence(Qt::Key_F10), this);
  connect(menuKey, &QShortcut::activated, bar, [bar, file] { bar->setActiveAction(file->menuAction()); });
}

void Form1::buildTab(TabStrip& tabs, int position, const Twips& tw) {
  const TabTexts& tab = kTabTexts[static_cast<std::size_t>(position)];
  const int slot = TabSlotOf(tab.kind);
  QWidget* page = tabs.addPage(FromUtf8(tab.caption));

  AddFormula(tabs, page, position, tw);

  // The handlers outlive this call, so they keep the kind and the slot by value. The kind chooses
  // the formula to run, the slot the fields into which samples are read.
  const TabCommands commands{
      [this, kind = tab.kind] { calculate(kind, this); }, [this, kind = tab.kind] { save(kind, this); },
      [this, slot](Input input) { loadSample(input, slot); }, FromUtf8(tab.calculateButton), FromUtf8(tab.saveButton)};
  for (QWidget* seed : AddTabControls(page, slot, tw, *fields_, commands)) seedControls_.push_back(seed);
}

// A close during a command is refused for now but remembered in `closeRequested_`; the code that
// started the command asks for it again when the runner returns. `closed` is emitted only for a
// close that was accepted.
void Form1::closeEvent(QCloseEvent* event) {
  if (runner_->running()) {
    // The command stops at its next block; the window closes once it has.
    closeRequested_ = true;
    runner_->cancel();
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
  if (!event->isAccepted()) return;
  // Reached only once the close is accepted, so a refused one leaves the other windows open. Those
  // created on demand may not exist; the free formula's always does.
  if (distribution_) distribution_->close();
  if (sampleDialog_) sampleDialog_->close();
  if (model_) model_->close();
  formula_->close();
  emit closed();
}

// Sizes are compared with their frames, since that is what must not overlap on the screen. The
// frame is added to the hints before `PlaceBeside` and taken off its answer, because `setGeometry`
// expects the area inside it.
void Form1::placeBeside(QWidget* window) const {
  // Its frame assumed as wide as this one's.
  const QRect frame = frameGeometry();
  // The thickness of the frame on each side. A frame starting at (100, 100) around contents
  // starting at (108, 131) gives 8 on the left and 31 at the top; with 8 on the right and below,
  // `edges` is 16 × 39.
  const QMargins margins(geometry().left() - frame.left(), geometry().top() - frame.top(),
                         frame.right() - geometry().right(), frame.bottom() - geometry().bottom());
  const QSize edges(margins.left() + margins.right(), margins.top() + margins.bottom());
  const QScreen* screen = this->screen();
  const QRect available = screen ? screen->availableGeometry() : frame;
  std::vector<QRect> taken;
  for (const QWidget* other : {static_cast<QWidget*>(distribution_.data()), static_cast<QWidget*>(formula_),
                               static_cast<QWidget*>(sampleDialog_.data())}) {
    if (other && other != window && other->isVisible()) taken.push_back(other->frameGeometry());
  }
  window->ensurePolished();  // its style and fonts, so that its hints are those it shows with
  // Its layouts settled on what it shows, so that its least size is that of its figures.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  // A window without a layout of its own has no minimum size hint: its size hint is its least.
  QSize minimum = window->minimumSizeHint().isValid() ? window->minimumSizeHint() : window->sizeHint();
  // A minimum set explicitly on the window counts as well: the larger of the two is taken for
  // width and height separately.
  minimum = minimum.expandedTo(window->minimumSize());
  const QRect placed = PlaceBeside(frame, window->sizeHint() + edges, minimum + edges, available, taken);
  window->setGeometry(placed.marginsRemoved(margins));
}

// The window is built on first use and brought up to date with what happened before it existed. If
// it is already there, it is only raised, and keeps its place and contents.
void Form1::showDistribution() {
  if (!distribution_) {
    distribution_ = new FrmDistribution(state_, messages_, this);
    distribution_->setFields(fields_.get());
    // `setBusy` only reaches windows that exist when the runner signals, so one created during a
    // command has to take the state here.
    distribution_->setEnabled(!runner_->running());
    // When the last result was the model's, the new window shows that run instead of the state's
    // samples. `modelShown_` is cleared by the commands in `run` that may change the samples.
    if (modelShown_ && model_ && model_->lastRun()) {
      distribution_->showModel(model_->lastRun(), model_->lastSummary(), model_->lastMissing());
    }
    placeBeside(distribution_);
    distribution_->show();
  }
  distribution_->raise();
  distribution_->activateWindow();
}

void Form1::showFormula() {
  if (!formula_->isVisible()) {
    // Placed only the first time, so that opening it again leaves it where the user had moved it.
    if (!formulaPlaced_) placeBeside(formula_);
    formulaPlaced_ = true;
    formula_->show();
  }
  formula_->raise();
  formula_->activateWindow();
}

FrmFormula* Form1::formula() const { return formula_; }

void Form1::showModel() {
  if (!model_) {
    // Its commands run as those of the tabs, with the busy line, the progress and «Cancelar».
    auto runModel = [this](const std::function<void()>& command) {
      // Set before the runner starts, because `setBusy` compares it with the model window to tell
      // that window whether the command is its own. It is cleared as soon as the runner returns.
      running_ = model_.data();
      const CommandRunner::Ended ended = runner_->run(command);
      running_ = nullptr;
      // Closing is left to the event loop, so that the model window's code that called this
      // finishes first.
      if (closeRequested_) QTimer::singleShot(0, this, [this] { close(); });
      return ended;
    };
    auto ran = [this](std::shared_ptr<const ModelRun> run, const std::optional<ModelSummary>& summary,
                      const QString& missing) {
      // Noted even without a distribution window: `showDistribution` then fetches the run from the
      // model when it creates one.
      modelShown_ = true;
      if (distribution_) distribution_->showModel(std::move(run), summary, missing);
    };
    model_ = new FrmModel(*chooser_, messages_, runModel, ran, this);
    connect(model_, &FrmModel::reportRequested, this, &Form1::exportReport);
    // A command already running when the window is created belongs to another window, hence the
    // false.
    model_->setBusy(runner_->running(), false);
    placeBeside(model_);
  }
  model_->show();
  model_->raise();
  model_->activateWindow();
}

FrmModel* Form1::model() const { return model_.data(); }

CommandRunner& Form1::runner() const { return *runner_; }

FrmDistribution* Form1::distribution() const { return distribution_.data(); }

void Form1::exportReport() {
  if (runner_->running()) return;
  // Creates the window if necessary, so `distribution_` can be used below without a test.
  showDistribution();
  // Passes null while the window's own dialog is in use, and the substitute only when
  // `setFileChooser` has set one. It is passed at each export because `setFileChooser` does not
  // reach the distribution window.
  distribution_->setReportChooser(chooser_ == dialog_.get() ? nullptr : chooser_);
  distribution_->askAndExportReport();
}

void Form1::showSampleDialog() {
  if (!sampleDialog_) {
    // The number of experiments is read once, when the dialog is created; this function does not
    // pass on later edits of the box to a dialog that exists.
    sampleDialog_ = new SampleDialog(*chooser_, messages_, FromUtf8(fields_->Text(Field::Text3, 0)), this);
    if (auto* save = sampleDialog_->findChild<QPushButton*>(QStringLiteral("cmdGuardar"))) {
      save->setEnabled(!runner_->running());
    }
    placeBeside(sampleDialog_);
    sampleDialog_->show();
  }
  sampleDialog_->raise();
  sampleDialog_->activateWindow();
}

SampleDialog* Form1::sampleDialog() const { return sampleDialog_.data(); }

// Null brings back the window's own dialog. The chooser is not owned, so it must live as long as
// it is in use here or in the windows it is passed to.
void Form1::setFileChooser(FileChooser* chooser) {
  chooser_ = chooser ? chooser : dialog_.get();
  if (sampleDialog_) sampleDialog_->setFileChooser(*chooser_);
  if (model_) model_->setFileChooser(*chooser_);
}

bool Form1::automaticSeeds() const { return automatico_->isChecked(); }

void Form1::setSeedMode(bool automatic) {
  automatico_->setChecked(automatic);
  manual_->setChecked(!automatic);
  for (QWidget* control : seedControls_) control->setVisible(!automatic);
}

void Form1::calculate(RunFormula formula, QWidget* window) {
  // Filled in by the command and read after `run` has returned. It stays empty when the command
  // never started or failed before giving a result, and then nothing is shown.
  std::optional<CalculationOutcome> outcome;
  run([&](FieldTexts& fields,
          FileChooser&) { outcome = RunCalculationWithResultFile(state_, generator_, formula, fields); },
      Samples::MayChange, window);
  // After `run`, which has already copied the changed fields back, so the stated result is written
  // over them and not the other way round.
  if (outcome) ShowStatedResult(*this, SlotOf(formula), fields_->DecimalSeparator(), outcome->q0, outcome->uq);
  if (outcome) showNotices(*outcome, window);
}

void Form1::save(RunFormula formula, QWidget* window) {
  std::optional<CalculationOutcome> outcome;
  // Unlike `calculate`, this command needs the chooser, to ask for the file. It takes the one
  // handed to it and not `chooser_`, since it does not run on the window's thread.
  run([&](FieldTexts& fields,
          FileChooser& chooser) { outcome = RunSave(state_, generator_, formula, fields, chooser).results; },
      Samples::MayChange, window);
  if (outcome) ShowStatedResult(*this, SlotOf(formula), fields_->DecimalSeparator(), outcome->q0, outcome->uq);
  if (outcome) showNotices(*outcome, window);
}

// The two notices are independent: a calculation may give none, one or both, each in a message of
// its own over the window that asked for it.
void Form1::showNotices(const CalculationOutcome& outcome, QWidget* window) {
  if (!outcome.relativeErrorNotice.empty()) {
    messages_.Show(QMessageBox::Information, FromUtf8(outcome.relativeErrorNotice), window);
  }
  if (outcome.correlationWarning) {
    messages_.Show(QMessageBox::Information, FromUtf8(*outcome.correlationWarning), window);
  }
}

void Form1::loadSample(Input input, int slot) {
  // Messages belong over the window whose button was pressed: the free formula's for its slot,
  // this one for the tabs'.
  QWidget* window = slot == kFormulaSlot ? static_cast<QWidget*>(formula_) : this;
  std::optional<LoadedSamples> loaded;
  run([&](FieldTexts& fields, FileChooser& chooser) { loaded = LoadSampleFile(state_, input, slot, fields, chooser); },
      Samples::MayChange, window);
  if (loaded) ShowLoadedSamples(*this, *fields_, input, *loaded);
}

void Form1::changeTab() {
  // Quick and never during a command (the strip is disabled then): on this thread.
  const std::optional<QString> failure = RunGuarded([&] { ChangeTab(*fields_, automaticSeeds(), TabCaption); });
  if (failure) messages_.Show(QMessageBox::Warning, *failure, this);
}

// The path of every command of the tabs and the free formula. It returns only when the command has
// ended, so callers can capture their local variables by reference. A second command is ignored
// while one is running.
void Form1::run(const Command& command, Samples samples, QWidget* window) {
  if (runner_->running()) return;
  // The widgets belong to this thread: the command runs on a copy of their fields.
  const FieldTable before = CopyOf(*fields_);
  // `before` stays as it was, so that `CopyChanges` can tell what the command changed from what
  // the fields held at the start.
  FieldTable copy = before;
  // The command may ask for a file, but dialogs belong to the event thread; this wrapper takes its
  // questions there.
  const std::unique_ptr<FileChooser> chooser = runner_->onEventThread(*chooser_);
  // Must precede the runner's start, whose busy signal makes `setBusy` read it.
  running_ = window ? window : this;
  int formulaError = 0;  // where the free formula is wrong, when that is the failure
  const CommandRunner::Ended ended = runner_->run([&] {
    try {
      command(copy, *chooser);
    } catch (const FormulaError& error) {
      // Only the position is kept here. The exception goes on to the runner, which reports it as a
      // failure like any other.
      formulaError = error.Position();
      throw;
    }
  });
  running_ = nullptr;
  // The command did not run: the fields, `modelShown_` and the distribution window stay as they
  // were.
  if (ended.refused) return;
  // Before the refresh below, since the distribution window was given these same fields and should
  // find the new values in them.
  CopyChanges(before, copy, *fields_, ended.cancelled);
  // The distribution window follows every command, which may have replaced or spent SampleQ.
  if (samples == Samples::MayChange) modelShown_ = false;
  if (distribution_ && samples == Samples::MayChange)
    distribution_->refresh(ended.failure.has_value() || ended.cancelled);
  if (ended.failure) messages_.Show(QMessageBox::Warning, *ended.failure, window ? window : this);
  // Zero means that the failure had nothing to do with the formula's text. The cursor is moved
  // after the message, so the user returns to the box at the place of the error.
  if (ended.failure && formulaError > 0) formula_->placeCursor(formulaError);
  // Repeats the close that `closeEvent` put off, from the event loop, so that this function and
  // its caller can return first.
  if (closeRequested_) QTimer::singleShot(0, this, [this] { close(); });
}

void Form1::setBusy(bool busy) {
  // The controls disabled meanwhile give up their focus: it comes back to them afterwards.
  if (busy) focusBefore_ = {focusWidget(), formula_->focusWidget()};
  // Calcular, Guardar and the boxes of every tab and of the free formula.
  for (QWidget* window : {static_cast<QWidget*>(tabs_), static_cast<QWidget*>(formula_)}) {
    // The search goes through all descendants, so it covers the pages not in view too. Text boxes
    // are left enabled: the command works on its copy of them.
    for (QPushButton* button : window->findChildren<QPushButton*>()) button->setEnabled(!busy);
    for (QCheckBox* box : window->findChildren<QCheckBox*>()) box->setEnabled(!busy);
  }
  // Only the bar of tabs and not the whole strip, which would disable the text boxes with it. It
  // also keeps `changeTab` from running on the fields during a command.
  tabs_->tabBar()->setEnabled(!busy);
  if (sampleDialog_) {
    if (auto* save = sampleDialog_->findChild<QPushButton*>(QStringLiteral("cmdGuardar"))) save->setEnabled(!busy);
  }
  // It reads the samples that the command is writing: only once it has ended.
  if (distribution_) distribution_->setEnabled(!busy);
  if (auto* distribution = findChild<QAction*>(QStringLiteral("Distribucion"))) distribution->setEnabled(!busy);
  // Only the window that started the command shows itself as busy; `running_` still names it when
  // the runner signals the start.
  formula_->showBusy(busy && running_ == formula_);
  if (model_) model_->setBusy(busy, running_ && running_ == model_.data());
  if (!busy) {
    for (QWidget* widget : focusBefore_) {
      // Each window gets back its own focus. A control that is still disabled or was never set is
      // skipped.
      if (widget && widget->isEnabled()) widget->setFocus(Qt::OtherFocusReason);
    }
  }
}

}  // namespace varento
