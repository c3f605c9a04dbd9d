#pragma once
// time_dlg: the "Time Interval" dialog that edits a camera's weekly detection schedule. OK
// writes every control into the camera at once (the next tick honours it); any other way of
// closing changes nothing.
// Thread-safety: GUI thread only.

#include <QDialog>
#include <memory>

namespace Ui {
class time_dlg;
}

namespace korvane {

struct CameraSettings;

class time_dlg : public QDialog {
  Q_OBJECT

 public:
  time_dlg(CameraSettings& camera, QWidget* parent = nullptr);
  ~time_dlg() override;

  // Writes the times shown into camera (OK does so into the one the dialog was opened with).
  void Store(CameraSettings& camera) const;

 private:
  void Load();
  void ApplyEnableRules();

  CameraSettings& camera_;
  std::unique_ptr<Ui::time_dlg> ui_;
};

}  // namespace korvane
