#pragma once
// Camera page "Motion Detection": test interval and pauses, reference picture, comparison
// format and thresholds, the difference display, and the launches of the mask window, the
// action sheet and the time interval dialog.
// Thread-safety: GUI thread only.

#include <memory>

#include "ui/pages/camera/camera_page.h"

namespace Ui {
class p_ipcam_motion;
}

namespace korvane {

class p_ipcam_motion : public CameraPage {
  Q_OBJECT

 public:
  p_ipcam_motion(CameraPageContext& context, QWidget* parent = nullptr);
  ~p_ipcam_motion() override;
  void OnSetActive() override;
  void OnKillActive() override;

 private:
  std::vector<QAbstractButton*> CompareRadios() const;
  // The difference display is usable only while comparing in the video's own format.
  void ApplyDifferenceRule();
  void UpdateDifferenceDependants();
  void OnCompareFormatClicked();
  void ShowColour();
  void ChooseColour();
  void SelectAreas();
  void EditActions();
  void EditTimeInterval();

  std::unique_ptr<Ui::p_ipcam_motion> ui_;
  uint32_t difference_colour_ = 0xFFFFFF;
};

}  // namespace korvane
