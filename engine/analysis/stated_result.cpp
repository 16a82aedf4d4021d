// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/analysis/stated_result.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "engine/run/simulation_state.h"
#include "engine/shown_text.h"
#include "engine/text_numbers.h"

namespace varento {

namespace {

// The shortest decimal text of a finite nonzero |value|: its significant digits and the exponent
// of the first one.
struct DecimalDigits {
  // Holds no decimal point and no trailing zeros: 0.00125 is kept as "125" with exponent -3.
  std::string digits;
  int exponent = 0;
};

// Rounding works on these shortest round-trip digits and not on the binary value. So 0.15, stored
// slightly below 0.15 in binary, still has the digits "15" and rounds to 0.2 at one decimal. The
// sign is dropped here and kept by Rounded.
DecimalDigits DigitsOf(double value) {
  assert(std::isfinite(value) && value != 0);
  std::array<char, 40> buffer{};
  const auto result =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::abs(value), std::chars_format::scientific);
  assert(result.ec == std::errc());
  const std::string_view text(buffer.data(), result.ptr);
  const std::size_t e = text.find('e');
  DecimalDigits d;
  for (const char c : text.substr(0, e)) {
    if (c != '.') d.digits += c;
  }
  // from_chars does not accept a leading plus sign, so it is skipped; a minus sign is left for it
  // to read.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), d.exponent);
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

// Adds one to a string of decimal digits.
void Increment(std::string& digits) {
  for (auto i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return;
    }
    digits[i] = '0';
  }
  // Reached only when every digit was 9: "99" has become "00" and turns into "100", one digit
  // longer than before.
  digits.insert(digits.begin(), '1');
}

// The decimal `d` rounded at 10^place: the digits of the multiple of 10^place, "0" for none.
std::string MantissaAt(const DecimalDigits& d, int place) {
  // How many leading digits of d stand at or above the rounding place. For 12.5, digits "125" and
  // exponent 1, place 0 keeps 2 of them and the 5 that follows rounds "12" up to "13". The wider
  // type keeps the subtraction from overflowing.
  const long long kept = static_cast<long long>(d.exponent) - place + 1;
  if (kept < 0) return "0";
  // The first digit stands just below the rounding place, so it alone decides: at place 0, 0.6
  // becomes "1" and 0.4 becomes "0".
  if (kept == 0) return d.digits[0] >= '5' ? "1" : "0";
  std::string mantissa = d.digits.substr(0, static_cast<std::size_t>(kept));
  // Pads a number that has fewer digits than the place asks for: 2 at place -2 becomes "200".
  mantissa.resize(static_cast<std::size_t>(kept), '0');
  // A half goes up in magnitude, so with the sign kept apart it rounds away from zero.
  if (static_cast<std::size_t>(kept) < d.digits.size() && d.digits[static_cast<std::size_t>(kept)] >= '5') {
    Increment(mantissa);
  }
  return mantissa;
}

// The exponent of the leading digit of a nonzero rounded value.
int LeadingExponent(const RoundedDecimal& r) { return r.place + static_cast<int>(r.mantissa.size()) - 1; }

// `r` divided by 10^power, in plain decimals with as many as its place needs.
std::string Render(const RoundedDecimal& r, int power, char separator) {
  const int shift = r.place - power;
  std::string text;
  if (r.mantissa == "0") {
    text = "0";
    // Zero keeps its decimals, so that it lines up with the other numbers rounded at the same
    // place, as in 0.00.
    if (shift < 0) text += separator + std::string(static_cast<std::size_t>(-shift), '0');
  } else if (shift >= 0) {
    text = r.mantissa + std::string(static_cast<std::size_t>(shift), '0');
  } else {
    const auto decimals = static_cast<std::size_t>(-shift);
    std::string digits = r.mantissa;
    // Leading zeros make sure a digit stands before the separator: "15" with four decimals is
    // padded to "00015" and comes out as 0.0015.
    if (digits.size() <= decimals) digits.insert(0, decimals + 1 - digits.size(), '0');
    text = digits.substr(0, digits.size() - decimals) + separator + digits.substr(digits.size() - decimals);
  }
  return (r.negative && r.mantissa != "0" ? "-" : "") + text;
}

// "·10²³", "·10⁻⁷"; empty for 0.
std::string PowerText(int power) {
  if (power == 0) return "";
  static constexpr std::array<std::string_view, 10> kSuperscripts = {"⁰", "¹", "²", "³", "⁴", "⁵", "⁶", "⁷", "⁸", "⁹"};
  std::string text = "·10";
  if (power < 0) text += "⁻";
  for (const char c : std::to_string(std::abs(power))) text += kSuperscripts[static_cast<std::size_t>(c - '0')];
  return text;
}

// The unit with the blank before it, as StatedOptions says.
std::string UnitText(std::string_view unit) {
  constexpr std::string_view kBlanks = " \t";
  const std::size_t first = unit.find_first_not_of(kBlanks);
  // A unit that is empty or only blanks adds nothing, not even the space.
  if (first == std::string_view::npos) return "";
  unit = unit.substr(first, unit.find_last_not_of(kBlanks) - first + 1);
  const std::string shown = ShownText(unit);
  const bool attached = unit == "°" || unit == "′" || unit == "″";
  return (attached ? "" : " ") + shown;
}

// At least one significant digit kept for rule One and two otherwise, from the first three of u.
int DigitsOfRule(RoundingRule rule, const DecimalDigits& u, bool& toNextPower) {
  toNextPower = false;
  if (rule == RoundingRule::One) return 1;
  if (rule == RoundingRule::Two) return 2;
  // The digits are cut, not rounded, to three and padded when fewer. u = 0.2 reads as 200 and
  // keeps two digits, 0.0354 reads as 354 and keeps two, 0.5 reads as 500 and keeps one, and
  // 0.0962 reads as 962 and goes to the next power of ten.
  std::string first = u.digits.substr(0, 3);
  first.resize(3, '0');
  const int three = std::stoi(first);
  if (three <= 354) return 2;
  if (three <= 949) return 1;
  toNextPower = true;
  return 2;
}

RoundedDecimal Rounded(double value, int place) {
  RoundedDecimal r;
  r.place = place;
  r.negative = value < 0;
  // Zero is handled apart because DigitsOf has no leading digit to find in it.
  r.mantissa = value == 0 ? "0" : MantissaAt(DigitsOf(value), place);
  // A small negative value that rounds to nothing loses its sign: -0.3 at place 0 is 0, not -0.
  if (r.mantissa == "0") r.negative = false;
  return r;
}

}  // namespace

