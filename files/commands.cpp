// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/commands.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "engine/run_control.h"
#include "engine/shown_text.h"
#include "engine/text_numbers.h"
#include "engine/user_error.h"
#include "files/platform_file.h"
#include "files/sample_file.h"

namespace varento {

namespace {

// Whether the result file at `path`, which replaces a link, may be written before the run ends:
// a device or a pipe takes its bytes once and in order, after the run as always.
bool InPlaceWritable(const std::string& path) {
  std::error_code ignored;
  const std::filesystem::file_type type = std::filesystem::symlink_status(path, ignored).type();
  return type == std::filesystem::file_type::not_found || type == std::filesystem::file_type::regular ||
         type == std::filesystem::file_type::symlink;
}

// Opens ANS.dat before the run into `output`, written while the run goes, or leaves it empty where
// it may not be.
template <class Output, class... Arguments>
void OpenBeforeTheRun(std::optional<Output>& output, Arguments&&... arguments) {
  const std::string name(kResultFileName);
  if (!InPlaceWritable(name)) return;
  try {
    output.emplace(name, TargetLink::Replace, std::forward<Arguments>(arguments)...);
  } catch (const UserError&) {
    // The write after the run tells why, once the run's own failures have had their turn.
  }
}

// ANS.dat of a run whose deviations are SampleQ(1..n): q0, then q0 - SampleQ(i).
void WriteResultFileOfRun(const SimulationState& state, double q0, std::int32_t n, ThreadPool& pool) {
  WriteResultFile(std::string(kResultFileName), q0, state.SampleQ.Entries(n), ResultValues::DeviationsFromFirst,
                  TargetLink::Replace, pool);
}

}  // namespace

CalculationOutcome RunCalculationWithResultFile(SimulationState& state, UniformGenerator& generator, RunFormula formula,
                                                FieldTexts& fields, Reseed reseed, const RunSettings& settings,
                                                ThreadPool& pool) {
  const ScopedRunControl control(settings.control);
  // The old file's cached pages go while the simulation runs, not in the replacement.
  const CachedPagesDrop drop{std::string(kResultFileName)};
  return UndoneOnCancel(state, generator, fields, SlotOf(formula), [&] {
    const CalculationOutcome outcome = [&] {
      const RunStage stage(0, 0.5);
      return RunCalculation(state, generator, formula, fields, reseed, settings, pool);
    }();
    // q0 itself, not its shown digits: a chained run measures u(q) about this value.
    // Never written through a link: in a shared folder anyone could aim one at another file.
    const RunStage stage(0.5, 1);
    WriteResultFileOfRun(state, outcome.q0, outcome.n, pool);
    return outcome;
  });
}

CalculationOutcome RunCalculationWithResultFileOnly(SimulationState& state, UniformGenerator& generator,
                                                    RunFormula formula, FieldTexts& fields, Reseed reseed,
                                                    const RunSettings& settings, ThreadPool& pool) {
  std::optional<StreamedResultFile> streamed;
  OpenBeforeTheRun(streamed, pool);
  if (!streamed) return RunCalculationWithResultFile(state, generator, formula, fields, reseed, settings, pool);
  const ScopedRunControl control(settings.control);
  const CachedPagesDrop drop{std::string(kResultFileName)};
  return UndoneOnCancel(state, generator, fields, SlotOf(formula), [&] {
    const CalculationOutcome outcome = [&] {
      const RunStage stage(0, 0.9);
      return RunCalculationInto(state, generator, formula, fields, reseed, settings, pool, *streamed);
    }();
    const RunStage stage(0.9, 1);
    if (streamed->Complete()) {
      streamed->Commit();
      return outcome;
    }
    // Nothing of it is in place: the deviations are kept, and the file is written from them.
    streamed.reset();
    WriteResultFileOfRun(state, outcome.q0, outcome.n, pool);
    return outcome;
  });
}

AdaptiveOutcome RunAdaptiveCalculationWithResultFile(SimulationState& state, UniformGenerator& generator,
                                                     RunFormula formula, FieldTexts& fields,
                                                     const AdaptiveSettings& adaptive, Reseed reseed,
                                                     const RunSettings& settings, ThreadPool& pool) {
  // The batches' values are written as they become final, on a quarter of the threads of their own.
  std::optional<GrowingResultFile> growing;
  OpenBeforeTheRun(growing, ResultValues::DeviationsFromFirst, adaptive.maxExperiments,
                   std::clamp(pool.ThreadCount() / 4, 1, 4));
  const ScopedRunControl control(settings.control);
  const CachedPagesDrop drop{std::string(kResultFileName)};
  return UndoneOnCancel(state, generator, fields, SlotOf(formula), [&] {
    FinalValues final;
    if (growing) final = [&](double q0, std::int32_t n) { growing->Final(q0, state.SampleQ.Entries(n).data(), n); };
    AdaptiveOutcome outcome = [&] {
      const RunStage stage(0, growing ? 0.9 : 0.5);
      return RunAdaptiveCalculation(state, generator, formula, fields, adaptive, reseed, settings, pool, final);
    }();
    const RunStage stage(growing ? 0.9 : 0.5, 1);
    if (growing && growing->Finish(outcome.results.n)) {
      growing->Commit();
      return outcome;
    }
    growing.reset();
    WriteResultFileOfRun(state, outcome.results.q0, outcome.results.n, pool);
    return outcome;
  });
}

SaveOutcome RunSave(SimulationState& state, UniformGenerator& generator, RunFormula formula, FieldTexts& fields,
                    FileChooser& chooser, Reseed reseed, const RunSettings& settings, ThreadPool& pool) {
  const ScopedRunControl control(settings.control);
  return UndoneOnCancel(state, generator, fields, SlotOf(formula), [&]() -> SaveOutcome {
    // The three results describe the save's own simulation.
    const CalculationOutcome results = [&] {
      const RunStage stage(0, 0.5);
      return RunSaveSimulation(state, generator, formula, fields, reseed, settings, pool);
    }();
    const std::string name = chooser.Choose(DialogMode::Save, kDataFileFilter, kDataFileFilterIndex);
    if (name.empty()) return {results, false};
    CheckCancel();
    const RunStage stage(0.5, 1);
    WriteResultFile(name, results.q0, state.SampleQ.Entries(results.n), ResultValues::AsStored, TargetLink::Follow,
                    pool);
    return {results, true};
  });
}

std::optional<LoadedSamples> LoadSampleFile(SimulationState& state, Input input, int slot, FieldTexts& fields,
                                            FileChooser& chooser, ThreadPool& pool) {
  if (!fields.Ticked(input, slot)) return std::nullopt;

  const std::string name = chooser.Choose(DialogMode::Open, kDataFileFilter, kDataFileFilterIndex);
  const char separator = fields.DecimalSeparator();
  try {
    const std::string nText = fields.Text(Field::Text3, 0);
    const std::optional<std::int32_t> n = ParseFieldInt32(nText, separator);
    if (!n && LooksGrouped(nText, separator)) throw UserError(GroupedCountMessage(nText));
    if (!n) throw UserError("El número de experimentos no es un entero válido: " + Quoted(nText));
    if (name.empty()) {
      // A box ticked over no load would let a run take whatever the array held.
      fields.SetTicked(input, slot, false);
      return std::nullopt;
    }
    if (*n > MaxExperiments) {
      throw UserError("No se pueden leer más de " + std::to_string(MaxExperiments) +
                      " muestras: el número de experimentos es " + std::to_string(*n));
    }

    // The whole file is read and checked into SampleQ, which every command rewrites before it reads
    // it; only then do the fields and the samples change.
    const std::int32_t count = std::max(*n, 0);
    double central = 0;
    state.LastRun.reset();
    {
      // The reader's blocks do not tell how far into the file they are: no fraction until the end.
      const RunStage reading(0, 0);
      ReadSampleFile(name, central, state.SampleQ.Entries(count), pool);
    }

    const std::string centralText = FormatGeneral(central, separator);
    const Field value = input == Input::X ? Field::Text1 : Field::Text2;
    const Field uncertainty = input == Input::X ? Field::Text4 : Field::Text5;
    for (int s = 0; s < kSlotCount; ++s) {
      fields.SetText(value, s, centralText);
      fields.SetText(uncertainty, s, InitialText(uncertainty, s, separator));
    }
    SampleArray& target = input == Input::X ? state.SampleX : state.SampleY;
    std::ranges::copy(std::as_const(state.SampleQ).Entries(count), target.Entries(count).begin());
    std::error_code ignored;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(name, ignored);
    (input == Input::X ? state.OriginX : state.OriginY) =
        SampleOrigin{SampleOrigin::Kind::Loaded, name, canonical.empty() ? name : canonical.string(), count};
    double squares = 0;
    for (const double sample : std::as_const(target).Entries(count)) squares += (sample - central) * (sample - central);
    return LoadedSamples{name, count, count > 0 ? std::sqrt(squares / count) : 0.0};
  } catch (const UserError&) {
    // No later run may take the samples of a load that did not complete.
    fields.SetTicked(input, slot, false);
    throw;
  } catch (const Cancelled&) {
    fields.SetTicked(input, slot, false);
    throw;
  }
}

}  // namespace varento
