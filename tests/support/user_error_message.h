// SPDX-License-Identifier: GPL-3.0-or-later
// The message a user-caused failure gives, for the tests of every module.
#pragma once

#include <string>

#include "engine/user_error.h"

namespace varento::test {

/// The message of the UserError that `f` throws; "(no error)" when it returns normally.
template <class F>
std::string UserErrorMessage(F&& f) {
  try {
    f();
  } catch (const UserError& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace varento::test
