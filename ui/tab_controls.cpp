// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/tab_controls.h"

#include <QCheckBox>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <array>
#include <cmath>
#include <variant>

#include "engine/analysis/stated_result.h"
#include "engine/run/fields.h"
#include "engine/shown_text.h"
#include "files/commands.h"
#include "ui/from_utf8.h"
#include "ui/legacy_fonts.h"
#include "ui/result_box.h"
#include "ui/twips.h"
#include "ui/widget_fields.h"

namespace varento {

namespace {

// What a control of a tab is.
enum class Control { Label, Sign, Input, Result, FromFile, Calculate, Save, Rule };

// A control that every tab has below its formula: its kind, the field or box it shows (the seed's
// caption goes with its field), the object name to which "_slot" is added (the buttons take theirs
// from the tab's formula), its text, its rectangle in twips and, for a label, its alignment.
struct TabControl {
  using Bound = std::variant<std::monostate, Field, Input>;
  Control kind;
  // Must fit the kind, because AddTabControls() takes it out with std::get, which throws on a
  // mismatch: a Field for Input and Result, an Input for FromFile.
  Bound bound;
  // Null for the two buttons, which keeps the general naming step from replacing the names they
  // get from TabCommands.
  const char* name;
  const char* text;
  QRect twips;
  // The empty default leaves a label with QLabel's own alignment.
  Qt::Alignment alignment{};
};

// What an input field holds, and a result box: its tooltip.
const char* FieldTip(Field field) {
  // Shared by the input fields, the result boxes and ShowLoadedSamples(), which adds its line
  // below the text. The texts are UTF-8, so callers convert them with QString::fromUtf8().
  switch (field) {
    case Field::Text1: return "Valor central de x";
    case Field::Text4: return "Incertidumbre típica u(x), no la expandida";
    case Field::Text2: return "Valor central de y";
    case Field::Text5: return "Incertidumbre típica u(y), no la expandida";
    case Field::Sem: return "Semilla de esta simulación en el modo «Manual» del menú «Semilla»";
    case Field::Text7: return "Valor central q del resultado";
    case Field::Text6: return "Incertidumbre típica u(q) del resultado";
    case Field::Text8: return "Error relativo del resultado, en %";
    default: return "";
  }
}

// The folder is the current one when the tab is built; the tooltip does not follow a later change
// of it.
QString ResultDescription(Field field) {
  return QString::fromUtf8(FieldTip(field)) +
         QStringLiteral("\n«Calcular» escribe los valores simulados en %1 de %2")
             .arg(FromUtf8(kResultFileName), QDir::toNativeSeparators(QDir::current().absolutePath()));
}

// The order is that of creation and matters twice. Each FromFile row must come after the Input row
// of its value, whose edit it needs. Widgets created later also lie on top: the seed's caption
// spans 2880 to 4335 twips and its field 3600 to 4335, so the field must follow the caption or be
// covered by it. The same holds for "x =" and "y =".
constexpr TabControl kTabControls[] = {
    {Control::Label, {}, "Label2", "x =", {480, 1260, 615, 255}},
    {Control::Input, Field::Text1, "Text1", "", {840, 1260, 975, 285}},
    {Control::Sign, {}, "Image1", "±", {1920, 1260, 270, 315}},
    {Control::Input, Field::Text4, "Text4", "", {2400, 1275, 855, 285}},
    {Control::FromFile, Input::X, "Check1", "leer de fichero", {3480, 1260, 1575, 255}},
    {Control::Label, {}, "Label3", "y =", {480, 1740, 735, 255}},
    {Control::Input, Field::Text2, "Text2", "", {840, 1740, 975, 285}},
    {Control::Sign, {}, "Image2", "±", {1920, 1740, 270, 315}},
    {Control::Input, Field::Text5, "Text5", "", {2400, 1755, 855, 285}},
    {Control::FromFile, Input::Y, "Check2", "leer de fichero", {3480, 1800, 1815, 255}},
    {Control::Label, Field::Sem, "Semilla", "Semilla:", {2880, 720, 1455, 255}},
    {Control::Input, Field::Sem, "sem", "", {3600, 720, 735, 285}},
    {Control::Calculate, {}, nullptr, "Calcular", {5160, 840, 1215, 375}},
    {Control::Save, {}, nullptr, "Guardar", {5160, 1245, 1215, 375}},
    {Control::Rule, {}, "Line1", "", {360, 2220, 4680, 15}},
    {Control::Label, {}, "Label9", "q = ", {240, 2460, 495, 255}, Qt::AlignRight | Qt::AlignVCenter},
    {Control::Result, Field::Text7, "Text7", "", {960, 2460, 855, 285}},
    {Control::Sign, {}, "Image3", "±", {1920, 2460, 270, 315}},
    {Control::Result, Field::Text6, "Text6", "", {2520, 2460, 855, 285}},
    {Control::Label, {}, "Label10", "Error relativo =", {3720, 2460, 1335, 255}},
    {Control::Result, Field::Text8, "Text8", "", {4920, 2460, 615, 285}},
    {Control::Label, {}, "Label11", "%", {5760, 2460, 255, 255}},
};

}  // namespace

// SlotName("Text1", 2) is "Text1_2". ShowStatedResult() and ShowLoadedSamples() find the widgets
// again by these names, so a name changed in the table must be changed there too.
QString SlotName(const char* name, int slot) { return QStringLiteral("%1_%2").arg(QLatin1String(name)).arg(slot); }

// Walks the table once, making each widget as a child of `page`, which owns it, and binding the
// fields and check boxes to `fields` under the tab's slot. Returns the widgets bound to the seed,
// its caption and its edit, so that the caller can treat them together.
std::vector<QWidget*> AddTabControls(QWidget* page, int slot, const Twips& tw, WidgetFields& fields,
                                     const TabCommands& commands) {
  const char separator = fields.DecimalSeparator();
  std::vector<QWidget*> seedControls;
  std::array<QLineEdit*, 2> values{};  // of x and y, created before their boxes
  for (const TabControl& control : kTabControls) {
    const QString text = QString::fromUtf8(control.text);
    QWidget* widget = nullptr;
    switch (control.kind) {
      case Control::Label: {
        auto* label = new QLabel(text, page);
        if (control.alignment) label->setAlignment(control.alignment);
        widget = label;
        break;
      }
      case Control::Sign: {
        auto* sign = new QLabel(text, page);
        sign->setAlignment(Qt::AlignCenter);
        sign->setFont(LegacyFont(kArial, 12));
        widget = sign;
        break;
      }
      case Control::Input: {
        auto* edit = new QLineEdit(page);
        const Field field = std::get<Field>(control.bound);
        edit->setText(FromUtf8(InitialText(field, slot, separator)));
        edit->setToolTip(QString::fromUtf8(FieldTip(field)));
        fields.Bind(field, slot, edit);
        // Kept for the check box of the same value, which comes later in the table and resets this
        // edit's tooltip.
        if (field == Field::Text1 || field == Field::Text2) values[field == Field::Text1 ? 0 : 1] = edit;
        // Enter (Return or the keypad's) in a field runs "Calcular".
        QObject::connect(edit, &QLineEdit::returnPressed, edit, commands.calculate);
        widget = edit;
        break;
      }
      case Control::Result: {
        auto* box = new ResultBox(page);
        const Field field = std::get<Field>(control.bound);
        box->setText(FromUtf8(InitialText(field, slot, separator)));
        box->setDescription(ResultDescription(field));
        fields.Bind(field, slot, box);
        widget = box;
        break;
      }
      case Control::FromFile: {
        auto* check = new QCheckBox(text, page);
        const Input input = std::get<Input>(control.bound);
        fields.Bind(input, slot, check);
        // clicked() comes from the user's action and not from setChecked(), so a tick set by the
        // program does not start a load. It comes on unticking as well, and load() is called then
        // too. The command is copied into the lambda, since `commands` is a reference that need
        // not outlive this call.
        QObject::connect(check, &QCheckBox::clicked, check, [load = commands.load, input] { load(input); });
        // Unticked, the field no longer holds the samples of a file.
        QLineEdit* value = values[input == Input::X ? 0 : 1];
        // toggled() comes with every change of state, the program's included, so the tooltip is
        // reset however the tick goes away. With the edit as context the connection ends when
        // either widget is destroyed.
        QObject::connect(check, &QCheckBox::toggled, value, [value, input](bool ticked) {
          if (!ticked) value->setToolTip(QString::fromUtf8(FieldTip(input == Input::X ? Field::Text1 : Field::Text2)));
        });
        widget = check;
        break;
      }
      case Control::Calculate:
      case Control::Save: {
        const bool calculates = control.kind == Control::Calculate;
        auto* button = new QPushButton(text, page);
        button->setObjectName(calculates ? commands.calculateName : commands.saveName);
        QObject::connect(button, &QPushButton::clicked, button, calculates ? commands.calculate : commands.save);
        widget = button;
        break;
      }
      case Control::Rule: {
        auto* line = new QFrame(page);
        line->setFrameStyle(QFrame::HLine | QFrame::Plain);
        widget = line;
        break;
      }
    }
    if (control.name) widget->setObjectName(SlotName(control.name, slot));
    widget->setGeometry(tw.rect(control.twips));
    // The variants are equal just when both hold a Field and it is Sem; an Input with the same
    // underlying number does not match.
    if (control.bound == TabControl::Bound{Field::Sem}) seedControls.push_back(widget);
  }
  return seedControls;
}

// Call it after the result texts of the run have been written: a changed text makes ResultBox
// forget its stated result. A q0 that is infinite or not a number gives an empty text, which takes
// the line of an earlier run out of the tooltips.
void ShowStatedResult(QWidget& window, int slot, char separator, double q0, double u) {
  const QString stated = std::isfinite(q0) ? QStringLiteral("Resultado declarado: ") +
                                                 FromUtf8(StateResult(q0, u, {.decimalSeparator = separator}).text)
                                           : QString();
  for (const char* name : {"Text7", "Text6", "Text8"}) {
    // The search goes through all descendants, so `window` may be the window that holds the tabs;
    // a box that is not found is skipped.
    if (auto* box = window.findChild<ResultBox*>(SlotName(name, slot))) box->setStated(stated);
  }
}

// Writes the file's name, the count and the root mean square into the tooltip of the central
// value, in each tab whose check box for this input is ticked. The handler that AddTabControls()
// connects puts the plain tooltip back on unticking.
void ShowLoadedSamples(QWidget& window, const WidgetFields& fields, Input input, const LoadedSamples& loaded) {
  const Field field = input == Input::X ? Field::Text1 : Field::Text2;
  // QString::number() writes a point in any locale, so it is exchanged for the separator of the
  // fields: 0.12345678 becomes "0,1234568" with a comma.
  QString rms = QString::number(loaded.rms, 'g', 7);
  rms.replace(QLatin1Char('.'), QLatin1Char(fields.DecimalSeparator()));
  const QString tip =
      QString::fromUtf8(FieldTip(field)) +
      QStringLiteral("\nMuestras leídas de %1: %2, de raíz cuadrática media %3 respecto al valor central")
          .arg(FromUtf8(Quoted(loaded.file)))
          .arg(loaded.count)
          .arg(rms);
  for (int slot = 0; slot < kSlotCount; ++slot) {
    // A tab without the tick does not take its x or y from the file, so its tooltip stays.
    if (!fields.Ticked(input, slot)) continue;
    if (auto* edit = window.findChild<QLineEdit*>(SlotName(input == Input::X ? "Text1" : "Text2", slot))) {
      edit->setToolTip(tip);
    }
  }
}

}  // namespace varento
