// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/text_numbers.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace varento {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string Localised(std::string text, char decimalSeparator) {
  std::replace(text.begin(), text.end(), '.', decimalSeparator);
  return text;
}

std::optional<double> ParseFieldDouble(std::string_view text, char decimalSeparator) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);

  // Checked against the grammar and rewritten with a period, so that from_chars reads exactly the
  // number the user wrote.
  std::string canonical;
  canonical.reserve(text.size());
  std::size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    if (negative) canonical += '-';
    ++pos;
  }
  std::size_t digits = 0;
  long long firstSignificant = 0;  // decimal position of the first nonzero digit, 0 = units
  bool seenNonzero = false;
  bool seenSeparator = false;
  long long position = 0;  // digits before the separator, counted up; after it, counted down
  std::size_t integerDigits = 0;
  for (std::size_t i = pos; i < text.size() && IsDigit(text[i]); ++i) ++integerDigits;
  position = static_cast<long long>(integerDigits);
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (IsDigit(c)) {
      ++digits;
      --position;
      if (c != '0' && !seenNonzero) {
        seenNonzero = true;
        firstSignificant = position;
      }
      canonical += c;
    } else if (c == decimalSeparator && !seenSeparator) {
      seenSeparator = true;
      canonical += '.';
    } else {
      break;
    }
  }
  if (digits == 0) return std::nullopt;
  long long exponent = 0;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    canonical += 'e';
    ++pos;
    bool negativeExponent = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      negativeExponent = text[pos] == '-';
      canonical += text[pos];
      ++pos;
    }
    std::size_t exponentDigits = 0;
    for (; pos < text.size() && IsDigit(text[pos]); ++pos, ++exponentDigits) {
      canonical += text[pos];
      exponent = std::min(exponent * 10 + (text[pos] - '0'), 1'000'000'000LL);
    }
    if (exponentDigits == 0) return std::nullopt;
    if (negativeExponent) exponent = -exponent;
  }
  if (pos != text.size()) return std::nullopt;

  double value = 0;
  const auto [end, ec] = std::from_chars(canonical.data(), canonical.data() + canonical.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // from_chars reports both ends of the range; only a number below 1 in magnitude underflows.
    if (seenNonzero && firstSignificant + exponent >= 0) return std::nullopt;
    return negative ? -0.0 : 0.0;
  }
  if (ec != std::errc() || end != canonical.data() + canonical.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::int32_t> ParseFieldInt32(std::string_view text, char decimalSeparator) {
  const std::optional<double> value = ParseFieldDouble(text, decimalSeparator);
  if (!value) return std::nullopt;
  const double rounded = std::nearbyint(*value);
  if (rounded < static_cast<double>(std::numeric_limits<std::int32_t>::min()) ||
      rounded > static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(rounded);
}

std::string FormatScientific(double value, char decimalSeparator) {
  assert(std::isfinite(value));
  if (value == 0) value = 0;  // no "-0"
  std::array<char, 32> buffer{};
  const auto result =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific, 4);
  assert(result.ec == std::errc());
  const std::string_view text(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
  const std::size_t e = text.find('e');
  std::string mantissa(text.substr(0, e));
  if (mantissa.back() == '0') mantissa.pop_back();  // the fourth decimal only when significant
  int exponent = 0;
  const std::string_view exponentText = text.substr(e + 1);
  const char* first = exponentText.data() + (exponentText.front() == '+' ? 1 : 0);
  std::from_chars(first, exponentText.data() + exponentText.size(), exponent);
  return Localised(mantissa, decimalSeparator) + "E" + std::to_string(exponent);
}

std::string FormatFixed3(double value, char decimalSeparator) {
  assert(std::isfinite(value));
  std::array<char, 400> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 3);
  assert(result.ec == std::errc());
  std::string text(buffer.data(), result.ptr);
  if (text == "-0.000") text = "0.000";
  return Localised(std::move(text), decimalSeparator);
}

std::string FormatGeneral(double value, char decimalSeparator) {
  assert(std::isfinite(value));
  std::array<char, 32> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  assert(result.ec == std::errc());
  return Localised(std::string(buffer.data(), result.ptr), decimalSeparator);
}

bool LooksGrouped(std::string_view text, char decimalSeparator) {
  const char grouping = decimalSeparator == ',' ? '.' : ',';
  const std::size_t first = text.find_first_not_of(" \t");
  const std::size_t last = text.find_last_not_of(" \t");
  if (first == std::string_view::npos) return false;
  text = text.substr(first, last - first + 1);
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  const std::size_t lead = text.find(grouping);
  if (lead == 0 || lead > 3 || lead == std::string_view::npos) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool separatorPlace = i >= lead && (i - lead) % 4 == 0;
    if (separatorPlace ? text[i] != grouping : (text[i] < '0' || text[i] > '9')) return false;
  }
  return (text.size() - lead) % 4 == 0;
}

}  // namespace varento
