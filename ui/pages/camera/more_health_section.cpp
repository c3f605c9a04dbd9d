/*
 * Builds the camera-health section. It holds an alerts checkbox, five number boxes for when the
 * camera counts as lost, back or frozen and how often to remind, the per-camera program, and a
 * line with the state now. Load copies the camera's settings into the widgets and then calls
 * Refresh. Store commits half-typed numbers and writes everything back in one settings edit.
 * Refresh reads only the stored settings and the camera, never the widgets.
 */
#include "ui/pages/camera/more_health_section.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include "core/camera.h"
#include "core/camera_list_row.h"
#include "ui/sheet.h"

namespace korvane {

MoreHealthSection::MoreHealthSection(QWidget* parent)
    : MoreSection(QStringLiteral("Camera health"), parent) {
  setObjectName(QStringLiteral("healthSection"));
  alerts_ =
      AddCheck("healthAlerts", QStringLiteral("&Tell me when the camera is lost, back or frozen"));
  // This range starts at 1, where the other boxes start at 0.
  lost_after_failures_ =
      AddNumber("lostAfterFailures",
                QStringLiteral("Lost after this many failed pictures in a row:"), 1, 1000000);
  lost_after_s_ =
      AddNumber("lostAfterSeconds", QStringLiteral("...and at least this long without a picture:"),
                0, 31536000, QStringLiteral(" s"));
  back_after_s_ = AddNumber("backAfterSeconds", QStringLiteral("Back after good pictures for:"), 0,
                            31536000, QStringLiteral(" s"));
  frozen_after_pictures_ = AddNumber(
      "frozenAfterPictures",
      QStringLiteral("Frozen after the same picture this many times (0 = never):"), 0, 1000000);
  lost_remind_h_ =
      AddNumber("lostRemindHours", QStringLiteral("Remind me while lost every (0 = never):"), 0,
                87600, QStringLiteral(" h"));
  program_ = AddText("healthProgram", QStringLiteral("&Program to run at each change:"));
  program_->setPlaceholderText(
      QStringLiteral("empty: the program-wide one (korvane config set --program)"));
  AddNote(QStringLiteral(
      "The protocol and e-mail actions, when on, also get a line and a mail. The program finds "
      "KORVANE_EVENT (lost, back, frozen, unfrozen, still-lost), KORVANE_CAMERA, "
      "KORVANE_CAMERA_NAME and "
      "KORVANE_SINCE in its environment."));
  now_ = AddFigure("healthNow", QStringLiteral("Now:"));
}

void MoreHealthSection::Load(Application& app, const QZ_IPcamera& camera) {
  alerts_->setChecked(camera.settings().health_alerts);
  lost_after_failures_->setValue(camera.settings().lost_after_failures);
  lost_after_s_->setValue(camera.settings().lost_after_s);
  back_after_s_->setValue(camera.settings().back_after_s);
  frozen_after_pictures_->setValue(camera.settings().frozen_after_pictures);
  lost_remind_h_->setValue(camera.settings().lost_remind_h);
  program_->setText(QString::fromStdString(camera.settings().health_program));
  // Refresh reads the stored health_alerts, so the state line follows the saved flag, not a later
  // toggle of the checkbox before Store.
  Refresh(app, camera);
}

void MoreHealthSection::Store(Application&, QZ_IPcamera& camera) {
  // Typed text not yet taken by its box (no Enter, no focus change) counts too.
  for (QSpinBox* box : {lost_after_failures_, lost_after_s_, back_after_s_, frozen_after_pictures_,
                        lost_remind_h_}) {
    box->interpretText();
  }
  camera.EditSettings([&](CameraSettings& s) {
    s.health_alerts = alerts_->isChecked();
    s.lost_after_failures = lost_after_failures_->value();
    s.lost_after_s = lost_after_s_->value();
    s.back_after_s = back_after_s_->value();
    s.frozen_after_pictures = frozen_after_pictures_->value();
    s.lost_remind_h = lost_remind_h_->value();
    // The program text is stored as typed, and an empty text is stored as empty.
    s.health_program = program_->text().toStdString();
  });
}

void MoreHealthSection::Refresh(Application&, const QZ_IPcamera& camera) {
  QString text;
  // With alerts off, HealthStateText is not called. With alerts on, an empty state text shows as
  // "no trouble" and any other text is shown as given.
  if (!camera.settings().health_alerts) {
    text = QStringLiteral("not watched");
  } else {
    const std::string state = HealthStateText(camera);
    text = state.empty() ? QStringLiteral("no trouble") : QString::fromStdString(state);
  }
  ShowValue(now_, text);
}

}  // namespace korvane
