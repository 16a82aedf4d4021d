// A window's command run under the busy cursor, whatever it throws turned into the Spanish text
// that says why it failed, for the window to show.
#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace varento {

/// Runs `command` with the busy cursor up; what it threw as DescribeFailure tells it, none when
/// it succeeded. The cursor is restored before this returns.
std::optional<QString> RunGuarded(const std::function<void()>& command);

}  // namespace varento
