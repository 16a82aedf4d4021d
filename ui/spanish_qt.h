// SPDX-License-Identifier: GPL-3.0-or-later
// Qt's own texts in Spanish: its translation of qtbase, and the few words that translation leaves
// in English (the kinds of entry of the file dialog: "Folder", "File", "Drive").
#pragma once

class QObject;

namespace varento {

/// Installs both, whatever the system's language, for as long as `owner` lives.
void InstallSpanishQtTexts(QObject& owner);

}  // namespace varento
