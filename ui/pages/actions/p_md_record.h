#pragma once
// Action page "Video Recording": naming, counter and guard of the videos recorded at
// detections, and how long a video runs. The two mode radios stand in groups of their own;
// the page keeps them exclusive.
// Thread-safety: GUI thread only.

#include <memory>

#include "ui/pages/actions/action_page.h"
#include "ui/pages/camera/camera_page.h"

namespace Ui {
class p_md_record;
}

namespace korvane {

class p_md_record : public CameraPage {
  Q_OBJECT

 public:
  explicit p_md_record(CameraPageContext& context, QWidget* parent = nullptr);
  ~p_md_record() override;
  void OnSetActive() override;
  void OnKillActive() override;

 private:
  void StoreAndRefresh();
  void RefreshExample();
  void SelectFolder();
  void ChooseMode(RecordMode mode);

  std::unique_ptr<Ui::p_md_record> ui_;
  std::unique_ptr<MotionNamingControls> naming_;
};

}  // namespace korvane
