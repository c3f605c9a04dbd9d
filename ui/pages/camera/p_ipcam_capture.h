#pragma once
// Camera page "Picture Capture": format, quality, folder and name of the pictures taken on the
// user's command, with the resulting path as the camera builds it, and "take a picture".
// Thread-safety: GUI thread only.

#include <memory>

#include "ui/pages/camera/camera_page.h"

namespace Ui {
class p_ipcam_capture;
}

namespace korvane {

class p_ipcam_capture : public CameraPage {
  Q_OBJECT

 public:
  p_ipcam_capture(CameraPageContext& context, QWidget* parent = nullptr);
  ~p_ipcam_capture() override;
  void OnSetActive() override;
  void OnKillActive() override;

 private:
  std::vector<QAbstractButton*> FormatRadios() const;
  std::vector<QAbstractButton*> NameRadios() const;
  void StoreAndRefresh();
  void RefreshPath();
  void SelectFolder();
  void TakePictureNow();

  std::unique_ptr<Ui::p_ipcam_capture> ui_;
};

}  // namespace korvane
