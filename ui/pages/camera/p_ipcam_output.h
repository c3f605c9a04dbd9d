#pragma once
// Camera page "Text Output": what the camera writes over its pictures, with a painted sample
// in the chosen colours. Leaving the page also makes its date and time formats the program's.
// Thread-safety: GUI thread only.

#include <memory>

#include "ui/pages/camera/camera_page.h"

class QPushButton;

namespace Ui {
class p_ipcam_output;
}

namespace korvane {

class p_ipcam_output : public CameraPage {
  Q_OBJECT

 public:
  p_ipcam_output(CameraPageContext& context, QWidget* parent = nullptr);
  ~p_ipcam_output() override;
  void OnSetActive() override;
  void OnKillActive() override;

  static constexpr char kSampleText[] = "THIS IS A SAMPLE TEXT !";

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void ChooseColour(QPushButton* button, uint32_t& colour);

  std::unique_ptr<Ui::p_ipcam_output> ui_;
  uint32_t text_colour_ = 0;
  uint32_t back_colour_ = 0xFFFFFF;
};

}  // namespace korvane
