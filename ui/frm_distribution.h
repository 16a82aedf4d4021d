// "Distribución de q...": what the simulated values of the last "Calcular" or "Guardar" say —
// moments, coverage intervals at 95 % and at a chosen probability, the Monte Carlo standard error
// of u(q) and the N it recommends, the first-order propagation and its validity, the uncertainty
// budget — and their histogram with the normal curve of u_lin.
#pragma once

#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "engine/analysis/statistics.h"
#include "engine/analysis/summary.h"
#include "engine/model/model_summary.h"
#include "engine/run/simulation_state.h"

class QComboBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QTableWidget;

namespace varento {

class DialogChooser;
class DistributionChart;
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

  /// Writes the chart as SVG when `path` ends in ".svg", as PNG otherwise. False on failure.
  bool saveImage(const QString& path);

  /// The chooser that "Guardar imagen..." asks; nullptr restores the window's own dialog.
  void setFileChooser(FileChooser* chooser);

 private:
  /// The parts of the window, built in the order of its focus chain.
  void buildHeading();
  void buildFigures();
  /// A caption and a value label for each of `figures`, in `grid` from `row` on.
  void addFigureRows(QGridLayout& grid, int& row, const std::vector<Figure>& figures);
  /// The recommended N, and the caption with its digits; returns the caption.
  QWidget* buildRecommended();
  void buildBudget();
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
  DistributionChart* chart_ = nullptr;
  QPushButton* saveButton_ = nullptr;
  std::unique_ptr<DialogChooser> dialog_;
  FileChooser* chooser_ = nullptr;
};

}  // namespace varento
