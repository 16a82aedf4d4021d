// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/option_values.h"

#include <charconv>
#include <system_error>

#include "engine/run/simulation_state.h"
#include "engine/shown_text.h"
#include "engine/text_numbers.h"
#include "engine/user_error.h"

namespace varento::cli {

double OptionNumber(const std::string& text, std::string_view option) {
  if (const std::optional<double> value = ParseFieldDouble(text, '.')) return *value;
  throw UserError(Quoted(text, kQuotedInputCharacters) + " no es un número válido para " + std::string(option) +
                  " (separador decimal «.»)");
}

double CoverageOption(const std::string& text) {
  const double p = OptionNumber(text, "--coverage");
  if (!(p > 0 && p < 1)) {
    throw UserError("La probabilidad de cobertura de --coverage debe estar entre 0 y 1, sin incluirlos: " +
                    Quoted(text, kQuotedInputCharacters));
  }
  return p;
}

std::int32_t ModelExperimentsOption(const std::string& text) {
  const std::optional<std::int32_t> n = ParseFieldInt32(text, '.');
  if (!n || *n < 1 || *n > MaxExperiments) {
    throw UserError("-n debe ser un entero entre 1 y " + std::to_string(MaxExperiments) + ": " +
                    Quoted(text, kQuotedInputCharacters));
  }
  return *n;
}

std::uint64_t ModelSeedOption(const std::string& text) {
  std::uint64_t seed = 0;
  const char* const end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, seed);
  if (text.empty() || ec != std::errc() || stop != end) {
    throw UserError(Quoted(text, kQuotedInputCharacters) +
                    " no es una semilla válida para --seed: debe ser un entero entre 0 y " +
                    std::to_string(UINT64_MAX));
  }
  return seed;
}

std::optional<Limits> LimitsOption(const std::optional<std::string>& limits, const std::optional<std::string>& guard) {
  if (!limits) return std::nullopt;
  const std::string& text = *limits;
  const std::size_t comma = text.find(',');
  if (comma == std::string::npos || text.find(',', comma + 1) != std::string::npos) {
    throw UserError(
        "--limits lleva el límite inferior y el superior separados por una coma (LO,HI; \",HI\" o "
        "\"LO,\" para uno solo), no " +
        Quoted(text, kQuotedInputCharacters));
  }
  const auto limit = [](const std::string& part) -> std::optional<double> {
    if (part.find_first_not_of(" \t") == std::string::npos) return std::nullopt;
    return OptionNumber(part, "--limits");
  };
  Limits result;
  result.lower = limit(text.substr(0, comma));
  result.upper = limit(text.substr(comma + 1));
  if (guard) result.guard = OptionNumber(*guard, "--guard");
  CheckLimits(result, '.');
  return result;
}

}  // namespace varento::cli
