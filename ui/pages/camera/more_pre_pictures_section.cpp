/*
 * Shows and edits how many pictures a camera keeps before a detection, how those pictures are
 * used, and how many are saved after the last detection, with an estimate of the memory the kept
 * pictures take. Load fills the controls and takes a per-picture size from the camera. Refresh
 * renews that size. Each change of the count spin box redraws the estimate through ShowCost, so
 * the figure follows the count before anything is stored. Store writes the four settings back in
 * one edit.
 */
#include "ui/pages/camera/more_pre_pictures_section.h"

#include <QCheckBox>
#include <QLabel>
#include <QSpinBox>
#include <mutex>

#include "core/camera.h"
#include "core/picture_ring.h"
#include "ui/sheet.h"

namespace korvane {

namespace {
constexpr int kMostPostPictures = 100000;

// A plain number with one decimal and no unit, because the unit is in the caller's text: 1258291
// bytes give "1.2".
QString Megabytes(uint64_t bytes) {
  return QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1);
}
}  // namespace

uint64_t PictureBytesOf(const QZ_IPcamera& camera) {
  // The average of the kept pictures: 3 pictures holding 180000 bytes give 60000. An empty ring
  // falls back to the last picture's size.
  if (camera.pre_ring.size() > 0) return camera.pre_ring.bytes() / camera.pre_ring.size();
  return static_cast<uint64_t>(camera.LastPictureBytes());
}

QString RingCostText(int pre_pictures, uint64_t picture_bytes) {
  const int kept = HeldPrePictures(pre_pictures);
  if (kept == 0) return QStringLiteral("nothing (no pictures are kept)");
  // Without a known picture size, no estimate is shown rather than a zero one.
  if (picture_bytes == 0) return QStringLiteral("shown once the camera sent a picture");
  // The per-picture size is rounded to the nearest KB: 58000 bytes give (58000 + 512) / 1024 = 57.
  return QStringLiteral("about %1 MB (%2 pictures and the newest, about %3 KB each)")
      .arg(Megabytes(RingCostBytes(kept, picture_bytes)))
      .arg(kept)
      .arg((picture_bytes + 512) / 1024);
}

MorePrePicturesSection::MorePrePicturesSection(QWidget* parent)
    : MoreSection(QStringLiteral("Pictures before a detection"), parent) {
  setObjectName(QStringLiteral("prePicturesSection"));
  pre_pictures_ = AddNumber("prePictures", QStringLiteral("&Keep the last pictures:"), 0,
                            kMaxPrePictures, QStringLiteral(" pictures"));
  save_ = AddCheck("prePicturesSave",
                   QStringLiteral("&Save them before the picture of a detection (picture action)"));
  mail_ = AddCheck("prePicturesMail", QStringLiteral("&Attach them to the e-mail of a detection"));
  AddNote(QStringLiteral("A detection video always begins with them."));
  post_pictures_ =
      AddNumber("postPictures", QStringLiteral("Save &pictures after the last detection:"), 0,
                kMostPostPictures, QStringLiteral(" pictures"));
  cost_ = AddFigure("prePicturesMemory", QStringLiteral("Memory for this camera:"));
  connect(pre_pictures_, &QSpinBox::valueChanged, this, [this] { ShowCost(); });
}

void MorePrePicturesSection::Load(Application&, const QZ_IPcamera& camera) {
  pre_pictures_->setValue(HeldPrePictures(camera.settings().pre_pictures));
  save_->setChecked(camera.settings().pre_pictures_save);
  mail_->setChecked(camera.settings().pre_pictures_mail);
  post_pictures_->setValue(camera.settings().post_pictures);
  picture_bytes_ = PictureBytesOf(camera);
  ShowCost();
}

void MorePrePicturesSection::Store(Application&, QZ_IPcamera& camera) {
  camera.EditSettings([&](CameraSettings& s) {
    s.pre_pictures = pre_pictures_->value();
    s.pre_pictures_save = save_->isChecked();
    s.pre_pictures_mail = mail_->isChecked();
    s.post_pictures = post_pictures_->value();
  });
}

void MorePrePicturesSection::Refresh(Application&, const QZ_IPcamera& camera) {
  picture_bytes_ = PictureBytesOf(camera);
  ShowCost();
}

void MorePrePicturesSection::ShowCost() {
  ShowValue(cost_, RingCostText(pre_pictures_->value(), picture_bytes_));
}

}  // namespace korvane
