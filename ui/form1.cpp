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

#include "engine/user_error.h"
#include "ui/dialog_chooser.h"
#include "ui/frm_distribution.h"
#include "ui/legacy_fonts.h"
#include "ui/logo.h"
#include "ui/message_sink.h"
#include "ui/placement.h"
#include "ui/result_box.h"
#include "ui/tab_strip.h"
#include "ui/twips.h"
#include "ui/widget_fields.h"

namespace varento {

namespace {

const QString kCaption = QStringLiteral("VARENTO");

QString FromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Names of the two buttons of each tab, in strip order.
struct TabButtons {
  const char* calculate;
  const char* save;
};
constexpr std::array<TabButtons, kTabCount> kButtons{{
    {"Command3", "Command1"},
    {"Command2", "Command4"},
    {"Command5", "Command6"},
    {"Command7", "Command8"},
    {"Command10", "Command9"},
    {"Command12", "Command11"},
    {"Command19", "Command20"},
    {"Command14", "Command13"},
    {"Command16", "Command15"},
    {"Command18", "Command17"},
}};

// The radian note under the formula of the trigonometric tabs.
const char* RadianLabelName(FormulaKind kind) {
  switch (kind) {
    case FormulaKind::Sin: return "Label6";
    case FormulaKind::Cos: return "Label7";
    case FormulaKind::Tan: return "Label8";
    default: return nullptr;
  }
}

QString SlotName(const char* name, int slot) { return QStringLiteral("%1_%2").arg(QLatin1String(name)).arg(slot); }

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

  auto* tabs = new TabStrip(QSize(tw(6735), tw(2970)), tw(520), client);
  tabs->setObjectName(QStringLiteral("SSTab1"));
  tabs->move(tw(0), tw(960));
  for (int position = 0; position < kTabCount; ++position) buildTab(*tabs, position, tw);
  tabs->setCurrentIndex(0);

  buildMenus();
  setSeedMode(true);

  connect(tabs, &QTabWidget::currentChanged, this, &Form1::changeTab);

