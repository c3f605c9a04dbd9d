/*
 * Runs the camera settings sheet: the sheet and its seven pages are built at the first EditCamera
 * and reused afterwards. All pages share context_, so setting its app and camera before each run
 * points every page at the camera being edited. After each run, accepted or not, the camera's
 * difference display is turned off when it tests in another format than it displays.
 */
#include "ui/camera_sheet.h"

#include "core/camera.h"
#include "ui/pages/camera/p_ipcam_capture.h"
#include "ui/pages/camera/p_ipcam_general.h"
#include "ui/pages/camera/p_ipcam_more.h"
#include "ui/pages/camera/p_ipcam_motion.h"
#include "ui/pages/camera/p_ipcam_output.h"
#include "ui/pages/camera/p_ipcam_record.h"
#include "ui/pages/camera/p_ipcam_videow.h"
#include "ui/sheet.h"

namespace korvane {

CameraSheet::CameraSheet(MaskWindowLauncher& masks, ActionSheetLauncher& actions) {
  // The launchers are handed to the pages through the shared context.
  context_.masks = &masks;
  context_.actions = &actions;
}

// sheet_ is a QPointer, so it is null if the owner window already deleted the sheet, and deleting
// null does nothing.
CameraSheet::~CameraSheet() { delete sheet_; }

void CameraSheet::MakeSheet(QWidget* parent) {
  sheet_ = new sheet2(QStringLiteral("Camera Settings"), parent);
  sheet_->setObjectName("cameraSheet");
  sheet_->AddPage(new p_ipcam_general(context_), QStringLiteral("General"));
  sheet_->AddPage(new p_ipcam_videow(context_), QStringLiteral("Video Window"));
  sheet_->AddPage(new p_ipcam_motion(context_), QStringLiteral("Motion Detection"));
  sheet_->AddPage(new p_ipcam_output(context_), QStringLiteral("Text Output"));
  sheet_->AddPage(new p_ipcam_capture(context_), QStringLiteral("Picture Capture"));
  sheet_->AddPage(new p_ipcam_record(context_), QStringLiteral("Video Record"));
  sheet_->AddPage(new p_ipcam_more(context_), QStringLiteral("More"));
}

bool CameraSheet::EditCamera(QWidget* parent, Application& app, QZ_IPcamera& camera) {
  if (sheet_ == nullptr) {
    MakeSheet(parent);
  } else if (sheet_->parentWidget() != parent) {
    sheet_->setParent(parent, sheet_->windowFlags());
  }
  context_.app = &app;
  context_.camera = &camera;
  // Run starts at start_page_ and returns whether the user accepted.
  const bool accepted = sheet_->Run(start_page_);
  // Checked after every run, so a cancelled run still applies it.
  if (camera.settings().test_format != camera.settings().display_format)
    camera.EditSettings([&](CameraSettings& s) { s.show_difference = false; });
  return accepted;
}

}  // namespace korvane
