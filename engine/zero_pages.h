// SPDX-License-Identifier: GPL-3.0-or-later
// Large arrays of fresh zero pages from the system, left for their first writers (the pool's
// threads) to touch: the sample arrays of the tabs and a model's arrays.
#pragma once

#include <cstddef>

namespace varento {

/// At least `bytes` of zero bytes on a 2 MiB boundary. Throws std::bad_alloc.
double* MapZeroPages(std::size_t bytes);

/// Gives back a mapping of MapZeroPages(bytes), or what ShrinkZeroPages left of it.
void UnmapZeroPages(double* p, std::size_t bytes);

/// Gives back what the mapping p of `bytes` holds past its first `kept` bytes, as far as the
/// system can; returns the bytes of the mapping left, the `bytes` for UnmapZeroPages.
std::size_t ShrinkZeroPages(double* p, std::size_t bytes, std::size_t kept);

}  // namespace varento
