#pragma once
// The "Camera Settings" sheet with its six pages, behind the CameraSheetLauncher seam. The
// sheet and its pages are made once and re-bound to the camera of each run. After every run the
// difference display is switched off when the camera compares in another format than it shows.
// Thread-safety: GUI thread only.

#include <QPointer>
#include <memory>

#include "ui/pages/camera/camera_page.h"
#include "ui/sheet.h"
#include "ui/sheet_launchers.h"

namespace korvane {

// Until the mask window and the action sheet exist, their buttons open nothing.
class MaskWindowStandIn : public MaskWindowLauncher {
 public:
  void SelectAreas(QWidget*, Application&, QZ_IPcamera&) override {}
};
class ActionSheetStandIn : public ActionSheetLauncher {
 public:
  void EditActions(QWidget*, Application&, QZ_IPcamera&) override {}
};

class CameraSheet : public CameraSheetLauncher {
 public:
  // The launchers must outlive the sheet.
  CameraSheet(MaskWindowLauncher& masks, ActionSheetLauncher& actions);
  ~CameraSheet() override;

  bool EditCamera(QWidget* parent, Application& app, QZ_IPcamera& camera) override;

  // The sheet of the runs (made at the first run); for tests that drive it.
  sheet2* sheet() const { return sheet_; }

  enum PageIndex {
    kGeneral,
    kVideoWindow,
    kMotionDetection,
    kTextOutput,
    kCapture,
    kRecord,
    kMore
  };
  // The page a run starts with (General unless changed).
  void SetStartPage(int index) { start_page_ = index; }

 private:
  void MakeSheet(QWidget* parent);

  CameraPageContext context_;
  QPointer<sheet2> sheet_;  // the owner window may delete it first
  int start_page_ = kGeneral;
};

}  // namespace korvane
