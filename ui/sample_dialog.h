// SPDX-License-Identifier: GPL-3.0-or-later
// "Generar muestras...": a law and its parameters (the fields follow the law chosen), N and a
// seed; "Guardar..." asks the main window's file chooser for a name and writes the sample file
// (two for the correlated pair) through WriteLawSamples, then moves the seed on to the next.
#pragma once

#include <QDialog>
#include <vector>

#include "files/law_samples.h"

class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;

namespace varento {

class FileChooser;
class MessageSink;

class SampleDialog : public QDialog {
  Q_OBJECT

 public:
  /// Modeless, deleted when closed; `chooser` and `messages` must outlive it. N starts as `n`.
  SampleDialog(FileChooser& chooser, MessageSink& messages, const QString& n, QWidget* parent = nullptr);

  void setFileChooser(FileChooser& chooser) { chooser_ = &chooser; }

  /// A choice of the law list: a form of kLawForms, the readings or the pair.
  struct Choice {
    QString title;
    SampleSource source;
    const LawForm* form;  // with SampleSource::Law
  };

 private:
  /// A text the dialog may ask for: a parameter of a law, or one of the readings or of the pair.
  enum class Text { Parameter, Centre2, U2, R, Readings };
  struct Row {
    Text text;
    LawParameter parameter;  // with Text::Parameter
    QLineEdit* edit;
  };

  void showChoice(int index);
  /// Moves the row of `field` to row `to` of the form.
  void moveRow(QLineEdit* field, int to);
  void save();
  /// The fields of the choice shown, as texts.
  SampleTexts texts() const;
  QLineEdit* addRow(Text text, LawParameter parameter, const QString& name, const QString& label);
  QLineEdit* edit(Text text, LawParameter parameter = LawParameter::Centre) const;

  FileChooser* chooser_;
  MessageSink& messages_;
  std::vector<Choice> choices_;
  QComboBox* law_ = nullptr;
  QFormLayout* form_ = nullptr;
  std::vector<Row> rows_;
  QLineEdit* n_ = nullptr;
  QLineEdit* seed_ = nullptr;
  QLabel* status_ = nullptr;
};

}  // namespace varento
