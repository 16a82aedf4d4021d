// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/frm_model.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QShortcut>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <charconv>
#include <string>
#include <utility>

#include "engine/formulas/expression.h"
#include "engine/model/model_run.h"
#include "engine/run_control.h"
#include "engine/shown_text.h"
#include "engine/text_numbers.h"
#include "engine/user_error.h"
#include "files/file_chooser.h"
#include "files/model_commands.h"
#include "files/model_file.h"
#include "report/report_model.h"
#include "ui/from_utf8.h"
#include "ui/logo.h"
#include "ui/message_sink.h"
#include "ui/widget_fields.h"

namespace varento {

namespace {

constexpr std::string_view kModelFileFilter =
    "Modelos e informes (*.json *.html *.pdf)|*.json *.html *.pdf|Todos los archivos(*.*)|*.*";

// The ways an input is given beyond the forms of kLawForms, after them in the list.
enum class Way { Form, Readings, Resampling, File };
constexpr int kReadingsChoice = static_cast<int>(kLawForms.size());
constexpr int kResamplingChoice = kReadingsChoice + 1;
constexpr int kFileChoice = kReadingsChoice + 2;

Way WayOf(int choice) {
  if (choice == kReadingsChoice) return Way::Readings;
  if (choice == kResamplingChoice) return Way::Resampling;
  if (choice == kFileChoice) return Way::File;
  return Way::Form;
}

// "--half-width": "half-width".
std::string KeyOf(LawParameter parameter) { return std::string(InfoOf(parameter).option.substr(2)); }

std::string InputName(const QString& name) { return Quoted(name.toStdString(), kQuotedInputCharacters); }

// Readings separated by blanks, ';' and, unless it is the decimal separator, ','.
std::vector<double> ReadingsOf(const QString& text, char separator, const QString& name) {
  const QString marks = separator == ',' ? QStringLiteral("[\\s;]+") : QStringLiteral("[\\s;,]+");
  std::vector<double> readings;
  for (const QString& reading : text.split(QRegularExpression(marks), Qt::SkipEmptyParts)) {
    const std::optional<double> value = ParseFieldDouble(reading.toStdString(), separator);
    if (!value) {
      throw UserError("Entrada " + InputName(name) + ": la lectura " + std::to_string(readings.size() + 1) + ", " +
                      Quoted(reading.toStdString()) + ", no es un número válido (separador decimal «" + separator +
                      "»)");
    }
    readings.push_back(*value);
  }
  return readings;
}

QString Shortest(double value, char separator) { return FromUtf8(FormatGeneral(value, separator)); }

// The form of kLawForms that gives exactly the parameters of `law`; the law's first one when none does.
int ChoiceOf(const LawParameters& law) {
  int first = -1;
  for (std::size_t i = 0; i < kLawForms.size(); ++i) {
    const LawForm& form = kLawForms[i];
    if (form.law != law.law) continue;
    if (first < 0) first = static_cast<int>(i);
    std::size_t given = 0;
    for (std::size_t p = 0; p < kLawParameterCount; ++p) given += law[static_cast<LawParameter>(p)].has_value();
    const bool all = std::ranges::all_of(form.Parameters(), [&](LawParameter p) { return law[p].has_value(); });
    if (all && given == form.count) return static_cast<int>(i);
  }
  return std::max(first, 0);
}

}  // namespace

FrmModel::FrmModel(FileChooser& chooser, MessageSink& messages, Runner runner, Ran ran, QWidget* parent)
    : QWidget(parent, Qt::Window),
      chooser_(&chooser),
      messages_(messages),
      runner_(std::move(runner)),
      ran_(std::move(ran)),
      separator_(LocaleDecimalSeparator()) {
  setObjectName(QStringLiteral("frmModelo"));
  setWindowTitle(QStringLiteral("Modelo"));
  setWindowIcon(ProgramIcon());
  close_ = new QShortcut(QKeySequence::Cancel, this);
  connect(close_, &QShortcut::activated, this, &QWidget::close);

  auto* layout = new QVBoxLayout(this);
  auto* top = new QFormLayout;
  layout->addLayout(top);
  formula_ = new QLineEdit(this);
  formula_->setObjectName(QStringLiteral("txtFormula"));
  formula_->setPlaceholderText(QStringLiteral("por ejemplo m*g*(1 + a*(t - 20))"));
  formula_->setToolTip(
      QStringLiteral("Las entradas son los nombres que usa la fórmula (letras, cifras y «_», empezando por una "
                     "letra), con las funciones y constantes de «Fórmula libre». ") +
      (separator_ == ',' ? QStringLiteral("Decimales con «,», argumentos separados por «;».")
                         : QStringLiteral("Decimales con «.», argumentos separados por «,».")));
  top->addRow(QStringLiteral("q ="), formula_);

  inputs_ = new QTableWidget(0, 2, this);
  inputs_->setObjectName(QStringLiteral("tblEntradas"));
  inputs_->setHorizontalHeaderLabels({QStringLiteral("Ley"), QStringLiteral("Parámetros")});
  inputs_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  inputs_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
  inputs_->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  inputs_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  layout->addWidget(new QLabel(QStringLiteral("Entradas (una fila por nombre de la fórmula):"), this));
  layout->addWidget(inputs_, 2);

  layout->addWidget(new QLabel(QStringLiteral("Correlaciones entre entradas generadas (pares con r):"), this));
  correlations_ = new QTableWidget(1, 3, this);
  correlations_->setObjectName(QStringLiteral("tblCorrelaciones"));
  correlations_->setHorizontalHeaderLabels({QStringLiteral("Entrada"), QStringLiteral("Entrada"), QStringLiteral("r")});
  correlations_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  layout->addWidget(correlations_, 1);
  auto* pairButtons = new QHBoxLayout;
  auto* add = new QPushButton(QStringLiteral("Añadir par"), this);
  add->setObjectName(QStringLiteral("cmdAnadirPar"));
  auto* remove = new QPushButton(QStringLiteral("Quitar par"), this);
  remove->setObjectName(QStringLiteral("cmdQuitarPar"));
  pairButtons->addWidget(add);
  pairButtons->addWidget(remove);
  pairButtons->addStretch();
  layout->addLayout(pairButtons);
  connect(add, &QPushButton::clicked, this, [this] { correlations_->insertRow(correlations_->rowCount()); });
  connect(remove, &QPushButton::clicked, this, [this] {
    const int row = correlations_->currentRow();
    if (row >= 0) correlations_->removeRow(row);
  });

  auto* settings = new QHBoxLayout;
  n_ = new QLineEdit(QString::number(kDefaultModelExperiments), this);
  n_->setObjectName(QStringLiteral("txtN"));
  n_->setToolTip(QStringLiteral("Número de experimentos N, de 1 a 10⁷"));
  seed_ = new QLineEdit(QString::number(kDefaultModelSeed), this);
  seed_->setObjectName(QStringLiteral("txtSemilla"));
  seed_->setToolTip(QStringLiteral("El mismo modelo con la misma semilla da los mismos valores"));
  settings->addWidget(new QLabel(QStringLiteral("Número de experimentos:"), this));
  settings->addWidget(n_);
  settings->addWidget(new QLabel(QStringLiteral("Semilla:"), this));
  settings->addWidget(seed_);
  layout->addLayout(settings);

  auto* results = new QHBoxLayout;
  auto result = [&](const QString& caption, const QString& name, const QString& tip) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(name);
    edit->setReadOnly(true);
    edit->setToolTip(tip);
    results->addWidget(new QLabel(caption, this));
    results->addWidget(edit);
    return edit;
  };
  q_ = result(QStringLiteral("q ="), QStringLiteral("txtQ"), QStringLiteral("Valor central q del resultado"));
  u_ = result(QStringLiteral("u(q) ="), QStringLiteral("txtU"),
              QStringLiteral("Incertidumbre típica u(q) del resultado"));
  relative_ = result(QStringLiteral("Error relativo (%):"), QStringLiteral("txtErrorRelativo"),
                     QStringLiteral("Error relativo del resultado, en %"));
  layout->addLayout(results);
  warnings_ = new QLabel(this);
  warnings_->setObjectName(QStringLiteral("lblAvisos"));
  warnings_->setWordWrap(true);
  warnings_->setTextFormat(Qt::PlainText);
  warnings_->hide();
  layout->addWidget(warnings_);

