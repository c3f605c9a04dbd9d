#pragma once
// Helpers for the offscreen Qt tests: one QApplication for the test program, a program with
// fakes behind every seam in a temporary folder, and a way to drive a modal dialog from inside
// its own event loop.

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "core/application.h"
#include "tests/support/fakes.h"
#include "tests/support/test_support.h"
#include "ui/folder_chooser.h"

namespace korvane::testing {

// Fonts and widgets need an application object; it lives as long as the test program.
inline void EnsureApplication() {
  if (QCoreApplication::instance() != nullptr) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "test_ui";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

// An Application on the fakes of a TestProgram, with its program folder in a temporary folder.
struct UiProgram {
  UiProgram() : app(std::make_unique<Application>(fakes.program.services, dir.path())) {}
  ~UiProgram() { app.reset(); }  // the fakes outlive the cameras' workers (TestProgram waits)
  TestProgram fakes;
  TempDir dir;
  std::unique_ptr<Application> app;
};

// Runs `script` once the next modal dialog is up (the active modal widget), then closes that
// dialog with reject() if the script left it open, so a failing script never hangs the test.
inline void WhenModal(std::function<void(QWidget&)> script) {
  QTimer::singleShot(0, [script = std::move(script)] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (dialog == nullptr) return;
    script(*dialog);
    if (auto* modal = qobject_cast<QDialog*>(dialog); modal != nullptr && modal->isVisible()) {
      modal->reject();
    }
  });
}

// A page's folder button, pressed with the folder chooser answered: `folder` typed and opened.
// Returns whether the button was disabled while the chooser was up.
inline bool ChooseFolderWith(QAbstractButton& button, const std::string& folder) {
  bool disabled_while_open = false;
  WhenModal([&](QWidget& dialog) {
    disabled_while_open = !button.isEnabled();
    if (auto* chooser = qobject_cast<CDirDialog*>(&dialog)) {
      chooser->folder_edit()->setText(QString::fromStdString(folder));
      chooser->OnOpen();
    }
  });
  button.click();
  return disabled_while_open;
}

}  // namespace korvane::testing
