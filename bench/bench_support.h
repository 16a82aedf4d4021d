// The inputs the benchmarks share: the Producto tab with both inputs generated.
#pragma once

#include <cstdint>
#include <string>

#include "engine/fields.h"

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

}  // namespace varento::bench