  auto* buttons = new QHBoxLayout;
  busy_ = new QLabel(QStringLiteral("Calculando..."), this);
  busy_->setObjectName(QStringLiteral("lblCalculandoModelo"));
  // In the room the buttons leave: shown, it never widens the window past the screen.
  busy_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  busy_->hide();
  buttons->addWidget(busy_);
  buttons->addStretch();
  const std::pair<QString, QString> captions[] = {
      {QStringLiteral("Abrir modelo..."), QStringLiteral("cmdAbrirModelo")},
      {QStringLiteral("Guardar modelo..."), QStringLiteral("cmdGuardarModelo")},
      {QStringLiteral("Calcular"), QStringLiteral("cmdCalcular")},
      {QStringLiteral("Guardar"), QStringLiteral("cmdGuardar")}};
  for (const auto& [caption, name] : captions) {
    auto* button = new QPushButton(caption, this);
    button->setObjectName(name);
    buttons->addWidget(button);
    buttons_.push_back(button);
  }
  auto* report = new QPushButton(QStringLiteral("Exportar informe..."), this);
  report->setObjectName(QStringLiteral("cmdExportarInformeModelo"));
  buttons->addWidget(report);
  connect(report, &QPushButton::clicked, this, &FrmModel::reportRequested);
  buttons_.push_back(add);
  buttons_.push_back(remove);
  buttons_.push_back(report);
  layout->addLayout(buttons);
  connect(buttons_[0], &QPushButton::clicked, this, &FrmModel::openModel);
  connect(buttons_[1], &QPushButton::clicked, this, &FrmModel::saveModel);
  connect(buttons_[2], &QPushButton::clicked, this, &FrmModel::calculate);
  connect(buttons_[3], &QPushButton::clicked, this, &FrmModel::save);
  connect(formula_, &QLineEdit::textChanged, this, &FrmModel::followFormula);
  connect(formula_, &QLineEdit::returnPressed, this, &FrmModel::calculate);
  resize(720, 560);
}

