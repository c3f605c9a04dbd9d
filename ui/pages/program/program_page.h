#pragma once
// The two pages of the "Program Settings" sheet: "General" (p_set_general) and "Combine Video
// Windows" (p_set_window). They edit the stored program settings; the task-bar and tray values
// in effect stay as they were read at start-up.
// Thread-safety: GUI thread only.

#include <memory>

#include "ui/sheet.h"

namespace Ui {
class p_set_general;
class p_set_window;
}  // namespace Ui

namespace korvane {

struct ProgramSettings;

class p_set_general : public SheetPage {
  Q_OBJECT

 public:
  explicit p_set_general(ProgramSettings& settings, QWidget* parent = nullptr);
  ~p_set_general() override;
  void OnSetActive() override;
  void OnKillActive() override;

 private:
  ProgramSettings& settings_;
  std::unique_ptr<Ui::p_set_general> ui_;
};

class p_set_window : public SheetPage {
  Q_OBJECT

 public:
  explicit p_set_window(ProgramSettings& settings, QWidget* parent = nullptr);
  ~p_set_window() override;
  void OnSetActive() override;
  void OnKillActive() override;

 private:
  ProgramSettings& settings_;
  std::unique_ptr<Ui::p_set_window> ui_;
};

}  // namespace korvane
