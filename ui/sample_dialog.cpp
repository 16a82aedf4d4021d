// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/sample_dialog.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "engine/run/fields.h"
#include "engine/shown_text.h"
#include "ui/from_utf8.h"
#include "ui/guarded_command.h"
#include "ui/logo.h"
#include "ui/message_sink.h"
#include "ui/widget_fields.h"

namespace varento {

namespace {

// The significant digits of the readings' summary.
constexpr int kShownDigits = 7;

// "--half-width": "half_width".
QString EditName(std::string_view option) {
  // The leading hyphens go first, one at a time; replaced together with the inner ones they would
  // end up as underscores at the front of the name.
  QString name = FromUtf8(option);
  while (name.startsWith(QLatin1Char('-'))) name.remove(0, 1);
  return name.replace(QLatin1Char('-'), QLatin1Char('_'));
}

// The width of the widest caption of `box`'s list, with room for a scroll bar.
int ListWidth(const QComboBox& box) {
  const QAbstractItemView* list = box.view();
  QStyleOptionViewItem item;
  // Gives the item the list's font and style state, so that the delegate measures the captions as
  // the list draws them.
  item.initFrom(list);
  int widest = 0;
  for (int i = 0; i < box.count(); ++i) {
    widest = std::max(widest, list->itemDelegate()->sizeHint(item, box.model()->index(i, 0)).width());
  }
  // The frame counts twice, left and right; the scroll bar's width is added whether or not the
  // list needs one.
  return widest + 2 * list->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) +
         list->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
}

}  // namespace

