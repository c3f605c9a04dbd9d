#include "ui/pages/actions/p_md_email.h"

#include <QListWidget>
#include <QThread>
#include <atomic>

#include "core/application.h"
#include "core/camera.h"
#include "mail/email_action.h"
#include "mail/list_file.h"
#include "ui/attachment_list.h"
#include "ui_p_md_email.h"

namespace korvane {

p_md_email::p_md_email(CameraPageContext& context, QWidget* parent)
    : CameraPage(context, parent), ui_(std::make_unique<Ui::p_md_email>()) {
  ui_->setupUi(this);
  ui_->id1112->setToolTip(
      tr("A mail server: host or host:port (plain SMTP), smtp://[user[:password]@]host[:port] "
         "(STARTTLS, port 587), smtps://[user[:password]@]host[:port] (TLS, port 465)"));
  connect(ui_->id1110, &QAbstractButton::clicked, this, &p_md_email::AddReceiver);
  connect(ui_->id1111, &QAbstractButton::clicked, this, &p_md_email::RemoveReceiver);
  connect(ui_->id1117, &QAbstractButton::clicked, this, &p_md_email::SelectFiles);
  connect(ui_->id1119, &QAbstractButton::clicked, this, &p_md_email::SendNow);
}

p_md_email::~p_md_email() = default;

void p_md_email::OnSetActive() {
  const CameraSettings& cam = camera().settings();
  ListModel receivers;
  if (!cam.email_address_file.empty()) {
    // An unreadable list shows empty.
    (void)LoadListBox(receivers, ResolveInProgramFolder(app().program(), cam.email_address_file));
  }
  FillListWidget(*ui_->id1109, receivers);
  ui_->id1112->setText(QString::fromStdString(cam.smtp_host));
  ui_->id1113->setText(QString::fromStdString(cam.email_sender));
  ui_->id1114->setText(QString::fromStdString(cam.email_subject));
  ui_->id1115->setText(QString::fromStdString(cam.email_body));
  ui_->id1116->setChecked(cam.email_attach_files);
  ui_->id1118->setChecked(cam.email_attach_detection_picture);
  ui_->id1081->setChecked(cam.email_attach_capture);
  ui_->id2034->setChecked(cam.email_delete_after_sending);
}

void p_md_email::OnKillActive() {
  camera().EditSettings([&](CameraSettings& cam) {
    if (!cam.email_address_file.empty()) {
      // A list that cannot be written keeps its old file.
      (void)SaveListBox(ListOfWidget(*ui_->id1109),
                        ResolveInProgramFolder(app().program(), cam.email_address_file));
    }
    cam.smtp_host = ui_->id1112->text().toStdString();
    cam.email_sender = ui_->id1113->text().toStdString();
    cam.email_subject = ui_->id1114->text().toStdString();
    cam.email_body = ui_->id1115->text().toStdString();
    cam.email_attach_files = ui_->id1116->isChecked();
    cam.email_attach_detection_picture = ui_->id1118->isChecked();
    cam.email_attach_capture = ui_->id1081->isChecked();
    cam.email_delete_after_sending = ui_->id2034->isChecked();
  });
}

void p_md_email::AddReceiver() {
  // An empty text is added too: it becomes an empty receiver, as the list file allows.
  ui_->id1109->addItem(ui_->id1047->text());
  ui_->id1047->clear();
}

void p_md_email::RemoveReceiver() {
  QListWidgetItem* item = ui_->id1109->currentItem();
  if (item != nullptr && item->isSelected()) delete item;
}

void p_md_email::SelectFiles() {
  ui_->id1117->setEnabled(false);
  const CameraSettings& cam = camera().settings();
  attfiles dialog(ResolveInProgramFolder(app().program(), cam.email_attach_list_file),
                  app().program().program_folder, QStringLiteral("Choose Files To Attach"), this);
  dialog.exec();
  ui_->id1117->setEnabled(true);
}

void p_md_email::SendNow() {
  if (sending_) return;
  OnKillActive();
  sending_ = true;
  ui_->id1119->setEnabled(false);
  ui_->sendState->setText(QStringLiteral("sending the email ..."));
  // The job is taken here, on the GUI thread, so the worker never reads the settings the
  // pages write; the worker holds the camera so a camera deleted meanwhile lives until it ends.
  QZ_IPcamera& cam = camera();
  auto job = std::make_shared<EmailJob>(MakeEmailJob(cam));
  auto held = cam.shared_from_this();
  auto sent = std::make_shared<std::atomic<bool>>(false);
  EventCamera who = EventCameraOf(cam);
  who.detection_id = 0;  // sent by hand, for no detection
  QThread* worker =
      QThread::create([job, held, sent, who] { *sent = SendEmailLogged(*held, *job, who); });
  connect(worker, &QThread::finished, worker, &QObject::deleteLater);
  // Queued: finished is emitted on the worker, the page handles it on the GUI thread.
  connect(
      worker, &QThread::finished, this,
      [this, sent] {
        OnSendingEnded();
        emit SendingEnded(*sent);
      },
      Qt::QueuedConnection);
  worker->start(QThread::LowPriority);
}

void p_md_email::OnSendingEnded() {
  sending_ = false;
  ui_->sendState->clear();
  ui_->id1119->setEnabled(true);
}

}  // namespace korvane
