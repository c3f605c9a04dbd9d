#pragma once
// The seams through which one window opens another: the main window opens the camera settings
// sheet, and the sheet's "Motion Detection" page opens the mask window and the action sheet.
// Tests put stand-ins behind them; the desktop program wires the real dialogs.
// Thread-safety: GUI thread only.

class QWidget;

namespace korvane {

class Application;
class QZ_IPcamera;

class CameraSheetLauncher {
 public:
  virtual ~CameraSheetLauncher() = default;
  // Runs the camera settings sheet modally over `parent`; true when it was closed with OK.
  // The caller deletes a newly added camera whose sheet was cancelled.
  virtual bool EditCamera(QWidget* parent, Application& app, QZ_IPcamera& camera) = 0;
};

class MaskWindowLauncher {
 public:
  virtual ~MaskWindowLauncher() = default;
  // Runs the mask window modally over the camera's prepared mask and edits it in place.
  virtual void SelectAreas(QWidget* parent, Application& app, QZ_IPcamera& camera) = 0;
};

class ActionSheetLauncher {
 public:
  virtual ~ActionSheetLauncher() = default;
  // Runs the "Action At Detection" sheet modally for the camera.
  virtual void EditActions(QWidget* parent, Application& app, QZ_IPcamera& camera) = 0;
};

}  // namespace korvane
