#pragma once
// Camera page "Video Record": folder, name, append, codec and speed of the videos recorded on
// the user's command, with the resulting path as the camera builds it.
// Thread-safety: GUI thread only.

#include <memory>

#include "ui/pages/camera/camera_page.h"

namespace Ui {
class p_ipcam_record;
}

namespace korvane {

class p_ipcam_record : public CameraPage {
  Q_OBJECT

 public:
  p_ipcam_record(CameraPageContext& context, QWidget* parent = nullptr);
  ~p_ipcam_record() override;
  void OnSetActive() override;
  void OnKillActive() override;

 private:
  std::vector<QAbstractButton*> NameRadios() const;
  void StoreAndRefresh();
  void RefreshPath();
  void SelectFolder();
  void ChooseCodec();

  std::unique_ptr<Ui::p_ipcam_record> ui_;
};

}  // namespace korvane
