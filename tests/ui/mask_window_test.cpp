/*
 * Tests for the mask dialog CSelAr, run against a camera whose current picture is filled with one
 * flat colour; results are read back from the camera's mask and from a rendered grab of the
 * dialog. Each case calls CameraWithPicture first, because TestedCells reads the camera it stores,
 * and then builds a new dialog on that camera. The cases cover window sizing, transparency
 * blending, brush clipping, dragging, the buttons, the keyboard and the colour dialog. A final
 * end-to-end case runs a spawned demo camera process, in which the painted mask decides whether
 * motion detection counts anything.
 */
#include "ui/mask_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QColorDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <mutex>

#include "core/camera.h"
#include "core/motion_detection.h"
#include "platform/http_getter.h"
#include "tests/support/fakes.h"
#include "tests/support/test_support.h"
#include "tests/support/testcam_process.h"
#include "tests/support/wait.h"
#include "tests/ui/ui_test_support.h"

namespace korvane {
namespace {

using testing::TestProgram;

using testing::EnsureApplication;

// The defaulted == lets EXPECT_EQ compare whole colours, e.g. a grabbed pixel against {200, 100,
// 51}.
struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

// A camera with a flat-coloured current picture and an empty mask of its size.
class MaskWindowTest : public ::testing::Test {
 protected:
  // A QApplication must exist before any dialog or widget in these tests is constructed.
  void SetUp() override { EnsureApplication(); }

  // Every call replaces camera_ with a new camera from test_, so each loop iteration starts from a
  // fresh picture and an empty mask. For example, 320x240 gives 230400 pixel bytes and a mask of
  // the same size.
  QZ_IPcamera& CameraWithPicture(int width, int height, Rgb colour = {200, 100, 51}) {
    camera_ = test_.AddCamera();
    // One lock covers both the picture edit and ClearMask, so the mask size always matches the
    // picture.
    MutexLock guard(camera_->picture_lock());
    Picture& picture = camera_->picture_current.Edit();
    picture.width = width;
    picture.height = height;
    picture.bits = 24;
    // The cast comes before the multiplication, so the product is computed in size_t rather than
    // int.
    picture.pixels.resize(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0; i < picture.pixels.size(); i += 3) {
      // Bytes are stored blue, green, red, while the dialog shows them as red, green, blue, which
      // is why the tests expect {200, 100, 51}.
      picture.pixels[i] = static_cast<uint8_t>(colour.b);
      picture.pixels[i + 1] = static_cast<uint8_t>(colour.g);
      picture.pixels[i + 2] = static_cast<uint8_t>(colour.r);
    }
    camera_->ClearMask(width, height);
    return *camera_;
  }

  // Tested cells as (column, row from the top).
  std::vector<std::pair<int, int>> TestedCells() {
    // This reads camera_, so CameraWithPicture must already have run in the test.
    MutexLock guard(camera_->picture_lock());
    const Mask& mask = camera_->mask;
    std::vector<std::pair<int, int>> cells;
    for (int row = 0; row < mask.height; ++row) {
      for (int column = 0; column < mask.width; ++column) {
        // The mask stores rows bottom first: with height 240, top row 0 reads stored row 239. Only
        // the value 1 counts as tested.
        if (mask.bytes[static_cast<size_t>(mask.height - 1 - row) * mask.width + column] == 1) {
          cells.emplace_back(column, row);
        }
      }
    }
    return cells;
  }

  // grab() renders the dialog off screen, so this works without show(); x and y are dialog
  // coordinates.
  static Rgb WindowPixel(CSelAr& window, int x, int y) {
    const QColor c = window.grab().toImage().pixelColor(x, y);
    return {c.red(), c.green(), c.blue()};
  }

