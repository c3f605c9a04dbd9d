/*
 * Edits how long a camera's pictures and videos are kept and how much room they may take, and
 * shows what its files take now and the free space where they are written. Load sets the two
 * limits and then calls Refresh at once, so the figures are filled before the first timer tick.
 * Refresh asks the retention service for the camera's counts and the disk service for free space;
 * either service may be absent. Store writes both limits back in one edit.
 */
#include "ui/pages/camera/more_retention_section.h"

#include <QDoubleSpinBox>
#include <QLabel>
#include <QSpinBox>
#include <limits>

#include "core/application.h"
#include "core/camera.h"
#include "core/retention.h"
#include "platform/disk_space.h"
#include "ui/sheet.h"

namespace korvane {

namespace {

QString Megabytes(uint64_t bytes) {
  return QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1) +
         QStringLiteral(" MB");
}

}  // namespace

MoreRetentionSection::MoreRetentionSection(QWidget* parent)
    : MoreSection(QStringLiteral("Disk space"), parent) {
  setObjectName(QStringLiteral("retentionSection"));
  keep_days_ = AddDecimal("keepDays", QStringLiteral("&Delete pictures and videos after:"), 0,
                          36500, 2, QStringLiteral(" days"));
  // At the minimum, 0, the box shows "never" instead of "0.00 days".
  keep_days_->setSpecialValueText(QStringLiteral("never"));
  keep_mb_ = AddNumber("keepMb", QStringLiteral("Delete the oldest &beyond:"), 0,
                       std::numeric_limits<int32_t>::max(), QStringLiteral(" MB"));
  keep_mb_->setSpecialValueText(QStringLiteral("no limit"));
  files_now_ = AddFigure("keepFilesNow", QStringLiteral("This camera's files now:"));
  free_now_ = AddFigure("keepFreeNow", QStringLiteral("Free space in its picture folder:"));
  AddNote(QStringLiteral(
      "The oldest go first. Only files Korvane wrote and nobody changed since are deleted; "
      "events marked \"Keep this event\" keep theirs."));
}

void MoreRetentionSection::Load(Application& app, const QZ_IPcamera& camera) {
  keep_days_->setValue(camera.settings().keep_days);
  keep_mb_->setValue(camera.settings().keep_mb);
  Refresh(app, camera);
}

void MoreRetentionSection::Store(Application&, QZ_IPcamera& camera) {
  // The spin boxes hold no negative value: 0 means no limit.
  camera.EditSettings([&](CameraSettings& s) {
    s.keep_days = keep_days_->value();
    s.keep_mb = keep_mb_->value();
  });
}

void MoreRetentionSection::Refresh(Application& app, const QZ_IPcamera& camera) {
  ProgramState& program = app.program();
  RetentionFigures figures;
  // Counts need a retention service, a non-zero camera id and a successful lookup. If the service
  // exists but the id is 0 or the lookup fails, the figure reads "not counted yet".
  if (program.services.retention && camera.settings().own_id != 0 &&
      program.services.retention->FiguresOf(camera.settings().own_id, figures)) {
    ShowValue(files_now_, QStringLiteral("%1 files, %2")
                              .arg(figures.files)
                              .arg(Megabytes(static_cast<uint64_t>(figures.bytes))));
  } else if (!program.services.retention) {
    ShowValue(files_now_, QStringLiteral("not counted (the event log is turned off)"));
  } else {
    ShowValue(files_now_, QStringLiteral("not counted yet"));
  }
  uint64_t free_bytes = 0;
  // The picture folder is resolved against the program folder before free space is asked for it.
  const std::string folder = ResolveInProgramFolder(program, camera.settings().picture_folder);
  if (program.services.disk && program.services.disk->FreeBytes(folder, free_bytes)) {
    ShowValue(free_now_, Megabytes(free_bytes));
  } else {
    ShowValue(free_now_, QStringLiteral("unknown"));
  }
}

}  // namespace korvane
