#pragma once
// Program settings page "Pictures Before Detection": what the pictures every camera keeps from
// before a detection cost in memory, in all and per camera. It only shows; each camera's
// number is set on its "More" page.
// Thread-safety: GUI thread only.

#include "ui/sheet.h"

class QLabel;

namespace korvane {

class Application;

class p_set_pre : public SheetPage {
  Q_OBJECT

 public:
  explicit p_set_pre(Application& app, QWidget* parent = nullptr);
  void OnSetActive() override;
  void OnKillActive() override {}

 private:
  Application& app_;
  QLabel* total_;
  QLabel* cameras_;
};

}  // namespace korvane
