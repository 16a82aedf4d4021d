// SPDX-License-Identifier: GPL-3.0-or-later
// Ends in an assert's abort, as long as the suite is built with its asserts: an entry past the
// sample arrays.
#include "engine/run/simulation_state.h"

int main() {
  varento::SampleArray samples;
  (void)samples.Entries(varento::MaxExperiments + 1);
}