FrmModel::~FrmModel() = default;

FrmModel::Row& FrmModel::addRow(const QString& name) {
  auto row = std::make_unique<Row>();
  row->name = name;
  const int at = inputs_->rowCount();
  inputs_->insertRow(at);
  inputs_->setVerticalHeaderItem(at, new QTableWidgetItem(name));
  row->law = new QComboBox(inputs_);
  row->law->setObjectName(name + QStringLiteral("_ley"));
  for (const LawForm& form : kLawForms) row->law->addItem(FromUtf8(form.title));
  row->law->addItem(QStringLiteral("Lecturas (tipo A)"));
  row->law->addItem(QStringLiteral("Remuestreo de unas lecturas"));
  row->law->addItem(QStringLiteral("Fichero de muestras"));
  inputs_->setCellWidget(at, 0, row->law);
  row->values = new QWidget(inputs_);
  auto* values = new QHBoxLayout(row->values);
  values->setContentsMargins(2, 0, 2, 0);
  for (std::size_t i = 0; i < kLawParameterCount; ++i) {
    const LawParameterInfo& info = InfoOf(static_cast<LawParameter>(i));
    auto* edit = new QLineEdit(row->values);
    edit->setObjectName(name + QStringLiteral("_") + FromUtf8(KeyOf(info.parameter)));
    edit->setPlaceholderText(FromUtf8(info.symbol));
    edit->setToolTip(FromUtf8(info.label));
    values->addWidget(edit);
    row->parameters[i] = edit;
  }
  row->readings = new QLineEdit(row->values);
  row->readings->setObjectName(name + QStringLiteral("_readings"));
  row->readings->setPlaceholderText(QStringLiteral("lecturas separadas por espacios o «;»"));
  values->addWidget(row->readings);
  row->file = new QLineEdit(row->values);
  row->file->setObjectName(name + QStringLiteral("_file"));
  row->file->setPlaceholderText(QStringLiteral("fichero: valor central y N muestras"));
  values->addWidget(row->file);
  row->browse = new QPushButton(QStringLiteral("..."), row->values);
  row->browse->setObjectName(name + QStringLiteral("_elegir"));
  values->addWidget(row->browse);
  inputs_->setCellWidget(at, 1, row->values);
  Row* shown = row.get();
  connect(row->law, &QComboBox::currentIndexChanged, this, [this, shown] { showChoice(*shown); });
  connect(row->browse, &QPushButton::clicked, this, [this, shown] {
    const std::string chosen = chooser_->Choose(DialogMode::Open, kDataFileFilter, kDataFileFilterIndex);
    if (!chosen.empty()) shown->file->setText(FromUtf8(chosen));
  });
  rows_.push_back(std::move(row));
  showChoice(*shown);
  return *shown;
}

