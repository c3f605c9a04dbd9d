#pragma once
// CAboutDlg: the program's picture, name and version, and a notice.
// Thread-safety: GUI thread only.

#include <QDialog>
#include <memory>

namespace Ui {
class CAboutDlg;
}

namespace korvane {

class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
  ~CAboutDlg() override;

 private:
  std::unique_ptr<Ui::CAboutDlg> ui_;
};

}  // namespace korvane
