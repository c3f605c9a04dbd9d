#pragma once
// The "Events" section of the "More" page: the motion box in saved pictures and where this
// camera's events go. Thread-safety: GUI thread only.

#include "ui/pages/camera/more_section.h"

namespace korvane {

class MoreEventsSection : public MoreSection {
  Q_OBJECT

 public:
  explicit MoreEventsSection(QWidget* parent = nullptr);
  void Load(Application& app, const QZ_IPcamera& camera) override;
  void Store(Application& app, QZ_IPcamera& camera) override;

 private:
  QCheckBox* mark_motion_;
  QLabel* where_;
};

}  // namespace korvane
