#include "engine/simulation_state.h"

#include <cstdlib>
#include <new>

namespace varento {

// calloc of a block this large maps fresh zero pages that the kernel hands out on first touch.
SampleArray::SampleArray() : data_(static_cast<double*>(std::calloc(kSize, sizeof(double)))) {
  if (!data_) throw std::bad_alloc();
}

void SampleArray::Free::operator()(double* p) const { std::free(p); }

}  // namespace varento
