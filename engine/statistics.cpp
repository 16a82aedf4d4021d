#include "engine/statistics.h"

#include <cassert>

namespace varento {

DistributionSummary SummarizeLastRun(const SimulationState& state) {
  assert(state.LastRun);
  DistributionSummary summary;
  summary.run = *state.LastRun;
  return summary;
}

}  // namespace varento
