// SPDX-License-Identifier: GPL-3.0-or-later
// "Distribución de q...": what the simulated values of the last "Calcular" or "Guardar" say —
// moments, coverage intervals at 95 % and at a chosen probability, the Monte Carlo standard error
// of u(q) and the N it recommends, the first-order propagation and its validity, the uncertainty
// budget — and their histogram with the normal curve of u_lin; the result as a report states it, its
// conformity with limits, and the figures copied as text and as a table.
#pragma once

#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "engine/analysis/conformity.h"
#include "engine/analysis/stated_result.h"
#include "engine/analysis/statistics.h"
#include "engine/analysis/summary.h"
#include "engine/model/model_summary.h"
#include "engine/run/simulation_state.h"

class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QMimeData;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QTableWidget;

namespace varento {

class DialogChooser;
class DistributionChart;
class FieldTexts;
class FileChooser;
class MessageSink;

class FrmDistribution : public QWidget {
  Q_OBJECT

 public:
  /// A window of its own over `state`; both `state` and `messages` must outlive it.
  FrmDistribution(const SimulationState& state, MessageSink& messages, QWidget* parent = nullptr);
  ~FrmDistribution() override;

  /// Shows the statistics of the run SampleQ holds now, or says that there is none or why they are
  /// missing.
  /// After a command that failed, keeps showing the last valid run, if the window shows one, and
  /// says so until the next refresh.
  void refresh(bool commandFailed = false);
  /// Shows the statistics of a model's run, `run` holding the deviations q0 - q(i) and `summary`
  /// its figures (or `missing` why there are none), the budget a row per input by its name, until
  /// the next refresh.
  void showModel(std::shared_ptr<const ModelRun> run, const std::optional<ModelSummary>& summary,
                 const QString& missing = {});
  /// The figures shown, if a run is shown.
  const std::optional<DistributionSummary>& summary() const { return summary_; }
  /// The coverage probability chosen for the intervals drawn.
  double coverage() const;

  /// Writes the chart with its caption (the run, its formula and N, the stated result) as SVG when
  /// `path` ends in ".svg", as PNG otherwise, at `scale` times its pixels. False on failure.
  bool saveImage(const QString& path, int scale = 1);

  /// The stated result, the figures and the budget as plain text and as an HTML table.
  std::unique_ptr<QMimeData> results() const;
  /// Puts results() on the clipboard.
  void copyResults();

  /// The chooser that "Guardar imagen..." asks; nullptr restores the window's own dialog.
  void setFileChooser(FileChooser* chooser);

  /// "Exportar informe...": asks for a file name and writes there the report of the run shown, with
  /// the window's decimal separator; says so when no run is shown.
  void askAndExportReport();
  /// Writes that report at `path` (.html or .pdf); false, after a message, when it cannot.
  bool exportReport(const QString& path);
  /// The chooser that "Exportar informe..." asks; nullptr restores the window's own dialog.
  void setReportChooser(FileChooser* chooser);
  /// The tabs' fields, whose seed and results the report of a tab's run gives; none: the results
  /// from the run, no seed.
  void setFields(const FieldTexts* fields) { fields_ = fields; }

 private:
  /// The parts of the window, built in the order of its focus chain.
  void buildHeading();
  void buildFigures();
  /// A caption and a value label for each of `figures`, in `grid` from `row` on.
  void addFigureRows(QGridLayout& grid, int& row, const std::vector<Figure>& figures);
  /// The recommended N, and the caption with its digits; returns the caption.
  QWidget* buildRecommended();
  void buildBudget();
  /// The stated result, its expanded form and the notice on its digits, above the figures.
  void buildStated(QGridLayout& grid, int& row);
  /// The rounding rule and the unit; the limits, the guard band and what they give.
  void buildStatedOptions(QGridLayout& grid, int& row);
  void buildLimits(QGridLayout& grid, int& row);
  void buildImageSaving();
  void layOut();

