#pragma once
// The "Notifications" section of the "More" page: which channels this camera's detections
// reach, its own quiet time between two notifications, and whether its failed e-mail and
// uploads wait in the outbox. Thread-safety: GUI thread only.

#include "ui/pages/camera/more_section.h"

namespace korvane {

class MoreNotifySection : public MoreSection {
  Q_OBJECT

 public:
  explicit MoreNotifySection(QWidget* parent = nullptr);
  void Load(Application& app, const QZ_IPcamera& camera) override;
  void Store(Application& app, QZ_IPcamera& camera) override;

 private:
  QCheckBox *webhook_, *ntfy_, *mqtt_, *outbox_;
  QSpinBox* cooldown_;
  QLabel* where_;
};

}  // namespace korvane
