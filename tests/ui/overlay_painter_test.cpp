/*
 * Tests for QtOverlayPainter, which stamps user text, date and time onto 24-bit pictures.
 * Placement and size are checked through bounding boxes of changed pixels, measured against the
 * application font's metrics. Black builds a blank picture, At reads a pixel in top-down red,
 * green, blue order, and BoxOf gathers the pixels a predicate picks. A further case saves pictures
 * to files and reads them back with PIL, to check that saving stamps a copy and leaves grey
 * pictures unstamped.
 */
#include "ui/overlay_painter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>

#include "actions/picture_saving.h"
#include "core/camera.h"
#include "media/picture.h"
#include "tests/support/fakes.h"
#include "tests/support/pil_images.h"
#include "tests/support/test_support.h"
#include "tests/ui/ui_test_support.h"

namespace korvane {
namespace {

using testing::EnsureApplication;

Picture Black(int width, int height) {
  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.pixels.assign(static_cast<size_t>(width) * height * 3, 0);
  return picture;
}

// Red, green, blue of the pixel at x and y counted from the top.
std::array<int, 3> At(const Picture& picture, int x, int y) {
  // Rows are stored bottom first in blue, green, red order: in a 640x480 picture, (639,479) is at
  // byte (0*640+639)*3.
  const uint8_t* p =
      &picture.pixels[(static_cast<size_t>(picture.height - 1 - y) * picture.width + x) * 3];
  return {p[2], p[1], p[0]};
}

struct Box {
  // An empty box keeps these starting values, so count is the field to check for emptiness.
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  int count = 0;
};

// The box around the pixels for which pick holds, in columns [from, to).
template <typename Pick>
Box BoxOf(const Picture& picture, Pick pick, int from = 0, int to = -1) {
  // A negative to means the full width.
  if (to < 0) to = picture.width;
  Box box;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = from; x < to; ++x) {
      if (!pick(At(picture, x, y))) continue;
      box.left = std::min(box.left, x);
      box.right = std::max(box.right, x);
      box.top = std::min(box.top, y);
      box.bottom = std::max(box.bottom, y);
      ++box.count;
    }
  }
  return box;
}

bool NotBlack(const std::array<int, 3>& c) { return c[0] + c[1] + c[2] > 0; }

class OverlayPainterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApplication();
    settings.overlay_user_text = "Garden";
    settings.overlay_text_colour = 0xFFFFFF;
    settings.overlay_back_colour = 0x0000FF;  // red: red sits in the low byte
  }
  QtOverlayPainter painter;
  CameraSettings settings;
  // A fixed time makes the expected strings predictable.
  const CalendarTime now{2012, 3, 7, 14, 15, 16, 3};
};

TEST_F(OverlayPainterTest, OneStringAtBottomRightTouchesBothEdges) {
  settings.overlay_show_text = settings.overlay_show_date = settings.overlay_show_time = true;
  // All three items share one position, so they are joined with single spaces into one string;
  // time format 1 gives the 24-hour form seen below.
  settings.overlay_text_position = settings.overlay_date_position = settings.overlay_time_position =
      5;
  settings.overlay_time_format = 1;
  Picture picture = Black(640, 480);
  painter.Draw(picture, settings, now);

  const QFontMetrics metrics(QGuiApplication::font());
  const int w = metrics.horizontalAdvance(QStringLiteral("Garden 07/03/2012 14:15:16"));
  const int h = metrics.height();
  ASSERT_GT(w, 0);
  const Box painted = BoxOf(picture, NotBlack);
  EXPECT_EQ(painted.right, 639);
  EXPECT_EQ(painted.bottom, 479);
  EXPECT_EQ(painted.left, 640 - w);
  EXPECT_EQ(painted.top, 480 - h);
  // A count of exactly w*h shows the background fills the text cell, advance by line height, with
  // no padding.
  EXPECT_EQ(painted.count, w * h);  // the background fills the whole cell
  EXPECT_EQ(At(picture, 639, 479), (std::array<int, 3>{255, 0, 0}));
  // Text pixels are there, in the text colour.
  const Box text = BoxOf(picture, [](const std::array<int, 3>& c) { return c[1] > 200; });
  EXPECT_GT(text.count, 20);
  EXPECT_GE(text.left, 640 - w);
}

