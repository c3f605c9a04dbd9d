#pragma once
// The "More" page of the "Program Settings" sheet: Korvane's own program-wide settings (in
// korvane.json). Its "Disk space" group keeps free space on every disk holding a camera's
// folders and shows what each has free now, refreshed once a second while shown.
// Thread-safety: GUI thread only.

#include "ui/sheet.h"

class QLabel;
class QSpinBox;
class QTimer;

namespace korvane {

class Application;

class p_set_more : public SheetPage {
  Q_OBJECT

 public:
  explicit p_set_more(Application& app, QWidget* parent = nullptr);
  void OnSetActive() override;
  void OnKillActive() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void RefreshFigures();

  Application& app_;
  QSpinBox* min_free_mb_;
  QLabel* free_now_;
  QTimer* refresh_;
};

}  // namespace korvane
