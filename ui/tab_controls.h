// SPDX-License-Identifier: GPL-3.0-or-later
// The controls that every tab has below its formula, and the free formula's window too: x ± u(x),
// y ± u(y), the "leer de fichero" boxes, the seed, "Calcular", "Guardar" and the results, placed in
// twips from the corner of the tab control, each field with a tooltip that says what it holds.
#pragma once

#include <QString>
#include <functional>
#include <vector>

class QWidget;

namespace varento {

enum class Input;
struct LoadedSamples;
class Twips;
class WidgetFields;

/// What the controls of one slot run, and the object names of its two buttons.
struct TabCommands {
  std::function<void()> calculate;
  std::function<void()> save;
  std::function<void(Input)> load;
  QString calculateName;
  QString saveName;
};

/// A control's object name: `name`, "_" and the slot.
QString SlotName(const char* name, int slot);

/// Creates the controls of `slot` on `page` in the order the Tab key follows, with the fields'
/// initial texts, and binds their fields and boxes into `fields`; Enter in a field runs `calculate`.
/// Returns the seed's field and its caption, which the automatic seed mode hides.
std::vector<QWidget*> AddTabControls(QWidget* page, int slot, const Twips& tw, WidgetFields& fields,
                                     const TabCommands& commands);

/// After a run of `slot`: its result boxes under `window` give in their tooltips the result of
/// central value q0 and uncertainty u as a report states it (two digits of u, `separator`).
void ShowStatedResult(QWidget& window, int slot, char separator, double q0, double u);

/// After a load: the x (or y) field of every slot under `window` whose box is ticked says in its
/// tooltip which file its samples came from, how many and their root mean square about the
/// central value. Unticking the box takes that back.
void ShowLoadedSamples(QWidget& window, const WidgetFields& fields, Input input, const LoadedSamples& loaded);

}  // namespace varento
