// SPDX-License-Identifier: GPL-3.0-or-later
// The one exception type of user-caused failures: its message is Spanish and names the cause.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace varento {

class UserError : public std::runtime_error {
 public:
  explicit UserError(const std::string& message) : std::runtime_error(message) {}
};

/// The Spanish message that a front end shows for an exception that reached it: a UserError's
/// own, or what a lack of memory, a refused system resource or an unforeseen failure means.
std::string DescribeFailure(std::exception_ptr failure);

}  // namespace varento
