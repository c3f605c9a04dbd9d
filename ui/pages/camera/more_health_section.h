#pragma once
// The "Camera health" section of the "More" page: when the camera counts as lost, back or
// frozen, the reminder, the program run at each change, and the camera's state now.
// Thread-safety: GUI thread only.

#include "ui/pages/camera/more_section.h"

namespace korvane {

class MoreHealthSection : public MoreSection {
  Q_OBJECT

 public:
  explicit MoreHealthSection(QWidget* parent = nullptr);
  void Load(Application& app, const QZ_IPcamera& camera) override;
  void Store(Application& app, QZ_IPcamera& camera) override;
  void Refresh(Application& app, const QZ_IPcamera& camera) override;

 private:
  QCheckBox* alerts_;
  QSpinBox* lost_after_failures_;
  QSpinBox* lost_after_s_;
  QSpinBox* back_after_s_;
  QSpinBox* frozen_after_pictures_;
  QSpinBox* lost_remind_h_;
  QLineEdit* program_;
  QLabel* now_;
};

}  // namespace korvane
