#include "media/jpeg_decoder.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "media/jpeg_writer.h"
#include "tests/support/fakes.h"

namespace korvane {
namespace {

// Top rows red, bottom rows blue, in the camera format (bottom row first, B, G, R).
Picture TwoBands(int width, int height) {
  Picture p;
  p.width = width;
  p.height = height;
  p.pixels.resize(static_cast<size_t>(width) * height * 3);
  for (int row = 0; row < height; ++row) {  // row 0 is the bottom
    for (int x = 0; x < width; ++x) {
      uint8_t* px = &p.pixels[(static_cast<size_t>(row) * width + x) * 3];
      const bool bottom_half = row < height / 2;
      px[0] = bottom_half ? 250 : 0;
      px[1] = 0;
      px[2] = bottom_half ? 0 : 250;
    }
  }
  return p;
}

bool Near(int a, int b) { return std::abs(a - b) <= 12; }

TEST(DecodeJpeg, DeliversBlueGreenRedBottomRowFirst) {
  std::vector<uint8_t> jpeg;
  ASSERT_TRUE(EncodeJpeg(TwoBands(32, 32), 95, false, jpeg));
  Picture decoded;
  ASSERT_TRUE(DecodeJpeg(jpeg.data(), jpeg.size(), decoded));
  ASSERT_EQ(decoded.width, 32);
  ASSERT_EQ(decoded.height, 32);
  EXPECT_EQ(decoded.bits, 24);
  const uint8_t* bottom = &decoded.pixels[0];
  const uint8_t* top = &decoded.pixels[decoded.pixels.size() - 3];
  EXPECT_TRUE(Near(bottom[0], 250) && Near(bottom[2], 0))
      << int(bottom[0]) << " " << int(bottom[2]);
  EXPECT_TRUE(Near(top[0], 0) && Near(top[2], 250)) << int(top[0]) << " " << int(top[2]);
}

TEST(DecodeJpeg, GreyPictureGivesEqualChannels) {
  const std::vector<uint8_t> jpeg = testing::MakeJpeg(8, 8, 77, 0, 0, /*grey=*/true);
  Picture decoded;
  ASSERT_TRUE(DecodeJpeg(jpeg.data(), jpeg.size(), decoded));
  for (size_t i = 0; i < decoded.pixels.size(); i += 3) {
    ASSERT_EQ(decoded.pixels[i], decoded.pixels[i + 1]);
    ASSERT_EQ(decoded.pixels[i], decoded.pixels[i + 2]);
  }
  EXPECT_TRUE(Near(decoded.pixels[0], 77));
}

// A picture that does not decode whole is damaged and fails; the library's warnings about
// harmless oddities (bytes of padding before a marker) leave a picture whole.
TEST(DecodeJpeg, APictureCutShortIsDamaged) {
  Picture noisy = TwoBands(128, 128);
  uint32_t seed = 12345;
  for (auto& byte : noisy.pixels) {
    seed = seed * 1103515245 + 12345;
    byte = static_cast<uint8_t>(seed >> 24);
  }
  std::vector<uint8_t> whole;
  ASSERT_TRUE(EncodeJpeg(noisy, 90, false, whole));
  ASSERT_GT(whole.size(), 4000u);  // mostly scan data, so a cut lands inside it
  std::vector<uint8_t> padded = whole;
  padded.insert(padded.end() - 2, {0x00, 0x00, 0x00});  // before the end-of-image marker
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    bool decodes;
  } cases[] = {
      {"whole", whole, true},
      {"padding before the last marker", padded, true},
      {"cut to two thirds",
       std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() * 2 / 3), false},
      {"cut to 40 %", std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() * 2 / 5),
       false},
      // The last rows' codes are read past the data's end: nothing says they were all there.
      {"without its end marker", std::vector<uint8_t>(whole.begin(), whole.end() - 2), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Picture decoded;
    bool damaged = !c.decodes;
    EXPECT_EQ(DecodeJpeg(c.bytes.data(), c.bytes.size(), decoded, &damaged), c.decodes);
    EXPECT_EQ(damaged, !c.decodes);
    EXPECT_EQ(decoded.pixels.empty(), !c.decodes);
  }
}

