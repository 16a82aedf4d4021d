// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/run/simulation_state.h"

#include "engine/zero_pages.h"

namespace varento {

SourceCase SimulatedRun::Source() const { return SourceCaseOf(inputs[0].fromFile, inputs[1].fromFile); }

SampleArray::SampleArray() : data_(MapZeroPages(kSize * sizeof(double))) {}

void SampleArray::Free::operator()(double* p) const { UnmapZeroPages(p, kSize * sizeof(double)); }

}  // namespace varento
