// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/run/simulation_state.h"

#include <gtest/gtest.h>

namespace varento {
namespace {

// A fresh SampleArray must read 0 at both ends and between, index MaxExperiments included, and
// keep what is written there.
TEST(SampleArray, starts_as_zeros_and_holds_every_index) {
  SampleArray a;
  for (const std::int32_t i : {0, 1, 511, 262'144, MaxExperiments - 1, MaxExperiments}) {
    EXPECT_EQ(a[i], 0.0) << "entry " << i;
    a[i] = i + 0.5;
  }
  EXPECT_EQ(a[MaxExperiments], MaxExperiments + 0.5);
  EXPECT_EQ(a[262'144], 262'144.5);
}

}  // namespace
}  // namespace varento