  TestProgram test_;
  std::shared_ptr<QZ_IPcamera> camera_;
};

TEST_F(MaskWindowTest, WindowIsSizedAroundThePicture) {
  struct Case {
    int picture_width, picture_height, window_width, picture_x;
  };
  // The expected width is 540 for narrow pictures and the picture width plus 20 otherwise, e.g.
  // 800 gives 820 and 520 gives 540.
  for (const Case c : {Case{320, 240, 540, 109}, Case{800, 600, 820, 9}, Case{520, 40, 540, 9}}) {
    CSelAr window(test_.program, CameraWithPicture(c.picture_width, c.picture_height));
    // Wider only where this font needs it for the control row; the picture stays centred.
    const int row = window.findChild<QWidget*>("controlRow")->layout()->minimumSize().width();
    // If the control row needs, say, 600 pixels in the 540 case, the window grows by 60 and the
    // picture moves right by 30, to 139.
    const int width = std::max(c.window_width, row);
    EXPECT_EQ(window.width(), width) << c.picture_width;
    // The picture starts 50 pixels down, and the window is 80 pixels taller than the picture.
    EXPECT_EQ(window.height(), c.picture_height + 80) << c.picture_width;
    EXPECT_EQ(window.PictureRect(), QRect(c.picture_x + (width - c.window_width) / 2, 50,
                                          c.picture_width, c.picture_height))
        << c.picture_width;
  }
}

// Typed values are clamped to 0..100, and text that is not a number becomes 0. Transparency t
// mixes t% of the picture with (100-t)% of the selection colour.
TEST_F(MaskWindowTest, TransparencyIsClampedAndBlendsTestedCellsByTruncation) {
  struct Case {
    const char* typed;
    const char* shown;
    Rgb tested;  // worked out by hand from picture (200, 100, 51) and selection (10, 20, 30)
  };
  const Case cases[] = {
      {"150", "100", {200, 100, 51}},  // the picture unchanged
      {"-5", "0", {10, 20, 30}},       // the plain selection colour
      {"40", "40", {86, 52, 38}},      // 0.6 x selection + 0.4 x picture, truncated
      {"abc", "0", {10, 20, 30}},
  };
  for (const Case& c : cases) {
    QZ_IPcamera& camera = CameraWithPicture(320, 240);
    // Colours pack red in the low byte, so this gives the selection colour (10, 20, 30).
    test_.program.settings.mask_colour = 10 | 20 << 8 | 30 << 16;
    camera.SetMaskPixel(0, 1);  // bottom-left cell
    CSelAr window(test_.program, camera);
    window.findChild<QLineEdit*>("id1145")->setText(c.typed);
    const QRect r = window.PictureRect();
    // r.bottom() is the last row inside the rect, so r.left(), r.bottom() is the marked cell.
    EXPECT_EQ(WindowPixel(window, r.left(), r.bottom()), c.tested) << c.typed;
    // The neighbouring pixel keeps the picture colour, which shows that only the one marked cell
    // is blended.
    EXPECT_EQ(WindowPixel(window, r.left() + 1, r.bottom()), (Rgb{200, 100, 51})) << c.typed;
    EXPECT_EQ(window.findChild<QLineEdit*>("id1145")->text(), c.shown);
    // The settings keep the clamped value; "abc" converts to 0 through toInt.
    EXPECT_EQ(test_.program.settings.mask_transparency, QString(c.shown).toInt());
  }
}

TEST_F(MaskWindowTest, BrushMarksOnlyCellsInsideThePicture) {
  struct Case {
    uint32_t brush;
    int dx, dy;  // press position relative to the picture's top-left corner
    int first_column, first_row, columns, rows;
  };
  // The brush is a square with its top-left at the press point. Presses 2 or 3 pixels outside are
  // moved onto the edge with full size, while 4 pixels left marks nothing. At 315,235 a 16 brush
  // keeps only 320-315=5 columns and 240-235=5 rows.
  const Case cases[] = {
      {4, -2, 10, 0, 10, 4, 4},        // 2 pixels left of the picture: from its left edge
      {8, 5, -3, 5, 0, 8, 8},          // 3 pixels above: from its top edge
      {16, 315, 235, 315, 235, 5, 5},  // bottom-right corner: clipped to the picture
      {4, -4, 10, 0, 0, 0, 0},         // too far left: nothing
  };
  for (const Case& c : cases) {
    CSelAr window(test_.program, CameraWithPicture(320, 240));
    test_.program.settings.mask_brush = c.brush;
    window.show();
    // Mouse events are sent only once the window is shown and exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QPoint at = window.PictureRect().topLeft() + QPoint(c.dx, c.dy);
    QTest::mousePress(&window, Qt::LeftButton, {}, at);
    QTest::mouseRelease(&window, Qt::LeftButton, {}, at);
    const auto cells = TestedCells();
    // The count is asserted before the bounds, so a missing or extra cell stops the case with the
    // brush and offset in the message.
    ASSERT_EQ(cells.size(), static_cast<size_t>(c.columns * c.rows)) << c.brush << " " << c.dx;
    for (const auto& [column, row] : cells) {
      EXPECT_GE(column, c.first_column);
      EXPECT_LT(column, c.first_column + c.columns);
      EXPECT_GE(row, c.first_row);
      EXPECT_LT(row, c.first_row + c.rows);
    }
  }
}

TEST_F(MaskWindowTest, DraggingPaintsAndTheWindowShowsThePaint) {
  // With red in the low byte, 0x0000FF is red, and transparency 0 shows the plain selection
  // colour.
  test_.program.settings.mask_colour = 0x0000FF;  // red
  test_.program.settings.mask_transparency = 0;
  test_.program.settings.mask_brush = 8;
  CSelAr window(test_.program, CameraWithPicture(320, 240));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const QPoint start = window.PictureRect().topLeft() + QPoint(20, 20);
  QTest::mousePress(&window, Qt::LeftButton, {}, start);
  // The press and the single move each paint one 8x8 square, 40 pixels apart. That gives 128
  // cells, and nothing is filled in between, as the pixel checked at +20 confirms.
  QTest::mouseMove(&window, start + QPoint(40, 0));
  QTest::mouseRelease(&window, Qt::LeftButton, {}, start + QPoint(40, 0));
  // A move after the release must not paint, which keeps the count at two squares.
  QTest::mouseMove(&window, start + QPoint(0, 60));  // not painting any more
  EXPECT_EQ(TestedCells().size(), 2u * 8 * 8);
  EXPECT_EQ(WindowPixel(window, start.x() + 1, start.y() + 1), (Rgb{255, 0, 0}));
  EXPECT_EQ(WindowPixel(window, start.x() + 41, start.y() + 7), (Rgb{255, 0, 0}));
  EXPECT_EQ(WindowPixel(window, start.x() + 20, start.y() + 1), (Rgb{200, 100, 51}));
  EXPECT_EQ(WindowPixel(window, start.x() + 1, start.y() + 61), (Rgb{200, 100, 51}));
}

TEST_F(MaskWindowTest, SelectAllAndUnselectAllDecideWhetherDetectionMayStart) {
  QZ_IPcamera& camera = CameraWithPicture(64, 48);
  CSelAr window(test_.program, camera);
  // The first button marks all 64x48 cells, and HasMask then reports true.
  window.findChild<QPushButton*>("id2026")->click();
  EXPECT_EQ(TestedCells().size(), 64u * 48);
  EXPECT_TRUE(camera.HasMask());
  // The second button empties the mask, and the third closes the dialog with Accepted. An empty
  // mask makes HasMask false.
  window.findChild<QPushButton*>("id2027")->click();
  window.findChild<QPushButton*>("id2032")->click();
  EXPECT_EQ(window.result(), QDialog::Accepted);
  EXPECT_TRUE(TestedCells().empty());
  EXPECT_FALSE(camera.HasMask());  // the main window then refuses detection with its message
}

TEST_F(MaskWindowTest, EnterDoesNothingEscapeClosesKeepingTheEdits) {
  CSelAr window(test_.program, CameraWithPicture(64, 48));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.findChild<QPushButton*>("id2026")->click();
  // Neither Return nor Enter closes the dialog.
  QTest::keyClick(&window, Qt::Key_Return);
  QTest::keyClick(&window, Qt::Key_Enter);
  EXPECT_TRUE(window.isVisible());
  // Escape hides the dialog, but the select-all it made stays in the camera's mask.
  QTest::keyClick(&window, Qt::Key_Escape);
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(TestedCells().size(), 64u * 48);
}

TEST_F(MaskWindowTest, KeysMoveTheBrushPaintAndClear) {
  test_.program.settings.mask_brush = 4;
  CSelAr window(test_.program, CameraWithPicture(64, 48));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.activateWindow();
  QTest::keyClick(&window, Qt::Key_F2);  // the picture takes the keys
  ASSERT_TRUE(window.hasFocus());
  // Each arrow moves the brush by its size of 4: two Rights reach column 8, one Down reaches row
  // 4, and Space marks columns 8..11 in rows 4..7.
  QTest::keyClick(&window, Qt::Key_Right);
  QTest::keyClick(&window, Qt::Key_Right);
  QTest::keyClick(&window, Qt::Key_Down);
  QTest::keyClick(&window, Qt::Key_Space);
  std::vector<std::pair<int, int>> square;
  for (int row = 4; row < 8; ++row) {
    for (int column = 8; column < 12; ++column) square.emplace_back(column, row);
  }
  EXPECT_EQ(TestedCells(), square);  // cells listed row by row
  // The brush stops at the picture's edge and Delete clears under it only.
  for (int i = 0; i < 40; ++i) QTest::keyClick(&window, Qt::Key_Left);
  QTest::keyClick(&window, Qt::Key_Space);
  EXPECT_EQ(TestedCells().size(), 32u);
  QTest::keyClick(&window, Qt::Key_Delete);
  EXPECT_EQ(TestedCells(), square);
  EXPECT_TRUE(window.isVisible());
}

TEST_F(MaskWindowTest, ColourDialogStartsBlackAndItsChoiceIsProgramWide) {
  CSelAr window(test_.program, CameraWithPicture(64, 48));
  QColor offered;
  // click() blocks while the modal colour dialog runs its own event loop; this zero-delay timer
  // fires inside that loop and answers the dialog.
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
    // A failing ASSERT here returns only from the lambda; the checks after click() still report
    // the failure.
    ASSERT_NE(dialog, nullptr);
    offered = dialog->currentColor();
    dialog->setCurrentColor(QColor(12, 34, 56));
    dialog->accept();
  });
  window.findChild<QPushButton*>("id2031")->click();
  EXPECT_EQ(offered, QColor(Qt::black));
  // The accepted colour is stored in the program-wide settings, packed with red in the low byte.
  EXPECT_EQ(test_.program.settings.mask_colour, 12u | 34u << 8 | 56u << 16);
}

