#pragma once
// Action page "Other": raise the video window or make it full screen at a detection.
// Thread-safety: GUI thread only.

#include <memory>

#include "ui/pages/camera/camera_page.h"

namespace Ui {
class p_md_other;
}

namespace korvane {

class p_md_other : public CameraPage {
  Q_OBJECT

 public:
  explicit p_md_other(CameraPageContext& context, QWidget* parent = nullptr);
  ~p_md_other() override;
  void OnSetActive() override;
  void OnKillActive() override;

 private:
  std::unique_ptr<Ui::p_md_other> ui_;
};

}  // namespace korvane
