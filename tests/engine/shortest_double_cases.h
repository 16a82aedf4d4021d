// SPDX-License-Identifier: GPL-3.0-or-later
// Doubles to hold WriteShortest against std::to_chars: the edges, then families drawn in turn
// (bit patterns, log-uniform magnitudes, products of normal deviates as the result files hold,
// k×10^e and their neighbours, integers, subnormals), each with both signs.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/shortest_double.h"

namespace varento::shortest_cases {

struct Mismatch {
  double value;
  std::string expected;
  std::string written;
};

struct Tally {
  std::uint64_t checked = 0;
  std::uint64_t mismatches = 0;
  std::vector<Mismatch> first;  // up to ten

  void Check(double value) {
    if (!std::isfinite(value)) return;
    for (const double v : {value, -value}) {
      char expected[32];
      // The writer's room with a guard byte before it and guard bytes after it, that it must keep.
      char room[1 + kShortestRoom + 8];
      std::memset(room, '#', sizeof room);
      char* const written = room + 1;
      char* const expectedEnd = std::to_chars(expected, expected + sizeof expected, v).ptr;
      char* const writtenEnd = WriteShortest(written, v);
      ++checked;
      const bool guarded = room[0] == '#' && std::memcmp(written + kShortestRoom, "########", 8) == 0;
      if (!guarded || expectedEnd - expected != writtenEnd - written ||
          std::memcmp(expected, written, static_cast<std::size_t>(expectedEnd - expected)) != 0) {
        ++mismatches;
        if (first.size() < 10)
          first.push_back({v, std::string(expected, expectedEnd),
                           std::string(written, writtenEnd) + (guarded ? "" : " (past its room)")});
      }
    }
  }
};

inline double FromBits(std::uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

inline void CheckEdges(Tally& tally) {
  using limits = std::numeric_limits<double>;
  std::vector<double> edges = {0.0,
                               limits::max(),
                               limits::min(),
                               limits::denorm_min(),
                               limits::epsilon(),
                               9007199254740992.0,
                               9007199254740991.0,
                               4503599627370496.0};
  for (int e = -325; e <= 308; ++e) edges.push_back(std::pow(10.0, e));
  // Every count of digits with the decimal point at each place, from "0.00001234" to the integers.
  for (const char* digits : {"12345678901234567", "98765432109876543"}) {
    for (int n = 1; n <= 17; ++n) {
      for (int point = -5; point <= 17; ++point)
        edges.push_back(std::strtod((std::string(digits, n) + "e" + std::to_string(point - n)).c_str(), nullptr));
    }
  }
  for (int e = -1074; e <= 1023; ++e) edges.push_back(std::ldexp(1.0, e));
  for (const double edge : edges) {
    double up = edge;
    double down = edge;
    for (int step = 0; step < 8; ++step) {
      tally.Check(up);
      tally.Check(down);
      up = std::nextafter(up, limits::infinity());
      down = std::nextafter(down, 0.0);
    }
  }
}

/// Checks about `count` doubles (half of them the negatives of the others) from `seed`.
inline void CheckDrawn(Tally& tally, std::uint64_t count, std::uint64_t seed) {
  std::mt19937_64 bits(seed);
  std::uniform_real_distribution<double> logMagnitude(-1075.0, 1023.99);
  std::uniform_int_distribution<int> decimalExponent(-329, 303);
  std::uniform_int_distribution<int> smallK(1, 99999);
  std::normal_distribution<double> x(2.5, 0.1);
  std::normal_distribution<double> y(4.0, 0.2);
  std::normal_distribution<double> wide(10.0, 0.5);
  const std::uint64_t rounds = (count + 29) / 30;  // 15 draws a round, each in both signs
  for (std::uint64_t i = 0; i < rounds; ++i) {
    double pattern = FromBits(bits());
    while (!std::isfinite(pattern)) pattern = FromBits(bits());
    tally.Check(pattern);
    tally.Check(std::exp2(logMagnitude(bits)));
    const double a = x(bits);
    const double b = y(bits);
    tally.Check(a * b);
    tally.Check(a / b);
    tally.Check(a + b);
    tally.Check(10.0 - wide(bits));
    tally.Check(a);
    const double k = smallK(bits) * std::pow(10.0, decimalExponent(bits));
    tally.Check(k);
    tally.Check(std::nextafter(k, 0.0));
    tally.Check(std::nextafter(k, std::numeric_limits<double>::infinity()));
    tally.Check(static_cast<double>(bits() >> (bits() % 64)));
    tally.Check(static_cast<double>(i));
    tally.Check(FromBits(bits() & 0x000FFFFFFFFFFFFFull));  // subnormal
    tally.Check(FromBits(bits() & 0x800FFFFFFFFFFFFFull) * 0x1p52);
    tally.Check(std::ldexp(static_cast<double>(bits() >> 11), static_cast<int>(bits() % 2070) - 1100));
  }
}

}  // namespace varento::shortest_cases
