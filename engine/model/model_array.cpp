// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/model/model_array.h"

#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "engine/zero_pages.h"

namespace varento {

ModelArray::ModelArray(std::size_t n) : size_(n) {
  if (n == 0) return;
  mapped_ = n * sizeof(double);
  data_ = MapZeroPages(mapped_);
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
  if (data_ && adopted_.empty()) UnmapZeroPages(data_, mapped_);
  adopted_.clear();
  data_ = nullptr;
  size_ = 0;
  mapped_ = 0;
}

void ModelArray::Shrink(std::size_t n) {
  assert(n <= size_);
  if (mapped_ > 0) {
    if (n == 0) {
      Release();
      return;
    }
    mapped_ = ShrinkZeroPages(data_, mapped_, n * sizeof(double));
  }
  size_ = n;
}

bool ModelArray::operator==(const ModelArray& other) const {
  return size_ == other.size_ && (size_ == 0 || std::memcmp(data_, other.data_, size_ * sizeof(double)) == 0);
}

}  // namespace varento
