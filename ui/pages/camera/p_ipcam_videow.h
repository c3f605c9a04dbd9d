#pragma once
// Camera page "Video Window": original or user size, "never show" and the display format.
// Thread-safety: GUI thread only.

#include <memory>

#include "ui/pages/camera/camera_page.h"

namespace Ui {
class p_ipcam_videow;
}

namespace korvane {

class p_ipcam_videow : public CameraPage {
  Q_OBJECT

 public:
  p_ipcam_videow(CameraPageContext& context, QWidget* parent = nullptr);
  ~p_ipcam_videow() override;
  void OnSetActive() override;
  void OnKillActive() override;

 private:
  std::vector<QAbstractButton*> FormatRadios() const;

  std::unique_ptr<Ui::p_ipcam_videow> ui_;
};

}  // namespace korvane
