#pragma once
// The "Notifications" section of the "More" page: which channels this camera's detections
// reach and its own quiet time between two notifications. Thread-safety: GUI thread only.

#include "ui/pages/camera/more_section.h"

namespace korvane {

class MoreNotifySection : public MoreSection {
  Q_OBJECT

 public:
  explicit MoreNotifySection(QWidget* parent = nullptr);
  void Load(Application& app, const QZ_IPcamera& camera) override;
  void Store(Application& app, QZ_IPcamera& camera) override;

 private:
  QCheckBox *webhook_, *ntfy_, *mqtt_;
  QSpinBox* cooldown_;
  QLabel* where_;
};

}  // namespace korvane
