// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/dialog_chooser.h"

#include <QApplication>
#include <QBackingStore>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QRegularExpression>
#include <utility>

#include "ui/from_utf8.h"

namespace varento {

namespace {

// Hides the popups the dialog left open and returns the area they covered. A Return typed into
// the file name's completion popup accepts the dialog from within the popup's key handling, which
// then leaves the popup on QApplication's popup stack: the next click, anywhere, would only close
// it.
QRect HideLeftPopups() {
  QRect covered;
  while (QWidget* popup = QApplication::activePopupWidget()) {
    covered |= popup->frameGeometry();
    popup->hide();
    if (QApplication::activePopupWidget() == popup) break;
  }
  return covered;
}

// Paints at once, without taking any event, the windows that `covered` lay over, so that the
// closed dialog does not stay drawn over them while the command goes on.
void RepaintUncovered(const QRect& covered) {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!window->isVisible() || window->windowType() == Qt::Popup || !window->frameGeometry().intersects(covered)) {
      continue;
    }
    window->repaint();
    // repaint() neither paints nor shows the opaque children, whose image is still good: the
    // whole window goes to the screen, as the windowing system's expose would have it.
    if (QBackingStore* store = window->backingStore()) store->flush(QRegion(window->rect()), window->windowHandle());
  }
}

// The descriptions and patterns of "desc|pattern|desc|pattern", in turn.
QStringList FilterParts(std::string_view filter) { return FromUtf8(filter).split(QLatin1Char('|')); }

// Shared by every dialog for the run of the program.
QString& SharedFolder() {
  static QString folder;
  return folder;
}

// "Imagen SVG (*.svg)": "svg"; empty unless the name filter ends in one plain "(*.ext)".
QString SuffixOfNameFilter(const QString& nameFilter) {
  static const QRegularExpression plain(QStringLiteral(R"(\(\*\.([^*?;. ()]+)\)$)"));
  return plain.match(nameFilter).captured(1);
}

}  // namespace

QString LastDialogFolder() { return SharedFolder(); }

QStringList NameFilters(std::string_view filter) {
  const QStringList parts = FilterParts(filter);
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString& description = parts[i];
    const QString pattern = QLatin1Char('(') + parts[i + 1] + QLatin1Char(')');
    filters << (description.endsWith(pattern) ? description : description + QLatin1Char(' ') + pattern);
  }
  return filters;
}

QString FilterExtension(std::string_view filter, int filterIndex) {
  const QStringList parts = FilterParts(filter);
  const qsizetype at = 2 * qsizetype{filterIndex} - 1;
  if (filterIndex < 1 || at >= parts.size()) return {};
  const QString& pattern = parts[at];
  static const QRegularExpression plain(QStringLiteral(R"(^\*\.[^*?;. ]+$)"));
  return plain.match(pattern).hasMatch() ? pattern.sliced(1) : QString();
}

DialogChooser::DialogChooser(QFileDialog* dialog, DialogOptions options)
    : dialog_(dialog), options_(std::move(options)) {
  if (dialog->windowTitle() != QFileDialog::tr("Open")) ownTitle_ = dialog->windowTitle();
  // The name typed without extension takes that of the filter then selected, before the dialog
  // asks whether to replace the file.
  if (options_.addFilterExtension) {
    QObject::connect(dialog, &QFileDialog::filterSelected, dialog,
                     [dialog](const QString& nameFilter) { dialog->setDefaultSuffix(SuffixOfNameFilter(nameFilter)); });
  }
}

std::string DialogChooser::Choose(DialogMode mode, std::string_view filter, int filterIndex, std::string_view title) {
  if (!dialog_) return {};
  // Any name goes, also for opening: a name that does not exist fails when the file is read.
  dialog_->setFileMode(QFileDialog::AnyFile);
  dialog_->setAcceptMode(mode == DialogMode::Open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  dialog_->setOption(QFileDialog::DontConfirmOverwrite, false);
  if (!title.empty()) {
    dialog_->setWindowTitle(FromUtf8(title));
  } else {
    // Qt's own caption for the mode stays Qt's, translated, and follows the mode.
    dialog_->setWindowTitle(!ownTitle_.isEmpty()       ? ownTitle_
                            : mode == DialogMode::Open ? QFileDialog::tr("Open")
                                                       : QFileDialog::tr("Save As"));
  }
  const QStringList filters = NameFilters(filter);
  dialog_->setNameFilters(filters);
  if (options_.keepFilter && lastFilter_ == filter) filterIndex = lastFilterIndex_;
  if (filterIndex >= 1 && filterIndex <= filters.size()) dialog_->selectNameFilter(filters[filterIndex - 1]);
  const QString extension = FilterExtension(filter, filterIndex);
  dialog_->setDefaultSuffix(options_.addFilterExtension ? extension.mid(1) : QString());

  const QString& shared = SharedFolder();
  const QString folder = !shared.isEmpty() && QDir(shared).exists() ? shared : QDir::currentPath();
  dialog_->setDirectory(folder);
  if (!options_.startName.isEmpty()) {
    QString name = options_.startName;
    const QString suffix = QFileInfo(name).suffix();
    if (options_.addFilterExtension && !suffix.isEmpty() && !extension.isEmpty()) {
      name = name.chopped(suffix.size() + 1) + extension;
    }
    dialog_->selectFile(name);
  } else if (!lastChosen_.isEmpty() && QFileInfo(lastChosen_).absolutePath() == QFileInfo(folder).absoluteFilePath()) {
    dialog_->selectFile(QFileInfo(lastChosen_).fileName());
  }

  // A command runs under the busy cursor; the dialog gets the ordinary one.
  const bool busy = QApplication::overrideCursor() != nullptr;
  if (busy) QApplication::setOverrideCursor(Qt::ArrowCursor);
  const bool accepted = dialog_->exec() == QDialog::Accepted;
  if (busy) QApplication::restoreOverrideCursor();
  RepaintUncovered(HideLeftPopups() | dialog_->frameGeometry());

  const QStringList chosen = dialog_->selectedFiles();
  if (!accepted || chosen.isEmpty() || chosen.front().isEmpty()) return {};
  lastChosen_ = chosen.front();
  SharedFolder() = QFileInfo(lastChosen_).absolutePath();
  const qsizetype selected = filters.indexOf(dialog_->selectedNameFilter());
  const int chosenIndex = selected >= 0 ? static_cast<int>(selected) + 1 : filterIndex;
  lastFilter_ = filter;
  lastFilterIndex_ = chosenIndex;
  // A platform's dialog may not add it.
  if (options_.addFilterExtension && QFileInfo(lastChosen_).suffix().isEmpty()) {
    lastChosen_ += FilterExtension(filter, chosenIndex);
  }
  return lastChosen_.toStdString();
}

}  // namespace varento
