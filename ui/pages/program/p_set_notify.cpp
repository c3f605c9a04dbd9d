/*
 * Builds the notification settings page in code inside a scroll area; OnSetActive loads the
 * channel settings into its widgets and OnKillActive writes them back. Each address field carries
 * its own check function. The check runs on every text change to show a reason under the field,
 * and again on store, where a failing address keeps the value stored before. Each test button
 * first stores the page, then sends with a copy of the settings on a detached thread. The result
 * is posted back to the GUI thread, guarded by a QPointer in case the page is gone.
 */
#include "ui/pages/program/p_set_notify.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <thread>

#include "core/notify_address.h"
#include "core/program_state.h"
#include "notify/notifier.h"

namespace korvane {

namespace {

// Adds a titled, named group box with its own form to the column and returns that form for the
// group's rows.
QFormLayout* Group(QVBoxLayout* column, const QString& title, const char* name) {
  auto* box = new QGroupBox(title);
  box->setObjectName(QString::fromLatin1(name));
  auto* form = new QFormLayout(box);
  form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
  column->addWidget(box);
  return form;
}

template <typename Control>
Control* Labelled(QFormLayout* form, Control* control, const char* name, const QString& label) {
  control->setObjectName(QString::fromLatin1(name));
  auto* caption = new QLabel(label);
  caption->setBuddy(control);
  control->setAccessibleName(QString(label).remove(QLatin1Char('&')).remove(QLatin1Char(':')));
  form->addRow(caption, control);
  return control;
}

QCheckBox* Check(QFormLayout* form, const char* name, const QString& text) {
  auto* box = new QCheckBox(text);
  box->setObjectName(QString::fromLatin1(name));
  // A check box takes a full-width row with its text beside it, so it gets no separate caption.
  form->addRow(box);
  return box;
}

QSpinBox* Number(QFormLayout* form, const char* name, const QString& label, int low, int high,
                 const QString& suffix) {
  auto* spin = new QSpinBox;
  spin->setRange(low, high);
  spin->setSuffix(suffix);
  return Labelled(form, spin, name, label);
}

QLineEdit* Secret(QFormLayout* form, const char* name, const QString& label) {
  auto* edit = new QLineEdit;
  // Password echo hides the typed token on screen.
  edit->setEchoMode(QLineEdit::Password);
  return Labelled(form, edit, name, label);
}

}  // namespace

p_set_notify::p_set_notify(ProgramSettings& settings, QWidget* parent)
    : SheetPage(parent), settings_(settings) {
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* inner = new QWidget;
  auto* column = new QVBoxLayout(inner);
  scroll->setWidget(inner);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scroll);

  QFormLayout* webhook = Group(column, QStringLiteral("Webhook"), "webhookGroup");
  webhook_url_ =
      AddAddress(webhook, "webhookUrl", QStringLiteral("&Address (http/https):"), CheckWebAddress);
  webhook_token_ = Secret(webhook, "webhookToken", QStringLiteral("Bearer &token:"));
  webhook_picture_ = Check(webhook, "webhookPicture", QStringLiteral("Send the &picture too"));
  AddTest(webhook, "webhook", webhook_answer_);

  QFormLayout* ntfy = Group(column, QStringLiteral("Push (ntfy)"), "ntfyGroup");
  ntfy_url_ = AddAddress(ntfy, "ntfyUrl", QStringLiteral("T&opic address:"), CheckWebAddress);
  ntfy_token_ = Secret(ntfy, "ntfyToken", QStringLiteral("Access t&oken:"));
  ntfy_picture_ = Check(ntfy, "ntfyPicture", QStringLiteral("Attach the p&icture"));
  AddTest(ntfy, "ntfy", ntfy_answer_);

