#pragma once
// The "Program Settings" sheet, made once and reused. After every run, OK or Cancel, the
// topmost setting is applied to every video window; new combine settings wait for the next
// combine.
// Thread-safety: GUI thread only.

#include <QPointer>

#include "ui/sheet.h"

namespace korvane {

class Application;

class ProgramSettingsSheet {
 public:
  explicit ProgramSettingsSheet(Application& app) : app_(app) {}
  ~ProgramSettingsSheet();

  // True when closed with OK.
  bool Run(QWidget* parent);
  // The sheet of the runs (made at the first run); for tests that drive it.
  sheet2* sheet() const { return sheet_; }

 private:
  Application& app_;
  QPointer<sheet2> sheet_;
};

}  // namespace korvane
