#include "ui/form1.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <exception>
#include <optional>
#include <variant>

#include "engine/user_error.h"
#include "files/commands.h"
#include "ui/dialog_chooser.h"
#include "ui/frm_distribution.h"
#include "ui/legacy_fonts.h"
#include "ui/logo.h"
#include "ui/message_sink.h"
#include "ui/placement.h"
#include "ui/result_box.h"
#include "ui/sample_dialog.h"
#include "ui/tab_strip.h"
#include "ui/twips.h"
#include "ui/widget_fields.h"

namespace varento {

namespace {

const QString kCaption = QStringLiteral("VARENTO");

QString FromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// What a control of a tab is.
enum class Control { Label, Sign, Input, Result, FromFile, Calculate, Save, Rule };

// A control that every tab has below its formula: its kind, the field or box it shows (the seed's
// caption goes with its field), the object name to which "_slot" is added (the buttons take theirs
// from the tab's formula), its text, its rectangle in twips and, for a label, its alignment.
struct TabControl {
  using Bound = std::variant<std::monostate, Field, Box>;
  Control kind;
  Bound bound;
  const char* name;
  const char* text;
  QRect twips;
  Qt::Alignment alignment{};
};

constexpr TabControl kTabControls[] = {
    {Control::Label, {}, "Label2", "x =", {480, 1260, 615, 255}},
    {Control::Input, Field::Text1, "Text1", "", {840, 1260, 975, 285}},
    {Control::Sign, {}, "Image1", "±", {1920, 1260, 270, 315}},
    {Control::Input, Field::Text4, "Text4", "", {2400, 1275, 855, 285}},
    {Control::FromFile, Box::Check1, "Check1", "leer de fichero", {3480, 1260, 1575, 255}},
    {Control::Label, {}, "Label3", "y =", {480, 1740, 735, 255}},
    {Control::Input, Field::Text2, "Text2", "", {840, 1740, 975, 285}},
    {Control::Sign, {}, "Image2", "±", {1920, 1740, 270, 315}},
    {Control::Input, Field::Text5, "Text5", "", {2400, 1755, 855, 285}},
    {Control::FromFile, Box::Check2, "Check2", "leer de fichero", {3480, 1800, 1815, 255}},
    {Control::Label, Field::Sem, "Semilla", "Semilla:", {2880, 720, 1455, 255}},
    {Control::Input, Field::Sem, "sem", "", {3600, 720, 735, 285}},
    {Control::Calculate, {}, nullptr, "Calcular", {5160, 840, 1215, 375}},
    {Control::Save, {}, nullptr, "Guardar", {5160, 1245, 1215, 375}},
    {Control::Rule, {}, "Line1", "", {360, 2220, 4680, 15}},
    {Control::Label, {}, "Label9", "q = ", {240, 2460, 495, 255}, Qt::AlignRight | Qt::AlignVCenter},
    {Control::Result, Field::Text7, "Text7", "", {960, 2460, 855, 285}},
    {Control::Sign, {}, "Image3", "±", {1920, 2460, 270, 315}},
    {Control::Result, Field::Text6, "Text6", "", {2520, 2460, 855, 285}},
    {Control::Label, {}, "Label10", "Error relativo =", {3720, 2460, 1335, 255}},
    {Control::Result, Field::Text8, "Text8", "", {4920, 2460, 615, 285}},
    {Control::Label, {}, "Label11", "%", {5760, 2460, 255, 255}},
};

QString SlotName(const char* name, int slot) { return QStringLiteral("%1_%2").arg(QLatin1String(name)).arg(slot); }

// The formula of the tab at `position` in its box at the top of `page`, with the radian note of the
// trigonometric tabs under it.
void AddFormula(TabStrip& tabs, QWidget* page, int position, const Twips& tw) {
  const TabInfo& tab = kTabs[static_cast<std::size_t>(position)];
  const bool radianNote = !tab.radianNote.empty();
  auto* formula = new QLabel(FromUtf8(tab.formulaLabel), page);
  formula->setObjectName(SlotName("Label5", tab.slot));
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

// Keeps the busy cursor up for one command.
class BusyCursor {
 public:
  BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~BusyCursor() { QApplication::restoreOverrideCursor(); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};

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

  auto* cmDialog = new QFileDialog(this);
  cmDialog->setObjectName(QStringLiteral("CMDialog1"));
  dialog_ = std::make_unique<DialogChooser>(cmDialog);
  chooser_ = dialog_.get();

  const QScreen* screen = QGuiApplication::primaryScreen();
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
  auto* count = new QLineEdit(FromUtf8(InitialText(Field::Text3, 0, separator)), client);
  count->setObjectName(SlotName("Text3", 0));
  count->setGeometry(tw.rect(3960, 480, 855, 285));
  fields_->Bind(Field::Text3, 0, count);

  tabs_ = new TabStrip(QSize(tw(6735), tw(2970)), tw(520), client);
  tabs_->setObjectName(QStringLiteral("SSTab1"));
  tabs_->move(tw(0), tw(960));
  for (int position = 0; position < kTabCount; ++position) buildTab(*tabs_, position, tw);
  tabs_->setCurrentIndex(0);

  buildMenus();
  setSeedMode(true);

  connect(tabs_, &QTabWidget::currentChanged, this, &Form1::changeTab);

  layout()->setSizeConstraint(QLayout::SetFixedSize);
  adjustSize();
  if (screen) move(screen->availableGeometry().center() - rect().center());
}

Form1::~Form1() {
  // The tabs go with the children, after the members the tab change uses.
  tabs_->disconnect(this);
}

void Form1::buildMenus() {
  QMenuBar* bar = menuBar();

  QMenu* file = bar->addMenu(QStringLiteral("Archivo"));
  file->setObjectName(QStringLiteral("File"));
  QAction* samples = file->addAction(QStringLiteral("Generar muestras..."));
  samples->setObjectName(QStringLiteral("GenerarMuestras"));
  connect(samples, &QAction::triggered, this, &Form1::showSampleDialog);
  file->addSeparator();
  QAction* fin = file->addAction(QStringLiteral("Salir"));
  fin->setObjectName(QStringLiteral("Fin"));
  connect(fin, &QAction::triggered, this, [] {
    QApplication::closeAllWindows();
    QCoreApplication::quit();
  });

  QMenu* seeds = bar->addMenu(QStringLiteral("Semilla"));
  seeds->setObjectName(QStringLiteral("SemillaRND"));
  automatico_ = seeds->addAction(QStringLiteral("Automático"));
  automatico_->setObjectName(QStringLiteral("Automatico"));
  manual_ = seeds->addAction(QStringLiteral("Manual"));
  manual_->setObjectName(QStringLiteral("Manual"));
  // Not an exclusive group: the mode shows as a check mark, and choosing the current mode again
  // sets it again.
  automatico_->setCheckable(true);
  manual_->setCheckable(true);
  connect(automatico_, &QAction::triggered, this, [this] { setSeedMode(true); });
  connect(manual_, &QAction::triggered, this, [this] { setSeedMode(false); });

  // Menus open as windows of their own and take no font from the window.
  file->setFont(font());
  seeds->setFont(font());

  QMenu* view = bar->addMenu(QStringLiteral("Ver"));
  view->setObjectName(QStringLiteral("Ver"));
  QAction* distribution = view->addAction(QStringLiteral("Distribución de q..."));
  distribution->setObjectName(QStringLiteral("Distribucion"));
  connect(distribution, &QAction::triggered, this, &Form1::showDistribution);
  view->setFont(font());

  QAction* about = bar->addAction(QStringLiteral("Acerca de..."));
  about->setObjectName(QStringLiteral("About"));
  connect(about, &QAction::triggered, this, &Form1::aboutRequested);
}

void Form1::buildTab(TabStrip& tabs, int position, const Twips& tw) {
  const TabInfo& tab = kTabs[static_cast<std::size_t>(position)];
  const int slot = tab.slot;
  const char separator = fields_->DecimalSeparator();
  QWidget* page = tabs.addPage(FromUtf8(tab.caption));

  AddFormula(tabs, page, position, tw);

  // Created in the order the Tab key follows.
  for (const TabControl& control : kTabControls) {
    const QString text = QString::fromUtf8(control.text);
    QWidget* widget = nullptr;
    switch (control.kind) {
      case Control::Label: {
        auto* label = new QLabel(text, page);
        if (control.alignment) label->setAlignment(control.alignment);
        widget = label;
        break;
      }
      case Control::Sign: {
        auto* sign = new QLabel(text, page);
        sign->setAlignment(Qt::AlignCenter);
        sign->setFont(LegacyFont(kArial, 12));
        widget = sign;
        break;
      }
      case Control::Input:
      case Control::Result: {
        QLineEdit* edit = control.kind == Control::Input ? new QLineEdit(page) : new ResultBox(page);
        const Field field = std::get<Field>(control.bound);
        edit->setText(FromUtf8(InitialText(field, slot, separator)));
        fields_->Bind(field, slot, edit);
        widget = edit;
        break;
      }
      case Control::FromFile: {
        auto* check = new QCheckBox(text, page);
        const Box box = std::get<Box>(control.bound);
        fields_->Bind(box, slot, check);
        const Variable variable = box == Box::Check1 ? Variable::X : Variable::Y;
        connect(check, &QCheckBox::clicked, this, [this, variable, slot] { loadSample(variable, slot); });
        widget = check;
        break;
      }
      case Control::Calculate:
      case Control::Save: {
        const bool calculates = control.kind == Control::Calculate;
        auto* button = new QPushButton(text, page);
        button->setObjectName(FromUtf8(calculates ? tab.calculateButton : tab.saveButton));
        connect(button, &QPushButton::clicked, this,
                [this, position, calculates] { calculates ? calculate(position) : save(position); });
        widget = button;
        break;
      }
      case Control::Rule: {
        auto* line = new QFrame(page);
        line->setFrameStyle(QFrame::HLine | QFrame::Plain);
        widget = line;
        break;
      }
    }
    if (control.name) widget->setObjectName(SlotName(control.name, slot));
    widget->setGeometry(tw.rect(control.twips));
    if (control.bound == TabControl::Bound{Field::Sem}) seedControls_.push_back(widget);
  }
}

void Form1::closeEvent(QCloseEvent* event) {
  QMainWindow::closeEvent(event);
  if (!event->isAccepted()) return;
  if (distribution_) distribution_->close();
  if (sampleDialog_) sampleDialog_->close();
  emit closed();
}

void Form1::showDistribution() {
  if (!distribution_) {
    distribution_ = new FrmDistribution(state_, messages_, this);
    // Beside this window, its frame assumed as wide as this one's.
    const QRect frame = frameGeometry();
    const QMargins margins(geometry().left() - frame.left(), geometry().top() - frame.top(),
                           frame.right() - geometry().right(), frame.bottom() - geometry().bottom());
    const QSize edges(margins.left() + margins.right(), margins.top() + margins.bottom());
    const QScreen* screen = this->screen();
    const QRect available = screen ? screen->availableGeometry() : frame;
    const QRect placed = PlaceBeside(frame, distribution_->sizeHint() + edges,
                                     distribution_->minimumSizeHint() + edges, available);
    distribution_->setGeometry(placed.marginsRemoved(margins));
    distribution_->show();
  }
  distribution_->raise();
  distribution_->activateWindow();
}

FrmDistribution* Form1::distribution() const { return distribution_.data(); }

void Form1::showSampleDialog() {
  if (!sampleDialog_) {
    sampleDialog_ = new SampleDialog(*chooser_, messages_, this);
    sampleDialog_->show();
  }
  sampleDialog_->raise();
  sampleDialog_->activateWindow();
}

SampleDialog* Form1::sampleDialog() const { return sampleDialog_.data(); }

void Form1::setFileChooser(FileChooser* chooser) {
  chooser_ = chooser ? chooser : dialog_.get();
  if (sampleDialog_) sampleDialog_->setFileChooser(*chooser_);
}

bool Form1::automaticSeeds() const { return automatico_->isChecked(); }

void Form1::setSeedMode(bool automatic) {
  automatico_->setChecked(automatic);
  manual_->setChecked(!automatic);
  for (QWidget* control : seedControls_) control->setVisible(!automatic);
}

void Form1::calculate(int position) {
  const FormulaKind kind = kTabs[static_cast<std::size_t>(position)].kind;
  std::optional<CalculationOutcome> outcome;
  run([&] { outcome = RunCalculationWithResultFile(state_, generator_, kind, *fields_); });
  if (outcome) showNotices(*outcome);
}

void Form1::save(int position) {
  const FormulaKind kind = kTabs[static_cast<std::size_t>(position)].kind;
  std::optional<CalculationOutcome> outcome;
  run([&] { outcome = RunSave(state_, generator_, kind, *fields_, *chooser_).results; });
  if (outcome) showNotices(*outcome);
}

void Form1::showNotices(const CalculationOutcome& outcome) {
  if (!outcome.relativeErrorNotice.empty()) {
    messages_.Show(QMessageBox::Information, FromUtf8(outcome.relativeErrorNotice), this);
  }
  if (outcome.correlationWarning) {
    messages_.Show(QMessageBox::Information, FromUtf8(*outcome.correlationWarning), this);
  }
}

void Form1::loadSample(Variable variable, int slot) {
  run([&] { LoadSampleFile(state_, variable, slot, *fields_, *chooser_); });
}

void Form1::changeTab() {
  run([&] { ChangeTab(*fields_, automaticSeeds()); }, Samples::Untouched);
}

void Form1::run(const std::function<void()>& command, Samples samples) {
  std::optional<QString> failure;
  {
    const BusyCursor busy;
    try {
      command();
    } catch (...) {
      failure = FromUtf8(DescribeFailure(std::current_exception()));
    }
  }
  // The distribution window follows every command, which may have replaced or spent SampleQ.
  if (distribution_ && samples == Samples::MayChange) distribution_->refresh();
  if (failure) messages_.Show(QMessageBox::Warning, *failure, this);
}

}  // namespace varento
