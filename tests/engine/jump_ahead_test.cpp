// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/draws/jump_ahead.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "engine/draws/uniform.h"

namespace varento {
namespace {

// Checks that jumping a uniform generator ahead by a polynomial lands on exactly the state reached
// by drawing the same number of values one at a time. Both generators of a comparison start from
// Seeded with the same value, so they can differ only through the advance itself. Other tests
// compare polynomials with each other, which covers distances far too long to step through.
UniformGenerator Seeded(double v) {
  UniformGenerator g;
  g.ReseedUniform(v);
  return g;
}

TEST(JumpPolynomial, jump_equals_stepping_one_by_one) {
  for (const double seed : {0.0, -0.91234, -1e-300}) {
    for (const std::uint64_t distance : {0, 1, 2, 3, 255, 256, 257, 1000, 65536, 3 * 65536 + 7, 1'000'003}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", distance " << distance);
      UniformGenerator stepped = Seeded(seed);
      for (std::uint64_t i = 0; i < distance; ++i) stepped.NextUniform();
      UniformGenerator jumped = Seeded(seed);
      jumped.Jump(JumpPolynomial::Distance(distance));
      EXPECT_EQ(jumped, stepped);
    }
  }
}

TEST(JumpPolynomial, large_powers_of_two_are_the_published_jumps) {
  // Blackman and Vigna's jump() and long_jump() of xoshiro256**: 2^128 and 2^192 steps.
  EXPECT_EQ(
      JumpPolynomial::PowerOfTwo(128).Coefficients(),
      (std::array<std::uint64_t, 4>{0x180ec6d33cfd0aba, 0xd5a61266f0c9392c, 0xa9582618e03fc9aa, 0x39abdc4529b1661c}));
  EXPECT_EQ(
      JumpPolynomial::PowerOfTwo(192).Coefficients(),
      (std::array<std::uint64_t, 4>{0x76e15d3efefdcbbf, 0xc5004e441c522fb3, 0x77710069854ee241, 0x39109bb02acbe635}));
  // Two routes to one polynomial: 2^20 = 1048576 is given once as an exponent and once as a plain
  // step count.
  EXPECT_EQ(JumpPolynomial::PowerOfTwo(20), JumpPolynomial::Distance(1 << 20));
}

TEST(JumpPolynomial, product_adds_the_distances) {
  const std::uint64_t a = 123'456'789;
  const std::uint64_t b = (std::uint64_t{1} << 63) + 5;
  // The sum is 2^63 + 123456794, still under 2^64, so a + b does not wrap.
  EXPECT_EQ(JumpPolynomial::Distance(a) * JumpPolynomial::Distance(b), JumpPolynomial::Distance(a + b));
  // A jump of 2^64 steps splits into two of 2^63.
  EXPECT_EQ(JumpPolynomial::Distance(std::uint64_t{1} << 63) * JumpPolynomial::Distance(std::uint64_t{1} << 63),
            JumpPolynomial::PowerOfTwo(64));
  UniformGenerator once = Seeded(-0.5);
  once.Jump(JumpPolynomial::Distance(a + 17));
  UniformGenerator twice = Seeded(-0.5);
  twice.Jump(JumpPolynomial::Distance(a));
  twice.Jump(JumpPolynomial::Distance(17));
  EXPECT_EQ(once, twice);
}

}  // namespace
}  // namespace varento
