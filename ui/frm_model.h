// SPDX-License-Identifier: GPL-3.0-or-later
// "Modelo...": a measurement model of named inputs typed in a window of its own — the formula, a
// row per input with its law and parameters (or a sample file, or readings), the correlations of
// the generated inputs, N and the seed; "Calcular" and "Guardar" run it through the main window's
// commands, "Abrir modelo..." and "Guardar modelo..." read and write its JSON file.
#pragma once

#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/draws/sampling.h"
#include "engine/model/model.h"
#include "engine/model/model_run.h"
#include "engine/model/model_summary.h"
#include "ui/guarded_command.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QShortcut;
class QTableWidget;

namespace varento {

class FileChooser;
class MessageSink;

class FrmModel : public QWidget {
  Q_OBJECT

 public:
  /// Runs a command as the main window runs its own, returning how it ended.
  using Runner = std::function<CommandRunner::Ended(const std::function<void()>& command)>;
  /// What a run that completed leaves for the distribution window.
  using Ran = std::function<void(std::shared_ptr<const ModelRun> run, const std::optional<ModelSummary>& summary,
                                 const QString& missing)>;

  /// A window of `parent`'s; closing it hides it. `chooser` and `messages` must outlive it.
  FrmModel(FileChooser& chooser, MessageSink& messages, Runner runner, Ran ran, QWidget* parent);
  ~FrmModel() override;

  void setFileChooser(FileChooser& chooser) { chooser_ = &chooser; }

  /// The model the fields state, its formula with the window's decimal separator; throws
  /// UserError naming the input and the field. The inputs are the rows of the names the formula
  /// uses, in the order of the rows.
  Model model() const;
  /// Fills the fields with `model` (its formula written with the period).
  void setModel(const Model& model);

  /// The last run that completed, its q(i) as the deviations q0 - q(i) written; null before.
  std::shared_ptr<const ModelRun> lastRun() const { return lastRun_; }
  const std::optional<ModelSummary>& lastSummary() const { return lastSummary_; }
  QString lastMissing() const { return lastMissing_; }

  /// The window's buttons, disabled while a command of any window runs; the busy line shown while
  /// one of this window runs.
  void setBusy(bool busy, bool ownCommand);

  /// "Calcular", "Guardar", "Abrir modelo...", "Guardar modelo...".
  void calculate();
  void save();
  void openModel();
  void saveModel();

 signals:
  /// "Exportar informe...".
  void reportRequested();

 private:
  /// One row of the inputs: its name, the way its law is given and the fields of every way, those
  /// of the way chosen shown.
  struct Row {
    QString name;
    QComboBox* law = nullptr;
    QWidget* values = nullptr;
    std::array<QLineEdit*, kLawParameterCount> parameters{};
    QLineEdit* readings = nullptr;
    QLineEdit* file = nullptr;
    QPushButton* browse = nullptr;
    bool used = true;
  };

  /// Adds a row for each new name of the formula, greys the rows of names it no longer uses and
  /// drops those of them that were given nothing.
  void followFormula();
  Row& addRow(const QString& name);
  /// Whether nothing was given in the row: the first law and every field empty.
  static bool Blank(const Row& row);
  void showChoice(Row& row);
  void run(bool toChosenFile);
  ModelInput inputOf(const Row& row, char separator) const;

  FileChooser* chooser_;
  MessageSink& messages_;
  Runner runner_;
  Ran ran_;
  char separator_;
  QLineEdit* formula_ = nullptr;
  QTableWidget* inputs_ = nullptr;
  std::vector<std::unique_ptr<Row>> rows_;
  QTableWidget* correlations_ = nullptr;
  QLineEdit* n_ = nullptr;
  QLineEdit* seed_ = nullptr;
  double coverage_ = kDefaultModelCoverage;
  // The tab of the model opened, kept while the model still fits it (FitsTab).
  std::optional<FormulaKind> tab_;
  QLineEdit* q_ = nullptr;
  QLineEdit* u_ = nullptr;
  QLineEdit* relative_ = nullptr;
  QLabel* warnings_ = nullptr;
  QLabel* busy_ = nullptr;
  QShortcut* close_ = nullptr;
  std::vector<QPushButton*> buttons_;
  std::shared_ptr<const ModelRun> lastRun_;
  std::optional<ModelSummary> lastSummary_;
  QString lastMissing_;
};

}  // namespace varento
