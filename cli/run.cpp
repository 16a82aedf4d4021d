// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/run.h"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "cli/messages.h"
#include "cli/option_values.h"
#include "cli/printing.h"
#include "cli/report_output.h"
#include "engine/analysis/conformity.h"
#include "engine/analysis/stated_result.h"
#include "engine/analysis/statistics.h"
#include "engine/analysis/summary.h"
#include "engine/draws/uniform.h"
#include "engine/model/model.h"
#include "engine/model/model_run.h"
#include "engine/model/model_summary.h"
#include "engine/run/adaptive.h"
#include "engine/run/calculation.h"
#include "engine/run/fields.h"
#include "engine/run/simulation_state.h"
#include "engine/run_control.h"
#include "engine/shown_text.h"
#include "engine/text_numbers.h"
#include "engine/thread_pool.h"
#include "engine/user_error.h"
#include "files/commands.h"
#include "files/file_chooser.h"
#include "files/law_samples.h"
#include "files/model_commands.h"
#include "files/model_file.h"
#include "files/sample_file.h"
#include "report/report_model.h"

namespace varento::cli {

namespace {

// "C1,C2" of normal2 as its two texts.
std::pair<std::string, std::string> PairOf(const std::string& text, std::string_view option) {
  const std::size_t comma = text.find(',');
  if (comma == std::string::npos || text.find(',', comma + 1) != std::string::npos) {
    throw UserError("Con normal2, " + std::string(option) +
                    " lleva dos valores separados por una coma (el de x y el de y), no " +
                    Quoted(text, kQuotedInputCharacters));
  }
  return {text.substr(0, comma), text.substr(comma + 1)};
}

// The line «Calculando... 45 %» on a terminal's stderr, once a command has run for a second, and
// rewritten at most ten times a second; erased when the command ends. Nothing when stderr is not a
// terminal.
class ProgressLine {
 public:
  ProgressLine() : terminal_(::isatty(STDERR_FILENO) == 1), start_(Clock::now()) {
    if (terminal_) control_.progress = [this](double fraction) { Show(fraction); };
  }
  ~ProgressLine() { Erase(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  const RunControl* control() const { return &control_; }

  /// Before anything else is printed.
  void Erase() {
    if (shown_) std::fputs("\r                    \r", stderr);
    shown_ = false;
    std::fflush(stderr);
  }

 private:
  using Clock = std::chrono::steady_clock;

  // One call at a time (RunControl).
  void Show(double fraction) {
    const Clock::time_point now = Clock::now();
    if (now - start_ < std::chrono::seconds(1) || (shown_ && now - last_ < std::chrono::milliseconds(100))) return;
    std::fprintf(stderr, "\rCalculando... %3d %%", static_cast<int>(std::floor(fraction * 100)));
    std::fflush(stderr);
    shown_ = true;
    last_ = now;
  }

  bool terminal_;
  Clock::time_point start_;
  Clock::time_point last_{};
  bool shown_ = false;
  RunControl control_;
};

// The texts of `sample`, each read and checked by a write that is cancelled before anything is
// drawn or written: a bad one is bad usage. The readings of a file are the run's to read.
void CheckSampleTexts(const SampleTexts& texts) {
  if (texts.readingsFile) return;
  QueuedChooser cancelled;
  try {
    WriteLawSamples(texts, '.', Naming::Options, cancelled);
  } catch (const UserError& e) {
    throw UsageError(e.what());
  }
}

SampleTexts SampleTextsOf(const SampleOptions& options) {
  SampleTexts texts;
  texts.parameters = options.parameters;
  texts.r = options.r;
  texts.readings = options.readings;
  texts.readingsFile = options.readingsFile;
  texts.n = options.n;
  texts.seed = options.seed;
  if (options.dist && std::holds_alternative<SampleLaw>(*options.dist) &&
      std::get<SampleLaw>(*options.dist) == SampleLaw::Resampling) {
    texts.source = SampleSource::Resampling;
  } else if (options.readings || options.readingsFile) {
    texts.source = SampleSource::Readings;
  } else if (std::holds_alternative<NormalPair>(*options.dist)) {
    texts.source = SampleSource::NormalPair;
    for (const auto& [parameter, second] :
         {std::pair{LawParameter::Centre, &texts.centre2}, std::pair{LawParameter::U, &texts.u2}}) {
      std::optional<std::string>& first = texts.parameters[static_cast<std::size_t>(parameter)];
      if (!first) continue;
      auto [x, y] = PairOf(*first, InfoOf(parameter).option);
      first = std::move(x);
      *second = std::move(y);
    }
  } else {
    texts.law = std::get<SampleLaw>(*options.dist);
  }
  return texts;
}

void WriteSampleFile(const SampleOptions& options, std::ostream& err, ProgressLine& progress) {
  SampleTexts texts;
  try {
    texts = SampleTextsOf(options);
  } catch (const UserError& e) {
    throw UsageError(e.what());
  }
  CheckSampleTexts(texts);
  QueuedChooser chooser;
  chooser.Answer(options.output);
  if (options.output2) chooser.Answer(*options.output2);
  const SampleFilesOutcome outcome = WriteLawSamples(texts, '.', Naming::Options, chooser);
  progress.Erase();
  if (outcome.readings) PrintReadings(err, *outcome.readings);
  if (outcome.notice) err << "aviso: " << *outcome.notice << "\n";
}

// The probability of --coverage (0.95 when not given), checked before the run: 0 < P < 1.
double CoverageOf(const RunOptions& options) {
  if (!options.coverage) return SummaryRequest{}.coverage;
  return CoverageOption(*options.coverage);
}

// What the options ask of the run itself.
RunSettings SettingsOf(const RunOptions& options) {
  RunSettings settings;
  if (options.correlation) settings.correlationXY = OptionNumber(*options.correlation, "--r-xy");
  return settings;
}

// What --adaptive asks of the procedure, with the coverage probability of the run, checked before
// the run.
template <class Options>
AdaptiveSettings AdaptiveSettingsOf(const Options& options, double coverage) {
  AdaptiveSettings adaptive;
  adaptive.coverage = coverage;
  if (options.digits) {
    const std::optional<std::int32_t> digits = ParseFieldInt32(*options.digits, '.');
    if (!digits) {
      throw UserError(Quoted(*options.digits, kQuotedInputCharacters) + " no es un entero válido para --digits");
    }
    adaptive.digits = *digits;
  }
  return adaptive;
}

// How the result is stated, and the conformity of the run when there are limits, into `report`.
void AddStated(RunReport& report, const SimulationState& state, const RunOptions& options,
               const std::optional<Limits>& limits) {
  report.statedAsked = AsksStatedResult(options);
  report.stated.rule = options.round.value_or(RoundingRule::Two);
  if (options.unit) report.stated.unit = *options.unit;
  if (limits) {
    report.limits = limits;
    report.conformity = ConformityOfLastRun(state, *limits);
  }
}

// What a finished calculation or save leaves to print, with the statistics that the options ask
// for. The run counts even when its statistics cannot be had: the report says why.
RunReport ReportOf(const SimulationState& state, const RunOptions& options, double coverage,
                   const CalculationOutcome& shown, const std::optional<AdaptiveOutcome>& adaptive,
                   const std::optional<Limits>& limits) {
  RunReport report;
  report.shown = shown;
  report.n = shown.n;
  report.adaptive = adaptive;
  if (options.stats || options.json || AsksStatedResult(options) || options.report) {
    try {
      report.summary = SummarizeLastRun(state, {.coverage = coverage, .budget = true});
    } catch (const UserError& e) {
      report.missing = e.what();
    }
  }
  AddStated(report, state, options, limits);
  return report;
}

// What the run evaluates: the tab's formula or the typed one.
RunFormula FormulaOf(const RunOptions& options) {
  if (options.expression) return kTypedFormula;
  return options.kind;
}

// The fields of the tab, or of the free formula, as a user would have left them: N first, then the
// ticked boxes with their loads, then the texts typed over them.
void FillTab(SimulationState& state, const RunOptions& options, FieldTable& fields) {
  const int slot = SlotOf(FormulaOf(options));
  if (options.expression) fields.SetText(Field::Formula, slot, *options.expression);
  fields.SetText(Field::Text3, 0, options.n);
  QueuedChooser chooser;
  auto load = [&](const std::optional<std::string>& file, Input input) {
    if (!file) return;
    fields.SetTicked(input, slot, true);
    chooser.Answer(*file);
    LoadSampleFile(state, input, slot, fields, chooser);
  };
  load(options.xFile, Input::X);
  load(options.yFile, Input::Y);
  if (options.x) fields.SetText(Field::Text1, slot, *options.x);
  if (options.ux) fields.SetText(Field::Text4, slot, *options.ux);
  if (options.y) fields.SetText(Field::Text2, slot, *options.y);
  if (options.uy) fields.SetText(Field::Text5, slot, *options.uy);
  if (options.seed) fields.SetText(Field::Sem, slot, *options.seed);
}

// The model's N, seed and coverage as the options override them, checked before the run.
void OverrideModel(const ModelOptions& options, Model& model) {
  if (options.n) model.n = ModelExperimentsOption(*options.n);
  if (options.seed) model.seed = ModelSeedOption(*options.seed);
  if (options.coverage) model.coverage = CoverageOption(*options.coverage);
}

// "model": the model file read, with the options over it, its sample files loaded, the run, its
// result file (ANS.dat, or the one named) and the results.
void RunModelFile(const ModelOptions& options, const std::string& command, std::ostream& out, std::ostream& err,
                  ProgressLine& progress) {
  Model model = ReadModelOrReport(options.file);
  OverrideModel(options, model);
  const std::optional<Limits> limits = LimitsOption(options.limits, options.guard);
  const std::optional<SummaryRequest> asked =
      options.stats || options.json || options.report || AsksStatedResult(options)
          ? std::optional<SummaryRequest>({.coverage = model.coverage, .budget = true})
          : std::nullopt;
  const std::optional<AdaptiveSettings> adaptive =
      options.adaptive ? std::optional<AdaptiveSettings>(AdaptiveSettingsOf(options, model.coverage)) : std::nullopt;
  const ModelCommandOutcome outcome =
      RunModelCommand(model, asked, {.path = options.output}, '.', SharedThreadPool(), adaptive);
  progress.Erase();
  const ModelRun& run = outcome.run;
  RunReport report;
  report.shown = outcome.shown;
  report.n = run.n;
  if (outcome.adaptive) {
    report.adaptive = outcome.adaptive;
    report.adaptive->results = report.shown;
  }
  const std::optional<ModelSummary>& summary = outcome.summary;
  if (summary) report.summary = summary->distribution;
  if (!outcome.missing.empty()) report.missing = outcome.missing;
  report.statedAsked = AsksStatedResult(options);
  report.stated.rule = options.round.value_or(RoundingRule::Two);
  if (options.unit) report.stated.unit = *options.unit;
  if (limits) {
    report.limits = limits;
    // The run keeps the deviations q0 - q(i) that its file was written from.
    report.conformity = ConformityOfValues(std::span<const double>(run.q.data(), run.q.size()), true, run.q0, *limits,
                                           SharedThreadPool());
  }
  for (const std::string& warning : run.checked.warnings) err << "aviso: " << warning << "\n";
  std::vector<std::string> names;
  for (const ModelInput& input : model.inputs) names.push_back(input.name);
  PrintModelResults(out, report, summary, names,
                    options.json    ? OutputForm::Json
                    : options.stats ? OutputForm::Stats
                                    : OutputForm::Plain);
  PrintNotices(err, report);
  WriteModelReport(options, model, report, summary, run.checked.warnings, command);
}

}  // namespace

void RunCommand(const CommandLine& line, std::ostream& out, std::ostream& err) {
  // Before anything uses the pool, so that it starts once, at the size asked.
  if (line.threads > 0) ConfigureSharedThreadPool(line.threads);
  ProgressLine progress;
  const ScopedRunControl control(progress.control());
  if (line.command == Command::Sample) {
    WriteSampleFile(line.sample, err, progress);
    return;
  }
  if (line.command == Command::Model) {
    RunModelFile(line.model, line.commandText, out, err, progress);
    return;
  }
  // The three arrays of the state are large: a system short of memory refuses them here.
  SimulationState state;
  UniformGenerator generator;
  FieldTable fields('.');
  // Each process is one command: it restarts from its own seed before its first generated input,
  // so that the steps of a chain never repeat each other's deviates.
  const RunOptions& options = line.run;
  const double coverage = CoverageOf(options);
  const RunSettings settings = SettingsOf(options);
  const AdaptiveSettings adaptiveSettings = AdaptiveSettingsOf(options, coverage);
  const std::optional<Limits> limits = LimitsOption(options.limits, options.guard);
  FillTab(state, options, fields);
  CalculationOutcome outcome{};
  std::optional<AdaptiveOutcome> adaptiveOutcome;
  if (options.adaptive) {
    adaptiveOutcome = RunAdaptiveCalculationWithResultFile(state, generator, FormulaOf(options), fields,
                                                           adaptiveSettings, Reseed::BeforeFirstGenerated, settings);
    outcome = adaptiveOutcome->results;
  } else if (line.command == Command::Save) {
    QueuedChooser chooser;
    chooser.Answer(options.output);
    outcome =
        RunSave(state, generator, FormulaOf(options), fields, chooser, Reseed::BeforeFirstGenerated, settings).results;
  } else if (options.stats || options.json || options.report || AsksStatedResult(options) || limits) {
    outcome = RunCalculationWithResultFile(state, generator, FormulaOf(options), fields, Reseed::BeforeFirstGenerated,
                                           settings);
  } else {
    // Nothing after the run reads its values: they go straight into ANS.dat.
    outcome = RunCalculationWithResultFileOnly(state, generator, FormulaOf(options), fields,
                                               Reseed::BeforeFirstGenerated, settings);
  }
  const RunReport report = ReportOf(state, options, coverage, outcome, adaptiveOutcome, limits);
  progress.Erase();
  PrintResults(out, report, options.json ? OutputForm::Json : options.stats ? OutputForm::Stats : OutputForm::Plain);
  PrintNotices(err, report);
  WriteTabReport(options, state, report, line.commandText);
}

}  // namespace varento::cli