TEST(DecodeJpeg, RefusesBrokenInputAndKeepsTheOldSizeWithoutPixels) {
  std::vector<uint8_t> jpeg = testing::MakeJpeg(16, 8, 1, 2, 3);
  // A CMYK frame header: the component count byte of SOF0 set to 4 is refused too, but the
  // simplest is a frame claiming more than 64 megapixels.
  std::vector<uint8_t> huge = jpeg;
  for (size_t i = 0; i + 8 < huge.size(); ++i) {
    if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
      huge[i + 5] = 0xFF;  // height 0xFFxx
      huge[i + 7] = 0xFF;  // width 0xFFxx
      break;
    }
  }
  const std::vector<uint8_t> garbage = {'n', 'o', 't', ' ', 'j', 'p', 'e', 'g'};
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {{"empty", {}}, {"garbage", garbage}, {"over 64 megapixels", huge}};
  for (const auto& c : cases) {
    Picture picture;
    picture.width = 5;
    picture.height = 7;
    picture.pixels.assign(5 * 7 * 3, 1);
    EXPECT_FALSE(DecodeJpeg(c.bytes.data(), c.bytes.size(), picture)) << c.name;
    EXPECT_FALSE(picture.HasData()) << c.name;
    EXPECT_EQ(picture.width, 5) << c.name;
    EXPECT_EQ(picture.height, 7) << c.name;
  }
}

TEST(GreyConversion, LevelsPalettesAndTruncatedLuma) {
  // Worked out by hand: L = (299 R + 587 G + 114 B) / 1000 truncated, then the index of n
  // levels is n L / 256 truncated.
  const struct {
    uint8_t red, green, blue;
    uint8_t grey256, grey16, grey2;
  } cases[] = {
      {200, 100, 50, 124, 7, 0},    // 124.2; 16 x 124 / 256 = 7.75
      {100, 100, 100, 100, 6, 0},   // a grey stays itself
      {255, 255, 255, 255, 15, 1},  // 16 x 255 / 256 = 15.94
      {255, 0, 0, 76, 4, 0},        // 76.245; 4.75
      {0, 255, 0, 149, 9, 1},       // 149.685 is not rounded up; 9.31
      {0, 0, 255, 29, 1, 0},        // 29.07; 1.81
      {0, 0, 140, 15, 0, 0},        // 15.96: just under the second of 16 levels
      {0, 0, 141, 16, 1, 0},        // 16.074
      {0, 218, 0, 127, 7, 0},       // 127.966: just under the upper of 2 levels
      {0, 219, 0, 128, 8, 1},       // 128.553
      {0, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("red " + std::to_string(c.red) + " green " + std::to_string(c.green) + " blue " +
                 std::to_string(c.blue));
    const struct {
      PictureFormat format;
      int bits;
      uint8_t index;
    } formats[] = {{PictureFormat::kGrey8, 8, c.grey256},
                   {PictureFormat::kGrey4, 4, c.grey16},
                   {PictureFormat::kGrey1, 1, c.grey2}};
    for (const auto& f : formats) {
      Picture p;
      p.width = 1;
      p.height = 1;
      p.pixels = {c.blue, c.green, c.red};
      ConvertToFormat(p, f.format);
      EXPECT_EQ(p.bits, f.bits);
      ASSERT_EQ(p.pixels.size(), 1u);
      EXPECT_EQ(p.pixels[0], f.index) << "bits " << f.bits;
      // Every palette ends in white.
      EXPECT_EQ(p.palette[GreyLevelsOfFormat(f.format) - 1], 0xFFFFFFu);
    }
  }
  // Converting into another picture gives the same as converting in place.
  Picture source;
  source.width = 3;
  source.height = 1;
  source.pixels = {1, 2, 3, 200, 100, 50, 255, 255, 255};
  Picture in_place = source, into;
  ConvertToFormat(in_place, PictureFormat::kGrey4);
  ConvertToFormatFrom(source, into, PictureFormat::kGrey4);
  EXPECT_EQ(into.pixels, in_place.pixels);
  EXPECT_EQ(into.bits, 4);
  Picture sixteen;
  sixteen.width = sixteen.height = 1;
  sixteen.pixels = {0, 0, 0};
  ConvertToFormat(sixteen, PictureFormat::kGrey4);
  EXPECT_EQ(sixteen.palette[1], 0x111111u);  // 17 per level
}

TEST(PictureCopy, CopiesPixelsSizeAndPalette) {
  Picture a;
  a.width = 2;
  a.height = 1;
  a.bits = 8;
  a.pixels = {3, 4};
  a.palette[1] = 0x010101;
  Picture b;
  b.CopyFrom(a);
  EXPECT_EQ(b.pixels, a.pixels);
  EXPECT_EQ(b.width, 2);
  EXPECT_EQ(b.bits, 8);
  EXPECT_EQ(b.palette[1], 0x010101u);
}

}  // namespace
}  // namespace korvane
