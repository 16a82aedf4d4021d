// The program-wide variables that every command shares.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <memory>
#include <string>

namespace varento {

inline constexpr std::int32_t MaxExperiments = 10'000'000;

/// Doubles with indices 0..MaxExperiments, taken as zero pages from the system at construction
/// and never resized; a page is touched only once a command writes or reads it.
class SampleArray {
 public:
  static constexpr std::size_t kSize = static_cast<std::size_t>(MaxExperiments) + 1;

  SampleArray();
  SampleArray(const SampleArray&) = delete;
  SampleArray& operator=(const SampleArray&) = delete;

  double& operator[](std::int32_t i) {
    assert(i >= 0 && i <= MaxExperiments);
    return data_[i];
  }
  double operator[](std::int32_t i) const {
    assert(i >= 0 && i <= MaxExperiments);
    return data_[i];
  }
  double* data() { return data_.get(); }
  const double* data() const { return data_.get(); }

 private:
  struct Free {
    void operator()(double* p) const;
  };
  std::unique_ptr<double[], Free> data_;
};

/// The slots of CentralQ; Ln and LogDecimal share the logarithm slot.
enum class CentralSlot { Sum, Product, Quotient, Power, Exponential, Logarithm, Sine, Cosine, Tangent };

struct SimulationState {
  SampleArray SampleX;
  SampleArray SampleY;
  SampleArray SampleQ;
  double CentralX = 0;
  double CentralY = 0;
  double UncertaintyX = 0;
  double UncertaintyY = 0;
  double Uniform1 = 0;
  double Uniform2 = 0;
  double ScaledSeed = 0;
  std::array<double, 9> CentralQ{};
  std::int32_t ExperimentCount = 0;
  double Accumulator = 0;
  std::string CurrentFileName;

  double& Central(CentralSlot slot) { return CentralQ[static_cast<std::size_t>(slot)]; }
};

}  // namespace varento
