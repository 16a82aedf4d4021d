// Normal deviates of the generated sources: Marsaglia's polar method with a separate sign value,
// rescaled to a given root mean square.
#pragma once

#include <string_view>

#include "engine/simulation_state.h"
#include "engine/uniform.h"

namespace varento {

/// Fills entries 1..ExperimentCount of target with standard normal deviates scaled so that their
/// root mean square is |u|. Requires 1 <= ExperimentCount <= MaxExperiments. Throws UserError on
/// an overflow while scaling; `name` is the uncertainty's field name for that message.
void DrawDeviates(SimulationState& state, UniformGenerator& generator, SampleArray& target, double u,
                  std::string_view name = "la incertidumbre");

}  // namespace varento
