// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/zero_pages.h"

#include <algorithm>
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

namespace {
constexpr std::size_t kPage = 4096;

std::size_t MappedBytes(std::size_t bytes) { return (bytes + kPage - 1) / kPage * kPage; }
}  // namespace

#if VARENTO_MMAP
// On a 2 MiB boundary, so that a system whose transparent huge pages are always on can back the
// array with them. No MADV_HUGEPAGE: under Debian's default "defrag=madvise" it lets a first touch
// stall on compaction, and on a virtual machine that hands free memory back to its host the huge
// pages come back far slower than small ones (10 s against 0.45 s for 800 MB, measured).
double* MapZeroPages(std::size_t bytes) {
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  const std::size_t mapped = MappedBytes(bytes);
  const std::size_t reserved = mapped + kHugePage;
  void* p = mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > start) munmap(p, aligned - start);
  const std::uintptr_t end = aligned + mapped;
  if (start + reserved > end) munmap(reinterpret_cast<void*>(end), start + reserved - end);
  return reinterpret_cast<double*>(aligned);
}

void UnmapZeroPages(double* p, std::size_t bytes) { munmap(p, MappedBytes(bytes)); }

std::size_t ShrinkZeroPages(double* p, std::size_t bytes, std::size_t kept) {
  const std::size_t mapped = MappedBytes(bytes);
  const std::size_t left = MappedBytes(kept);
  if (left < mapped) munmap(reinterpret_cast<char*>(p) + left, mapped - left);
  return std::min(left, mapped);
}
#else
// calloc of a block this large maps fresh zero pages that the system hands out on first touch.
double* MapZeroPages(std::size_t bytes) {
  void* p = std::calloc(MappedBytes(bytes), 1);
  if (!p) throw std::bad_alloc();
  return static_cast<double*>(p);
}

void UnmapZeroPages(double* p, std::size_t) { std::free(p); }

std::size_t ShrinkZeroPages(double*, std::size_t bytes, std::size_t) { return bytes; }
#endif

}  // namespace varento
