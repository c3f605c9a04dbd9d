/*
 * Binds the motion naming controls of a page to the picture_* or record_* camera fields, and runs
 * the pages' file dialogs. The two naming functions build a set of references into one camera's
 * settings. MotionNamingControls finds its widgets by object name once, and its Load and Store
 * copy values between those widgets and such a set. Load and Store leave the folder field alone.
 * RunFileDialog hands the chosen paths back to its caller.
 */
#include "ui/pages/actions/action_page.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "core/camera.h"
#include "ui/number_text.h"
#include "ui/pages/camera/camera_page.h"

namespace korvane {

namespace {

// A missing control fails the assertion with the object name as its message; where Q_ASSERT_X is
// compiled out, the null pointer is returned instead.
template <typename T>
T* Find(QWidget& page, const char* name) {
  T* control = page.findChild<T*>(QString::fromLatin1(name));
  Q_ASSERT_X(control != nullptr, "MotionNamingControls", name);
  return control;
}

}  // namespace

// The braced list follows the member order of MotionNamingFields, so a member reordered there must
// be reordered here. The result refers into c, which has to outlive it.
MotionNamingFields PictureNamingFields(CameraSettings& c) {
  return {c.picture_folder,       c.picture_name_mode,    c.picture_user_text,
          c.picture_add_time,     c.picture_add_date,     c.picture_add_number,
          c.picture_reset_number, c.picture_limit_number, c.picture_max_number,
          c.picture_zero_pad,     c.picture_zero_width,   c.picture_space_guard,
          c.picture_min_free_kb};
}

MotionNamingFields RecordNamingFields(CameraSettings& c) {
  return {c.record_folder,     c.record_name_mode,  c.record_user_text,    c.record_add_time,
          c.record_add_date,   c.record_add_number, c.record_reset_number, c.record_limit_number,
          c.record_max_number, c.record_zero_pad,   c.record_zero_width,   c.record_space_guard,
          c.record_min_free_kb};
}

// Both naming pages use these object names, so one constructor serves either page.
MotionNamingControls::MotionNamingControls(QWidget& page)
    : folder_button(Find<QPushButton>(page, "id1126")),
      example(Find<QLabel>(page, "id1076")),
      user_text(Find<QLineEdit>(page, "id1077")),
      name_radios{Find<QRadioButton>(page, "id1013"), Find<QRadioButton>(page, "id1014"),
                  Find<QRadioButton>(page, "id1015")},
      add_time(Find<QCheckBox>(page, "id1078")),
      add_date(Find<QCheckBox>(page, "id1080")),
      add_number(Find<QCheckBox>(page, "id1101")),
      reset_number(Find<QCheckBox>(page, "id1102")),
      limit_number(Find<QCheckBox>(page, "id1103")),
      max_number(Find<QLineEdit>(page, "id1104")),
      zero_pad(Find<QCheckBox>(page, "id1135")),
      zero_width(Find<QLineEdit>(page, "id1136")),
      space_guard(Find<QCheckBox>(page, "id1105")),
      min_free_kb(Find<QLineEdit>(page, "id1106")) {}

void MotionNamingControls::Load(const MotionNamingFields& f) const {
  CheckMode(name_radios, f.name_mode);
  user_text->setText(QString::fromStdString(f.user_text));
  add_time->setChecked(f.add_time);
  add_date->setChecked(f.add_date);
  add_number->setChecked(f.add_number);
  reset_number->setChecked(f.reset_number);
  limit_number->setChecked(f.limit_number);
  max_number->setText(NumberText(f.max_number));
  zero_pad->setChecked(f.zero_pad);
  zero_width->setText(NumberText(f.zero_width));
  space_guard->setChecked(f.space_guard);
  min_free_kb->setText(NumberText(f.min_free_kb));
}

void MotionNamingControls::Store(const MotionNamingFields& f) const {
  f.name_mode = CheckedMode<NameMode>(name_radios);
  f.user_text = user_text->text().toStdString();
  f.add_time = add_time->isChecked();
  f.add_date = add_date->isChecked();
  f.add_number = add_number->isChecked();
  f.reset_number = reset_number->isChecked();
  f.limit_number = limit_number->isChecked();
  // Leading-digit conversion only: "12abc" stores 12, and text without digits stores 0.
  f.max_number = LeadingNumber(max_number->text());
  f.zero_pad = zero_pad->isChecked();
  f.zero_width = LeadingNumber(zero_width->text());
  f.space_guard = space_guard->isChecked();
  f.min_free_kb = LeadingNumber(min_free_kb->text());
}

// The space guard and its free-space field stay usable whatever the counter box holds.
void MotionNamingControls::ApplyEnableState() const {
  const bool on = add_number->isChecked();
  for (QWidget* control : std::initializer_list<QWidget*>{reset_number, limit_number, max_number,
                                                          zero_pad, zero_width}) {
    control->setEnabled(on);
  }
}

// The radios come first, then the four check boxes; with three radios that makes seven controls.
std::vector<QAbstractButton*> MotionNamingControls::Refreshing() const {
  std::vector<QAbstractButton*> controls = name_radios;
  controls.insert(controls.end(), {add_time, add_date, add_number, zero_pad});
  return controls;
}

bool RunFileDialog(QWidget* parent, const std::string& program_folder,
                   const FileDialogRequest& request, QStringList& chosen) {
  QFileDialog dialog(parent, request.title);
  dialog.setObjectName(QStringLiteral("fileDialog"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setNameFilters(request.filters);
  switch (request.kind) {
    case FileDialogRequest::Kind::kOpen:
      dialog.setFileMode(QFileDialog::ExistingFile);
      break;
    case FileDialogRequest::Kind::kOpenMany:
      dialog.setFileMode(QFileDialog::ExistingFiles);
      break;
    case FileDialogRequest::Kind::kSave:
      dialog.setAcceptMode(QFileDialog::AcceptSave);
      dialog.setFileMode(QFileDialog::AnyFile);
      break;
  }
  if (!request.default_suffix.isEmpty()) dialog.setDefaultSuffix(request.default_suffix);
  const QDir base(QString::fromStdString(program_folder));
  if (request.initial.isEmpty()) {
    dialog.setDirectory(base);
  } else {
    // A relative initial name is resolved against the program folder: folder /opt/k with initial
    // "bin/run" opens /opt/k/bin with "run" selected. An absolute initial name ignores the folder.
    const QFileInfo initial(base, request.initial);
    dialog.setDirectory(initial.absolutePath());
    dialog.selectFile(initial.fileName());
  }
  if (dialog.exec() != QDialog::Accepted) return false;
  chosen = dialog.selectedFiles();
  // An accepted dialog with no file selected still counts as no choice.
  return !chosen.isEmpty();
}

}  // namespace korvane
