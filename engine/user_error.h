// The one exception type of user-caused failures: its message is Spanish and names the cause.
#pragma once

#include <stdexcept>
#include <string>

namespace varento {

class UserError : public std::runtime_error {
 public:
  explicit UserError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace varento
