/*
 * Checks that the about dialog shows a 500x260 picture under the versioned title, and that
 * clicking OK hides it and accepts it.
 */
#include "ui/about_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>

#include "tests/ui/ui_test_support.h"

namespace korvane {
namespace {

TEST(AboutDialogTest, ShowsThePictureUnderTheVersionTitleAndClosesOnOk) {
  testing::EnsureApplication();
  CAboutDlg about;
  EXPECT_EQ(about.windowTitle(), "Korvane 2.2");
  const QPixmap picture = about.findChild<QLabel*>("id175")->pixmap();
  EXPECT_EQ(picture.size(), QSize(500, 260));
  // Shown first, so isVisible afterwards reflects the close caused by OK.
  about.show();
  about.findChild<QDialogButtonBox*>("id1")->button(QDialogButtonBox::Ok)->click();
  EXPECT_FALSE(about.isVisible());
  EXPECT_EQ(about.result(), QDialog::Accepted);
}

}  // namespace
}  // namespace korvane
