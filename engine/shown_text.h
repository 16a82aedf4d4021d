// SPDX-License-Identifier: GPL-3.0-or-later
// Outside text (file names, file contents) as a message may quote it: never a raw control
// character or an invalid byte, so that a file cannot send escape sequences to a terminal.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace varento {

/// `text` with C0 controls, DEL and bytes that are not UTF-8 written as \xHH and C1 controls as
/// \u00HH; at most `maxCharacters` characters of it, cut between characters and then followed
/// by "...".
std::string ShownText(std::string_view text, std::size_t maxCharacters = std::numeric_limits<std::size_t>::max());

/// How much of a text that the user typed in a field or an option a message quotes.
inline constexpr std::size_t kQuotedInputCharacters = 60;

/// ShownText between « and ».
std::string Quoted(std::string_view text, std::size_t maxCharacters = std::numeric_limits<std::size_t>::max());

}  // namespace varento