std::optional<RoundingRule> RoundingRuleNamed(std::string_view name) {
  std::string lower(name);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "1") return RoundingRule::One;
  if (lower == "2") return RoundingRule::Two;
  if (lower == "pdg") return RoundingRule::Pdg;
  return std::nullopt;
}

double RoundedDecimal::Value() const {
  // Parsing the decimal text gives the double nearest to the rounded number; multiplying by a
  // power of ten could add an error of its own.
  const std::string text = (negative ? "-" : "") + mantissa + "e" + std::to_string(place);
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

std::string RoundedDecimal::Text(char decimalSeparator) const { return Render(*this, 0, decimalSeparator); }

RoundedDecimal RoundAtPlace(double value, int place) {
  assert(std::isfinite(value));
  return Rounded(value, place);
}

RoundedDecimal RoundToSignificant(double value, int digits) {
  assert(std::isfinite(value) && value != 0 && digits >= 1);
  const DecimalDigits d = DigitsOf(value);
  RoundedDecimal r = Rounded(value, d.exponent - digits + 1);
  // A carry can add a digit: 0.0996 to two digits first gives "100" at place -3. Dropping the
  // final digit, which is 0 after such a carry, and raising the place gives "10" at place -2, the
  // same value with the digits asked for.
  if (r.mantissa.size() > static_cast<std::size_t>(digits)) {
    r.mantissa.pop_back();
    ++r.place;
  }
  return r;
}

StatedResult StateResult(double q0, double u, const StatedOptions& options) {
  assert(std::isfinite(q0) && !(u < 0));
  const char separator = options.decimalSeparator;
  const std::string unit = UnitText(options.unit);
  StatedResult s;
  s.q = q0;
  s.u = u;
  // The negated test also catches NaN. Without a positive finite u there is no place to round q0
  // at, so it is written in general form, and ExpandResult later declines such a result.
  if (!(u > 0) || !std::isfinite(u)) {
    s.text = options.name + " = " + FormatGeneral(q0, separator) + unit + (u == 0 ? " (u = 0)" : " (u no finita)");
    return s;
  }
  const DecimalDigits ud = DigitsOf(u);
  bool toNextPower = false;
  s.digits = DigitsOfRule(options.rule, ud, toNextPower);
  RoundedDecimal ru;
  // RoundToSignificant would keep 0.0962 as 0.096. The rule wants the next power of ten with two
  // digits, so the mantissa is set to "10" at the exponent of u, giving 0.10.
  if (toNextPower) {
    ru.mantissa = "10";
    ru.place = ud.exponent;
  } else {
    ru = RoundToSignificant(u, s.digits);
  }
  s.rounded = true;
  s.place = ru.place;
  // u is rounded first and its last place sets that of q0: with two digits, u = 0.0234 becomes
  // 0.023 and q0 = 12.3456 becomes 12.346.
  const RoundedDecimal rq = Rounded(q0, ru.place);
  s.u = ru.Value();
  s.q = rq.Value();
  const int uExponent = LeadingExponent(ru);
  // Only the size of u decides whether a power of ten is factored out; the larger of the two
  // leading exponents then sets which one. For q0 = 1.2345678e8 and u = 2.3e6 the power is 8 and
  // the text reads (1.235 ± 0.023)·10⁸. A q0 rounded to zero has no leading digit, so u alone sets
  // the power.
  if (uExponent < -5 || uExponent > 5) {
    s.powerOfTen = rq.mantissa == "0" ? uExponent : std::max(uExponent, LeadingExponent(rq));
  }
  s.text = options.name + " = (" + Render(rq, s.powerOfTen, separator) + " ± " + Render(ru, s.powerOfTen, separator) +
           ")" + PowerText(s.powerOfTen) + unit;
  return s;
}

std::string PercentText(double p, char decimalSeparator) {
  std::array<char, 32> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%.4g", p * 100);
  return Localised(buffer.data(), decimalSeparator) + " %";
}

std::optional<ExpandedResult> ExpandResult(const StatedResult& stated, double u, double k, double coverage,
                                           Interval interval, const StatedOptions& options) {
  // The place and power of ten come from the stated result, so one that was not rounded cannot be
  // expanded.
  if (!stated.rounded || !std::isfinite(k) || !std::isfinite(interval.low) || !std::isfinite(interval.high)) {
    return std::nullopt;
  }
  const char separator = options.decimalSeparator;
  const std::string unit = UnitText(options.unit);
  const std::string power = PowerText(stated.powerOfTen);
  ExpandedResult e;
  e.k = k;
  e.coverage = coverage;
  // Uses the u passed in, not the rounded stated.u, so that rounding is not compounded: 2 × 0.0234
  // gives 0.047, where 2 × 0.023 would give 0.046.
  const double product = k * u;
  const RoundedDecimal expanded = Rounded(std::isfinite(product) ? product : 0, stated.place);
  const RoundedDecimal low = Rounded(interval.low, stated.place);
  const RoundedDecimal high = Rounded(interval.high, stated.place);
  e.expanded = expanded.Value();
  e.interval = {low.Value(), high.Value()};
  // A factor of 0 is written directly because RoundToSignificant does not take zero; otherwise
  // 1.95996 is shown as 1.96.
  const std::string kText = k == 0 ? "0" : Render(RoundToSignificant(k, 3), 0, separator);
  e.text = "U = " + Render(expanded, stated.powerOfTen, separator) + power + unit + " (k = " + kText +
           "; p = " + PercentText(coverage, separator) + "); intervalo [" + Render(low, stated.powerOfTen, separator) +
           "; " + Render(high, stated.powerOfTen, separator) + "]" + power + unit;
  return e;
}

std::optional<std::string> DigitsNotice(int wanted, std::optional<int> supported, double u, double se, std::int64_t n) {
  // Silent when the supported digits are unknown or already enough, or when u has no digits to
  // speak of.
  if (!supported || *supported >= wanted || !(u > 0) || !std::isfinite(u)) return std::nullopt;
  std::string text = *supported == 0 ? "la simulación no sostiene ninguna cifra de u(q)"
                                     : "la simulación solo sostiene " + std::to_string(*supported) +
                                           (*supported == 1 ? " cifra" : " cifras") + " de u(q)";
  // The advice is added only when a number of experiments can be recommended, and it is still
  // given when that number exceeds the maximum, with a remark saying so.
  if (const std::optional<std::int64_t> needed = RecommendedExperiments(u, se, n, wanted)) {
    text += "; N = " + std::to_string(*needed) + " sostendría " + std::to_string(wanted);
    if (*needed > MaxExperiments) text += " (más que el máximo, " + std::to_string(MaxExperiments) + ")";
  }
  return text;
}

StatedFigures StatedFiguresOf(const DistributionSummary& s, const StatedOptions& options) {
  StatedFigures f;
  f.stated = StateResult(s.q0, s.u, options);
  // Needs f.stated filled in first, since U and the interval are written at its place and with its
  // power of ten.
  f.expanded = ExpandResult(f.stated, s.u, s.coverageFactor, s.coverage, s.symmetric, options);
  // stated.digits is set only on the path that rounds, so there is nothing to compare with the
  // supported digits otherwise.
  if (f.stated.rounded) {
    f.digitsNotice = DigitsNotice(f.stated.digits, s.digits, s.u, s.mcStandardErrorU, s.run.n);
  }
  return f;
}

}  // namespace varento
