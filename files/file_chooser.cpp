// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/file_chooser.h"

namespace varento {

std::string QueuedChooser::Choose(DialogMode mode, std::string_view filter, int filterIndex, std::string_view title) {
  requests_.push_back({mode, std::string(filter), filterIndex, lastChosen_, std::string(title)});
  std::string name;
  if (!answers_.empty()) {
    name = std::move(answers_.front());
    answers_.pop_front();
  }
  if (!name.empty()) lastChosen_ = name;
  return name;
}

}  // namespace varento
