/*
 * Checks VideoWindowArrangement. Combine lays previewing camera windows out as a grid inside a
 * given area, following the combine settings; Release puts them back; CombineSaved combines at
 * start-up when windows_combined is set. Also checks that ApplyVideoWindowTopmost pushes the
 * topmost setting onto every window. The fixture installs a QtVideoWindowFactory as the window
 * service, so cameras get real Qt windows whose geometry is read back from the top-level widgets
 * by object name. The last test reaches combine and release through the main window's command and
 * through F5 and F6 pressed in a video window.
 */
#include "ui/video_window_arrangement.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <vector>

#include "core/camera.h"
#include "tests/support/fakes.h"
#include "tests/ui/desk.h"
#include "tests/ui/ui_test_support.h"
#include "ui/video_window.h"

namespace korvane {
namespace {

using testing::EnsureApplication;

constexpr int kBand = kVideoCaptionHeight;

class ArrangementTest : public ::testing::Test {
 protected:
  ArrangementTest() {
    EnsureApplication();
    // The factory must be installed before any camera is added, so each camera's window comes from
    // it. Host's unchecked static_cast depends on this.
    t.program.services.windows = &factory;
  }

  // A camera whose window sits at rect with the given band; previewing unless told otherwise.
  std::shared_ptr<QZ_IPcamera> AddCamera(QRect rect, bool caption = true, bool preview = true) {
    auto camera = t.AddCamera();
    if (preview) camera->StartPreview();
    Host(*camera).SetCaption(caption);
    Host(*camera).MoveResize(WindowRect{rect.x(), rect.y(), rect.width(), rect.height()});
    return camera;
  }
  static QtVideoWindowHost& Host(QZ_IPcamera& camera) {
    // The static_cast is unchecked and holds only because the fixture installed
    // QtVideoWindowFactory.
    return static_cast<QtVideoWindowHost&>(*camera.video_window);
  }
  // The window as the desktop has it, found by its name.
  static QRect Geometry(const QZ_IPcamera& camera) {
    // Windows are named video_window_<camera_id>. An empty QRect means no such top-level widget
    // exists, which is how a deleted camera's window shows as gone.
    const QString name = QStringLiteral("video_window_%1").arg(camera.camera_id);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->objectName() == name) return widget->geometry();
    }
    return QRect();
  }

  // Declared first, so it is destroyed last, after the program and arrangement that use it.
  QtVideoWindowFactory factory;
  testing::TestProgram t;
  VideoWindowArrangement arrangement{t.program, t.cameras};
};

