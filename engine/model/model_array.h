// SPDX-License-Identifier: GPL-3.0-or-later
// The N values of one input or of q in a model's run: fresh zero pages from the system, left for
// the draws to touch first on the pool's threads; or the samples of a file handed over, after their
// central value.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace varento {

class ModelArray {
 public:
  ModelArray() = default;
  /// n doubles, all 0. Throws std::bad_alloc when the system has no room for them.
  explicit ModelArray(std::size_t n);
  /// values[1..n], handed over without a copy.
  ModelArray(std::vector<double> values, std::size_t n);
  ModelArray(ModelArray&& other) noexcept;
  ModelArray& operator=(ModelArray&& other) noexcept;
  ModelArray(const ModelArray&) = delete;
  ModelArray& operator=(const ModelArray&) = delete;
  ~ModelArray();

  double* data() { return data_; }
  const double* data() const { return data_; }
  std::size_t size() const { return size_; }
  double& operator[](std::size_t i) { return data_[i]; }
  double operator[](std::size_t i) const { return data_[i]; }
  double* begin() { return data_; }
  double* end() { return data_ + size_; }
  const double* begin() const { return data_; }
  const double* end() const { return data_ + size_; }
  operator std::span<const double>() const { return {data_, size_}; }
  operator std::span<double>() { return {data_, size_}; }

  /// Keeps the first n <= size() values and gives the rest of the memory back.
  void Shrink(std::size_t n);

  /// The same values, bit for bit.
  bool operator==(const ModelArray& other) const;

 private:
  void Release();

  double* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;  // the bytes of MapZeroPages' mapping, 0 when the values are `adopted_`
  std::vector<double> adopted_;
};

}  // namespace varento
