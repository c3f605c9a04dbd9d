#pragma once
// The "Action At Detection" sheet with its nine pages, behind the ActionSheetLauncher seam.
// The sheet and its pages are made at the first run and re-bound to the camera of each run;
// what was stored reaches the camera's next detection without a restart.
// Thread-safety: GUI thread only.

#include <QPointer>

#include "ui/pages/camera/camera_page.h"
#include "ui/sheet.h"
#include "ui/sheet_launchers.h"

namespace korvane {

class ActionSheet : public ActionSheetLauncher {
 public:
  ActionSheet();
  ~ActionSheet() override;

  void EditActions(QWidget* parent, Application& app, QZ_IPcamera& camera) override;

  // The sheet of the runs (made at the first run); for tests that drive it.
  sheet2* sheet() const { return sheet_; }

  enum PageIndex {
    kActivate,
    kPicture,
    kExecute,
    kProtocol,
    kEmail,
    kFtp,
    kSound,
    kOther,
    kRecord
  };
  // The page a run starts with ("Activate Action" unless changed).
  void SetStartPage(int index) { start_page_ = index; }

 private:
  void MakeSheet(QWidget* parent);

  CameraPageContext context_;
  QPointer<sheet2> sheet_;  // the owner window may delete it first
  int start_page_ = kActivate;
};

}  // namespace korvane