TEST_F(OverlayPainterTest, DateTopLeftAndTimeTopRightAreTwoStrings) {
  settings.overlay_show_date = settings.overlay_show_time = true;
  settings.overlay_date_position = 0;
  // Position 0 puts the date top-left and position 2 puts the time top-right, each as its own
  // string; the default time format gives the 12-hour form.
  settings.overlay_time_position = 2;
  settings.overlay_transparent = true;  // only the glyphs are drawn
  Picture picture = Black(640, 480);
  painter.Draw(picture, settings, now);

  const QFontMetrics metrics(QGuiApplication::font());
  const int date_w = metrics.horizontalAdvance(QStringLiteral("07/03/2012"));
  const int time_w = metrics.horizontalAdvance(QStringLiteral("02:15:16 PM"));
  const Box date = BoxOf(picture, NotBlack, 0, 320);
  // The picture is split at x 320 so each box measures one string alone.
  const Box time = BoxOf(picture, NotBlack, 320, 640);
  EXPECT_GT(date.count, 0);
  EXPECT_GT(time.count, 0);
  EXPECT_LT(date.right, date_w);
  EXPECT_GE(time.left, 640 - time_w);
  EXPECT_LT(std::max(date.bottom, time.bottom), metrics.height());
  // Transparent: no background colour anywhere.
  EXPECT_EQ(BoxOf(picture, [](const std::array<int, 3>& c) { return c[0] > c[1] + 50; }).count, 0);
}

TEST_F(OverlayPainterTest, PicturesOtherThan24BitStayUnchanged) {
  settings.overlay_show_text = true;
  Picture grey = Black(64, 32);
  // A grey picture is left untouched by Draw, and so is an empty one.
  ConvertToGrey(grey, 256);
  const Picture before = grey;
  painter.Draw(grey, settings, now);
  EXPECT_EQ(grey.pixels, before.pixels);
  Picture empty;
  painter.Draw(empty, settings, now);
  EXPECT_FALSE(empty.HasData());
  // Nothing switched on: nothing drawn.
  settings.overlay_show_text = false;
  Picture black = Black(64, 32);
  painter.Draw(black, settings, now);
  EXPECT_EQ(BoxOf(black, NotBlack).count, 0);
}

// PIL's grey values of a file, top row first.
std::vector<uint8_t> GreyWithPil(const std::string& path) {
  // Mode "L" makes PIL return one grey byte per pixel.
  return testing::ReadWithPil({path}, "L")[0].data;
}

TEST_F(OverlayPainterTest, SavedPicturesCarryTheStampButGreyPicturesDoNot) {
  testing::TestProgram p;
  p.program.services.overlay = &painter;
  auto camera = p.AddCamera();
  ASSERT_NE(camera, nullptr);
  testing::TempDir dir;
  camera->EditSettings([&](CameraSettings& s) {
    s.overlay_in_capture = true;
    s.overlay_show_text = true;
    s.overlay_user_text = "Garden";
    s.overlay_text_colour = 0x000000;
    s.overlay_back_colour = 0xFFFFFF;
    s.capture_format = CaptureFormat::kBmp8;  // 8-bit grey BMP
  });
  camera->picture_current = Black(160, 120);
  ASSERT_TRUE(SavePicture(*camera, dir.File("stamped.bmp")));
  // SavePicture stamps a copy, so the camera's own picture stays black.
  EXPECT_EQ(BoxOf(camera->picture_current, NotBlack).count, 0);  // the copy was stamped

  const QFontMetrics metrics(QGuiApplication::font());
  const int w = metrics.horizontalAdvance(QStringLiteral("Garden"));
  const int h = metrics.height();
  const std::vector<uint8_t> stamped = GreyWithPil(dir.File("stamped.bmp"));
  ASSERT_EQ(stamped.size(), 160u * 120u);
  int white = 0;
  for (int y = 0; y < 120; ++y) {
    for (int x = 0; x < 160; ++x) {
      // The stamp sits top-left in a w by h cell, and every pixel outside that cell must stay 0.
      const bool inside = x < w && y < h;
      if (!inside) {
        EXPECT_EQ(stamped[y * 160 + x], 0) << x << "," << y;
      }
      if (stamped[y * 160 + x] >= 250) ++white;
    }
  }
  // The cell is white with black glyphs, so the white count falls between half and all of w*h.
  EXPECT_GT(white, w * h / 2);  // the white cell, less the black glyphs
  EXPECT_LT(white, w * h);

  Picture grey = Black(160, 120);
  ConvertToGrey(grey, 256);
  // A grey picture passed in explicitly is saved without any stamp, so every pixel stays 0.
  ASSERT_TRUE(SavePicture(*camera, dir.File("grey.bmp"), &grey));
  EXPECT_EQ(GreyWithPil(dir.File("grey.bmp")), std::vector<uint8_t>(160 * 120, 0));
}

}  // namespace
}  // namespace korvane
