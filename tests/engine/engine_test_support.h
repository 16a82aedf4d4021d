// Helpers shared by the engine tests.
#pragma once

#include <cstdint>
#include <string>

#include "engine/simulation_state.h"
#include "engine/user_error.h"

namespace varento::test {

/// The message of the UserError that `f` throws; "(no error)" when it returns normally.
template <class F>
std::string UserErrorMessage(F&& f) {
  try {
    f();
  } catch (const UserError& e) {
    return e.what();
  }
  return "(no error)";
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
