#pragma once
// The "Notifications" page of the program settings: the addresses of the webhook, ntfy and
// MQTT channels, the program-wide cooldown and the outbox, each channel with a button that
// sends a test message on a worker and shows the server's answer. An address that does not
// fit says why beside it and is not stored.
// Thread-safety: GUI thread only; the test runs on a worker and answers through a queued call.

#include "ui/sheet.h"

class QCheckBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace korvane {

struct ProgramSettings;

class p_set_notify : public SheetPage {
  Q_OBJECT

 public:
  explicit p_set_notify(ProgramSettings& settings, QWidget* parent = nullptr);
  void OnSetActive() override;
  void OnKillActive() override;

 private:
  struct Address {
    QLineEdit* edit;
    QLabel* problem;
    std::string (*check)(std::string_view);
  };
  Address AddAddress(QFormLayout* form, const char* name, const QString& label,
                     std::string (*check)(std::string_view));
  QPushButton* AddTest(QFormLayout* form, const char* channel, QLabel*& answer);
  void RunTest(const QString& channel, QPushButton* button, QLabel* answer);
  void StoreAddress(const Address& address, std::string& target);

  ProgramSettings& settings_;
  Address webhook_url_, ntfy_url_, mqtt_url_, mqtt_prefix_;
  QLineEdit *webhook_token_, *ntfy_token_;
  QCheckBox *webhook_picture_, *ntfy_picture_, *mqtt_discovery_, *cooldown_mail_;
  QSpinBox *motion_off_, *cooldown_all_, *outbox_keep_, *outbox_max_;
  QLabel *webhook_answer_, *ntfy_answer_, *mqtt_answer_;
};

}  // namespace korvane
