// SPDX-License-Identifier: GPL-3.0-or-later
// A window's file dialog as a FileChooser: CMDialog1 of the main window for the data files, the
// distribution window's dialog for its image.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>

#include "files/file_chooser.h"

class QFileDialog;

namespace varento {

/// "desc|pattern|desc|pattern" as Qt name filters: each description, with " (pattern)" added
/// when it does not already end in it.
QStringList NameFilters(std::string_view filter);

/// The extension of the pattern of the 1-based `filterIndex` of `filter` ("*.svg": ".svg"); empty
/// when that pattern is not a "*." and a plain extension.
QString FilterExtension(std::string_view filter, int filterIndex);

/// Where a dialog departs from CMDialog1's ways: it opens on the last name chosen, keeps no filter
/// and returns the name as typed. Every dialog asks before a save replaces an existing file.
struct DialogOptions {
  /// The name the dialog opens on every time (with the extension of the filter selected, given
  /// addFilterExtension).
  QString startName;
  /// A name without extension gets that of the filter selected in the dialog.
  bool addFilterExtension = false;
  /// The filter chosen last time is selected again rather than the caller's.
  bool keepFilter = false;
};

/// The folder of the last file chosen in any dialog of the program; empty before the first.
QString LastDialogFolder();

class DialogChooser final : public FileChooser {
 public:
  /// `dialog` belongs to the window; without a start name it keeps the last chosen name between
  /// uses. Every dialog opens in LastDialogFolder(), at first in the working directory.
  explicit DialogChooser(QFileDialog* dialog, DialogOptions options = {});
  std::string Choose(DialogMode mode, std::string_view filter, int filterIndex, std::string_view title) override;

 private:
  QPointer<QFileDialog> dialog_;
  DialogOptions options_;
  /// The window's own title for the dialog; empty for Qt's "Open" and "Save As".
  QString ownTitle_;
  QString lastChosen_;
  std::string lastFilter_;  // the filter of the last accepted use, and the index chosen in it
  int lastFilterIndex_ = 0;
};

}  // namespace varento
