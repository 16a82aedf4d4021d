// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's and the files layer's texts, which are UTF-8, as Qt strings.
#pragma once

#include <QString>
#include <string_view>

namespace varento {

inline QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace varento