// The order of the steps matters. The choices and the rows must exist before the measuring loop
// calls showChoice(), which looks both up, and the signals are connected last: adding the first
// entry to the empty combo box changes its index, and showChoice() would then run with no rows to
// move.
SampleDialog::SampleDialog(FileChooser& chooser, MessageSink& messages, const QString& n, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      chooser_(&chooser),
      messages_(messages) {
  setObjectName(QStringLiteral("frmMuestras"));
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  setWindowTitle(QStringLiteral("Generar muestras"));
  setWindowIcon(ProgramIcon());

  for (const LawForm& form : kLawForms) choices_.push_back({FromUtf8(form.title), SampleSource::Law, &form});
  choices_.push_back({QStringLiteral("Tipo A: t de Student de unas lecturas"), SampleSource::Readings, nullptr});
  choices_.push_back({QStringLiteral("Remuestreo con reemplazo de unas lecturas"), SampleSource::Resampling, nullptr});
  choices_.push_back(
      {QStringLiteral("Par de normales correlacionadas (x, y): C1, C2, U1, U2, r"), SampleSource::NormalPair, nullptr});

  auto* layout = new QVBoxLayout(this);
  // The window's height follows the fields of the law.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  form_ = new QFormLayout;
  layout->addLayout(form_);
  law_ = new QComboBox(this);
  law_->setObjectName(QStringLiteral("cboLey"));
  // One entry for each choice, in the same order: showChoice() and texts() use the box's index as
  // an index into choices_.
  for (const Choice& choice : choices_) law_->addItem(choice.title);
  // Every caption whole, in the box and in its list.
  law_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // Measured after the entries are in, since ListWidth() goes through the box's model.
  law_->view()->setMinimumWidth(ListWidth(*law_));
  form_->addRow(QStringLiteral("Ley:"), law_);

  // Every parameter gets its own row here, whatever laws use it, and showChoice() later hides the
  // rows that the law does not need. The cast relies on the values of LawParameter running from 0
  // without gaps.
  for (std::size_t i = 0; i < kLawParameterCount; ++i) {
    const LawParameterInfo& info = InfoOf(static_cast<LawParameter>(i));
    addRow(Text::Parameter, info.parameter, EditName(info.option), FromUtf8(info.label));
  }
  // The empty parameter of this row and the next ones is a filler: edit() compares it for
  // Text::Parameter rows alone.
  addRow(Text::Centre2, {}, QStringLiteral("center2"), QStringLiteral("Valor central C2 (y):"));
  addRow(Text::U2, {}, QStringLiteral("u2"), QStringLiteral("Incertidumbre típica U2 (y):"));
  addRow(Text::R, {}, QStringLiteral("r"), QStringLiteral("Coeficiente de correlación r:"));
  // A comma separates readings too unless it is the decimal separator.
  addRow(Text::Readings, {}, QStringLiteral("readings"),
         LocaleDecimalSeparator() == ',' ? QStringLiteral("Lecturas (separadas por espacios o «;»):")
                                         : QStringLiteral("Lecturas (separadas por espacios, «;» o «,»):"));

  // N and the seed do not enter rows_, so showChoice() leaves them visible for every choice, below
  // the fields it moves up.
  n_ = new QLineEdit(n, this);
  n_->setObjectName(QStringLiteral("n"));
  n_->setToolTip(
      QStringLiteral("Número de muestras N de cada fichero; al abrirse, el número de experimentos de la "
                     "ventana principal"));
  form_->addRow(QStringLiteral("Número de muestras N:"), n_);
  seed_ = new QLineEdit(QString::number(kDefaultSampleSeed), this);
  seed_->setObjectName(QStringLiteral("seed"));
  seed_->setToolTip(
      QStringLiteral("La misma semilla da el mismo fichero en cualquier máquina; use semillas "
                     "distintas para entradas independientes: tras cada fichero guardado pasa a la siguiente"));
  form_->addRow(QStringLiteral("Semilla:"), seed_);

  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("lblEstado"));
  status_->setWordWrap(true);
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(status_);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* saveButton = new QPushButton(QStringLiteral("Guardar..."), this);
  saveButton->setObjectName(QStringLiteral("cmdGuardar"));
  saveButton->setDefault(true);
  auto* closeButton = new QPushButton(QStringLiteral("Cerrar"), this);
  closeButton->setObjectName(QStringLiteral("cmdCerrar"));
  buttons->addWidget(saveButton);
  buttons->addWidget(closeButton);
  layout->addLayout(buttons);

  // The label column takes the width of the widest label of any choice, so that the window keeps
  // one width whatever the law.
  int labelWidth = 0;
  // Every choice is shown once because showChoice() also changes label texts: "Valor central C1
  // (x):" exists just while the pair is shown, and measuring one choice would miss it.
  for (std::size_t i = 0; i < choices_.size(); ++i) {
    showChoice(static_cast<int>(i));
    // Hidden rows are counted too. Each row must have a label, as itemAt() gives null for an empty
    // cell.
    for (int row = 0; row < form_->rowCount(); ++row) {
      QWidget* label = form_->itemAt(row, QFormLayout::LabelRole)->widget();
      // Applies the style's font to a label that has not been on screen yet; its size hint could
      // otherwise be that of another font.
      label->ensurePolished();
      labelWidth = std::max(labelWidth, label->sizeHint().width());
    }
  }
  for (int row = 0; row < form_->rowCount(); ++row) {
    form_->itemAt(row, QFormLayout::LabelRole)->widget()->setMinimumWidth(labelWidth);
  }

  connect(law_, &QComboBox::currentIndexChanged, this, &SampleDialog::showChoice);
  connect(saveButton, &QPushButton::clicked, this, &SampleDialog::save);
  connect(closeButton, &QPushButton::clicked, this, &QDialog::close);
  // The measuring loop left the last choice on the form, while the combo box stands at its first
  // entry; this brings the two together again.
  showChoice(0);
}

// The form makes a QLabel from the text, which showChoice() later finds through labelForField() to
// rename it. rows_ keeps the order of creation and is not updated when moveRow() reorders the
// form, so a position in rows_ is not a row number.
QLineEdit* SampleDialog::addRow(Text text, LawParameter parameter, const QString& name, const QString& label) {
  auto* edit = new QLineEdit(this);
  edit->setObjectName(name);
  form_->addRow(label, edit);
  rows_.push_back({text, parameter, edit});
  return edit;
}

