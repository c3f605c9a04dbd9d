/*
 * Shows and stores the settings of user-started video recording and keeps a preview of the
 * resulting path current. Toggling a naming radio or the time or date box stores the whole page at
 * once and rebuilds the path. The path is built from the camera's stored settings, not from the
 * widgets, which is why the page is stored first.
 */
#include "ui/pages/camera/p_ipcam_record.h"

#include "actions/file_naming.h"
#include "core/application.h"
#include "core/avi_file.h"
#include "core/camera.h"
#include "ui/number_text.h"
#include "ui_p_ipcam_record.h"

namespace korvane {

p_ipcam_record::p_ipcam_record(CameraPageContext& context, QWidget* parent)
    : CameraPage(context, parent), ui_(std::make_unique<Ui::p_ipcam_record>()) {
  ui_->setupUi(this);
  // These are the controls that change the built name: the three naming radios plus the time and
  // date boxes.
  std::vector<QAbstractButton*> refreshing = NameRadios();
  refreshing.push_back(ui_->id1078);
  refreshing.push_back(ui_->id1080);
  for (QAbstractButton* control : refreshing) {
    OnToggled(control, [this] { StoreAndRefresh(); });
  }
  connect(ui_->id1068, &QAbstractButton::clicked, this, &p_ipcam_record::SelectFolder);
  connect(ui_->id1131, &QAbstractButton::clicked, this, &p_ipcam_record::ChooseCodec);
}

p_ipcam_record::~p_ipcam_record() = default;

std::vector<QAbstractButton*> p_ipcam_record::NameRadios() const {
  return {ui_->id1013, ui_->id1014, ui_->id1015};
}

void p_ipcam_record::OnSetActive() {
  camera().EditSettings([&](CameraSettings& cam) {
    // An empty folder is replaced by the program folder and stored, so the path shown starts from
    // that folder.
    if (cam.video_folder.empty()) cam.video_folder = app().program().program_folder;
    CheckMode(NameRadios(), cam.video_name_mode);
    ui_->id1077->setText(QString::fromStdString(cam.video_user_text));
    ui_->id1078->setChecked(cam.video_add_time);
    ui_->id1080->setChecked(cam.video_add_date);
    ui_->id1146->setChecked(cam.video_append);
    ui_->id1140->setText(NumberText(cam.video_fps));
    ui_->id1141->setText(NumberText(cam.video_frame_repeat));
    RefreshPath();
    // Read again after RefreshPath, since building the name can put a text of its own into an
    // empty user text.
    ui_->id1077->setText(QString::fromStdString(cam.video_user_text));
  });
}

void p_ipcam_record::OnKillActive() {
  camera().EditSettings([&](CameraSettings& cam) {
    cam.video_name_mode = CheckedMode<NameMode>(NameRadios());
    cam.video_user_text = ui_->id1077->text().toStdString();
    cam.video_add_time = ui_->id1078->isChecked();
    cam.video_add_date = ui_->id1080->isChecked();
    cam.video_append = ui_->id1146->isChecked();
    StoreCameraNumber(ui_->id1140->text(), "video_fps", cam.video_fps);
    StoreCameraNumber(ui_->id1141->text(), "video_frame_repeat", cam.video_frame_repeat);
  });
}

void p_ipcam_record::StoreAndRefresh() {
  // Stores the page first, so ManualVideoName sees the toggle that just changed.
  OnKillActive();
  RefreshPath();
  // The naming puts a text of its own into an empty user text.
  ui_->id1077->setText(QString::fromStdString(camera().settings().video_user_text));
}

void p_ipcam_record::RefreshPath() {
  QZ_IPcamera& cam = camera();
  ShowValue(ui_->id1076, QString::fromStdString(ManualVideoName(cam)));
}

void p_ipcam_record::SelectFolder() {
  ChooseFolder(&CameraSettings::video_folder,
               QStringLiteral("Select the destination folder for the video !"));
  // The folder is part of the shown path, so the path is rebuilt after the folder choice.
  RefreshPath();
}

void p_ipcam_record::ChooseCodec() {
  QZ_IPcamera& cam = camera();
  if (cam.recording_active) {
    // A cancelled choice disables the writer it is asked through; the running video must not
    // end because of it, so a writer of its own asks. The choice is program-wide either way.
    CAVIFile asking(cam.program);
    asking.ChooseCodec();
    return;
  }
  // The recorder is created on first need and then kept on the camera.
  if (!cam.recorder) cam.recorder = std::make_unique<CAVIFile>(cam.program);
  cam.recorder->ChooseCodec();
}

}  // namespace korvane
