#pragma once
// Action page "Execute Program": the program run at a detection, its parameters and
// whether it runs once per detection run or at each detection.
// Thread-safety: GUI thread only.

#include <memory>

#include "ui/pages/camera/camera_page.h"

namespace Ui {
class p_md_execute;
}

namespace korvane {

class p_md_execute : public CameraPage {
  Q_OBJECT

 public:
  explicit p_md_execute(CameraPageContext& context, QWidget* parent = nullptr);
  ~p_md_execute() override;
  void OnSetActive() override;
  void OnKillActive() override;

 private:
  void SelectProgram();

  std::unique_ptr<Ui::p_md_execute> ui_;
};

}  // namespace korvane
