/*
 * Edits the camera's protocol file, its mode and what is written into it. The path is held in
 * protocol_file_ between OnSetActive and OnKillActive, so a path chosen in the save dialog reaches
 * the settings only when the page is stored. The two mode radios map to ProtocolMode by position
 * through CheckMode and CheckedMode.
 */
#include "ui/pages/actions/p_md_protocol.h"

#include "core/application.h"
#include "core/camera.h"
#include "ui/pages/actions/action_page.h"
#include "ui_p_md_protocol.h"

namespace korvane {

p_md_protocol::p_md_protocol(CameraPageContext& context, QWidget* parent)
    : CameraPage(context, parent), ui_(std::make_unique<Ui::p_md_protocol>()) {
  ui_->setupUi(this);
  connect(ui_->id1091, &QAbstractButton::clicked, this, &p_md_protocol::SelectFile);
}

p_md_protocol::~p_md_protocol() = default;

void p_md_protocol::OnSetActive() {
  const CameraSettings& cam = camera().settings();
  protocol_file_ = QString::fromStdString(cam.protocol_file);
  ShowValue(ui_->id1090, protocol_file_);
  CheckMode({ui_->id1005, ui_->id1006}, cam.protocol_mode);
  ui_->id1096->setChecked(cam.protocol_camera_name);
  ui_->id1097->setChecked(cam.protocol_each_test);
  ui_->id1098->setChecked(cam.protocol_each_detection);
}

void p_md_protocol::OnKillActive() {
  camera().EditSettings([&](CameraSettings& cam) {
    cam.protocol_file = protocol_file_.toStdString();
    cam.protocol_mode = CheckedMode<ProtocolMode>({ui_->id1005, ui_->id1006});
    cam.protocol_camera_name = ui_->id1096->isChecked();
    cam.protocol_each_test = ui_->id1097->isChecked();
    cam.protocol_each_detection = ui_->id1098->isChecked();
  });
}

void p_md_protocol::SelectFile() {
  // The page's current values are written to the settings before the modal dialog opens.
  OnKillActive();
  // The button stays disabled while the dialog is open and is enabled again whether or not a file
  // was chosen.
  ui_->id1091->setEnabled(false);
  FileDialogRequest request;
  request.kind = FileDialogRequest::Kind::kSave;
  request.initial = protocol_file_;
  request.filters = {QStringLiteral("(*.txt)")};
  request.default_suffix = QStringLiteral("txt");
  QStringList chosen;
  // On cancel the previous path and its display are kept, and only the first chosen file is used.
  if (RunFileDialog(this, app().program().program_folder, request, chosen)) {
    protocol_file_ = chosen.front();
    ShowValue(ui_->id1090, protocol_file_);
  }
  ui_->id1091->setEnabled(true);
}

}  // namespace korvane
