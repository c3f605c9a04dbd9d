#pragma once
// The "Disk space" section of the "More" page: how long this camera's pictures and videos are
// kept and how much room they may take, with what they take now and the free space of their
// folder. Thread-safety: GUI thread only.

#include "ui/pages/camera/more_section.h"

namespace korvane {

class MoreRetentionSection : public MoreSection {
  Q_OBJECT

 public:
  explicit MoreRetentionSection(QWidget* parent = nullptr);
  void Load(Application& app, const QZ_IPcamera& camera) override;
  void Store(Application& app, QZ_IPcamera& camera) override;
  void Refresh(Application& app, const QZ_IPcamera& camera) override;

 private:
  QDoubleSpinBox* keep_days_;
  QSpinBox* keep_mb_;
  QLabel* files_now_;
  QLabel* free_now_;
};

}  // namespace korvane
