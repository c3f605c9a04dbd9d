#include "ui/about_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>

namespace korvane {
namespace {

TEST(AboutDialogTest, ShowsThePictureUnderTheVersionTitleAndClosesOnOk) {
  if (QCoreApplication::instance() == nullptr) {
    static int argc = 1;
    static char name[] = "test_ui";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
  }
  CAboutDlg about;
  EXPECT_EQ(about.windowTitle(), "Korvane 2.2");
  const QPixmap picture = about.findChild<QLabel*>("id175")->pixmap();
  EXPECT_EQ(picture.size(), QSize(500, 260));
  about.show();
  about.findChild<QDialogButtonBox*>("id1")->button(QDialogButtonBox::Ok)->click();
  EXPECT_FALSE(about.isVisible());
  EXPECT_EQ(about.result(), QDialog::Accepted);
}

}  // namespace
}  // namespace korvane
