/*
 * Shows the memory that all cameras' kept pre-motion pictures take, as a total and per camera,
 * with a note on where to set how many. The figures are computed each time the page becomes
 * active, not refreshed while it is shown.
 */
#include "ui/pages/program/p_set_pre.h"

#include <QFormLayout>
#include <QLabel>

#include "core/application.h"
#include "core/camera.h"
#include "core/picture_ring.h"
#include "ui/pages/camera/more_pre_pictures_section.h"

namespace korvane {

p_set_pre::p_set_pre(Application& app, QWidget* parent)
    : SheetPage(parent), app_(app), total_(new QLabel), cameras_(new QLabel) {
  auto* form = new QFormLayout(this);
  total_->setObjectName(QStringLiteral("prePicturesTotal"));
  total_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  auto* caption = new QLabel(QStringLiteral("Memory for all cameras:"));
  caption->setBuddy(total_);
  total_->setAccessibleName(QStringLiteral("Memory for all cameras"));
  form->addRow(caption, total_);
  cameras_->setObjectName(QStringLiteral("prePicturesCameras"));
  cameras_->setWordWrap(true);
  cameras_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  form->addRow(cameras_);
  auto* note = new QLabel(QStringLiteral(
      "Each camera keeps the pictures it downloaded last, as the camera sent them, so that a "
      "detection video, saved pictures and e-mail can begin before the motion was seen. Set "
      "how many on the camera's \"More\" page."));
  note->setWordWrap(true);
  form->addRow(note);
}

void p_set_pre::OnSetActive() {
  uint64_t total = 0;
  int keeping = 0;
  QStringList lines;
  app_.cameras().ForEach([&](QZ_IPcamera& camera) {
    const int kept = HeldPrePictures(camera.settings().pre_pictures);
    // A camera that keeps no pictures is left out of the count, the total and the list.
    if (kept == 0) return;
    ++keeping;
    const uint64_t bytes = PictureBytesOf(camera);
    total += RingCostBytes(kept, bytes);
    lines << QString::fromStdString(camera.GetShownName()) + QStringLiteral(": ") +
                 RingCostText(kept, bytes);
  });
  // Bytes are shown as megabytes with one decimal: 15728640 bytes read "about 15.0 MB". With no
  // camera keeping pictures, the per-camera list stays empty.
  total_->setText(keeping == 0 ? QStringLiteral("nothing (no camera keeps pictures)")
                               : QStringLiteral("about %1 MB for %2 camera(s)")
                                     .arg(QString::number(total / (1024.0 * 1024.0), 'f', 1))
                                     .arg(keeping));
  cameras_->setText(lines.join(QLatin1Char('\n')));
}

}  // namespace korvane