  layout()->setSizeConstraint(QLayout::SetFixedSize);
  adjustSize();
  if (screen) move(screen->availableGeometry().center() - rect().center());
}

Form1::~Form1() {
  // The tabs go with the children, after the members the tab change uses.
  if (auto* tabs = findChild<QTabWidget*>(QStringLiteral("SSTab1"))) tabs->disconnect(this);
}

void Form1::buildMenus() {
  QMenuBar* bar = menuBar();

  QMenu* file = bar->addMenu(QStringLiteral("Archivo"));
  file->setObjectName(QStringLiteral("File"));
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

  const auto place = [&](QWidget* widget, const char* name, QRect twips) {
    widget->setObjectName(SlotName(name, slot));
    widget->setGeometry(tw.rect(twips.x(), twips.y(), twips.width(), twips.height()));
  };
  const auto label = [&](const char* name, const QString& text, QRect twips) {
    auto* widget = new QLabel(text, page);
    place(widget, name, twips);
    return widget;
  };
  const auto bind = [&](Field field, const char* name, QRect twips, QLineEdit* widget) {
    widget->setText(FromUtf8(InitialText(field, slot, separator)));
    place(widget, name, twips);
    fields_->Bind(field, slot, widget);
    return widget;
  };
  const auto edit = [&](Field field, const char* name, QRect twips) {
    return bind(field, name, twips, new QLineEdit(page));
  };
  const auto check = [&](Box box, const char* name, QRect twips) {
    auto* widget = new QCheckBox(QStringLiteral("leer de fichero"), page);
    place(widget, name, twips);
    fields_->Bind(box, slot, widget);
    return widget;
  };
  const auto plusMinus = [&](const char* name, QRect twips) {
    QLabel* sign = label(name, QStringLiteral("±"), twips);
    sign->setAlignment(Qt::AlignCenter);
    sign->setFont(LegacyFont(kArial, 12));
  };
  const auto button = [&](const char* name, const QString& text, QRect twips) {
    auto* widget = new QPushButton(text, page);
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(tw.rect(twips.x(), twips.y(), twips.width(), twips.height()));
    return widget;
  };

  const char* radianLabel = RadianLabelName(tab.kind);
  QLabel* formula = label("Label5", FromUtf8(tab.formulaLabel), {360, radianLabel ? 480 : 600, 1455, 315});
  formula->setAlignment(Qt::AlignCenter);
  formula->setFont(LegacyFont(kMsSansSerif, 9.75, true));
  formula->setFrameStyle(QFrame::Box | QFrame::Plain);
  formula->setAutoFillBackground(true);
  formula->setBackgroundRole(QPalette::Base);
  formula->setForegroundRole(QPalette::Text);
  if (radianLabel) {
    // At top 480 the formula's box reaches 40 twips into the strip.
    tabs.raiseOverStrip(formula, position);
    auto* note = new QLabel(QStringLiteral("( \"y\" en radianes )"), page);
    note->setObjectName(QLatin1String(radianLabel));
    note->setGeometry(tw.rect(360, 840, 1575, 255));
    note->setAlignment(Qt::AlignCenter);
  }

  // Created in the order the Tab key should follow.
  label("Label2", QStringLiteral("x ="), {480, 1260, 615, 255});
  edit(Field::Text1, "Text1", {840, 1260, 975, 285});
  plusMinus("Image1", {1920, 1260, 270, 315});
  edit(Field::Text4, "Text4", {2400, 1275, 855, 285});
  QCheckBox* xFromFile = check(Box::Check1, "Check1", {3480, 1260, 1575, 255});

  label("Label3", QStringLiteral("y ="), {480, 1740, 735, 255});
  edit(Field::Text2, "Text2", {840, 1740, 975, 285});
  plusMinus("Image2", {1920, 1740, 270, 315});
  edit(Field::Text5, "Text5", {2400, 1755, 855, 285});
  QCheckBox* yFromFile = check(Box::Check2, "Check2", {3480, 1800, 1815, 255});

  seedLabels_[static_cast<std::size_t>(slot)] = label("Semilla", QStringLiteral("Semilla:"), {2880, 720, 1455, 255});
  seedEdits_[static_cast<std::size_t>(slot)] = edit(Field::Sem, "sem", {3600, 720, 735, 285});

  const TabButtons& names = kButtons[static_cast<std::size_t>(position)];
  QPushButton* calculateButton = button(names.calculate, QStringLiteral("Calcular"), {5160, 840, 1215, 375});
  QPushButton* saveButton = button(names.save, QStringLiteral("Guardar"), {5160, 1245, 1215, 375});

  auto* line = new QFrame(page);
  line->setFrameStyle(QFrame::HLine | QFrame::Plain);
  place(line, "Line1", {360, 2220, 5040 - 360, 15});

  label("Label9", QStringLiteral("q = "), {240, 2460, 495, 255})->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  const auto result = [&](Field field, const char* name, QRect twips) {
    bind(field, name, twips, new ResultBox(page));
  };
  result(Field::Text7, "Text7", {960, 2460, 855, 285});
  plusMinus("Image3", {1920, 2460, 270, 315});
  result(Field::Text6, "Text6", {2520, 2460, 855, 285});
  label("Label10", QStringLiteral("Error relativo ="), {3720, 2460, 1335, 255});
  result(Field::Text8, "Text8", {4920, 2460, 615, 285});
  label("Label11", QStringLiteral("%"), {5760, 2460, 255, 255});

  connect(calculateButton, &QPushButton::clicked, this, [this, position] { calculate(position); });
  connect(saveButton, &QPushButton::clicked, this, [this, position] { save(position); });
  connect(xFromFile, &QCheckBox::clicked, this, [this, slot] { loadSample(Variable::X, slot); });
  connect(yFromFile, &QCheckBox::clicked, this, [this, slot] { loadSample(Variable::Y, slot); });
}

void Form1::closeEvent(QCloseEvent* event) {
  QMainWindow::closeEvent(event);
  if (!event->isAccepted()) return;
  if (distribution_) distribution_->close();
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

void Form1::setFileChooser(FileChooser* chooser) { chooser_ = chooser ? chooser : dialog_.get(); }

bool Form1::automaticSeeds() const { return automatico_->isChecked(); }

void Form1::setSeedMode(bool automatic) {
  automatico_->setChecked(automatic);
  manual_->setChecked(!automatic);
  for (int slot = 0; slot < kTabCount; ++slot) {
    seedLabels_[static_cast<std::size_t>(slot)]->setVisible(!automatic);
    seedEdits_[static_cast<std::size_t>(slot)]->setVisible(!automatic);
  }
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
  run([&] { ChangeTab(*fields_, automaticSeeds()); }, false);
}

void Form1::run(const std::function<void()>& command, bool touchesSamples) {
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
  if (distribution_ && touchesSamples) distribution_->refresh();
  if (failure) messages_.Show(QMessageBox::Warning, *failure, this);
}

}  // namespace varento
