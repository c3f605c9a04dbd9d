#pragma once
// Camera page "More": Korvane's own per-camera settings (korvane.json), a column of sections,
// one per feature, with their live figures refreshed once a second while the page is shown.
// Thread-safety: GUI thread only.

#include <vector>

#include "ui/pages/camera/camera_page.h"

class QTimer;
class QVBoxLayout;

namespace korvane {

class MoreSection;

class p_ipcam_more : public CameraPage {
  Q_OBJECT

 public:
  p_ipcam_more(CameraPageContext& context, QWidget* parent = nullptr);
  void OnSetActive() override;
  void OnKillActive() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void AddSection(MoreSection* section);
  void RefreshFigures();

  QVBoxLayout* column_;
  std::vector<MoreSection*> sections_;
  QTimer* refresh_;
};

}  // namespace korvane
