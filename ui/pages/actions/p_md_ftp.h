#pragma once
// Action page "File Transfer": the FTP server, logon and folder, the upload list and what is
// uploaded, and "Transfer Now", which starts an upload job on a worker unless an FTP job is
// still pending (then the request is dropped, and the page says so).
// Thread-safety: GUI thread only.

#include <memory>

#include "ui/pages/camera/camera_page.h"

namespace Ui {
class p_md_ftp;
}

namespace korvane {

class p_md_ftp : public CameraPage {
  Q_OBJECT

 public:
  explicit p_md_ftp(CameraPageContext& context, QWidget* parent = nullptr);
  ~p_md_ftp() override;
  void OnSetActive() override;
  void OnKillActive() override;

 private:
  void SelectFiles();
  void TransferNow();

  std::unique_ptr<Ui::p_md_ftp> ui_;
};

}  // namespace korvane
