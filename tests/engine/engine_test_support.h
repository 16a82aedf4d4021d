// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers shared by the engine tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <utility>

#include "engine/run/simulation_state.h"
#include "engine/user_error.h"
#include "support/sanitizer.h"
#include "support/user_error_message.h"

namespace varento::test {

/// Runs `body` on a thread of its own and rethrows what it throws. A body still running after
/// `deadline` ends the process as a failure: the threads it waits for cannot be left behind.
template <class Body>
void WithinDeadline(std::chrono::seconds deadline, Body body) {
  std::packaged_task<void()> task(std::move(body));
  std::future<void> done = task.get_future();
  std::thread runner(std::move(task));
  if (done.wait_for(deadline) == std::future_status::timeout) {
    std::fprintf(stderr, "Still waiting after %lld s: a wait that never ends\n",
                 static_cast<long long>(deadline.count()));
    std::fflush(nullptr);
    std::_Exit(EXIT_FAILURE);
  }
  runner.join();
  done.get();
}

/// Notes that a test has put samples into an array as a load from a file would.
inline void MarkLoaded(SampleOrigin& origin) {
  origin = SampleOrigin{SampleOrigin::Kind::Loaded, "muestras.dat", "/muestras.dat", MaxExperiments};
}

/// Fills entries from..to of `array` with `value`.
inline void Fill(SampleArray& array, std::int32_t from, std::int32_t to, double value) {
  for (std::int32_t i = from; i <= to; ++i) array[i] = value;
}

}  // namespace varento::test
