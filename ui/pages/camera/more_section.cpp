/*
 * The base for the groups on the camera "More" page: a titled group box holding one form layout.
 * Its helpers create a control, give it an object name, add it as a row and hand it back to the
 * subclass. Subclasses keep the returned pointers and use them in their Load, Store and Refresh
 * overrides.
 */
#include "ui/pages/camera/more_section.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

namespace korvane {

MoreSection::MoreSection(const QString& title, QWidget* parent)
    : QGroupBox(title, parent), form_(new QFormLayout(this)) {
  // Fields whose size policy allows it take the section's spare width.
  form_->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
}

namespace {

template <typename Control>
Control* Labelled(QFormLayout* form, Control* control, const QString& label) {
  auto* caption = new QLabel(label);
  caption->setBuddy(control);
  // The accessible name drops every '&' and ':' from the label, so "&Quiet time between two:"
  // becomes "Quiet time between two".
  control->setAccessibleName(QString(label).remove(QLatin1Char('&')).remove(QLatin1Char(':')));
  form->addRow(caption, control);
  return control;
}

}  // namespace

QCheckBox* MoreSection::AddCheck(const char* object_name, const QString& text) {
  auto* box = new QCheckBox(text);
  box->setObjectName(QString::fromLatin1(object_name));
  // A check box carries its own text, so it takes a full row with no separate label.
  form_->addRow(box);
  return box;
}

QSpinBox* MoreSection::AddNumber(const char* object_name, const QString& label, int minimum,
                                 int maximum, const QString& suffix) {
  auto* spin = new QSpinBox;
  spin->setObjectName(QString::fromLatin1(object_name));
  spin->setRange(minimum, maximum);
  spin->setSuffix(suffix);
  return Labelled(form_, spin, label);
}

QDoubleSpinBox* MoreSection::AddDecimal(const char* object_name, const QString& label,
                                        double minimum, double maximum, int decimals,
                                        const QString& suffix) {
  auto* spin = new QDoubleSpinBox;
  spin->setObjectName(QString::fromLatin1(object_name));
  spin->setDecimals(decimals);
  spin->setRange(minimum, maximum);
  spin->setSuffix(suffix);
  return Labelled(form_, spin, label);
}

QLineEdit* MoreSection::AddText(const char* object_name, const QString& label) {
  auto* edit = new QLineEdit;
  edit->setObjectName(QString::fromLatin1(object_name));
  return Labelled(form_, edit, label);
}

QLabel* MoreSection::AddFigure(const char* object_name, const QString& label) {
  auto* figure = new QLabel;
  figure->setObjectName(QString::fromLatin1(object_name));
  // The figure is selectable so it can be copied, while the label stays non-editable.
  figure->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return Labelled(form_, figure, label);
}

QLabel* MoreSection::AddNote(const QString& text) {
  auto* note = new QLabel(text);
  note->setWordWrap(true);
  form_->addRow(note);
  return note;
}

}  // namespace korvane
