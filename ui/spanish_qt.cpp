// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/spanish_qt.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <string_view>

namespace varento {

namespace {

// Asked only after qtbase's translation, for what it has no Spanish for.
class MissingWords final : public QTranslator {
 public:
  using QTranslator::QTranslator;
  // A QTranslator with no file loaded reports itself empty; this one has its words in translate(),
  // so it must say otherwise.
  bool isEmpty() const override { return false; }
  QString translate(const char* context, const char* source, const char* disambiguation, int n) const override {
    Q_UNUSED(disambiguation);
    Q_UNUSED(n);
    if (!context || !source) return {};
    const std::string_view where(context);
    // The context is tested because words such as "File" are common: the same word from another
    // class keeps its text. An empty result lets Qt go on to the next translator and finally to
    // the source text.
    if (where != "QAbstractFileIconProvider" && where != "QFileSystemModel" && where != "QFileDialog") return {};
    static constexpr std::pair<std::string_view, const char*> kWords[] = {
        {"Folder", "Carpeta"},
        {"File Folder", "Carpeta"},
        {"Drive", "Unidad"},
        {"File", "Archivo"},
        {"%1 File", "Archivo %1"},
        {"Alias", "Alias"},
        {"Shortcut", "Acceso directo"},
        {"Unknown", "Desconocido"},
    };
    for (const auto& [english, spanish] : kWords) {
      // The whole text must match, case included. "%1 File" keeps its marker for Qt to fill in.
      if (english == source) return QString::fromUtf8(spanish);
    }
    return {};
  }
};

}  // namespace

void InstallSpanishQtTexts(QObject& owner) {
  // The last installed is asked first: qtbase's translation, then the missing words.
  QCoreApplication::installTranslator(new MissingWords(&owner));
  auto* qtbase = new QTranslator(&owner);
  // If the file does not load, the translator stays uninstalled and just the missing words apply.
  if (qtbase->load(QStringLiteral("qtbase_es"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(qtbase);
  }
}

}  // namespace varento
