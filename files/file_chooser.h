// SPDX-License-Identifier: GPL-3.0-or-later
// The windows' open/save file dialogs behind an interface: the windows show the real dialogs, tests
// and the command line answer with names of their own.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace varento {

inline constexpr std::string_view kDataFileFilter = "Todos los archivos(*.*)|*.*|Archivos de datos (*.dat)|*.dat";
inline constexpr int kDataFileFilterIndex = 2;

enum class DialogMode { Open, Save };

class FileChooser {
 public:
  virtual ~FileChooser() = default;
  /// Shows the dialog with `filter` (description|pattern pairs) and the 1-based `filterIndex`
  /// selected, opening on the last name chosen in it or on a name of its own, under `title` (empty:
  /// the dialog's own). A save asks before it replaces an existing file. Returns the full path of
  /// the chosen file, or the empty name when the user cancels.
  virtual std::string Choose(DialogMode mode, std::string_view filter, int filterIndex,
                             std::string_view title = {}) = 0;
};

/// A chooser that answers from a queue of names ("" is a cancel) and records what it was asked.
class QueuedChooser final : public FileChooser {
 public:
  struct Request {
    DialogMode mode;
    std::string filter;
    int filterIndex;
    std::string openedOn;  // the name the dialog opened on
    std::string title;
  };

  void Answer(std::string name) { answers_.push_back(std::move(name)); }
  std::string Choose(DialogMode mode, std::string_view filter, int filterIndex, std::string_view title) override;

  const std::vector<Request>& requests() const { return requests_; }

 private:
  std::deque<std::string> answers_;
  std::vector<Request> requests_;
  std::string lastChosen_;
};

}  // namespace varento
