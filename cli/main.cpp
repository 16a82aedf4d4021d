// varento-cli: the window-free front end. It fills the fields of one tab, or of the free formula,
// with the texts given on the command line (period as decimal separator) and runs that command on
// them, in the working directory, as the window does; "sample" writes sample files of a named law
// for them.
#include <exception>
#include <iostream>
#include <variant>

#include "cli/options.h"
#include "cli/run.h"
#include "engine/user_error.h"

int main(int argc, char** argv) {
  using namespace varento;
  try {
    const cli::ReadOutcome read = cli::ReadCommandLine(argc, argv, std::cout, std::cerr);
    if (const int* status = std::get_if<int>(&read)) return *status;
    cli::RunCommand(std::get<cli::CommandLine>(read), std::cout, std::cerr);
  } catch (...) {
    std::cerr << DescribeFailure(std::current_exception()) << "\n";
    return 1;
  }
  return 0;
}