// Painted over the demo camera's moving disc, the mask sees motion; a corner the disc never
// reaches sees none.
TEST_F(MaskWindowTest, PaintedAreaDecidesWhatTheDemoCameraDetects) {
  // The demo camera is served as a separate process at 160x120, and its snapshots are fetched
  // through a real HTTP getter.
  testing::TestcamProcess testcam(KORVANE_TESTCAM_PATH, {"--size", "160x120", "--quality", "100"});
  ASSERT_TRUE(testcam.running());
  CurlHttpGetter http;
  test_.program.services.http = &http;
  testing::TempDir folder;
  // The program folder is set to the temporary directory, with a trailing slash appended.
  test_.program.program_folder = folder.path() + "/";
  struct Case {
    bool paint_middle;
    bool detects;
  };
  for (const Case c : {Case{true, true}, Case{false, false}}) {
    auto camera = test_.AddCamera(testcam.Url("/snap.jpg"));
    // Fast detection with threshold 1 lets even small differences count.
    camera->EditSettings([&](CameraSettings& s) {
      s.detection_fast = true;
      s.difference_threshold = 1;
    });
    camera->StartPreview();
    // The program is ticked until the first picture arrives, waiting up to 60000 ms. The mask is
    // cleared to the picture's size only after that.
    ASSERT_TRUE(testing::WaitUntil(
        [&] {
          test_.TickAll(1000);
          MutexLock guard(camera->picture_lock());
          return camera->picture_current->HasData();
        },
        60000));
    camera->ClearMask(160, 120);
    test_.program.settings.mask_brush = 16;
    {
      CSelAr window(test_.program, *camera);
      window.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
      const QPoint origin = window.PictureRect().topLeft();
      if (c.paint_middle) {
        // Rows every 16 pixels with a 16 brush, dragged from x 0 to 152, cover the whole 160x120
        // picture.
        for (int y = 0; y < 120; y += 16) {
          QTest::mousePress(&window, Qt::LeftButton, {}, origin + QPoint(0, y));
          for (int x = 0; x < 160; x += 16) QTest::mouseMove(&window, origin + QPoint(x, y));
          QTest::mouseRelease(&window, Qt::LeftButton, {}, origin + QPoint(152, y));
        }
      } else {
        // The other case marks only the 4x4 top-left corner.
        test_.program.settings.mask_brush = 4;
        QTest::mouseClick(&window, Qt::LeftButton, {}, origin);
      }
      // The dialog closes here and is destroyed at the end of the block, before the mask is saved.
      window.findChild<QPushButton*>("id2032")->click();
    }
    // Detection starts only after the mask has been saved.
    ASSERT_TRUE(camera->SaveMask());
    camera->StartDetection();
    uint32_t tested = 0, detected = 0;
    // The wait's result is not asserted; EXPECT_GE afterwards reports a shortfall together with
    // both counts.
    testing::WaitUntil(
        [&] {
          test_.TickAll(1000);
          MutexLock guard(camera->picture_lock());
          tested = camera->tested_count;
          detected = camera->detected_count;
          return tested >= 8;
        },
        60000);
    camera->StopDetection();
    EXPECT_GE(tested, 8u);
    EXPECT_EQ(detected > 0, c.detects) << detected << " of " << tested;
    // The weak_ptr lets the case wait until DeleteCamera has really destroyed the camera, so the
    // next case starts without it.
    std::weak_ptr<QZ_IPcamera> watch = camera;
    test_.cameras.DeleteCamera(camera);
    camera.reset();
    testing::WaitUntil([&] { return watch.expired(); }, 60000);
  }
}

}  // namespace
}  // namespace korvane
