// SPDX-License-Identifier: GPL-3.0-or-later
// The messages of a bad usage of varento-cli, in Spanish, and its exit statuses: 2 for a bad usage
// (an option missing, malformed or out of its range), 1 for a run that fails on a valid usage.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "engine/user_error.h"

namespace CLI {
class App;
class Error;
}  // namespace CLI

namespace varento::cli {

inline constexpr int kUsageStatus = 2;
inline constexpr int kFailureStatus = 1;

/// A bad usage found once the command line is read: exits with kUsageStatus.
class UsageError : public UserError {
 public:
  using UserError::UserError;
};

/// Throws UsageError for the first option of `line` that is missing, malformed or out of its
/// range, in the order that the run would find it.
void CheckUsage(const CommandLine& line);

/// What CLI11 says of a bad usage, in Spanish and naming the option, followed by the pointer to
/// --help: the failure message of the program's CLI::App.
std::string UsageMessage(const CLI::App* app, const CLI::Error& error);

/// The option among `names` nearest to `given` by edit distance, none when none is near.
std::string NearestOption(std::string_view given, const std::vector<std::string>& names);

/// States the exit statuses at the foot of the help of `app` and of each of its commands.
void AddExitStatuses(CLI::App& app);

/// The message of a write to a closed pipe.
std::string BrokenPipeMessage();

}  // namespace varento::cli
