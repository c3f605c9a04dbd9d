#pragma once
// Action page "Picture Capture": naming, counter and guard of the pictures saved at
// detections, with the next name as the camera builds it, and the pictures taken after one.
// Thread-safety: GUI thread only.

#include <memory>

#include "ui/pages/actions/action_page.h"
#include "ui/pages/camera/camera_page.h"

namespace Ui {
class p_md_picture;
}

namespace korvane {

class p_md_picture : public CameraPage {
  Q_OBJECT

 public:
  explicit p_md_picture(CameraPageContext& context, QWidget* parent = nullptr);
  ~p_md_picture() override;
  void OnSetActive() override;
  void OnKillActive() override;

 private:
  void StoreAndRefresh();
  void RefreshExample();
  void SelectFolder();

  std::unique_ptr<Ui::p_md_picture> ui_;
  std::unique_ptr<MotionNamingControls> naming_;
};

}  // namespace korvane
