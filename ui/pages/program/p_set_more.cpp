/*
 * Builds a program settings page in code and loads and stores the minimum free space in the
 * program settings. It also lists the free space of each disk that holds a camera folder. A timer
 * started on show and stopped on hide calls RefreshFigures every second, so the figures update
 * only while the page is visible. OnSetActive refreshes them once straight away.
 */
#include "ui/pages/program/p_set_more.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <limits>
#include <map>

#include "core/application.h"
#include "core/retention.h"
#include "platform/disk_space.h"
#include "platform/file_stamp.h"

namespace korvane {

p_set_more::p_set_more(Application& app, QWidget* parent)
    : SheetPage(parent), app_(app), refresh_(new QTimer(this)) {
  auto* disk = new QGroupBox(QStringLiteral("Disk space"));
  disk->setObjectName(QStringLiteral("diskSection"));
  auto* form = new QFormLayout(disk);
  min_free_mb_ = new QSpinBox;
  min_free_mb_->setObjectName(QStringLiteral("minFreeMb"));
  // Zero is the minimum, so the spin box shows "off" there instead of "0 MB".
  min_free_mb_->setRange(0, std::numeric_limits<int32_t>::max());
  min_free_mb_->setSuffix(QStringLiteral(" MB"));
  min_free_mb_->setSpecialValueText(QStringLiteral("off"));
  auto* caption = new QLabel(QStringLiteral("&Keep free on each disk with camera folders:"));
  caption->setBuddy(min_free_mb_);
  min_free_mb_->setAccessibleName(QStringLiteral("Keep free on each disk with camera folders"));
  form->addRow(caption, min_free_mb_);
  free_now_ = new QLabel;
  free_now_->setObjectName(QStringLiteral("freeNow"));
  free_now_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  auto* free_caption = new QLabel(QStringLiteral("Free space now:"));
  free_caption->setBuddy(free_now_);
  free_now_->setAccessibleName(QStringLiteral("Free space now"));
  form->addRow(free_caption, free_now_);
  auto* note = new QLabel(QStringLiteral(
      "Below it, the oldest pictures and videos Korvane wrote on that disk are deleted, across "
      "cameras, until 10 % more than this is free. Nothing else on the disk is touched."));
  note->setWordWrap(true);
  form->addRow(note);

  auto* column = new QVBoxLayout(this);
  column->addWidget(disk);
  column->addStretch(1);
  // One tick a second; the timer only runs between showEvent and hideEvent.
  refresh_->setInterval(1000);
  connect(refresh_, &QTimer::timeout, this, &p_set_more::RefreshFigures);
}

void p_set_more::OnSetActive() {
  min_free_mb_->setValue(app_.program().settings.min_free_mb);
  RefreshFigures();
}

void p_set_more::OnKillActive() { app_.program().settings.min_free_mb = min_free_mb_->value(); }

void p_set_more::RefreshFigures() {
  ProgramState& program = app_.program();
  // One line per disk (by its mount point), from the folders of every camera.
  std::map<std::string, uint64_t> disks;
  const RetentionLimits limits = RetentionLimitsOf(program, app_.cameras());
  for (const CameraRetention& camera : limits.cameras) {
    for (const std::string& folder : camera.folders) {
      uint64_t device = 0, free_bytes = 0;
      std::string mount_point;
      // The first folder that yields a free figure speaks for its disk. A folder whose volume is
      // unknown is skipped. If the free-space query fails for a folder, its disk stays open for
      // the next folder on it.
      if (!VolumeOf(folder, device, mount_point) || disks.count(mount_point)) continue;
      if (program.services.disk && program.services.disk->FreeBytes(folder, free_bytes)) {
        disks[mount_point] = free_bytes;
      }
    }
  }
  QStringList lines;
  for (const auto& [mount_point, free_bytes] : disks) {
    lines << QStringLiteral("%1: %2 MB")
                 .arg(QString::fromStdString(mount_point))
                 .arg(free_bytes / (1024 * 1024));
  }
  // Also shown when no folder gave a figure, not only when there are no folders.
  const QString text = lines.isEmpty() ? QStringLiteral("no camera folders") : lines.join('\n');
  free_now_->setText(text);
  // The same text goes to the accessible description, so assistive tools get the figures too.
  free_now_->setAccessibleDescription(text);
}

void p_set_more::showEvent(QShowEvent* event) {
  SheetPage::showEvent(event);
  refresh_->start();
}

void p_set_more::hideEvent(QHideEvent* event) {
  refresh_->stop();
  SheetPage::hideEvent(event);
}

}  // namespace korvane