// `parameter` counts just for Text::Parameter; the other texts have one row each. Null means that
// no row was added for the text, and callers use the result unchecked, so a new value of Text
// needs its addRow() in the constructor.
QLineEdit* SampleDialog::edit(Text text, LawParameter parameter) const {
  for (const Row& row : rows_) {
    if (row.text == text && (text != Text::Parameter || row.parameter == parameter)) return row.edit;
  }
  return nullptr;
}

// Uses takeRow() because removeRow() would delete the label and the field along with the row. `to`
// is the position after the row has been taken out: moving row 5 to 2 pushes rows 2 to 4 down to 3
// to 5.
void SampleDialog::moveRow(QLineEdit* field, int to) {
  int at = -1;
  QFormLayout::ItemRole role{};
  form_->getWidgetPosition(field, &at, &role);
  if (at == to) return;
  const QFormLayout::TakeRowResult taken = form_->takeRow(at);
  // The label is fetched before its layout item is deleted. Deleting the items leaves the widgets
  // alive, and they go back into the form in new items.
  QWidget* label = taken.labelItem->widget();
  delete taken.labelItem;
  delete taken.fieldItem;
  form_->insertRow(to, label, field);
}

// Rebuilds the form for one choice: collects its fields, moves them up, hides the rest and renews
// the tab order and the labels. The combo box reports -1 when nothing is selected, which is taken
// as the first choice.
void SampleDialog::showChoice(int index) {
  const Choice& choice = choices_[static_cast<std::size_t>(std::max(index, 0))];
  const bool pair = choice.source == SampleSource::NormalPair;
  std::vector<QLineEdit*> shown;
  switch (choice.source) {
    case SampleSource::Law:
      for (const LawParameter parameter : choice.form->Parameters()) shown.push_back(edit(Text::Parameter, parameter));
      break;
    case SampleSource::Readings:
    case SampleSource::Resampling: shown.push_back(edit(Text::Readings)); break;
    case SampleSource::NormalPair:
      // The pair has no rows of its own for x: it borrows those of Centre and U, so what was typed
      // there stays when changing between a law and the pair. The five fields land in rows 1 to 5,
      // below the law in row 0.
      shown = {edit(Text::Parameter, LawParameter::Centre), edit(Text::Centre2), edit(Text::Parameter, LawParameter::U),
               edit(Text::U2), edit(Text::R)};
      break;
  }
  // The fields shown come right under the law, in the order of its title; the others follow, hidden.
  for (std::size_t i = 0; i < shown.size(); ++i) moveRow(shown[i], static_cast<int>(i) + 1);
  // Hiding a row hides its label as well and keeps the text of the field, which is there again
  // when a choice that uses it returns.
  for (const Row& row : rows_) {
    form_->setRowVisible(row.edit, std::find(shown.begin(), shown.end(), row.edit) != shown.end());
  }
  // Moving rows does not change the focus order, so it is chained anew. std::exchange() hands over
  // the field before and keeps the current one for the next turn; for the pair the chain is law,
  // C1, C2, U1, U2, r, N, seed.
  QWidget* previous = law_;
  for (QLineEdit* field : shown) setTabOrder(std::exchange(previous, field), field);
  setTabOrder(previous, n_);
  setTabOrder(n_, seed_);
  // The pair's x takes the fields of C and U.
  for (const LawParameter parameter : {LawParameter::Centre, LawParameter::U}) {
    // Done for every choice, not just for the pair, so that leaving the pair restores the
    // parameters' own labels.
    auto* label = qobject_cast<QLabel*>(form_->labelForField(edit(Text::Parameter, parameter)));
    const bool centre = parameter == LawParameter::Centre;
    label->setText(
        pair ? (centre ? QStringLiteral("Valor central C1 (x):") : QStringLiteral("Incertidumbre típica U1 (x):"))
             : FromUtf8(InfoOf(parameter).label));
  }
  // The status tells of a file written with the previous choice.
  status_->clear();
}

