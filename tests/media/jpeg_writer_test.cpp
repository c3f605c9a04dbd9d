#include "media/jpeg_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "tests/support/file_size_limit.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_support.h"

namespace korvane {
namespace {

using testing::ReadFileBytes;
using testing::RunPython;
using testing::ShellQuote;
using testing::TempDir;

// A smooth picture whose top-left corner is red-ish and whose rows all differ, so a flipped or
// byte-swapped writer shows.
Picture Gradient(int width, int height) {
  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.bits = 24;
  picture.pixels.resize(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {  // y counts from the top
    const int row = height - 1 - y;   // stored bottom row first
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &picture.pixels[(static_cast<size_t>(row) * width + x) * 3];
      p[2] = static_cast<uint8_t>(255 - x * 3);  // red
      p[1] = static_cast<uint8_t>(y * 4);        // green
      p[0] = 90;                                 // blue
    }
  }
  return picture;
}

// PIL's view of a file: mode, width, height, then every sample top row first.
struct Decoded {
  std::string mode;
  int width = 0;
  int height = 0;
  std::vector<int> samples;
};

Decoded ReadWithPil(const std::string& path) {
  static const char* kScript =
      "import sys\n"
      "from PIL import Image\n"
      "im = Image.open(sys.argv[1])\n"
      "im.load()\n"
      "print(im.format, im.mode, im.size[0], im.size[1])\n"
      "print(' '.join(str(b) for b in im.tobytes()))\n";
  std::string output;
  EXPECT_EQ(RunPython(kScript, ShellQuote(path), output), 0) << output;
  std::istringstream in(output);
  Decoded decoded;
  std::string format;
  in >> format >> decoded.mode >> decoded.width >> decoded.height;
  EXPECT_EQ(format, "JPEG");
  int sample = 0;
  while (in >> sample) decoded.samples.push_back(sample);
  return decoded;
}

TEST(JpegWriterTest, ColourAndGreyFilesReadBackByAnotherDecoder) {
  TempDir dir;
  const Picture picture = Gradient(64, 40);
  // PIL's own grey of the picture, from a lossless copy of it.
  std::string ppm = "P6\n64 40\n255\n";
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 64; ++x) {
      const uint8_t* p = &picture.pixels[(static_cast<size_t>(39 - y) * 64 + x) * 3];
      ppm += {static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0])};
    }
  }
  testing::WriteFileBytes(dir.File("source.ppm"), ppm);
  std::string pil_output;
  ASSERT_EQ(
      RunPython("import sys\nfrom PIL import Image\n"
                "print(' '.join(str(b) for b in Image.open(sys.argv[1]).convert('L').tobytes()))\n",
                ShellQuote(dir.File("source.ppm")), pil_output),
      0);
  std::istringstream pil_in(pil_output);
  std::vector<int> pil_grey;
  for (int level = 0; pil_in >> level;) pil_grey.push_back(level);
  ASSERT_EQ(pil_grey.size(), 64u * 40u);
  for (bool grey : {false, true}) {
    SCOPED_TRACE(grey ? "grey" : "colour");
    const std::string path = dir.File(grey ? "grey.jpg" : "colour.jpg");
    ASSERT_TRUE(WriteJpegFile(path, picture, 95, grey));
    const Decoded decoded = ReadWithPil(path);
    EXPECT_EQ(decoded.mode, grey ? "L" : "RGB");
    ASSERT_EQ(decoded.width, 64);
    ASSERT_EQ(decoded.height, 40);
    const int channels = grey ? 1 : 3;
    ASSERT_EQ(decoded.samples.size(), 64u * 40u * channels);
    int worst = 0;
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 64; ++x) {
        const uint8_t* p = &picture.pixels[(static_cast<size_t>(39 - y) * 64 + x) * 3];
        const int* got = &decoded.samples[(static_cast<size_t>(y) * 64 + x) * channels];
        if (grey) {
          worst = std::max(worst, std::abs(got[0] - pil_grey[y * 64 + x]));
        } else {
          for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(got[c] - p[2 - c]));
        }
      }
    }
    EXPECT_LE(worst, 8);
  }
}

TEST(JpegWriterTest, MemoryEncodingEqualsTheFileAndQualityMatters) {
  TempDir dir;
  const Picture picture = Gradient(200, 120);
  std::vector<uint8_t> high, low;
  ASSERT_TRUE(EncodeJpeg(picture, 95, false, high));
  ASSERT_TRUE(EncodeJpeg(picture, 10, false, low));
  EXPECT_LT(low.size(), high.size());
  ASSERT_TRUE(WriteJpegFile(dir.File("a.jpg"), picture, 95, false));
  EXPECT_EQ(ReadFileBytes(dir.File("a.jpg")), std::string(high.begin(), high.end()));
}

TEST(JpegWriterTest, LargePictureGrowsTheBufferWithoutLoss) {
  // Noise does not compress, so the first guess at the output size is too small.
  Picture picture = Gradient(300, 200);
  uint32_t seed = 12345;
  for (uint8_t& b : picture.pixels) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  std::vector<uint8_t> out;
  ASSERT_TRUE(EncodeJpeg(picture, 100, false, out));
  EXPECT_GT(out.size(), picture.pixels.size() / 4);
  ASSERT_GE(out.size(), 4u);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0xD8);
  EXPECT_EQ(out[out.size() - 2], 0xFF);
  EXPECT_EQ(out[out.size() - 1], 0xD9);
}

TEST(JpegWriterTest, RefusesWhatItCannotWrite) {
  TempDir dir;
  Picture grey8 = Gradient(16, 16);
  grey8.bits = 8;
  grey8.pixels.resize(16 * 16);
  std::vector<uint8_t> out{1, 2, 3};
  EXPECT_FALSE(EncodeJpeg(grey8, 75, false, out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(WriteJpegFile(dir.File("eight.jpg"), grey8, 75, false));
  EXPECT_FALSE(std::filesystem::exists(dir.File("eight.jpg")));

  EXPECT_FALSE(EncodeJpeg(Picture{}, 75, false, out));
  EXPECT_FALSE(WriteJpegFile(dir.File("missing/folder.jpg"), Gradient(8, 8), 75, false));
}

TEST(JpegWriterTest, WriteFailureIsReportedNotCrashed) {
  // The disk fills after 1 KB: the library's fatal error must come back as false.
  TempDir dir;
  {
    testing::FileSizeLimit full(1024);
    EXPECT_FALSE(WriteJpegFile(dir.File("full.jpg"), Gradient(640, 480), 90, false));
  }
  // What was written of it goes: a cut picture nobody records would stay for good.
  EXPECT_FALSE(std::filesystem::exists(dir.File("full.jpg")));
  // A device in the file's place is not written at all.
  std::string why;
  EXPECT_FALSE(WriteJpegFile("/dev/full", Gradient(8, 8), 90, false, &why));
  EXPECT_EQ(why, "/dev/full is a device, not a regular file: not written");
}

}  // namespace
}  // namespace korvane
