#pragma once
// The "Pictures before a detection" section of the "More" page: how many pictures the camera
// keeps, whether the picture and e-mail actions use them, the pictures saved after the last
// detection, and what keeping them costs in memory for this camera.
// Thread-safety: GUI thread only.

#include <cstdint>

#include "ui/pages/camera/more_section.h"

namespace korvane {

class MorePrePicturesSection : public MoreSection {
  Q_OBJECT

 public:
  explicit MorePrePicturesSection(QWidget* parent = nullptr);
  void Load(Application& app, const QZ_IPcamera& camera) override;
  void Store(Application& app, QZ_IPcamera& camera) override;
  void Refresh(Application& app, const QZ_IPcamera& camera) override;

 private:
  void ShowCost();

  QSpinBox* pre_pictures_;
  QCheckBox* save_;
  QCheckBox* mail_;
  QSpinBox* post_pictures_;
  QLabel* cost_;
  uint64_t picture_bytes_ = 0;  // about what one picture of this camera holds; 0 unknown
};

// About what one picture of the camera holds as it was sent: the kept pictures' average, else
// the last download's size; 0 before the first picture.
uint64_t PictureBytesOf(const QZ_IPcamera& camera);
// "about 1.2 MB (20 pictures and the newest, about 57 KB each)".
QString RingCostText(int pre_pictures, uint64_t picture_bytes);

}  // namespace korvane
