// The changed area of a detection: its cells and the box around the changed pixels.

#include <gtest/gtest.h>

#include "core/change_filter.h"
#include "core/event_log.h"
#include "core/motion_detection.h"

namespace korvane {
namespace {

// A width x height picture of one grey level (24 bits, or 8 bits when grey).
Picture Flat(int width, int height, uint8_t level, bool grey) {
  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.bits = grey ? 8 : 24;
  picture.pixels.assign(static_cast<size_t>(width) * height * (grey ? 1 : 3), level);
  return picture;
}

// Sets a pixel given with a top-left origin (pictures run bottom row first).
void Set(Picture& picture, int x, int y, uint8_t level) {
  const size_t row = static_cast<size_t>(picture.height - 1 - y);
  uint8_t* p = picture.pixels.data() + (row * picture.width + x) * picture.BytesPerPixel();
  for (int k = 0; k < picture.BytesPerPixel(); ++k) p[k] = level;
}

TEST(ChangedArea, BoxAndCellsHoldExactlyTheTestedPixelsThatChanged) {
  const struct {
    const char* what;
    bool grey;
    int threshold;
    uint8_t level;      // of the changed pixels, over 100
    bool mask_out_far;  // the far pixel is outside the mask
    MotionBox box;
    int cells;
  } cases[] = {
      {"colour", false, 10, 111, false, {17, 5, 54, 36}, 4},
      {"grey", true, 10, 111, false, {17, 5, 54, 36}, 4},
      {"a change below the threshold", false, 12, 111, false, {}, 0},
      {"at the threshold", true, 11, 111, false, {17, 5, 54, 36}, 4},
      {"the far pixel outside the mask", false, 10, 111, true, {17, 5, 3, 2}, 1},
  };
  for (const auto& c : cases) {
    Picture reference = Flat(80, 48, 100, c.grey), current = reference;
    Set(current, 17, 5, c.level);
    Set(current, 19, 6, c.level);
    Set(current, 70, 40, c.level);  // cell (4, 2)
    Set(current, 40, 20, c.level);  // cell (2, 1)
    Mask mask;
    mask.width = 80;
    mask.height = 48;
    mask.bytes.assign(80 * 48, 1);
    if (c.mask_out_far) {
      mask.bytes[static_cast<size_t>(48 - 1 - 40) * 80 + 70] = 0;
      mask.bytes[static_cast<size_t>(48 - 1 - 20) * 80 + 40] = 0;
    }
    ChangedArea area;
    FindChangedArea(reference, current, mask, c.threshold, area);
    EXPECT_EQ(area.box.x, c.box.x) << c.what;
    EXPECT_EQ(area.box.y, c.box.y) << c.what;
    EXPECT_EQ(area.box.width, c.box.width) << c.what;
    EXPECT_EQ(area.box.height, c.box.height) << c.what;
    ASSERT_EQ(area.columns, 5) << c.what;
    ASSERT_EQ(area.rows, 3) << c.what;
    int cells = 0;
    for (uint8_t cell : area.cells) cells += cell;
    // Pixels (17,5) and (19,6) share cell (1, 0).
    EXPECT_EQ(cells, c.cells == 4 ? 3 : c.cells) << c.what;
    if (c.cells) {
      EXPECT_EQ(area.cells[1], 1) << c.what;
    }
    // The comparison counts the same pixels as changed.
    const float percent = ComparePictures(reference, current, mask, c.threshold, nullptr, 0);
    EXPECT_EQ(percent > 0, c.cells > 0) << c.what;
  }
}

TEST(ChangedArea, PicturesOrMaskOfAnotherSizeGiveNoArea) {
  Picture reference = Flat(32, 32, 0, false), current = Flat(32, 16, 255, false);
  Mask mask;
  mask.width = 32;
  mask.height = 32;
  mask.bytes.assign(32 * 32, 1);
  ChangedArea area;
  FindChangedArea(reference, current, mask, 1, area);
  EXPECT_TRUE(area.box.Empty());
  EXPECT_TRUE(area.cells.empty());
  current = Flat(32, 32, 255, false);
  mask.height = 16;
  FindChangedArea(reference, current, mask, 1, area);
  EXPECT_TRUE(area.box.Empty());
}

TEST(ChangedArea, ScaledDownPictureKeepsProportionsAndColours) {
  Picture grey = Flat(640, 480, 3, true);
  for (int i = 0; i < 256; ++i) grey.palette[i] = 0x00102030;
  Picture small;
  ScaleDownPicture(grey, 320, small);
  EXPECT_EQ(small.width, 320);
  EXPECT_EQ(small.height, 240);
  EXPECT_EQ(small.bits, 24);
  EXPECT_EQ(small.pixels[0], 0x30);  // blue first
  EXPECT_EQ(small.pixels[2], 0x10);
  ScaleDownPicture(Flat(100, 50, 9, false), 320, small);
  EXPECT_EQ(small.width, 100);
  EXPECT_EQ(small.height, 50);
}

}  // namespace
}  // namespace korvane
