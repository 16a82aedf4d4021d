// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/run/simulation_state.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define VARENTO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARENTO_ASAN 1
#endif
#endif

// The address sanitizer checks the bounds of calloc's blocks, not those of a mapping.
#if __has_include(<sys/mman.h>) && !defined(VARENTO_ASAN)
#include <sys/mman.h>
#define VARENTO_MMAP 1
#endif

namespace varento {

SourceCase SimulatedRun::Source() const { return SourceCaseOf(inputs[0].fromFile, inputs[1].fromFile); }

namespace {

#if VARENTO_MMAP
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kPage = 4096;
// The array's bytes rounded up to whole small pages: the tail that does not fill a huge page stays
// in small ones.
constexpr std::size_t kMappedBytes = (SampleArray::kSize * sizeof(double) + kPage - 1) / kPage * kPage;

// Fresh zero pages on a 2 MiB boundary, which the kernel may back with huge pages as they are
// first touched: far fewer page faults and a quicker unmapping than 4 KiB pages.
double* MapZeroPages() {
  const std::size_t reserved = kMappedBytes + kHugePage;
  void* p = mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > start) munmap(p, aligned - start);
  const std::uintptr_t end = aligned + kMappedBytes;
  if (start + reserved > end) munmap(reinterpret_cast<void*>(end), start + reserved - end);
#ifdef MADV_HUGEPAGE
  // Without transparent huge pages this fails and the small pages serve as before.
  madvise(reinterpret_cast<void*>(aligned), kMappedBytes, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<double*>(aligned);
}
#endif

}  // namespace

#if VARENTO_MMAP
SampleArray::SampleArray() : data_(MapZeroPages()) {}

void SampleArray::Free::operator()(double* p) const { munmap(p, kMappedBytes); }
#else
// calloc of a block this large maps fresh zero pages that the system hands out on first touch.
SampleArray::SampleArray() : data_(static_cast<double*>(std::calloc(kSize, sizeof(double)))) {
  if (!data_) throw std::bad_alloc();
}

void SampleArray::Free::operator()(double* p) const { std::free(p); }
#endif

}  // namespace varento
