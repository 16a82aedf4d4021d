// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/shortest_double.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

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

int DigitCount(std::uint64_t n) {
  int count = 1;
  while (n >= 10000) {
    n /= 10000;
    count += 4;
  }
  if (n >= 1000) return count + 3;
  if (n >= 100) return count + 2;
  if (n >= 10) return count + 1;
  return count;
}

// Writes the `count` digits of n ending just before `end`.
void WriteDigits(char* end, std::uint64_t n) {
  while (n >= 100) {
    end -= 2;
    std::memcpy(end, kPairs + 2 * (n % 100), 2);
    n /= 100;
  }
  if (n >= 10) {
    end -= 2;
    std::memcpy(end, kPairs + 2 * n, 2);
  } else {
    *--end = static_cast<char>('0' + n);
  }
}

#endif

}  // namespace

char* WriteShortest(char* out, double value) {
  assert(std::isfinite(value));
#ifdef VARENTO_DRAGONBOX
  // At and above 2^53 the fixed form holds the exact integer, not the shortest digits.
  if (value == 0 || std::fabs(value) >= 9007199254740992.0) [[unlikely]]
    return std::to_chars(out, out + kShortestRoom, value).ptr;
  if (std::signbit(value)) {
    *out++ = '-';
    value = -value;
  }
  const auto decimal = fmt::detail::dragonbox::to_decimal(value);
  const std::uint64_t digits = decimal.significand;
  const int n = DigitCount(digits);
  const int point = n + decimal.exponent;  // digits before the decimal point
  const int shown = point - 1;             // the exponent of the scientific form
  const int absShown = shown < 0 ? -shown : shown;
  const int scientific = n + (n > 1 ? 1 : 0) + 2 + (absShown >= 100 ? 3 : 2);
  const int fixed = decimal.exponent >= 0 ? point : point > 0 ? n + 1 : 2 - point + n;
  if (fixed <= scientific) {
    if (decimal.exponent >= 0) {
      WriteDigits(out + n, digits);
      std::memset(out + n, '0', static_cast<std::size_t>(decimal.exponent));
      return out + point;
    }
    if (point > 0) {
      WriteDigits(out + n + 1, digits);
      std::memmove(out, out + 1, static_cast<std::size_t>(point));
      out[point] = '.';
      return out + n + 1;
    }
    out[0] = '0';
    out[1] = '.';
    std::memset(out + 2, '0', static_cast<std::size_t>(-point));
    WriteDigits(out + fixed, digits);
    return out + fixed;
  }
  WriteDigits(out + n + 1, digits);
  out[0] = out[1];
  char* p = out + 1;
  if (n > 1) {
    out[1] = '.';
    p = out + n + 1;
  }
  *p++ = 'e';
  *p++ = shown < 0 ? '-' : '+';
  if (absShown >= 100) {
    *p++ = static_cast<char>('0' + absShown / 100);
    std::memcpy(p, kPairs + 2 * (absShown % 100), 2);
  } else {
    std::memcpy(p, kPairs + 2 * absShown, 2);
  }
  return p + 2;
#else
  return std::to_chars(out, out + kShortestRoom, value).ptr;
#endif
}

}  // namespace varento
