// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/model/model_array.h"

#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define VARENTO_MODEL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARENTO_MODEL_ASAN 1
#endif
#endif
// The address sanitizer checks the bounds of calloc's blocks, not those of a mapping.
#if __has_include(<sys/mman.h>) && !defined(VARENTO_MODEL_ASAN)
#include <sys/mman.h>
#define VARENTO_MODEL_MMAP 1
#endif

namespace varento {

namespace {

#if VARENTO_MODEL_MMAP
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kPage = 4096;

// `bytes` of fresh zero pages on a 2 MiB boundary, which the kernel may back with huge pages as
// they are first touched: far fewer page faults and a quicker unmapping than 4 KiB pages.
double* MapZeroPages(std::size_t bytes) {
  const std::size_t reserved = bytes + kHugePage;
  void* p = mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > start) munmap(p, aligned - start);
  const std::uintptr_t end = aligned + bytes;
  if (start + reserved > end) munmap(reinterpret_cast<void*>(end), start + reserved - end);
#ifdef MADV_HUGEPAGE
  madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<double*>(aligned);
}
#endif

}  // namespace

ModelArray::ModelArray(std::size_t n) : size_(n) {
  if (n == 0) return;
#if VARENTO_MODEL_MMAP
  mapped_ = (n * sizeof(double) + kPage - 1) / kPage * kPage;
  data_ = MapZeroPages(mapped_);
#else
  data_ = static_cast<double*>(std::calloc(n, sizeof(double)));
  if (!data_) throw std::bad_alloc();
#endif
}

ModelArray::ModelArray(std::vector<double> values, std::size_t n) : size_(n), adopted_(std::move(values)) {
  data_ = adopted_.data() + 1;
}

ModelArray::ModelArray(ModelArray&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)),
      adopted_(std::move(other.adopted_)) {}

ModelArray& ModelArray::operator=(ModelArray&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
    adopted_ = std::move(other.adopted_);
  }
  return *this;
}

ModelArray::~ModelArray() { Release(); }

void ModelArray::Release() {
  if (data_ && adopted_.empty()) {
#if VARENTO_MODEL_MMAP
    munmap(data_, mapped_);
#else
    std::free(data_);
#endif
  }
  adopted_.clear();
  data_ = nullptr;
  size_ = 0;
  mapped_ = 0;
}

void ModelArray::Shrink(std::size_t n) {
  assert(n <= size_);
#if VARENTO_MODEL_MMAP
  if (mapped_ > 0) {
    const std::size_t kept = (n * sizeof(double) + kPage - 1) / kPage * kPage;
    if (kept == 0) {
      Release();
      return;
    }
    if (kept < mapped_) munmap(reinterpret_cast<char*>(data_) + kept, mapped_ - kept);
    mapped_ = kept;
  }
#endif
  size_ = n;
}

bool ModelArray::operator==(const ModelArray& other) const {
  return size_ == other.size_ && (size_ == 0 || std::memcmp(data_, other.data_, size_ * sizeof(double)) == 0);
}

}  // namespace varento
