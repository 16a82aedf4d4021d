// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/text_numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace varento {
namespace {

// Every case is written with a period and run under both decimal separators.
class TextNumbers : public ::testing::TestWithParam<char> {
 protected:
  char separator() const { return GetParam(); }
  // Takes its argument by value, so the case tables stay in period form for both runs. Every
  // period is replaced: under a comma "12.5" becomes "12,5", and "1.5.3" becomes "1,5,3", which
  // still has one separator too many.
  std::string Localised(std::string text) const {
    for (char& c : text) {
      if (c == '.') c = separator();
    }
    return text;
  }
  // The separator not in force in this run, for input that the parser must refuse.
  char other() const { return separator() == '.' ? ',' : '.'; }
};

INSTANTIATE_TEST_SUITE_P(Separators, TextNumbers, ::testing::Values('.', ','),
                         [](const ::testing::TestParamInfo<char>& separator) {
                           // GoogleTest puts this string into the test's name, which may hold only
                           // letters, digits and underscores, so the separator character itself
                           // can't be used.
                           return separator.param == '.' ? std::string("period") : std::string("comma");
                         });

// Values are compared exactly, so the parser must return the nearest double. Too small is not an
// error: 2e-320 stays subnormal and 1e-400 becomes 0. A zero mantissa stays 0 however large its
// exponent is.
TEST_P(TextNumbers, parse_double_reads_signs_blanks_separator_and_exponent) {
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"12.5", 12.5},
      {"  12.5\t", 12.5},
      {"-3", -3},
      {"+4", 4},
      {".5", 0.5},
      {"5.", 5},
      {"1.5e3", 1500},
      {"-2.5E-3", -0.0025},
      {"1e+2", 100},
      {"0.1", 0.1},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"2e-320", 2e-320},  // subnormal
      {"1e-400", 0},       // below the smallest subnormal
      {"0e999999", 0},
  };
  for (const auto& c : cases) {
    const std::string text = Localised(c.text);
    EXPECT_EQ(ParseFieldDouble(text, separator()), std::optional<double>(c.value)) << "«" << text << "»";
  }
}

// Words such as "inf" and "nan" and hexadecimal, which strtod would accept, must fail here. So
// must overflow: 1.7976931348623159e308 lies just far enough above the largest double to round to
// infinity, and the last case has an exponent too large for a 32-bit integer.
TEST_P(TextNumbers, parse_double_rejects_what_is_not_one_number_in_range) {
  for (const char* raw : {"",
                          "   ",
                          "abc",
                          "1x",
                          "1 2",
                          "inf",
                          "-inf",
                          "nan",
                          "-",
                          ".",
                          "e5",
                          "1e",
                          "1e+",
                          "1.5.3",
                          "--1",
                          "0x10",
                          "1e400",
                          "-1e400",
                          "1.7976931348623159e308",
                          "1e99999999999999"}) {
    const std::string text = Localised(raw);
    EXPECT_EQ(ParseFieldDouble(text, separator()), std::nullopt) << "«" << text << "»";
  }
  // The other separator is an error, not a digit group: "1,5" under a period is not 15.
  EXPECT_EQ(ParseFieldDouble(std::string("1") + other() + "5", separator()), std::nullopt);
}

// The range applies to the rounded value: 2147483647.4 exceeds the maximum but rounds down to it
// and is accepted, while 2147483648 is not.
TEST_P(TextNumbers, parse_int32_rounds_and_keeps_to_32_bits) {
  const struct {
    const char* text;
    // Empty both for text that is no number and for a number out of range.
    std::optional<std::int32_t> value;
  } cases[] = {
      {"100000", 100000},
      {"2.6", 3},
      {"-2.6", -3},
      {"2.5", 2},  // halves to even
      {"3.5", 4},
      {"1e3", 1000},
      {"2147483647", std::numeric_limits<std::int32_t>::max()},
      {"2147483647.4", std::numeric_limits<std::int32_t>::max()},
      {"-2147483648", std::numeric_limits<std::int32_t>::min()},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"1e10", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string text = Localised(c.text);
    EXPECT_EQ(ParseFieldInt32(text, separator()), c.value) << "«" << text << "»";
  }
}

// Three decimals are the minimum: 0.0012 gives 1.200E-3, while 123.456 needs the fourth and gives
// 1.2346E2. Rounding can carry into the exponent, as 9.99996 becomes 1.000E1 and not 10.000E0.
// Negative zero loses its sign.
TEST_P(TextNumbers, scientific_pattern_shows_a_fourth_decimal_only_when_significant) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {123.456, "1.2346E2"},  {0.0012, "1.200E-3"}, {-0.5, "-5.000E-1"},        {0, "0.000E0"},
      {-0.0, "0.000E0"},      {1, "1.000E0"},       {9.99996, "1.000E1"},       {0.63779079021005136, "6.3779E-1"},
      {12345678, "1.2346E7"}, {1e100, "1.000E100"}, {-1.5e-300, "-1.500E-300"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatScientific(c.value, separator()), Localised(c.text)) << c.value;
  }
}

// 1e6 checks that no group mark appears among the thousands, and 0.0004 that a small value rounds
// to zero instead of switching to an exponent.
TEST_P(TextNumbers, fixed_pattern_shows_three_decimals_without_grouping) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1.23456, "1.235"}, {0.5, "0.500"},       {250, "250.000"},  {0, "0.000"},
      {-1.5, "-1.500"},   {1e6, "1000000.000"}, {0.0004, "0.000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatFixed3(c.value, separator()), Localised(c.text)) << c.value;
  }
}

// The values include the smallest subnormal and the largest double, and 1.0 / 3, which comes back
// changed if too few digits are written.
TEST_P(TextNumbers, general_form_reads_back_as_the_same_double) {
  for (const double value : {0.1, 1.0 / 3, 88953.0, -10.0, 1e20, -2.5e-8, 5e-324, std::numeric_limits<double>::max()}) {
    const std::string text = FormatGeneral(value, separator());
    EXPECT_EQ(ParseFieldDouble(text, separator()), std::optional<double>(value)) << "«" << text << "»";
  }
  // Reading back would also succeed for "88953.0" or "8.8953e4", so these lines pin the short form
  // itself.
  EXPECT_EQ(FormatGeneral(88953, separator()), "88953");
  EXPECT_EQ(FormatGeneral(-10, separator()), "-10");
  EXPECT_EQ(FormatGeneral(0.25, separator()), Localised("0.25"));
}

// The separator given is the decimal one, and groups are marked by the other: "100.000" is grouped
// under a comma but a plain decimal under a period. One to three digits must come first, then
// groups of exactly three, so "1000.000", ".000" and "100.00" fail. "10.000,5" fails because it
// has a fraction.
TEST(TextNumbersGrouping, recognises_whole_numbers_written_with_digit_groups) {
  const struct {
    const char* text;
    char separator;
    bool grouped;
  } cases[] = {
      {"100.000", ',', true},  {"1.000.000", ',', true}, {" -10.000 ", ',', true}, {"100,000", '.', true},
      {"100000", ',', false},  {"100.00", ',', false},   {".000", ',', false},     {"1000.000", ',', false},
      {"100.000", '.', false}, {"1,5", '.', false},      {"10.000,5", ',', false}, {"", ',', false},
  };
  for (const auto& c : cases) EXPECT_EQ(LooksGrouped(c.text, c.separator), c.grouped) << c.text << " " << c.separator;
}

}  // namespace
}  // namespace varento
