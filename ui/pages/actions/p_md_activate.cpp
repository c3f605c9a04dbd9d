/*
 * Shows the camera's eight detection action switches as check boxes and writes them back when the
 * page is left.
 */
#include "ui/pages/actions/p_md_activate.h"

#include "core/camera.h"
#include "ui_p_md_activate.h"

namespace korvane {

p_md_activate::p_md_activate(CameraPageContext& context, QWidget* parent)
    : CameraPage(context, parent), ui_(std::make_unique<Ui::p_md_activate>()) {
  ui_->setupUi(this);
}

p_md_activate::~p_md_activate() = default;

// Reads the settings on each activation, so changes made elsewhere since the last visit show up.
void p_md_activate::OnSetActive() {
  const CameraSettings& cam = camera().settings();
  ui_->id1082->setChecked(cam.action_email);
  ui_->id1083->setChecked(cam.action_ftp);
  ui_->id1084->setChecked(cam.action_execute);
  ui_->id1085->setChecked(cam.action_protocol);
  ui_->id1086->setChecked(cam.action_sound);
  ui_->id1087->setChecked(cam.action_picture);
  ui_->id1088->setChecked(cam.action_other);
  ui_->id1142->setChecked(cam.action_record);
}

// Every box is stored whether it changed or not, so the settings mirror the page as it was left.
void p_md_activate::OnKillActive() {
  camera().EditSettings([&](CameraSettings& cam) {
    cam.action_email = ui_->id1082->isChecked();
    cam.action_ftp = ui_->id1083->isChecked();
    cam.action_execute = ui_->id1084->isChecked();
    cam.action_protocol = ui_->id1085->isChecked();
    cam.action_sound = ui_->id1086->isChecked();
    cam.action_picture = ui_->id1087->isChecked();
    cam.action_other = ui_->id1088->isChecked();
    cam.action_record = ui_->id1142->isChecked();
  });
}

}  // namespace korvane
