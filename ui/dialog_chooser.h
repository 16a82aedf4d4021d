// The window's open/save dialog CMDialog1 as a FileChooser.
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

class DialogChooser final : public FileChooser {
 public:
  /// `dialog` belongs to the window; it keeps its folder and the last chosen name between uses.
  explicit DialogChooser(QFileDialog* dialog);
  std::string Choose(DialogMode mode, std::string_view filter, int filterIndex) override;

 private:
  QPointer<QFileDialog> dialog_;
  QString lastChosen_;
};

}  // namespace varento
