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

/// Where a dialog departs from CMDialog1's ways: it opens on the last name chosen, replaces a file
/// without asking and returns the name as typed.
struct DialogOptions {
  /// The name the dialog opens on every time, in the working directory.
  QString startName;
  /// Asks before it replaces an existing file.
  bool confirmOverwrite = false;
  /// A name without extension gets that of the filter selected in the dialog.
  bool addFilterExtension = false;
};

class DialogChooser final : public FileChooser {
 public:
  /// `dialog` belongs to the window; without a start name it keeps its folder and the last chosen
  /// name between uses.
  explicit DialogChooser(QFileDialog* dialog, DialogOptions options = {});
  std::string Choose(DialogMode mode, std::string_view filter, int filterIndex) override;

 private:
  QPointer<QFileDialog> dialog_;
  DialogOptions options_;
  QString lastChosen_;
};

}  // namespace varento
