/*
 * Edits how pictures taken on command are saved, and shows the file path built from those
 * settings. Each toggle of a format radio, a name radio or one of the two check boxes stores the
 * whole page and rebuilds the path, so the shown path follows those controls at once. The text
 * fields are stored only on leaving the page, on such a toggle, or before a picture is taken.
 */
#include "ui/pages/camera/p_ipcam_capture.h"

#include "actions/file_naming.h"
#include "actions/picture_saving.h"
#include "core/application.h"
#include "core/camera.h"
#include "ui/number_text.h"
#include "ui_p_ipcam_capture.h"

namespace korvane {

p_ipcam_capture::p_ipcam_capture(CameraPageContext& context, QWidget* parent)
    : CameraPage(context, parent), ui_(std::make_unique<Ui::p_ipcam_capture>()) {
  ui_->setupUi(this);
  std::vector<QAbstractButton*> refreshing = FormatRadios();
  for (QAbstractButton* radio : NameRadios()) refreshing.push_back(radio);
  refreshing.push_back(ui_->id1078);
  refreshing.push_back(ui_->id1080);
  for (QAbstractButton* control : refreshing) {
    OnToggled(control, [this] { StoreAndRefresh(); });
  }
  connect(ui_->id1068, &QAbstractButton::clicked, this, &p_ipcam_capture::SelectFolder);
  connect(ui_->id1081, &QAbstractButton::clicked, this, &p_ipcam_capture::TakePictureNow);
}

p_ipcam_capture::~p_ipcam_capture() = default;

std::vector<QAbstractButton*> p_ipcam_capture::FormatRadios() const {
  return {ui_->id1005, ui_->id1006, ui_->id1009, ui_->id1010, ui_->id1011, ui_->id1012};
}

std::vector<QAbstractButton*> p_ipcam_capture::NameRadios() const {
  return {ui_->id1013, ui_->id1014, ui_->id1015};
}

void p_ipcam_capture::OnSetActive() {
  camera().EditSettings([&](CameraSettings& cam) {
    // An empty destination folder is set to the program folder before the path is built from it.
    if (cam.capture_folder.empty()) cam.capture_folder = app().program().program_folder;
    CheckMode(FormatRadios(), cam.capture_format);
    ui_->id1075->setText(NumberText(cam.capture_quality));
    CheckMode(NameRadios(), cam.capture_name_mode);
    ui_->id1077->setText(QString::fromStdString(cam.capture_user_text));
    ui_->id1078->setChecked(cam.capture_add_time);
    ui_->id1080->setChecked(cam.capture_add_date);
    RefreshPath();
    ui_->id1077->setText(QString::fromStdString(cam.capture_user_text));
  });
}

void p_ipcam_capture::OnKillActive() {
  camera().EditSettings([&](CameraSettings& cam) {
    cam.capture_format = CheckedMode<CaptureFormat>(FormatRadios());
    StoreCameraNumber(ui_->id1075->text(), "capture_quality", cam.capture_quality);
    cam.capture_name_mode = CheckedMode<NameMode>(NameRadios());
    cam.capture_user_text = ui_->id1077->text().toStdString();
    cam.capture_add_time = ui_->id1078->isChecked();
    cam.capture_add_date = ui_->id1080->isChecked();
  });
}

void p_ipcam_capture::StoreAndRefresh() {
  // Reuses the leave-page store, so the path is built from the controls as they are now.
  OnKillActive();
  RefreshPath();
  // The naming puts a text of its own into an empty user text.
  ui_->id1077->setText(QString::fromStdString(camera().settings().capture_user_text));
}

void p_ipcam_capture::RefreshPath() {
  QZ_IPcamera& cam = camera();
  ShowValue(ui_->id1076, QString::fromStdString(ManualPictureName(cam)));
}

void p_ipcam_capture::SelectFolder() {
  ChooseFolder(&CameraSettings::capture_folder,
               QStringLiteral("Select the destination folder for the picture !"));
  RefreshPath();
}

void p_ipcam_capture::TakePictureNow() {
  // Stores first, so the picture is taken with the format, quality and name now on the page.
  StoreAndRefresh();
  TakePicture(camera());
}

}  // namespace korvane
