#include "ui/about_dialog.h"

#include <QPixmap>

#include "ui_about_dialog.h"

// Resources of a static library are registered by name from the global namespace.
static void InitAboutResources() { Q_INIT_RESOURCE(about); }

namespace korvane {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::CAboutDlg>()) {
  InitAboutResources();
  ui_->setupUi(this);
  ui_->id175->setPixmap(QPixmap(":/korvane/about.png"));
  setWindowTitle("Korvane 2.2");
}

CAboutDlg::~CAboutDlg() = default;

}  // namespace korvane
