#pragma once
// Camera page "General": address, preview, camera name and the failure limit. Leaving the page
// hands the address to the camera and starts or stops its preview.
// Thread-safety: GUI thread only.

#include <memory>

#include "ui/pages/camera/camera_page.h"

namespace Ui {
class p_ipcam_general;
}

namespace korvane {

class p_ipcam_general : public CameraPage {
  Q_OBJECT

 public:
  p_ipcam_general(CameraPageContext& context, QWidget* parent = nullptr);
  ~p_ipcam_general() override;
  void OnSetActive() override;
  void OnKillActive() override;

 private:
  void UpdateNameEdit();

  std::unique_ptr<Ui::p_ipcam_general> ui_;
  bool preview_was_active_ = false;
};

}  // namespace korvane