  QFormLayout* mqtt = Group(column, QStringLiteral("MQTT"), "mqttGroup");
  mqtt_url_ =
      AddAddress(mqtt, "mqttUrl", QStringLiteral("&Broker (mqtt/mqtts):"), CheckMqttAddress);
  mqtt_prefix_ = AddAddress(mqtt, "mqttPrefix", QStringLiteral("Topic &prefix:"), CheckTopicPrefix);
  mqtt_discovery_ =
      Check(mqtt, "mqttDiscovery", QStringLiteral("Announce the cameras to &Home Assistant"));
  motion_off_ = Number(mqtt, "motionOff", QStringLiteral("Motion &off after:"), 1, 86400,
                       QStringLiteral(" s"));
  AddTest(mqtt, "mqtt", mqtt_answer_);

  QFormLayout* quiet = Group(column, QStringLiteral("Cooldown and outbox"), "quietGroup");
  cooldown_all_ =
      Number(quiet, "cooldownAll", QStringLiteral("&Quiet time after any notification:"), 0, 86400,
             QStringLiteral(" s"));
  cooldown_mail_ = Check(quiet, "cooldownMail", QStringLiteral("E-&mail keeps the quiet time too"));
  outbox_keep_ = Number(quiet, "outboxKeep", QStringLiteral("Failed deliveries: &keep trying for:"),
                        1, 720, QStringLiteral(" h"));
  outbox_max_ = Number(quiet, "outboxMax", QStringLiteral("Outbox at &most:"), 1, 100000,
                       QStringLiteral(" MB"));
  column->addStretch(1);
  // The page asks for its whole size, so the sheet grows to show it where the screen allows;
  // the scroll bar is for small screens.
  const QSize whole = inner->sizeHint();
  const QScreen* screen = QGuiApplication::primaryScreen();
  // The room is two thirds of the available screen height, e.g. 600 of 900; with no screen the
  // whole height is allowed, so nothing is capped.
  const int room = screen ? screen->availableGeometry().height() * 2 / 3 : whole.height();
  // The width adds the vertical scroll bar's own, so a capped height brings a vertical bar without
  // also forcing a horizontal one.
  scroll->setMinimumSize(whole.width() + scroll->verticalScrollBar()->sizeHint().width(),
                         std::min(whole.height(), room));
}

p_set_notify::Address p_set_notify::AddAddress(QFormLayout* form, const char* name,
                                               const QString& label,
                                               std::string (*check)(std::string_view)) {
  // check returns an empty string for a good address and the reason otherwise.
  Address address{Labelled(form, new QLineEdit, name, label), new QLabel, check};
  address.problem->setObjectName(QString::fromLatin1(name) + QStringLiteral("Problem"));
  address.problem->setWordWrap(true);
  address.problem->setStyleSheet(QStringLiteral("color: #b00020"));
  address.problem->hide();
  // The empty caption lines the reason up under the field.
  form->addRow(QString(), address.problem);
  // The lambda copies the Address, which is three pointers, so it stays valid after this function
  // returns. It runs on every textChanged, including the setText calls in OnSetActive.
  connect(address.edit, &QLineEdit::textChanged, this, [address](const QString& text) {
    const std::string why = address.check(text.toStdString());
    address.problem->setText(QString::fromStdString(why));
    address.problem->setVisible(!why.empty());
    address.edit->setAccessibleDescription(QString::fromStdString(why));
  });
  return address;
}

QPushButton* p_set_notify::AddTest(QFormLayout* form, const char* channel, QLabel*& answer) {
  auto* button = new QPushButton(QStringLiteral("Send a test message"));
  button->setObjectName(QStringLiteral("%1Test").arg(QLatin1String(channel)));
  // The caller's member receives the label through the reference, and the lambda captures its
  // pointer value.
  answer = new QLabel;
  answer->setObjectName(QStringLiteral("%1Answer").arg(QLatin1String(channel)));
  answer->setWordWrap(true);
  answer->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // The server's answer gets the whole width below the button: it may be long.
  auto* row = new QHBoxLayout;
  row->addWidget(button);
  row->addStretch(1);
  form->addRow(row);
  form->addRow(answer);
  QLabel* shown = answer;
  const QString name = QLatin1String(channel);
  connect(button, &QPushButton::clicked, this,
          [this, name, button, shown] { RunTest(name, button, shown); });
  return button;
}

