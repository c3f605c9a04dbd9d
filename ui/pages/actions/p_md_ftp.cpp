/*
 * Edits a camera's FTP action: server, logon, port, directory, passive mode and what is sent.
 * OnSetActive fills the fields from the settings and OnKillActive writes them back. The file
 * chooser and the transfer button work from the camera, so TransferNow stores the page before it
 * starts.
 */
#include "ui/pages/actions/p_md_ftp.h"

#include <algorithm>

#include "core/application.h"
#include "core/camera.h"
#include "ftp/ftp_upload.h"
#include "ui/attachment_list.h"
#include "ui/number_text.h"
#include "ui_p_md_ftp.h"

namespace korvane {

p_md_ftp::p_md_ftp(CameraPageContext& context, QWidget* parent)
    : CameraPage(context, parent), ui_(std::make_unique<Ui::p_md_ftp>()) {
  ui_->setupUi(this);
  ui_->id1120->setToolTip(
      tr("An FTP server: host (plain FTP) or ftps://host (TLS for the logon and every transfer)"));
  connect(ui_->id1117, &QAbstractButton::clicked, this, &p_md_ftp::SelectFiles);
  connect(ui_->id1125, &QAbstractButton::clicked, this, &p_md_ftp::TransferNow);
}

p_md_ftp::~p_md_ftp() = default;

void p_md_ftp::OnSetActive() {
  const CameraSettings& cam = camera().settings();
  ui_->id1120->setText(QString::fromStdString(cam.ftp_host));
  ui_->id1077->setText(QString::fromStdString(cam.ftp_user));
  ui_->id1121->setText(QString::fromStdString(cam.ftp_password));
  ui_->id1122->setText(NumberText(cam.ftp_port));
  ui_->id1123->setChecked(cam.ftp_passive);
  ui_->id1124->setText(QString::fromStdString(cam.ftp_directory));
  ui_->id1116->setChecked(cam.ftp_send_files);
  ui_->id1118->setChecked(cam.ftp_send_detection_picture);
  ui_->id1081->setChecked(cam.ftp_send_capture);
  ui_->id1128->setChecked(cam.ftp_delete_after_sending);
  ui_->id1129->setChecked(cam.ftp_temp_name_upload);
  // The state text of an earlier transfer is not carried into a new visit.
  ui_->transferState->clear();
}

void p_md_ftp::OnKillActive() {
  camera().EditSettings([&](CameraSettings& cam) {
    cam.ftp_host = ui_->id1120->text().toStdString();
    cam.ftp_user = ui_->id1077->text().toStdString();
    cam.ftp_password = ui_->id1121->text().toStdString();
    // The port goes through the ftp_port rule and range of the camera record table: "21abc"
    // becomes 21 before the rule and the clamp apply.
    StoreCameraNumber(ui_->id1122->text(), "ftp_port", cam.ftp_port);
    cam.ftp_passive = ui_->id1123->isChecked();
    cam.ftp_directory = ui_->id1124->text().toStdString();
    cam.ftp_send_files = ui_->id1116->isChecked();
    cam.ftp_send_detection_picture = ui_->id1118->isChecked();
    cam.ftp_send_capture = ui_->id1081->isChecked();
    cam.ftp_delete_after_sending = ui_->id1128->isChecked();
    cam.ftp_temp_name_upload = ui_->id1129->isChecked();
  });
}

void p_md_ftp::SelectFiles() {
  ui_->id1117->setEnabled(false);
  // The chooser works on the camera's send list file, resolved against the program folder.
  attfiles dialog(ResolveInProgramFolder(app().program(), camera().settings().ftp_send_list_file),
                  app().program().program_folder, QStringLiteral("Choose Files To Send"), this);
  dialog.exec();
  ui_->id1117->setEnabled(true);
}

void p_md_ftp::TransferNow() {
  // Stored first, so a transfer that reads the camera settings reads what the page shows now.
  OnKillActive();
  ui_->id1125->setEnabled(false);
  // The job runs on its own worker; this returns at once.
  const bool started = StartFtpThread(camera());
  // A false result from StartFtpThread is reported as a transfer still running.
  ui_->transferState->setText(started ? QStringLiteral("transfer started")
                                      : QStringLiteral("a transfer is still running"));
  // Re-enabled at once, since the call above does not wait for the transfer.
  ui_->id1125->setEnabled(true);
}

}  // namespace korvane
