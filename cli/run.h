// SPDX-License-Identifier: GPL-3.0-or-later
// What varento-cli does with a command line that it has read: the run or the sample files.
#pragma once

#include <ostream>

#include "cli/options.h"

namespace varento::cli {

/// Runs the command in the working directory, writing its results to `out` and its notices to
/// `err`. Throws what the run throws.
void RunCommand(const CommandLine& line, std::ostream& out, std::ostream& err);

}  // namespace varento::cli
