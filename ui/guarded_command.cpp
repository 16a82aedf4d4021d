#include "ui/guarded_command.h"

#include <QApplication>
#include <exception>

#include "engine/user_error.h"
#include "ui/from_utf8.h"

namespace varento {

namespace {

// Keeps the busy cursor up for one command.
class BusyCursor {
 public:
  BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~BusyCursor() { QApplication::restoreOverrideCursor(); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};

}  // namespace

std::optional<QString> RunGuarded(const std::function<void()>& command) {
  const BusyCursor busy;
  try {
    command();
  } catch (...) {
    return FromUtf8(DescribeFailure(std::current_exception()));
  }
  return std::nullopt;
}

}  // namespace varento
