#pragma once
// Action page "Protocol": the camera's protocol file and what goes into it.
// Thread-safety: GUI thread only.

#include <memory>

#include "ui/pages/camera/camera_page.h"

namespace Ui {
class p_md_protocol;
}

namespace korvane {

class p_md_protocol : public CameraPage {
  Q_OBJECT

 public:
  explicit p_md_protocol(CameraPageContext& context, QWidget* parent = nullptr);
  ~p_md_protocol() override;
  void OnSetActive() override;
  void OnKillActive() override;

 private:
  void SelectFile();

  std::unique_ptr<Ui::p_md_protocol> ui_;
  QString protocol_file_;  // the page's copy, shown in id1090
};

}  // namespace korvane
