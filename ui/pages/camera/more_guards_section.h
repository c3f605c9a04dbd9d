#pragma once
// The "False alarms" section of the "More" page: the light-change guard, the ceiling and the
// speck filter, with the live figures they are set against (the last difference, what the
// speck filter kept, and the share of changed cells). Thread-safety: GUI thread only.

#include "core/false_alarm_guard.h"
#include "ui/pages/camera/more_section.h"

namespace korvane {

class MoreGuardsSection : public MoreSection {
  Q_OBJECT

 public:
  explicit MoreGuardsSection(QWidget* parent = nullptr);
  void Load(Application& app, const QZ_IPcamera& camera) override;
  void Store(Application& app, QZ_IPcamera& camera) override;
  void Refresh(Application& app, const QZ_IPcamera& camera) override;

 private:
  // The guards as the boxes hold them now.
  GuardSettings Shown() const;
  QSpinBox* lightswitch_percent_;
  QSpinBox* lightswitch_skip_;
  QSpinBox* max_difference_percent_;
  QSpinBox* despeckle_;
  QCheckBox* largest_blob_only_;
  QLabel* difference_;
  QLabel* counted_;
  QLabel* changed_cells_;
};

}  // namespace korvane
