// SPDX-License-Identifier: GPL-3.0-or-later
// The two inputs of q = f(x, y), wherever code tells x from y.
#pragma once

namespace varento {

enum class Input { X, Y };

}  // namespace varento
