// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/shortest_double.h"

#include <bit>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

// Sixteen digits at once in SSE2 registers on x86-64; elsewhere eight at a time in a word.
#if (defined(__SSE2__) && defined(__x86_64__)) || defined(_M_X64)
#include <emmintrin.h>
#define VARENTO_SSE2_DIGITS 1
#endif

// Dragonbox as {fmt} 9 to 11 exposes it; elsewhere std::to_chars does all the work.
#if defined(FMT_VERSION) && FMT_VERSION >= 90000 && FMT_VERSION < 120000
#define VARENTO_DRAGONBOX 1
#endif

namespace varento {

namespace {

#ifdef VARENTO_DRAGONBOX

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

constexpr std::uint64_t kPowersOfTen[18] = {1,
                                            10,
                                            100,
                                            1000,
                                            10000,
                                            100000,
                                            1000000,
                                            10000000,
                                            100000000,
                                            1000000000,
                                            10000000000,
                                            100000000000,
                                            1000000000000,
                                            10000000000000,
                                            100000000000000,
                                            1000000000000000,
                                            10000000000000000,
                                            100000000000000000};

// The digits of 0 < n < 10^17: from its bit length, up to one short, then one comparison.
int DigitCount(std::uint64_t n) {
  const int guess = (static_cast<int>(std::bit_width(n)) * 1233) >> 12;
  return guess + (n >= kPowersOfTen[guess] ? 1 : 0);
}

#ifdef VARENTO_SSE2_DIGITS

// The eight digits of `first` < 10^8 as ASCII in `high`, those of `second` < 10^8 in `low`, the
// first digit in the lowest byte: each number split in halves of four digits, each half copied to
// four 16-bit lanes and divided there by 1000, 100, 10 and 1, less ten times the lane before.
void SixteenDigits(std::uint32_t first, std::uint32_t second, std::uint64_t& high, std::uint64_t& low) {
  const __m128i values = _mm_set_epi64x(second, first);
  const __m128i upper = _mm_srli_epi64(_mm_mul_epu32(values, _mm_set1_epi32(static_cast<int>(0xD1B71759u))), 45);
  const __m128i lower = _mm_sub_epi32(values, _mm_mul_epu32(upper, _mm_set1_epi32(10000)));
  const __m128i halves = _mm_or_si128(upper, _mm_slli_epi64(lower, 32));
  const __m128i fours = _mm_slli_epi16(_mm_packs_epi32(halves, halves), 2);
  const __m128i twice = _mm_unpacklo_epi16(fours, fours);
  const __m128i divisors = _mm_set_epi16(-32768, 13108, 5243, 8389, -32768, 13108, 5243, 8389);
  const __m128i shifts = _mm_set_epi16(-32768, 1 << 13, 1 << 11, 1 << 7, -32768, 1 << 13, 1 << 11, 1 << 7);
  const auto split = [&](__m128i four) {
    const __m128i prefixes = _mm_mulhi_epu16(_mm_mulhi_epu16(four, divisors), shifts);
    return _mm_sub_epi16(prefixes, _mm_slli_epi64(_mm_mullo_epi16(prefixes, _mm_set1_epi16(10)), 16));
  };
  const __m128i digits =
      _mm_add_epi8(_mm_packus_epi16(split(_mm_unpacklo_epi32(twice, twice)), split(_mm_unpackhi_epi32(twice, twice))),
                   _mm_set1_epi8('0'));
  high = static_cast<std::uint64_t>(_mm_cvtsi128_si64(digits));
  low = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(digits, digits)));
}

#else

// The eight digits of v < 10^8 as ASCII, the first in the lowest byte: both halves of four digits
// split at once into pairs, then into single digits.
std::uint64_t EightDigits(std::uint32_t v) {
  const std::uint64_t halves = (v / 10000) | (std::uint64_t{v % 10000} << 32);
  const std::uint64_t hundreds = ((halves * 10486) >> 20) & 0x0000007F0000007Full;
  const std::uint64_t pairs = hundreds | ((halves - hundreds * 100) << 16);
  const std::uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000Full;
  const std::uint64_t digits = (tens | ((pairs - tens * 10) << 8)) + 0x3030303030303030ull;
  if constexpr (std::endian::native == std::endian::little) return digits;
  std::uint64_t reversed = 0;
  for (int i = 0; i < 8; ++i) reversed = (reversed << 8) | ((digits >> (8 * i)) & 0xFF);
  return reversed;
}

void SixteenDigits(std::uint32_t first, std::uint32_t second, std::uint64_t& high, std::uint64_t& low) {
  high = EightDigits(first);
  low = EightDigits(second);
}

#endif

// Stores the eight bytes of `text`, lowest first.
void Store(char* at, std::uint64_t text) {
  if constexpr (std::endian::native != std::endian::little) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<char>(text >> (8 * i));
  } else {
    std::memcpy(at, &text, sizeof text);
  }
}

// All ones in the lowest `k` bytes, k clamped to 0..8.
std::uint64_t LowBytes(int k) {
  const int bits = 4 * (k < 0 ? 0 : k > 8 ? 8 : k);
  return ((std::uint64_t{1} << bits) << bits) - 1;
}

