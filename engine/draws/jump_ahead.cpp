// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/draws/jump_ahead.h"

#include <bit>
#include <bitset>
#include <cassert>
#include <cstddef>

#include "engine/draws/uniform.h"

namespace varento {

namespace {

using Words = std::array<std::uint64_t, 4>;

// p(x) = x^256 + the low 256 coefficients held here.
struct Modulus {
  Words low{};
};

// r * x mod p.
void TimesX(Words& r, const Modulus& p) {
  const bool carry = (r[3] >> 63) != 0;
  r[3] = (r[3] << 1) | (r[2] >> 63);
  r[2] = (r[2] << 1) | (r[1] >> 63);
  r[1] = (r[1] << 1) | (r[0] >> 63);
  r[0] <<= 1;
  if (carry) {
    for (std::size_t w = 0; w < 4; ++w) r[w] ^= p.low[w];
  }
}

// a * b mod p, by Horner's rule over the bits of a from the top.
Words Multiply(const Words& a, const Words& b, const Modulus& p) {
  Words r{};
  for (int bit = 255; bit >= 0; --bit) {
    TimesX(r, p);
    if ((a[bit / 64] >> (bit % 64)) & 1) {
      for (std::size_t w = 0; w < 4; ++w) r[w] ^= b[w];
    }
  }
  return r;
}

}  // namespace

// The characteristic polynomial, found once by Berlekamp-Massey from 512 values of one state bit.
// It is primitive (the generator has period 2^256 - 1), so that bit's sequence has it as its
// minimal polynomial.
class JumpPolynomial::Characteristic {
 public:
  static const Modulus& Get() {
    static const Modulus modulus = Find();
    return modulus;
  }

 private:
  static Modulus Find() {
    constexpr std::size_t kDegree = 256;
    constexpr std::size_t kLength = 2 * kDegree;
    std::bitset<kLength> sequence;
    UniformGenerator g;
    for (std::size_t n = 0; n < kLength; ++n) {
      sequence[n] = (g.state_[0] & 1) != 0;
      g.Step();
    }

    // Connection polynomial c(x) = 1 + c1 x + ... + cL x^L with s(n) = sum of c(i) s(n - i).
    std::bitset<kLength + 8> c, b;
    c[0] = b[0] = true;
    std::size_t length = 0;
    std::size_t shift = 1;
    for (std::size_t n = 0; n < kLength; ++n) {
      bool discrepancy = sequence[n];
      for (std::size_t i = 1; i <= length; ++i) discrepancy ^= c[i] && sequence[n - i];
      if (!discrepancy) {
        ++shift;
      } else if (2 * length <= n) {
        const auto previous = c;
        c ^= b << shift;
        length = n + 1 - length;
        b = previous;
        shift = 1;
      } else {
        c ^= b << shift;
        ++shift;
      }
    }
    assert(length == kDegree);

    // p(x) = x^256 c(1/x).
    Modulus p;
    for (std::size_t j = 0; j < kDegree; ++j) {
      if (c[kDegree - j]) p.low[j / 64] |= std::uint64_t{1} << (j % 64);
    }
    return p;
  }
};

JumpPolynomial JumpPolynomial::Distance(std::uint64_t distance) {
  const Modulus& p = Characteristic::Get();
  JumpPolynomial r;
  r.words_[0] = 1;
  for (int bit = 63 - std::countl_zero(distance); bit >= 0; --bit) {
    r.words_ = Multiply(r.words_, r.words_, p);
    if ((distance >> bit) & 1) TimesX(r.words_, p);
  }
  return r;
}

JumpPolynomial JumpPolynomial::PowerOfTwo(int k) {
  assert(k >= 0);
  const Modulus& p = Characteristic::Get();
  JumpPolynomial r = Distance(1);
  for (int i = 0; i < k; ++i) r.words_ = Multiply(r.words_, r.words_, p);
  return r;
}

JumpPolynomial operator*(const JumpPolynomial& a, const JumpPolynomial& b) {
  JumpPolynomial r;
  r.words_ = Multiply(a.words_, b.words_, JumpPolynomial::Characteristic::Get());
  return r;
}

}  // namespace varento
