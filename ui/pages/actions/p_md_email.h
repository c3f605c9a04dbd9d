#pragma once
// Action page "Send Email": the receivers list (kept in the camera's receivers list file), the
// server, sender, subject and body, the attachments, and "Send Email Now". The sending runs on
// a worker thread and reports back by a queued signal, so the window keeps running; the button
// stays disabled and the page says that sending runs until it has ended. The outcome goes to
// the e-mail protocol file, as for a detection.
// Thread-safety: GUI thread only; the worker touches no widget.

#include <memory>

#include "ui/pages/camera/camera_page.h"

namespace Ui {
class p_md_email;
}

namespace korvane {

class p_md_email : public CameraPage {
  Q_OBJECT

 public:
  explicit p_md_email(CameraPageContext& context, QWidget* parent = nullptr);
  ~p_md_email() override;
  void OnSetActive() override;
  void OnKillActive() override;

  // True while a "Send Email Now" sending runs.
  bool sending() const { return sending_; }

 signals:
  // A "Send Email Now" sending ended; true when the server took the mail.
  void SendingEnded(bool sent);

 private:
  void AddReceiver();
  void RemoveReceiver();
  void SelectFiles();
  void SendNow();
  void OnSendingEnded();

  std::unique_ptr<Ui::p_md_email> ui_;
  bool sending_ = false;
};

}  // namespace korvane