  /// The intervals of the coverage chosen, and what shows them.
  void changeCoverage();
  /// A probability offered in the box, chosen; a text typed in it, taken or refused.
  void chooseOffered(int index);
  void takeTyped();
  void showFigures();
  void showBudget();
  /// The budget of the model shown; returns false when no model is shown.
  bool showModelBudget();
  void showRecommended();
  void showStated();
  /// Takes the limits typed, or refuses them; shows the conformity of the run and draws them.
  void showConformity();
  void plot();
  /// Ctrl+C: the text selected in a label, else the results.
  void copySelectedOrResults();
  void askAndSaveImage();

  const SimulationState& state_;
  MessageSink& messages_;
  std::optional<DistributionSummary> summary_;
  /// The model whose run is shown, with the names of its inputs and its correlation terms.
  struct ShownModel {
    std::shared_ptr<const ModelRun> run;
    std::vector<std::string> names;
    double correlationTerm = 0;
    double correlationShare = 0;
    std::vector<FileInputCorrelation> fileCorrelations;
  };
  std::optional<ShownModel> model_;
  /// Why the run shown has no statistics; empty when it has them or when there is no run.
  QString missing_;
  QLabel* heading_ = nullptr;
  /// That the last command failed and the run shown is an earlier one; hidden otherwise.
  QLabel* failed_ = nullptr;
  /// The run's warning that its inputs are correlated; hidden when it has none.
  QLabel* correlation_ = nullptr;
  /// The warning that q may have no variance; hidden when the summary sees no such tails.
  QLabel* heavyTail_ = nullptr;
  /// The figures and the budget, scrolled where the screen is too low for them and the chart.
  QScrollArea* figuresArea_ = nullptr;
  QWidget* figures_ = nullptr;
  /// The value labels of the figures, in their order, then those of the coverage chosen.
  std::vector<QLabel*> values_;
  QComboBox* coverage_ = nullptr;
  /// The last valid probability chosen or typed, and why the text typed after it was refused.
  double coverageChosen_ = 0.95;
  QLabel* coverageRefused_ = nullptr;
  /// The uncertainty budget: a row per input.
  QTableWidget* budget_ = nullptr;
  /// The significant digits of u(q) that the recommended N is for, and that N.
  QSpinBox* digits_ = nullptr;
  QLabel* recommended_ = nullptr;
  /// The N that the coverage interval needs.
  QLabel* intervalN_ = nullptr;
  /// The stated result, large; the expanded uncertainty and interval; that the run sustains fewer
  /// digits than the rule asks.
  QLabel* stated_ = nullptr;
  QLabel* expanded_ = nullptr;
  QLabel* digitsNotice_ = nullptr;
  QComboBox* rule_ = nullptr;
  QLineEdit* unit_ = nullptr;
  std::optional<StatedFigures> statedFigures_;
  /// The limits and guard band typed, the conformity they give or why they are refused.
  QLineEdit* lower_ = nullptr;
  QLineEdit* upper_ = nullptr;
  QLineEdit* guard_ = nullptr;
  QLabel* conformity_ = nullptr;
  QLabel* limitsRefused_ = nullptr;
  /// The limits drawn on the chart: those of the conformity shown, and that conformity.
  std::optional<Limits> limits_;
  std::optional<Conformity> conformityShown_;
  DistributionChart* chart_ = nullptr;
  QPushButton* copyButton_ = nullptr;
  /// The resolution of a PNG saved: 1, 2 or 3 times the chart's pixels.
  QComboBox* scale_ = nullptr;
  QPushButton* saveButton_ = nullptr;
  std::unique_ptr<DialogChooser> dialog_;
  FileChooser* chooser_ = nullptr;
  QPushButton* exportButton_ = nullptr;
  std::unique_ptr<DialogChooser> reportDialog_;
  FileChooser* reportChooser_ = nullptr;
  const FieldTexts* fields_ = nullptr;
};

}  // namespace varento
