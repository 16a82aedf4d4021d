// SPDX-License-Identifier: GPL-3.0-or-later
// varento-cli: the window-free front end. It fills the fields of one tab, or of the free formula,
// with the texts given on the command line (period as decimal separator) and runs that command on
// them, in the working directory, as the window does; "sample" writes sample files of a named law
// for them.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <exception>
#include <iostream>
#include <string>
#include <variant>

#include "cli/messages.h"
#include "cli/options.h"
#include "cli/run.h"
#include "engine/user_error.h"

namespace {

// Whether `name` is the file that standard output writes to (save -o /dev/stdout).
bool IsStandardOutput(const std::string& name) {
  struct stat file {};
  struct stat out {};
  return ::stat(name.c_str(), &file) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 && file.st_dev == out.st_dev &&
         file.st_ino == out.st_ino;
}

// Standard output closed early by its reader: a write then fails with EPIPE, SIGPIPE being ignored.
bool StandardOutputBroken() { return !std::cout.flush(); }

}  // namespace

int main(int argc, char** argv) {
  using namespace varento;
  std::signal(SIGPIPE, SIG_IGN);
  try {
    const cli::ReadOutcome read = cli::ReadCommandLine(argc, argv, std::cout, std::cerr);
    if (const int* status = std::get_if<int>(&read)) {
      if (*status != 0 || !StandardOutputBroken()) return *status;
      std::cerr << cli::BrokenPipeMessage() << "\n";
      return cli::kFailureStatus;
    }
    const cli::CommandLine& line = std::get<cli::CommandLine>(read);
    cli::CheckUsage(line);
    // When the samples go to standard output, the results go beside the notices.
    const bool samplesToOut = line.command == cli::Command::Save && IsStandardOutput(line.run.output);
    cli::RunCommand(line, samplesToOut ? std::cerr : std::cout, std::cerr);
    if (StandardOutputBroken()) {
      std::cerr << cli::BrokenPipeMessage() << "\n";
      return cli::kFailureStatus;
    }
  } catch (const cli::UsageError& e) {
    std::cerr << DescribeFailure(std::current_exception()) << "\n";
    return cli::kUsageStatus;
  } catch (...) {
    std::cerr << DescribeFailure(std::current_exception()) << "\n";
    return cli::kFailureStatus;
  }
  return 0;
}
