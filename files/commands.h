// SPDX-License-Identifier: GPL-3.0-or-later
// The commands of a tab, or of the free formula, that touch files: "Calcular" with its result file,
// "Guardar", and the "leer de fichero" boxes. Each reads and writes the window's fields through
// FieldTexts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/draws/uniform.h"
#include "engine/input.h"
#include "engine/run/adaptive.h"
#include "engine/run/calculation.h"
#include "engine/run/fields.h"
#include "engine/run/simulation_state.h"
#include "engine/thread_pool.h"
#include "files/file_chooser.h"

namespace varento {

inline constexpr std::string_view kResultFileName = "ANS.dat";

// Each command reports to and obeys settings.control, or the control installed on its thread
// (engine/run_control.h): a cancel throws Cancelled and leaves no file, fields or generator changed.

/// "Calcular": RunCalculation, then "ANS.dat" in the working directory (also when the relative
/// error is undefined): q0 at full precision, then the N simulated values q0 - SampleQ(i).
CalculationOutcome RunCalculationWithResultFile(SimulationState& state, UniformGenerator& generator, RunFormula formula,
                                                FieldTexts& fields, Reseed reseed = Reseed::BeforeGeneratedX,
                                                const RunSettings& settings = {},
                                                ThreadPool& pool = SharedThreadPool());

/// RunCalculationWithResultFile for a caller that needs no samples of the run afterwards: the same
/// fields, file and failures, with the file written as the pass goes (StreamedResultFile) and
/// SampleQ and state.LastRun left empty, unless the file or u(q) needed the deviations kept after
/// all. Takes less memory and time.
CalculationOutcome RunCalculationWithResultFileOnly(SimulationState& state, UniformGenerator& generator,
                                                    RunFormula formula, FieldTexts& fields,
                                                    Reseed reseed = Reseed::BeforeGeneratedX,
                                                    const RunSettings& settings = {},
                                                    ThreadPool& pool = SharedThreadPool());

/// "Calcular" by the adaptive procedure (RunAdaptiveCalculation), then "ANS.dat" as a calculation
/// of its N = h·M experiments writes it.
AdaptiveOutcome RunAdaptiveCalculationWithResultFile(SimulationState& state, UniformGenerator& generator,
                                                     RunFormula formula, FieldTexts& fields,
                                                     const AdaptiveSettings& adaptive,
                                                     Reseed reseed = Reseed::BeforeGeneratedX,
                                                     const RunSettings& settings = {},
                                                     ThreadPool& pool = SharedThreadPool());

struct SaveOutcome {
  CalculationOutcome results;  // of the save's own simulation
  bool written;                // false when the dialog was cancelled
};

/// "Guardar": repeats the tab's simulation with the seed divided by SaveSeedDivisor, keeps the
/// simulated values in SampleQ, shows q, u(q) (about q, of the values it writes) and the relative
/// error, then asks the chooser for a name and writes the result file there.
SaveOutcome RunSave(SimulationState& state, UniformGenerator& generator, RunFormula formula, FieldTexts& fields,
                    FileChooser& chooser, Reseed reseed = Reseed::BeforeGeneratedX, const RunSettings& settings = {},
                    ThreadPool& pool = SharedThreadPool());

/// What a load read: the file, how many samples and their root mean square about the central value.
struct LoadedSamples {
  std::string file;
  std::int32_t count = 0;
  double rms = 0;
};

/// The click of a "leer de fichero" box, after it toggled. Unticked: nothing. Ticked: asks the
/// chooser for a file and reads N = Text3 samples; on success the central value goes into the x
/// (or y) field of every slot, the free formula's too, "0.0" into every u(x) (or u(y)), the
/// samples into SampleX (or SampleY) 1..N. A cancel of the dialog or of the command (Cancelled)
/// changes nothing but unticks the box. A failure
/// changes no field and no sample, unticks the box, and throws UserError naming the file and the
/// line. Returns what it read, nothing when it read no file.
std::optional<LoadedSamples> LoadSampleFile(SimulationState& state, Input input, int slot, FieldTexts& fields,
                                            FileChooser& chooser, ThreadPool& pool = SharedThreadPool());

}  // namespace varento