void FrmModel::showChoice(Row& row) {
  const int choice = std::max(row.law->currentIndex(), 0);
  const Way way = WayOf(choice);
  for (std::size_t i = 0; i < kLawParameterCount; ++i) {
    const auto parameter = static_cast<LawParameter>(i);
    const bool shown =
        way == Way::Form && std::ranges::find(kLawForms[static_cast<std::size_t>(choice)].Parameters(), parameter) !=
                                kLawForms[static_cast<std::size_t>(choice)].Parameters().end();
    row.parameters[i]->setVisible(shown);
  }
  row.readings->setVisible(way == Way::Readings || way == Way::Resampling);
  row.file->setVisible(way == Way::File);
  row.browse->setVisible(way == Way::File);
}

void FrmModel::followFormula() {
  std::vector<std::string> names;
  try {
    names = FormulaVariableNames(formula_->text().toStdString(), separator_);
  } catch (const UserError&) {
    return;  // while it is being typed: the rows stay as they are
  }
  for (const std::string& name : names) {
    const QString shown = FromUtf8(name);
    if (std::ranges::none_of(rows_, [&](const auto& row) { return row->name == shown; })) addRow(shown);
  }
  for (int at = 0; at < static_cast<int>(rows_.size()); ++at) {
    Row& row = *rows_[static_cast<std::size_t>(at)];
    row.used = std::ranges::find(names, row.name.toStdString()) != names.end();
    if (!row.used && Blank(row)) {
      // A name on its way to another ("m" of "masa"), or one given nothing: it goes.
      delete row.law;
      delete row.values;
      inputs_->removeRow(at);
      rows_.erase(rows_.begin() + at);
      --at;
      continue;
    }
    row.law->setEnabled(row.used);
    row.values->setEnabled(row.used);
    inputs_->verticalHeaderItem(at)->setForeground(row.used ? palette().text() : palette().mid());
    inputs_->verticalHeaderItem(at)->setToolTip(
        row.used ? QString()
                 : QStringLiteral("La fórmula ya no usa esta entrada: se guardan sus valores, pero no "
                                  "entra en el modelo"));
  }
}

bool FrmModel::Blank(const Row& row) {
  if (row.law->currentIndex() > 0 || !row.readings->text().isEmpty() || !row.file->text().isEmpty()) return false;
  return std::ranges::all_of(row.parameters, [](const QLineEdit* edit) { return edit->text().isEmpty(); });
}

ModelInput FrmModel::inputOf(const Row& row, char separator) const {
  ModelInput input;
  input.name = row.name.toStdString();
  const std::string named = "Entrada " + InputName(row.name) + ": ";
  const int choice = std::max(row.law->currentIndex(), 0);
  switch (WayOf(choice)) {
    case Way::File:
      if (row.file->text().trimmed().isEmpty()) throw UserError(named + "falta el fichero de muestras");
      input.file = row.file->text().toStdString();
      return input;
    case Way::Readings:
      try {
        input.law = ReadingsLaw(SummarizeReadings(ReadingsOf(row.readings->text(), separator, row.name)));
      } catch (const UserError& e) {
        const std::string text = e.what();
        throw UserError(text.starts_with("Entrada ") ? text : named + text);
      }
      return input;
    case Way::Resampling:
      input.law.law = SampleLaw::Resampling;
      input.law.values = ReadingsOf(row.readings->text(), separator, row.name);
      return input;
    case Way::Form: break;
  }
  const LawForm& form = kLawForms[static_cast<std::size_t>(choice)];
  input.law.law = form.law;
  for (const LawParameter parameter : form.Parameters()) {
    const std::string text = row.parameters[static_cast<std::size_t>(parameter)]->text().toStdString();
    if (text.find_first_not_of(" \t") == std::string::npos) {
      throw UserError(named + "falta " + std::string(InfoOf(parameter).name));
    }
    const std::optional<double> value = ParseFieldDouble(text, separator);
    if (!value) {
      throw UserError(named + Quoted(text, kQuotedInputCharacters) + " no es un número válido para " +
                      std::string(InfoOf(parameter).name) + " (separador decimal «" + separator + "»)");
    }
    input.law[parameter] = *value;
  }
  return input;
}

