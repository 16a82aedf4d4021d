// SPDX-License-Identifier: GPL-3.0-or-later
// Holds WriteShortest against std::to_chars over many doubles (10^8 unless told) on all cores and
// prints the count and the mismatches; exits 1 on any. Usage: shortest_double_gate [count] [seed]
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "engine/shortest_double_cases.h"

int main(int argc, char** argv) {
  using varento::shortest_cases::Tally;
  const std::uint64_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000'000;
  const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<Tally> tallies(threads + 1);
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] { varento::shortest_cases::CheckDrawn(tallies[t], count / threads, seed * 1000 + t); });
  }
  varento::shortest_cases::CheckEdges(tallies[threads]);
  for (std::thread& worker : workers) worker.join();
  std::uint64_t checked = 0;
  std::uint64_t mismatches = 0;
  for (const Tally& tally : tallies) {
    checked += tally.checked;
    mismatches += tally.mismatches;
    for (const auto& m : tally.first)
      std::printf("%.17g: to_chars %s, written %s\n", m.value, m.expected.c_str(), m.written.c_str());
  }
  std::printf("%" PRIu64 " doubles checked, %" PRIu64 " mismatches\n", checked, mismatches);
  return mismatches == 0 ? 0 : 1;
}
