/*
 * The program settings sheet is built on the first Run and reused after that. After every run,
 * whether it ended with OK or Cancel, the settings go to the notifications service and the topmost
 * flag goes to each camera's window.
 */
#include "ui/program_settings_sheet.h"

#include "core/application.h"
#include "core/camera.h"
#include "core/notifications.h"
#include "ui/pages/program/p_set_more.h"
#include "ui/pages/program/p_set_notify.h"
#include "ui/pages/program/p_set_pre.h"
#include "ui/pages/program/program_page.h"

namespace korvane {

// sheet_ is a QPointer, so it reads null if the dialog was already destroyed elsewhere, and
// deleting null does nothing.
ProgramSettingsSheet::~ProgramSettingsSheet() { delete sheet_.data(); }

bool ProgramSettingsSheet::Run(QWidget* parent) {
  // Pages are made only once; later runs reuse them, and each page reloads the current record when
  // it comes to the front.
  if (!sheet_) {
    sheet_ = new sheet2(QObject::tr("Program Settings"), parent);
    ProgramSettings& settings = app_.program().settings;
    sheet_->AddPage(new p_set_general(settings), QObject::tr("General"));
    sheet_->AddPage(new p_set_window(settings), QObject::tr("Combine Video Windows"));
    sheet_->AddPage(new p_set_more(app_), QObject::tr("More"));
    sheet_->AddPage(new p_set_notify(settings), QObject::tr("Notifications"));
    sheet_->AddPage(new p_set_pre(app_), QObject::tr("Pictures Before Detection"));
  }
  const bool ok = sheet_->Run();
  // The notifications service is optional; when it is null, this step is skipped.
  if (Notifications* notifications = app_.program().services.notifications) {
    notifications->SettingsChanged(app_.program().settings);
  }
  const bool topmost = app_.program().settings.windows_topmost;
  app_.cameras().ForEach([topmost](QZ_IPcamera& camera) {
    if (topmost) {
      camera.SetTopmost();
    } else {
      camera.ClearTopmost();
    }
  });
  return ok;
}

}  // namespace korvane
