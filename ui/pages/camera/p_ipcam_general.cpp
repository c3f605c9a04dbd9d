/*
 * Edits the camera's address, preview, name and failure limit, and applies them to the running
 * camera when the page is left. OnSetActive fills the controls and remembers whether preview was
 * on. OnKillActive stores the settings in one edit, then hands over the address. It then starts,
 * moves or stops the preview by comparing the check box with that remembered state.
 */
#include "ui/pages/camera/p_ipcam_general.h"

#include <QGuiApplication>
#include <QScreen>
#include <mutex>

#include "core/camera.h"
#include "core/camera_address.h"
#include "ui/number_text.h"
#include "ui_p_ipcam_general.h"

namespace korvane {

p_ipcam_general::p_ipcam_general(CameraPageContext& context, QWidget* parent)
    : CameraPage(context, parent), ui_(std::make_unique<Ui::p_ipcam_general>()) {
  ui_->setupUi(this);
  OnToggled(ui_->id1005, [this] { UpdateNameEdit(); });
  OnToggled(ui_->id1006, [this] { UpdateNameEdit(); });
}

p_ipcam_general::~p_ipcam_general() = default;

// The name edit is enabled only while the radio that stores use_camera_name is checked.
void p_ipcam_general::UpdateNameEdit() { ui_->id1008->setEnabled(ui_->id1006->isChecked()); }

void p_ipcam_general::OnSetActive() {
  const CameraSettings& cam = camera().settings();
  preview_was_active_ = cam.preview_active;
  ui_->id1001->setText(cam.camera_url.empty() ? QStringLiteral("http://")
                                              : QString::fromStdString(cam.camera_url));
  ui_->id1003->setChecked(cam.preview_active);
  ui_->id1004->setText(NumberText(cam.preview_interval_s));
  ui_->id1139->setChecked(cam.fetch_at_start);
  ui_->id1005->setChecked(!cam.use_camera_name);
  ui_->id1006->setChecked(cam.use_camera_name);
  ui_->id1008->setText(QString::fromStdString(cam.camera_name));
  ui_->id1137->setChecked(cam.stop_preview_on_failures);
  ui_->id1138->setText(NumberText(cam.max_failed_fetches));
  UpdateNameEdit();
}

void p_ipcam_general::OnKillActive() {
  QZ_IPcamera& cam = camera();
  const std::string url = ui_->id1001->text().toStdString();
  cam.EditSettings([&](CameraSettings& s) {
    StoreCameraNumber(ui_->id1004->text(), "preview_interval_s", s.preview_interval_s);
    s.fetch_at_start = ui_->id1139->isChecked();
    s.use_camera_name = ui_->id1006->isChecked();
    s.camera_name = ui_->id1008->text().toStdString();
    s.stop_preview_on_failures = ui_->id1137->isChecked();
    StoreCameraNumber(ui_->id1138->text(), "max_failed_fetches", s.max_failed_fetches);
  });
  // With the failure stop turned off, the failure count kept so far is dropped.
  if (!cam.settings().stop_preview_on_failures) cam.ForgetFailedFetches();

  ChangeAddress(cam, url);
  const bool preview = ui_->id1003->isChecked();
  // Only a preview switched on now, not one that was already running, is started and placed. On a
  // 1920 by 1040 available area at 0, 0, the window goes to 640, 346.
  if (preview && !preview_was_active_) {
    cam.StartPreview();
    const QRect desktop = QGuiApplication::primaryScreen()->availableGeometry();
    cam.MoveVideoWindow(desktop.x() + desktop.width() / 3, desktop.y() + desktop.height() / 3);
  }
  if (!preview) cam.StopPreview();
  if (preview) {
    cam.RefreshWindow();
    cam.UpdateWindowTitle();
  }
}

}  // namespace korvane
