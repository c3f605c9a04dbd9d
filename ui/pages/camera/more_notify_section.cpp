/*
 * Lets one camera choose which channels get its detections, whether a failed e-mail or upload is
 * kept and retried, and how long to wait between two notifications. Load copies the camera's
 * settings into the controls. It also lists the channels for which the program settings hold an
 * address. Store writes all five controls back in a single EditSettings call. The section keeps no
 * state of its own between Load and Store.
 */
#include "ui/pages/camera/more_notify_section.h"

#include <QCheckBox>
#include <QLabel>
#include <QSpinBox>

#include "core/application.h"
#include "core/camera.h"
#include "ui/sheet.h"

namespace korvane {

MoreNotifySection::MoreNotifySection(QWidget* parent)
    : MoreSection(QStringLiteral("Notifications"), parent) {
  setObjectName(QStringLiteral("notifySection"));
  webhook_ = AddCheck("notifyWebhook", QStringLiteral("Detections go to the &webhook"));
  ntfy_ = AddCheck("notifyNtfy", QStringLiteral("Detections go to the &push topic (ntfy)"));
  mqtt_ = AddCheck("notifyMqtt", QStringLiteral("Detections and state go to M&QTT"));
  outbox_ =
      AddCheck("notifyOutbox", QStringLiteral("&Keep a failed e-mail or upload and try it again"));
  cooldown_ = AddNumber("notifyCooldown", QStringLiteral("&Quiet time between two:"), 0, 86400,
                        QStringLiteral(" s"));
  where_ = AddFigure("notifyWhere", QStringLiteral("Channels set up:"));
}

void MoreNotifySection::Load(Application& app, const QZ_IPcamera& camera) {
  webhook_->setChecked(camera.settings().notify_webhook);
  ntfy_->setChecked(camera.settings().notify_ntfy);
  mqtt_->setChecked(camera.settings().notify_mqtt);
  outbox_->setChecked(camera.settings().outbox);
  cooldown_->setValue(camera.settings().notify_cooldown_s);
  // A channel counts as set up when its program-wide URL is non-empty. With a webhook and MQTT
  // set, the figure reads "webhook, MQTT".
  const ProgramSettings& s = app.program().settings;
  QStringList set;
  if (!s.webhook_url.empty()) set << QStringLiteral("webhook");
  if (!s.ntfy_url.empty()) set << QStringLiteral("ntfy");
  if (!s.mqtt_url.empty()) set << QStringLiteral("MQTT");
  ShowValue(where_, set.isEmpty() ? QStringLiteral("none yet (Program Settings, Notifications)")
                                  : set.join(QStringLiteral(", ")));
}

void MoreNotifySection::Store(Application&, QZ_IPcamera& camera) {
  camera.EditSettings([&](CameraSettings& s) {
    s.notify_webhook = webhook_->isChecked();
    s.notify_ntfy = ntfy_->isChecked();
    s.notify_mqtt = mqtt_->isChecked();
    s.outbox = outbox_->isChecked();
    s.notify_cooldown_s = cooldown_->value();
  });
}

}  // namespace korvane
