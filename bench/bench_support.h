// SPDX-License-Identifier: GPL-3.0-or-later
// The inputs the benchmarks share: the Producto tab with both inputs generated.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "engine/run/fields.h"
#include "engine/thread_pool.h"

namespace varento::bench {

/// x = 2.5 ± 0.1, y = 4 ± 0.2, N = n, as typed in the tab.
inline FieldTable ProductoFields(std::int64_t n) {
  FieldTable fields('.');
  const int slot = TabSlotOf(FormulaKind::Producto);
  fields.SetText(Field::Text3, 0, std::to_string(n));
  fields.SetText(Field::Text1, slot, "2.5");
  fields.SetText(Field::Text4, slot, "0.1");
  fields.SetText(Field::Text2, slot, "4");
  fields.SetText(Field::Text5, slot, "0.2");
  return fields;
}

/// Runs the shared pool on the benchmark's argument `index` of threads (0: all) while it lives.
class PoolThreads {
 public:
  explicit PoolThreads(benchmark::State& bench, int index) {
    SharedThreadPool().SetThreadCount(static_cast<int>(bench.range(index)));
    bench.SetLabel(std::to_string(SharedThreadPool().ThreadCount()) + " threads");
  }
  PoolThreads(const PoolThreads&) = delete;
  PoolThreads& operator=(const PoolThreads&) = delete;
  ~PoolThreads() { SharedThreadPool().SetThreadCount(0); }
};

}  // namespace varento::bench