Model FrmModel::model() const {
  Model model;
  model.formula = formula_->text().toStdString();
  model.decimalSeparator = separator_;
  model.coverage = coverage_;
  for (const auto& row : rows_) {
    if (row->used) model.inputs.push_back(inputOf(*row, separator_));
  }
  const std::string nText = n_->text().toStdString();
  const std::optional<std::int32_t> n = ParseFieldInt32(nText, separator_);
  if (!n || *n < 1 || *n > MaxExperiments) {
    throw UserError("El número de experimentos debe ser un entero entre 1 y " + std::to_string(MaxExperiments) + ": " +
                    Quoted(nText, kQuotedInputCharacters));
  }
  model.n = *n;
  const std::string seedText = seed_->text().trimmed().toStdString();
  const char* const end = seedText.data() + seedText.size();
  const auto [stop, ec] = std::from_chars(seedText.data(), end, model.seed);
  if (seedText.empty() || ec != std::errc() || stop != end) {
    throw UserError(Quoted(seedText, kQuotedInputCharacters) +
                    " no es una semilla válida: debe ser un entero entre 0 y " + std::to_string(UINT64_MAX));
  }
  for (int at = 0; at < correlations_->rowCount(); ++at) {
    auto text = [&](int column) {
      const QTableWidgetItem* item = correlations_->item(at, column);
      return item ? item->text().trimmed().toStdString() : std::string();
    };
    if (text(0).empty() && text(1).empty() && text(2).empty()) continue;
    ModelCorrelation c{text(0), text(1), 0};
    const std::string place = "La correlación " + std::to_string(at + 1) + " ";
    if (c.first.empty() || c.second.empty()) throw UserError(place + "necesita los nombres de dos entradas");
    const std::optional<double> r = ParseFieldDouble(text(2), separator_);
    if (!r) {
      throw UserError(place + "no tiene un r válido: " + Quoted(text(2), kQuotedInputCharacters) +
                      " (separador decimal «" + separator_ + "»)");
    }
    c.r = *r;
    model.correlations.push_back(std::move(c));
  }
  if (tab_ && FitsTab(model, *tab_)) model.tab = tab_;
  return model;
}

void FrmModel::setModel(const Model& model) {
  // Gone now rather than later, so that no field of an old row is taken for a new one.
  for (const auto& row : rows_) {
    delete row->law;
    delete row->values;
  }
  inputs_->setRowCount(0);
  rows_.clear();
  for (const ModelInput& input : model.inputs) {
    Row& row = addRow(FromUtf8(input.name));
    if (input.file) {
      row.law->setCurrentIndex(kFileChoice);
      row.file->setText(FromUtf8(*input.file));
      continue;
    }
    if (input.law.law == SampleLaw::Resampling) {
      row.law->setCurrentIndex(kResamplingChoice);
      QStringList values;
      for (const double value : input.law.values) values << Shortest(value, separator_);
      row.readings->setText(values.join(QStringLiteral(" ")));
      continue;
    }
    row.law->setCurrentIndex(ChoiceOf(input.law));
    for (std::size_t i = 0; i < kLawParameterCount; ++i) {
      const std::optional<double>& value = input.law[static_cast<LawParameter>(i)];
      if (value) row.parameters[i]->setText(Shortest(*value, separator_));
    }
  }
  correlations_->setRowCount(0);
  for (const ModelCorrelation& c : model.correlations) {
    const int at = correlations_->rowCount();
    correlations_->insertRow(at);
    correlations_->setItem(at, 0, new QTableWidgetItem(FromUtf8(c.first)));
    correlations_->setItem(at, 1, new QTableWidgetItem(FromUtf8(c.second)));
    correlations_->setItem(at, 2, new QTableWidgetItem(Shortest(c.r, separator_)));
  }
  if (model.correlations.empty()) correlations_->setRowCount(1);
  n_->setText(QString::number(model.n));
  seed_->setText(QString::number(model.seed));
  coverage_ = model.coverage;
  tab_ = model.tab;
  formula_->setText(FromUtf8(FormulaUnderSeparator(model.formula, separator_)));
  followFormula();
}

