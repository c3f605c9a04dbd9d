/*
 * Edits where and how detection videos are named and how long they run, and shows an example of
 * the next name built by MotionVideoName from the stored settings. As on the picture page, each
 * toggle among the naming helper's refreshing controls stores the whole page before the example is
 * rebuilt. The two length radios sit in separate groups, so ChooseMode clears the other one by
 * hand.
 */
#include "ui/pages/actions/p_md_record.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "actions/file_naming.h"
#include "core/application.h"
#include "core/camera.h"
#include "ui/number_text.h"
#include "ui_p_md_record.h"

namespace korvane {

p_md_record::p_md_record(CameraPageContext& context, QWidget* parent)
    : CameraPage(context, parent), ui_(std::make_unique<Ui::p_md_record>()) {
  ui_->setupUi(this);
  naming_ = std::make_unique<MotionNamingControls>(*this);
  for (QAbstractButton* control : naming_->Refreshing()) {
    OnToggled(control, [this] { StoreAndRefresh(); });
  }
  OnToggled(naming_->add_number, [this] { naming_->ApplyEnableState(); });
  OnToggled(ui_->id1143, [this] { ChooseMode(RecordMode::kForSeconds); });
  OnToggled(ui_->id1144, [this] { ChooseMode(RecordMode::kUntilNoMotion); });
  connect(naming_->folder_button, &QAbstractButton::clicked, this, &p_md_record::SelectFolder);
}

p_md_record::~p_md_record() = default;

void p_md_record::OnSetActive() {
  camera().EditSettings([&](CameraSettings& cam) {
    // Filling an empty folder inside the edit saves the program folder to the camera.
    if (cam.record_folder.empty()) cam.record_folder = app().program().program_folder;
    naming_->Load(RecordNamingFields(cam));
    ChooseMode(cam.record_mode);
    ui_->id1047->setText(NumberText(cam.record_seconds));
    ui_->id1147->setChecked(cam.record_append);
    naming_->ApplyEnableState();
    RefreshExample();
  });
}

void p_md_record::OnKillActive() {
  camera().EditSettings([&](CameraSettings& cam) {
    naming_->Store(RecordNamingFields(cam));
    // Any state other than a checked id1144, including neither radio checked, stores kForSeconds.
    cam.record_mode =
        ui_->id1144->isChecked() ? RecordMode::kUntilNoMotion : RecordMode::kForSeconds;
    StoreCameraNumber(ui_->id1047->text(), "record_seconds", cam.record_seconds);
    cam.record_append = ui_->id1147->isChecked();
  });
}

void p_md_record::StoreAndRefresh() {
  OnKillActive();
  RefreshExample();
}

void p_md_record::RefreshExample() {
  QZ_IPcamera& cam = camera();
  ShowValue(naming_->example, QString::fromStdString(MotionVideoName(cam)));
  // The naming puts a text of its own into an empty user text.
  naming_->user_text->setText(QString::fromStdString(cam.settings().record_user_text));
}

void p_md_record::ChooseMode(RecordMode mode) {
  // Each radio is alone in its group, so the other one is cleared here.
  CheckPosition({ui_->id1143, ui_->id1144}, mode == RecordMode::kUntilNoMotion ? 1 : 0);
}

void p_md_record::SelectFolder() {
  // Stores first, since ChooseFolder reads the stored folder and the example uses the stored
  // settings.
  OnKillActive();
  ChooseFolder(&CameraSettings::record_folder,
               QStringLiteral("Select the destination folder for the AVI video !"),
               naming_->folder_button);
  RefreshExample();
}

}  // namespace korvane
