/*
 * Edits where and how detection pictures are named, and shows an example of the next name. The
 * naming widgets live in a MotionNamingControls helper. Each toggle among its refreshing controls
 * stores the whole page first and then rebuilds the example from the stored camera settings.
 * OnSetActive fills an empty folder with the program folder before loading.
 */
#include "ui/pages/actions/p_md_picture.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "actions/file_naming.h"
#include "core/application.h"
#include "core/camera.h"
#include "ui/number_text.h"
#include "ui_p_md_picture.h"

namespace korvane {

p_md_picture::p_md_picture(CameraPageContext& context, QWidget* parent)
    : CameraPage(context, parent), ui_(std::make_unique<Ui::p_md_picture>()) {
  ui_->setupUi(this);
  naming_ = std::make_unique<MotionNamingControls>(*this);
  for (QAbstractButton* control : naming_->Refreshing()) {
    // Storing comes first because MotionPictureName reads the camera's settings, not the widgets.
    OnToggled(control, [this] { StoreAndRefresh(); });
  }
  OnToggled(naming_->add_number, [this] { naming_->ApplyEnableState(); });
  connect(naming_->folder_button, &QAbstractButton::clicked, this, &p_md_picture::SelectFolder);
}

p_md_picture::~p_md_picture() = default;

void p_md_picture::OnSetActive() {
  camera().EditSettings([&](CameraSettings& cam) {
    // The empty folder is replaced inside the edit, so the program folder is saved to the camera,
    // not just shown.
    if (cam.picture_folder.empty()) cam.picture_folder = app().program().program_folder;
    naming_->Load(PictureNamingFields(cam));
    ui_->id1107->setChecked(cam.picture_capture_always);
    ui_->id1108->setText(NumberText(cam.picture_after_count));
    naming_->ApplyEnableState();
    RefreshExample();
  });
}

void p_md_picture::OnKillActive() {
  camera().EditSettings([&](CameraSettings& cam) {
    naming_->Store(PictureNamingFields(cam));
    cam.picture_capture_always = ui_->id1107->isChecked();
    StoreCameraNumber(ui_->id1108->text(), "picture_after_count", cam.picture_after_count);
  });
}

void p_md_picture::StoreAndRefresh() {
  OnKillActive();
  RefreshExample();
}

void p_md_picture::RefreshExample() {
  QZ_IPcamera& cam = camera();
  ShowValue(naming_->example, QString::fromStdString(MotionPictureName(cam)));
  // The naming puts a text of its own into an empty user text.
  naming_->user_text->setText(QString::fromStdString(cam.settings().picture_user_text));
}

void p_md_picture::SelectFolder() {
  // Stores pending edits first, since ChooseFolder reads the stored folder and the example is
  // rebuilt from stored settings.
  OnKillActive();
  ChooseFolder(&CameraSettings::picture_folder,
               QStringLiteral("Select the destination folder for the picture !"),
               naming_->folder_button);
  RefreshExample();
}

}  // namespace korvane
