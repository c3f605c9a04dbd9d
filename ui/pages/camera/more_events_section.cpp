/*
 * Builds the Events section from a checkbox and a read-only figure. Load shows the camera's
 * mark-motion flag and, from the program-wide settings, whether events are kept and for how many
 * days. Store writes back only the checkbox, since the figure just reports program settings.
 */
#include "ui/pages/camera/more_events_section.h"

#include <QCheckBox>
#include <QLabel>

#include "core/application.h"
#include "core/camera.h"
#include "ui/sheet.h"

namespace korvane {

MoreEventsSection::MoreEventsSection(QWidget* parent)
    : MoreSection(QStringLiteral("Events"), parent) {
  setObjectName(QStringLiteral("eventsSection"));
  mark_motion_ =
      AddCheck("markMotion", QStringLiteral("&Mark the moving area in saved pictures and videos"));
  where_ = AddFigure("eventsWhere", QStringLiteral("Events of this camera:"));
}

void MoreEventsSection::Load(Application& app, const QZ_IPcamera& camera) {
  mark_motion_->setChecked(camera.settings().mark_motion);
  const ProgramSettings& settings = app.program().settings;
  // With events_keep_days at 30, this reads "kept in events.db for 30 days (Window menu, Events)".
  ShowValue(where_, settings.events_enabled
                        ? QStringLiteral("kept in events.db for %1 days (Window menu, Events)")
                              .arg(settings.events_keep_days)
                        : QStringLiteral("not kept (turned off in the program settings)"));
}

void MoreEventsSection::Store(Application&, QZ_IPcamera& camera) {
  camera.EditSettings([&](CameraSettings& s) { s.mark_motion = mark_motion_->isChecked(); });
}

}  // namespace korvane