void p_set_notify::RunTest(const QString& channel, QPushButton* button, QLabel* answer) {
  // What the page shows now is what is tested, stored or not.
  OnKillActive();
  // A copy, so the worker never reads settings_ while the GUI thread may change it.
  const ProgramSettings settings = settings_;
  button->setEnabled(false);
  ShowValue(answer, QStringLiteral("sending ..."));
  QPointer<p_set_notify> page(this);
  // Detached: the thread outlives this call and may outlive the page, hence the QPointer checks.
  std::thread([page, settings, channel, button, answer] {
    std::string text;
    const bool ok = Notifier::SendTest(settings, channel.toStdString(), text);
    // The answer reads "OK: " or "Failed: " followed by the text SendTest filled in.
    const QString shown =
        (ok ? QStringLiteral("OK: ") : QStringLiteral("Failed: ")) + QString::fromStdString(text);
    if (!page) return;
    // Queued onto the page's thread, so the button and label are touched only on the GUI thread,
    // and only after the second check finds the page alive.
    QMetaObject::invokeMethod(
        page.data(),
        [page, button, answer, shown] {
          if (!page) return;
          button->setEnabled(true);
          ShowValue(answer, shown);
        },
        Qt::QueuedConnection);
  }).detach();
}

void p_set_notify::OnSetActive() {
  // setText fires textChanged, so a stored address that no longer passes its check shows its
  // reason at once.
  webhook_url_.edit->setText(QString::fromStdString(settings_.webhook_url));
  webhook_token_->setText(QString::fromStdString(settings_.webhook_token));
  webhook_picture_->setChecked(settings_.webhook_picture);
  ntfy_url_.edit->setText(QString::fromStdString(settings_.ntfy_url));
  ntfy_token_->setText(QString::fromStdString(settings_.ntfy_token));
  ntfy_picture_->setChecked(settings_.ntfy_picture);
  mqtt_url_.edit->setText(QString::fromStdString(settings_.mqtt_url));
  mqtt_prefix_.edit->setText(QString::fromStdString(settings_.mqtt_prefix));
  mqtt_discovery_->setChecked(settings_.mqtt_discovery);
  motion_off_->setValue(settings_.motion_off_s);
  cooldown_all_->setValue(settings_.notify_cooldown_all_s);
  cooldown_mail_->setChecked(settings_.cooldown_mail);
  outbox_keep_->setValue(settings_.outbox_keep_h);
  outbox_max_->setValue(settings_.outbox_max_mb);
}

void p_set_notify::StoreAddress(const Address& address, std::string& target) {
  // Surrounding spaces are trimmed before the check and the store; a failing address leaves target
  // unchanged.
  const std::string text = address.edit->text().trimmed().toStdString();
  if (address.check(text).empty()) target = text;
}

void p_set_notify::OnKillActive() {
  StoreAddress(webhook_url_, settings_.webhook_url);
  // Tokens are stored as typed, without trimming or a check.
  settings_.webhook_token = webhook_token_->text().toStdString();
  settings_.webhook_picture = webhook_picture_->isChecked();
  StoreAddress(ntfy_url_, settings_.ntfy_url);
  settings_.ntfy_token = ntfy_token_->text().toStdString();
  settings_.ntfy_picture = ntfy_picture_->isChecked();
  StoreAddress(mqtt_url_, settings_.mqtt_url);
  StoreAddress(mqtt_prefix_, settings_.mqtt_prefix);
  settings_.mqtt_discovery = mqtt_discovery_->isChecked();
  settings_.motion_off_s = motion_off_->value();
  settings_.notify_cooldown_all_s = cooldown_all_->value();
  settings_.cooldown_mail = cooldown_mail_->isChecked();
  settings_.outbox_keep_h = outbox_keep_->value();
  settings_.outbox_max_mb = outbox_max_->value();
}

}  // namespace korvane