constexpr std::uint64_t kZeros = 0x3030303030303030ull;  // "00000000"

// The forms other than a point inside the digits, from the n digits (words s0 and s1, the 17th in
// s2, zero bytes after the last): integers, "0.00ddd" and the scientific form.
char* WriteOtherForms(char* p, std::uint64_t s0, std::uint64_t s1, std::uint64_t s2, int n, int exponent) {
  const int point = n + exponent;
  const int shown = point - 1;
  const int absShown = shown < 0 ? -shown : shown;
  const int scientific = n + (n > 1 ? 1 : 0) + 2 + (absShown >= 100 ? 3 : 2);
  const int fixed = exponent >= 0 ? point : 2 - point + n;
  if (fixed <= scientific) {
    if (exponent >= 0) {
      // At most 16 digits, zeros after them.
      Store(p, s0 | (kZeros & ~LowBytes(n)));
      Store(p + 8, s1 | (kZeros & ~LowBytes(n - 8)));
      return p + fixed;
    }
    Store(p, 0x3030303030302E30ull);  // "0.000000"
    char* const at = p + 2 - point;   // after up to three zeros
    Store(at, s0);
    Store(at + 8, s1);
    at[16] = static_cast<char>(s2);
    return p + fixed;
  }
  Store(p, (s0 & 0xFF) | (std::uint64_t{'.'} << 8) | ((s0 >> 8) << 16));
  Store(p + 8, (s0 >> 56) | (s1 << 8));
  p[16] = static_cast<char>(s1 >> 56);
  p[17] = static_cast<char>(s2);
  char* e = p + n + (n > 1 ? 1 : 0);
  *e++ = 'e';
  *e++ = shown < 0 ? '-' : '+';
  if (absShown >= 100) {
    *e++ = static_cast<char>('0' + absShown / 100);
    std::memcpy(e, kPairs + 2 * (absShown % 100), 2);
  } else {
    std::memcpy(e, kPairs + 2 * absShown, 2);
  }
  return e + 2;
}

#endif

}  // namespace

char* WriteShortest(char* out, double value) {
  assert(std::isfinite(value));
#ifdef VARENTO_DRAGONBOX
  // At and above 2^53 the fixed form holds the exact integer, not the shortest digits.
  if (value == 0 || std::fabs(value) >= 9007199254740992.0) [[unlikely]]
    return std::to_chars(out, out + kShortestRoom, value).ptr;
  // The sign is scratch that the text overwrites when there is none; p has 23 bytes of room.
  *out = '-';
  char* const p = out + (std::signbit(value) ? 1 : 0);
  const auto decimal = fmt::detail::dragonbox::to_decimal(std::fabs(value));
  const std::uint64_t significand = decimal.significand;
  const int n = DigitCount(significand);

  // The 17 digits of the significand with leading zeros: z0 = z[0..8), z1 = z[8..16), z2 = z[16].
  const std::uint64_t top = significand / 100000000;
  const auto first = static_cast<std::uint32_t>(significand / 10000000000000000);
  std::uint64_t high;
  std::uint64_t low;
  SixteenDigits(static_cast<std::uint32_t>(top - std::uint64_t{first} * 100000000),
                static_cast<std::uint32_t>(significand - top * 100000000), high, low);
  const std::uint64_t z0 = ('0' + first) | (high << 8);
  const std::uint64_t z1 = (high >> 56) | (low << 8);
  const std::uint64_t z2 = low >> 56;
  // Past the 17 - n leading zeros, the digits: s0 = s[0..8), s1 = s[8..16), s2 = s[16].
  const int lead = 17 - n;
  const std::uint64_t x0 = lead >= 16 ? z2 : lead >= 8 ? z1 : z0;
  const std::uint64_t x1 = lead >= 16 ? 0 : lead >= 8 ? z2 : z1;
  const std::uint64_t x2 = lead >= 8 ? 0 : z2;
  const int bits = 8 * (lead & 7);
  const std::uint64_t s0 = (x0 >> bits) | ((x1 << 1) << (63 - bits));
  const std::uint64_t s1 = (x1 >> bits) | ((x2 << 1) << (63 - bits));
  const std::uint64_t s2 = x2 >> bits;

  const int point = n + decimal.exponent;  // digits before the decimal point
  if (decimal.exponent < 0 && point > 0) {
    // s[0..point), the point, s[point..n): the words s[0..8) and s[8..16) merged at the point with
    // the same words one byte on, then s[15..17).
    const std::uint64_t on0 = s0 << 8;
    const std::uint64_t on1 = (s0 >> 56) | (s1 << 8);
    Store(p, on0 ^ ((s0 ^ on0) & LowBytes(point)));
    Store(p + 8, on1 ^ ((s1 ^ on1) & LowBytes(point - 8)));
    p[16] = static_cast<char>(s1 >> 56);
    p[17] = static_cast<char>(s2);
    p[point] = '.';
    return p + n + 1;
  }
  return WriteOtherForms(p, s0, s1, s2, n, decimal.exponent);
#else
  return std::to_chars(out, out + kShortestRoom, value).ptr;
#endif
}

}  // namespace varento