TEST_F(ArrangementTest, CombineLaysOutCellsByMode) {
  struct Case {
    const char* name;
    int mode, per_row;
    bool combined_caption;
    bool first_caption;  // the first window's band before combining
    QRect available;
    int cameras;
    QSize published;
    std::vector<QRect> expected;
  };
  const QRect screen(0, 0, 1600, 1200);
  // Worked cases. In mode 2, 1600 wide at 2 per row gives 800 wide cells, and 5 cameras need 3
  // rows, so each cell is 1200/3 = 400 high. The published picture size is the cell less the band
  // when the combined band is on. One camera takes the full 1600. Below a panel, 1170/2 = 585
  // high, so the second row starts at 30+585 = 615. Mode 0 takes the first picture's 320 by 240
  // and adds the band. Mode 1 uses the stored 200 by 150, and the fourth window wraps to y 150.
  const Case cases[] = {
      {"fill screen, 5 at 2 per row",
       2,
       2,
       true,
       true,
       screen,
       5,
       {800, 400 - kBand},
       {{0, 0, 800, 400},
        {800, 0, 800, 400},
        {0, 400, 800, 400},
        {800, 400, 800, 400},
        {0, 800, 800, 400}}},
      {"fill screen, one camera takes the width",
       2,
       2,
       true,
       true,
       screen,
       1,
       {1600, 1200 - kBand},
       {{0, 0, 1600, 1200}}},
      {"fill screen below a panel",
       2,
       2,
       false,
       true,
       QRect(0, 30, 1600, 1170),
       3,
       {800, 585},
       {{0, 30, 800, 585}, {800, 30, 800, 585}, {0, 615, 800, 585}}},
      {"first window's size, band added",
       0,
       2,
       true,
       false,
       screen,
       2,
       {320, 240},
       {{0, 0, 320, 240 + kBand}, {320, 0, 320, 240 + kBand}}},
      {"first window's size, band taken off",
       0,
       2,
       false,
       true,
       screen,
       2,
       {320, 240},
       {{0, 0, 320, 240}, {320, 0, 320, 240}}},
      {"user size, 3 per row",
       1,
       3,
       true,
       true,
       screen,
       4,
       {200, 150 - kBand},
       {{0, 0, 200, 150}, {200, 0, 200, 150}, {400, 0, 200, 150}, {0, 150, 200, 150}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds its own program and arrangement, so nothing from a previous case carries
    // over.
    testing::TestProgram program;
    program.program.services.windows = &factory;
    VideoWindowArrangement combine(program.program, program.cameras);
    ProgramSettings& s = program.program.settings;
    s.combine_mode = c.mode;
    s.combine_per_row = c.per_row;
    s.combine_caption = c.combined_caption;
    s.combine_width = 200;
    s.combine_height = 150;
    std::vector<std::shared_ptr<QZ_IPcamera>> cameras;
    for (int i = 0; i < c.cameras; ++i) {
      auto camera = program.AddCamera();
      camera->StartPreview();
      // The first window is a plain 320 x 240 picture with or without its band.
      Host(*camera).SetCaption(i == 0 ? c.first_caption : !c.combined_caption);
      // Each window starts at its own spot away from every expected cell, so a window left unmoved
      // fails the geometry check.
      Host(*camera).MoveTo(900 + 10 * i, 700);
      cameras.push_back(camera);
      // A camera that is not previewing keeps its window where it is.
      if (i == 1) program.AddCamera()->video_window->MoveTo(5, 6);
    }
    combine.Combine(c.available);
    EXPECT_TRUE(s.windows_combined);
    // The published size is the picture area of one cell.
    EXPECT_EQ(QSize(program.program.combined_width, program.program.combined_height), c.published);
    for (size_t i = 0; i < cameras.size(); ++i) {
      EXPECT_EQ(Geometry(*cameras[i]), c.expected[i]) << "window " << i;
      EXPECT_EQ(Host(*cameras[i]).HasCaption(), c.combined_caption);
    }
    // Only with two or more cameras does the loop add the non-previewing camera.
    if (c.cameras > 1) {
      EXPECT_EQ(program.cameras.Slot(2)->GetWindowPosition().x, 5);
    }
  }
}

TEST_F(ArrangementTest, CombinedWindowsKeepTheCellOnNewPicturesUntilReleased) {
  auto first = AddCamera(QRect(100, 100, 320, 240 + kBand));
  auto second = AddCamera(QRect(500, 100, 320, 240 + kBand));
  arrangement.Combine(QRect(0, 0, 1600, 1200));
  // Two windows share the area side by side, so the second gets the right half.
  const QRect cell(800, 0, 800, 1200);
  ASSERT_EQ(Geometry(*second), cell);

  // A refresh must not shrink a combined window back to its picture. The picture size reported
  // instead becomes the cell less the band.
  second->RefreshWindow();  // what each new picture does
  EXPECT_EQ(Geometry(*second), cell);
  int width = 0, height = 0;
  second->GetPictureSize(width, height);
  EXPECT_EQ(QSize(width, height), QSize(800, 1200 - kBand));

  // After Release, the next refresh leaves the window at the rectangle it had before combining.
  arrangement.Release();
  second->RefreshWindow();
  EXPECT_EQ(Geometry(*second), QRect(500, 100, 320, 240 + kBand));
}

TEST_F(ArrangementTest, ReleaseRestoresSurvivorsAndSkipsDeletedCamera) {
  auto a = AddCamera(QRect(10, 20, 320, 240 + kBand), true);
  auto b = AddCamera(QRect(400, 20, 320, 240 + kBand), true);
  auto c = AddCamera(QRect(50, 600, 320, 240), false);
  t.program.settings.combine_caption = true;
  arrangement.Combine(QRect(0, 0, 1600, 1200));
  // Combining again changes nothing, and does not take the grid as the places to go back to.
  arrangement.Combine(QRect(0, 0, 800, 600));
  ASSERT_EQ(Geometry(*c), QRect(0, 600, 800, 600));
  ASSERT_TRUE(Host(*c).HasCaption());

  // Deleted while a worker still holds it: the camera lives on, its window is gone.
  std::shared_ptr<QZ_IPcamera> held_by_worker = b;
  // DeleteCamera must drop the window even while another shared_ptr keeps the camera alive, so
  // Release has to skip it.
  t.cameras.DeleteCamera(b);
  b.reset();
  arrangement.Release();

  EXPECT_FALSE(t.program.settings.windows_combined);
  EXPECT_EQ(Geometry(*a), QRect(10, 20, 320, 240 + kBand));
  EXPECT_TRUE(Host(*a).HasCaption());
  EXPECT_EQ(Geometry(*c), QRect(50, 600, 320, 240));
  EXPECT_FALSE(Host(*c).HasCaption());
  EXPECT_EQ(held_by_worker->video_window, nullptr);

  // Released twice: nothing more happens.
  Host(*a).MoveTo(1, 2);
  arrangement.Release();
  EXPECT_EQ(Geometry(*a).topLeft(), QPoint(1, 2));
}

TEST_F(ArrangementTest, SavedCombinedStateCombinesAtStartUp) {
  auto a = AddCamera(QRect(10, 20, 320, 240 + kBand));
  t.program.settings.windows_combined = true;  // as loaded from korvan.cfg
  // The fixture's camera is the only one, so it gets the whole area.
  arrangement.CombineSaved(QRect(0, 0, 1600, 1200));
  EXPECT_TRUE(t.program.settings.windows_combined);
  EXPECT_EQ(Geometry(*a), QRect(0, 0, 1600, 1200));
  arrangement.Release();
  EXPECT_EQ(Geometry(*a), QRect(10, 20, 320, 240 + kBand));
}

TEST_F(ArrangementTest, TopmostSettingReachesEveryWindow) {
  auto a = AddCamera(QRect(10, 20, 320, 258));
  // This camera is not previewing, yet it also becomes topmost, unlike Combine, which skips such
  // cameras.
  auto b = AddCamera(QRect(400, 20, 320, 258), true, false);
  t.program.settings.windows_topmost = true;
  ApplyVideoWindowTopmost(t.program, t.cameras);
  EXPECT_TRUE(Host(*a).IsTopmost());
  EXPECT_TRUE(Host(*b).IsTopmost());
  // The geometry is unchanged: setting topmost must not move the window.
  EXPECT_EQ(Geometry(*a), QRect(10, 20, 320, 258));
  t.program.settings.windows_topmost = false;
  ApplyVideoWindowTopmost(t.program, t.cameras);
  EXPECT_FALSE(Host(*a).IsTopmost());
  EXPECT_FALSE(Host(*b).IsTopmost());
}

// The main window's command and a key pressed in a video window reach combine and release.
TEST(MainWindowArrangement, CommandAndKeyCombineAndRelease) {
  testing::Desk desk;
  QtVideoWindowFactory factory;
  desk.app.program().services.windows = &factory;
  // The key target is the main window, so F5 and F6 pressed in a video window reach its commands.
  factory.SetKeyTarget(desk.window.get());
  desk.Start();
  auto a = desk.AddCamera("a", false);
  auto b = desk.AddCamera("b", false);
  for (auto& camera : {a, b}) camera->StartPreview();
  auto& window = *static_cast<QtVideoWindowHost&>(*b->video_window).Window();
  window.move(300, 200);

  // Both cameras are previewing, so b, the second, takes the right half of the primary screen's
  // available area.
  desk.window->OnCommand(CKorvaneDlg::kToolCombine);
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_TRUE(desk.app.program().settings.windows_combined);
  EXPECT_EQ(window.geometry(),
            QRect(area.x() + area.width() / 2, area.y(), area.width() / 2, area.height()));
  // F6 releases the windows and puts b back at 300,200; F5 combines them again.
  QTest::keyClick(&window, Qt::Key_F6);
  EXPECT_FALSE(desk.app.program().settings.windows_combined);
  EXPECT_EQ(window.geometry().topLeft(), QPoint(300, 200));
  QTest::keyClick(&window, Qt::Key_F5);
  EXPECT_TRUE(desk.app.program().settings.windows_combined);
}

}  // namespace
}  // namespace korvane
