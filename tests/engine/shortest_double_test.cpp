// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/shortest_double.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/shortest_double_cases.h"

namespace varento {
namespace {

using shortest_cases::Tally;

// Compares WriteShortest with the layout of std::to_chars in two ways: by hand-written texts,
// through Shortest, which builds a string up to the end pointer the writer returns, and by edge
// and drawn doubles that a Tally counts.
std::string Shortest(double value) {
  char text[kShortestRoom];
  return std::string(text, WriteShortest(text, value));
}

TEST(ShortestDouble, LaysOutAsToChars) {
  // The shorter of plain and scientific form wins: 1e-04 takes five characters against six for
  // 0.0001, while 2^60 stays plain at 19 digits.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {10.0, "10"},
      {2.5, "2.5"},
      {-0.001, "-0.001"},
      {1e-4, "1e-04"},
      {1.5e-5, "1.5e-05"},
      {123456.0, "123456"},
      {1e15, "1e+15"},
      {123456789012345680.0, "123456789012345680"},
      {1152921504606846976.0, "1152921504606846976"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {-2.2250738585072014e-308, "-2.2250738585072014e-308"},
      {9.8765432109876, "9.8765432109876"},
  };
  for (const auto& c : cases) EXPECT_EQ(Shortest(c.value), c.text) << c.text;
}

// A million doubles of every kind against std::to_chars; bench/shortest_double_gate runs 10^8.
TEST(ShortestDouble, MatchesToCharsOnAMillionDoubles) {
  Tally tally;
  shortest_cases::CheckEdges(tally);
  shortest_cases::CheckDrawn(tally, 1'000'000, 20261221);
  // Shows that the loops really ran: 33334 rounds of 30 checks give 1000020, with the edges on
  // top.
  EXPECT_GE(tally.checked, 1'000'000u);
  EXPECT_EQ(tally.mismatches, 0u);
  for (const auto& m : tally.first) ADD_FAILURE() << m.value << ": " << m.expected << " written as " << m.written;
}

}  // namespace
}  // namespace varento
