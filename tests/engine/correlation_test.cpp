// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/analysis/correlation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine_test_support.h"

namespace varento {
namespace {

// Values in [-1, 1) from a small linear congruential generator, to build inputs of known shape.
class Noise {
 public:
  explicit Noise(std::uint64_t seed) : x_(seed) {}
  // The shift keeps the top 53 bits of the state, as many as a double holds exactly. Scaled by
  // 2^-52 they lie in [0, 2), so a shifted value of 2^52 gives 0 after the subtraction.
  double Next() {
    x_ = x_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(x_ >> 11) * 0x1p-52 - 1;
  }

 private:
  std::uint64_t x_;
};

TEST(InputCorrelation, warns_of_inputs_that_repeat_each_other_unless_one_file_was_loaded_twice) {
  SimulationState state;
  const std::int32_t n = 10'000;
  // Both generators restart at the same seeds on each call, so the samples depend on the arguments
  // alone. The two weights have squares that sum to 1, which gives y the spread of x and a
  // correlation near mix; at mix = 1 y is the shared noise itself.
  auto fill = [&](double mix, double xShift) {
    Noise a(1), b(2);
    for (std::int32_t i = 1; i <= n; ++i) {
      const double common = a.Next();
      state.SampleX[i] = xShift + common;
      state.SampleY[i] = mix * common + std::sqrt(1 - mix * mix) * b.Next();
    }
  };
  const SampleOrigin file1{SampleOrigin::Kind::Loaded, "a.dat", "/d/a.dat", n};
  const SampleOrigin file2{SampleOrigin::Kind::Loaded, "b.dat", "/d/b.dat", n};
  const struct {
    const char* name;
    double mix;
    SourceCase source;
    SampleOrigin y;
    bool warns;
  } cases[] = {
      {"the same deviates, x from a file", 1.0, SourceCase::XFromFile, file2, true},
      {"the same deviates, two files", 1.0, SourceCase::BothFromFile, file2, true},
      {"one file loaded twice", 1.0, SourceCase::BothFromFile, file1, false},
      {"both generated", 1.0, SourceCase::BothGenerated, file2, false},
      {"partly correlated", 0.3, SourceCase::YFromFile, file2, true},
      {"negatively correlated", -0.5, SourceCase::YFromFile, file2, true},
      {"weakly correlated", 0.05, SourceCase::BothFromFile, file2, false},
      {"independent", 0.0, SourceCase::BothFromFile, file2, false},
  };
  // Chance alone gives an r of about 1/sqrt(10000) = 0.01 here, yet 0.05 must still stay silent.
  // The rows with r = 1 and no warning show that the source and the origins decide as well.
  for (const auto& c : cases) {
    fill(c.mix, 100);
    state.OriginX = file1;
    state.OriginY = c.y;
    const std::optional<std::string> warning = CorrelationWarning(state, c.source, n, ',');
    EXPECT_EQ(warning.has_value(), c.warns) << c.name << ": r = " << InputCorrelation(state, n);
    if (c.warns) {
      EXPECT_NE(warning->find("r(x, y) = "), std::string::npos) << c.name;
    }
  }
  fill(1.0, 100);
  EXPECT_NEAR(InputCorrelation(state, n), 1.0, 1e-12);
  EXPECT_EQ(*CorrelationWarning(state, SourceCase::XFromFile, n, ','),
            "Las entradas x e y están correlacionadas: r(x, y) = 1,000 en los 10000 experimentos, muy por encima "
            "del azar. Si deben ser independientes, genérelas con semillas distintas: la misma semilla repite las "
            "mismas desviaciones.");
  // A constant x has no variance, so r is undefined. The NaN must not turn into a warning.
  test::Fill(state.SampleX, 1, n, 3);
  EXPECT_TRUE(std::isnan(InputCorrelation(state, n)));
  EXPECT_FALSE(CorrelationWarning(state, SourceCase::XFromFile, n, '.'));
}

}  // namespace
}  // namespace varento
