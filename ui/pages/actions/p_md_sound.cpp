/*
 * Edits the detection sound file and its loop flag. The chosen path lives in sound_file_ until
 * OnKillActive writes it, together with the loop flag, in one edit. SelectSound opens an open-file
 * dialog for .wav files that starts at that path.
 */
#include "ui/pages/actions/p_md_sound.h"

#include "core/application.h"
#include "core/camera.h"
#include "ui/pages/actions/action_page.h"
#include "ui_p_md_sound.h"

namespace korvane {

p_md_sound::p_md_sound(CameraPageContext& context, QWidget* parent)
    : CameraPage(context, parent), ui_(std::make_unique<Ui::p_md_sound>()) {
  ui_->setupUi(this);
  connect(ui_->id1091, &QAbstractButton::clicked, this, &p_md_sound::SelectSound);
}

p_md_sound::~p_md_sound() = default;

void p_md_sound::OnSetActive() {
  sound_file_ = QString::fromStdString(camera().settings().sound_file);
  ShowValue(ui_->id1090, sound_file_);
  ui_->id1089->setChecked(camera().settings().sound_loop);
}

void p_md_sound::OnKillActive() {
  camera().EditSettings([&](CameraSettings& s) {
    s.sound_file = sound_file_.toStdString();
    s.sound_loop = ui_->id1089->isChecked();
  });
}

void p_md_sound::SelectSound() {
  OnKillActive();
  // The button stays disabled while the dialog runs and is enabled again on either outcome.
  ui_->id1091->setEnabled(false);
  FileDialogRequest request;
  request.kind = FileDialogRequest::Kind::kOpen;
  request.initial = sound_file_;
  request.filters = {QStringLiteral("(*.wav)")};
  request.default_suffix = QStringLiteral("wav");
  QStringList chosen;
  // On cancel the old path stays, and only the first chosen file is taken.
  if (RunFileDialog(this, app().program().program_folder, request, chosen)) {
    sound_file_ = chosen.front();
    ShowValue(ui_->id1090, sound_file_);
  }
  ui_->id1091->setEnabled(true);
}

}  // namespace korvane
