// SPDX-License-Identifier: GPL-3.0-or-later
// Neumaier's compensated sum: the rounding error of each addition is kept apart and added last.
#pragma once

#include <cmath>

namespace varento {

class CompensatedSum {
 public:
  void Add(double x) {
    const double t = sum_ + x;
    correction_ += std::abs(sum_) >= std::abs(x) ? (sum_ - t) + x : (x - t) + sum_;
    sum_ = t;
  }
  double Value() const { return sum_ + correction_; }

 private:
  double sum_ = 0;
  double correction_ = 0;
};

}  // namespace varento