void FrmModel::setBusy(bool busy, bool ownCommand) {
  for (QPushButton* button : buttons_) button->setEnabled(!busy);
  busy_->setVisible(busy && ownCommand);
  // Esc then cancels the command rather than closing the window.
  close_->setEnabled(!busy);
}

void FrmModel::calculate() { run(false); }

void FrmModel::save() { run(true); }

void FrmModel::run(bool toChosenFile) {
  Model stated;
  if (const std::optional<QString> failure = RunGuarded([&] { stated = model(); })) {
    messages_.Show(QMessageBox::Warning, *failure, this);
    return;
  }
  const SummaryRequest request{.coverage = stated.coverage, .budget = true};
  std::optional<ModelCommandOutcome> outcome;
  std::unique_ptr<FileChooser> chooser;
  if (CommandRunner* runner = CommandRunner::of(this)) chooser = runner->onEventThread(*chooser_);
  FileChooser* asked = chooser ? chooser.get() : chooser_;
  const CommandRunner::Ended ended = runner_([&] {
    outcome =
        RunModelCommand(stated, request, {.path = std::nullopt, .chooser = toChosenFile ? asked : nullptr}, separator_);
  });
  if (ended.refused || ended.cancelled) return;
  if (ended.failure) {
    messages_.Show(QMessageBox::Warning, *ended.failure, this);
    return;
  }
  q_->setText(FromUtf8(outcome->shown.qText));
  u_->setText(FromUtf8(outcome->shown.uqText));
  relative_->setText(FromUtf8(outcome->shown.relativeErrorText));
  QStringList said;
  for (const std::string& warning : outcome->run.checked.warnings) said << FromUtf8(warning);
  warnings_->setText(said.join(QStringLiteral("\n")));
  warnings_->setVisible(!said.isEmpty());
  // The distribution window needs q alone: the inputs' values go.
  outcome->run.inputs.clear();
  outcome->run.inputs.shrink_to_fit();
  lastRun_ = std::make_shared<const ModelRun>(std::move(outcome->run));
  lastSummary_ = std::move(outcome->summary);
  lastMissing_ = FromUtf8(outcome->missing);
  if (ran_) ran_(lastRun_, lastSummary_, lastMissing_);
  if (!outcome->shown.relativeErrorNotice.empty()) {
    messages_.Show(QMessageBox::Information, FromUtf8(outcome->shown.relativeErrorNotice), this);
  }
}

void FrmModel::openModel() {
  const std::string path = chooser_->Choose(DialogMode::Open, kModelFileFilter, 1, "Abrir modelo");
  if (path.empty()) return;
  Model opened;
  if (const std::optional<QString> failure = RunGuarded([&] { opened = ReadModelOrReport(path); })) {
    messages_.Show(QMessageBox::Warning, *failure, this);
    return;
  }
  setModel(opened);
}

void FrmModel::saveModel() {
  Model stated;
  const std::optional<QString> refused = RunGuarded([&] {
    stated = model();
    // The formula must compile, so that no '.' of a comma's formula passes as a decimal point.
    FormulaVariableNames(stated.formula, separator_);
    for (const ModelInput& input : stated.inputs) {
      if (input.file) continue;
      try {
        CheckLaw(input.law, stated.n);
      } catch (const UserError& e) {
        throw UserError("Entrada " + InputName(FromUtf8(input.name)) + ": " + e.what());
      }
    }
    stated.formula = FormulaUnderPeriod(stated.formula, separator_);
    stated.decimalSeparator = '.';
  });
  if (refused) {
    messages_.Show(QMessageBox::Warning, *refused, this);
    return;
  }
  const std::string path = chooser_->Choose(DialogMode::Save, kModelFileFilter, 1, "Guardar modelo");
  if (path.empty()) return;
  if (const std::optional<QString> failure = RunGuarded([&] { WriteModelFile(path, stated); })) {
    messages_.Show(QMessageBox::Warning, *failure, this);
  }
}

}  // namespace varento
