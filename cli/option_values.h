// SPDX-License-Identifier: GPL-3.0-or-later
// The values of varento-cli's options as the run reads them, period as the decimal separator: the
// usage check before the run and the run itself read them alike, so their first failure is one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/analysis/conformity.h"

namespace varento::cli {

/// The number of `option`. Throws UserError naming the option.
double OptionNumber(const std::string& text, std::string_view option);

/// The probability of --coverage, 0 < P < 1. Throws UserError.
double CoverageOption(const std::string& text);

/// model's -n, 1 <= N <= MaxExperiments. Throws UserError.
std::int32_t ModelExperimentsOption(const std::string& text);

/// model's --seed, an integer of 64 bits without sign. Throws UserError.
std::uint64_t ModelSeedOption(const std::string& text);

/// The limits of --limits ("LO,HI", ",HI" or "LO,") with the guard band of --guard, checked as a
/// run checks them; none without --limits. Throws UserError.
std::optional<Limits> LimitsOption(const std::optional<std::string>& limits, const std::optional<std::string>& guard);

}  // namespace varento::cli
