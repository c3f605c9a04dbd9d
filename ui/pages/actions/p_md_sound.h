#pragma once
// Action page "Sound Playing": the detection sound and whether it loops.
// Thread-safety: GUI thread only.

#include <memory>

#include "ui/pages/camera/camera_page.h"

namespace Ui {
class p_md_sound;
}

namespace korvane {

class p_md_sound : public CameraPage {
  Q_OBJECT

 public:
  explicit p_md_sound(CameraPageContext& context, QWidget* parent = nullptr);
  ~p_md_sound() override;
  void OnSetActive() override;
  void OnKillActive() override;

 private:
  void SelectSound();

  std::unique_ptr<Ui::p_md_sound> ui_;
  QString sound_file_;  // the page's copy, shown in id1090
};

}  // namespace korvane
