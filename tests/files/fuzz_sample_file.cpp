// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: any bytes as a sample file must read as numbers or fail with a UserError.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/user_error.h"
#include "files/sample_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/varento-fuzz-" + std::to_string(::getpid()) + ".dat";
  if (size == 0) return 0;
  const std::int32_t n = data[0] % 16;
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
  }
  std::vector<double> values(static_cast<std::size_t>(n));
  double central = 0;
  try {
    varento::ReadSampleFile(path, central, values);
  } catch (const varento::UserError&) {
  }
  return 0;
}
