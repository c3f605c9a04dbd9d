/*
 * Edits the program a detection runs, its parameters and its run mode. The program path is chosen
 * in a file dialog and shown through ShowValue, with a placeholder text while none is set.
 */
#include "ui/pages/actions/p_md_execute.h"

#include "core/application.h"
#include "core/camera.h"
#include "ui/pages/actions/action_page.h"
#include "ui_p_md_execute.h"

namespace korvane {

namespace {
// Shown in place of an empty program; never stored as one.
const QString kNoProgram = QStringLiteral("< no program selected >");
}  // namespace

p_md_execute::p_md_execute(CameraPageContext& context, QWidget* parent)
    : CameraPage(context, parent), ui_(std::make_unique<Ui::p_md_execute>()) {
  ui_->setupUi(this);
  connect(ui_->id1091, &QAbstractButton::clicked, this, &p_md_execute::SelectProgram);
}

p_md_execute::~p_md_execute() = default;

void p_md_execute::OnSetActive() {
  const CameraSettings& cam = camera().settings();
  ShowValue(ui_->id1092,
            cam.execute_program.empty() ? kNoProgram : QString::fromStdString(cam.execute_program));
  ui_->id1093->setText(QString::fromStdString(cam.execute_parameters));
  CheckMode({ui_->id1005, ui_->id1006}, cam.execute_mode);
}

void p_md_execute::OnKillActive() {
  camera().EditSettings([&](CameraSettings& cam) {
    cam.execute_mode = CheckedMode<ExecuteMode>({ui_->id1005, ui_->id1006});
    cam.execute_parameters = ui_->id1093->text().toStdString();
    // The placeholder is never stored, so an unset program stays empty rather than becoming the
    // placeholder text.
    if (ui_->id1092->text() != kNoProgram) cam.execute_program = ui_->id1092->text().toStdString();
  });
}

void p_md_execute::SelectProgram() {
  OnKillActive();
  ui_->id1091->setEnabled(false);
  FileDialogRequest request;
  request.kind = FileDialogRequest::Kind::kOpen;
  // The dialog opens at the program shown, or in the program folder while none is set.
  if (ui_->id1092->text() != kNoProgram) request.initial = ui_->id1092->text();
  // Programs here seldom carry an extension, so every file is offered as well.
  request.filters = {QStringLiteral("(*.exe *.com *.bat)"), QStringLiteral("All files (*)")};
  QStringList chosen;
  if (RunFileDialog(this, app().program().program_folder, request, chosen)) {
    // The path is only shown here; it reaches the settings at the next OnKillActive.
    ShowValue(ui_->id1092, chosen.front());
  }
  ui_->id1091->setEnabled(true);
}

}  // namespace korvane
