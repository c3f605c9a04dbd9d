#pragma once
// Action page "Activate Action": which detection actions the camera runs.
// Thread-safety: GUI thread only.

#include <memory>

#include "ui/pages/camera/camera_page.h"

namespace Ui {
class p_md_activate;
}

namespace korvane {

class p_md_activate : public CameraPage {
  Q_OBJECT

 public:
  explicit p_md_activate(CameraPageContext& context, QWidget* parent = nullptr);
  ~p_md_activate() override;
  void OnSetActive() override;
  void OnKillActive() override;

 private:
  std::unique_ptr<Ui::p_md_activate> ui_;
};

}  // namespace korvane