// Reads just the fields that the choice uses; the others keep the defaults of SampleTexts, so text
// left in a hidden field does not reach WriteLawSamples().
SampleTexts SampleDialog::texts() const {
  const Choice& choice = choices_[static_cast<std::size_t>(std::max(law_->currentIndex(), 0))];
  auto text = [](const QLineEdit* edit) { return edit->text().toStdString(); };
  SampleTexts texts;
  texts.source = choice.source;
  texts.n = text(n_);
  texts.seed = text(seed_);
  switch (choice.source) {
    case SampleSource::Law:
      texts.law = choice.form->law;
      for (const LawParameter parameter : choice.form->Parameters()) {
        texts.parameters[static_cast<std::size_t>(parameter)] = text(edit(Text::Parameter, parameter));
      }
      break;
    case SampleSource::Readings:
    case SampleSource::Resampling: texts.readings = text(edit(Text::Readings)); break;
    case SampleSource::NormalPair:
      // The pair's C1 and U1 travel in the parameter slots of Centre and U, as they share those
      // fields; C2, U2 and r have members of their own.
      for (const LawParameter parameter : {LawParameter::Centre, LawParameter::U}) {
        texts.parameters[static_cast<std::size_t>(parameter)] = text(edit(Text::Parameter, parameter));
      }
      texts.centre2 = text(edit(Text::Centre2));
      texts.u2 = text(edit(Text::U2));
      texts.r = text(edit(Text::R));
      break;
  }
  return texts;
}

void SampleDialog::save() {
  std::optional<SampleFilesOutcome> outcome;
  const char separator = LocaleDecimalSeparator();
  std::optional<QString> failure;
  // Off the event thread with the main window's commands, when it has them.
  if (CommandRunner* runner = CommandRunner::of(this)) {
    // The widgets are read here, on the event thread; the command below runs off it and works on
    // this copy.
    const SampleTexts read = texts();
    // The command calls the chooser from the other thread, so it gets the wrapper from the runner
    // instead of the chooser itself.
    const std::unique_ptr<FileChooser> chooser = runner->onEventThread(*chooser_);
    // The dialog is modeless and deletes itself when closed, which can happen while the command
    // runs. The pointer then turns null, and no member may be touched after run() until it has
    // been tested.
    const QPointer<SampleDialog> open(this);
    const CommandRunner::Ended ended =
        runner->run([&] { outcome = WriteLawSamples(read, separator, Naming::Fields, *chooser); });
    // Closed meanwhile, it is gone.
    if (!open || ended.refused || ended.cancelled) return;
    failure = ended.failure;
  } else {
    failure = RunGuarded([&] { outcome = WriteLawSamples(texts(), separator, Naming::Fields, *chooser_); });
  }
  // Tested before `outcome` is used: a command that failed may have left it empty.
  if (failure) {
    status_->clear();
    messages_.Show(QMessageBox::Warning, *failure, this);
    return;
  }
  // Nothing was written, so the seed stays for the next try and the status remains as it was.
  if (!outcome->written) return;
  // The next file is independent of this one.
  seed_->setText(QString::number(outcome->NextSeed()));
  // Any number of files other than one is taken as the pair's two. Both names go into one arg()
  // call, which replaces the markers in a single pass, so a "%2" inside the first name is left
  // alone.
  QString status = outcome->files.size() == 1
                       ? QStringLiteral("Escrito %1").arg(FromUtf8(Quoted(outcome->files[0])))
                       : QStringLiteral("Escritos %1 (x) y %2 (y)")
                             .arg(FromUtf8(Quoted(outcome->files[0])), FromUtf8(Quoted(outcome->files[1])));
  if (outcome->readings) {
    status += QStringLiteral("\nLecturas: ") + FromUtf8(DescribeReadings(*outcome->readings, separator, kShownDigits));
  }
  status_->setText(status);
}

}  // namespace varento
