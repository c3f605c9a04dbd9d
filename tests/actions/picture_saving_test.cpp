#include "actions/picture_saving.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "actions/file_naming.h"
#include "core/camera.h"
#include "core/overlay_painter.h"
#include "dispatch/standard_detection_actions.h"
#include "media/bmp.h"
#include "tests/support/fakes.h"
#include "tests/support/pil_images.h"
#include "tests/support/test_support.h"

namespace korvane {
namespace {

// Rows differ in green, columns in red, so flips and swapped channels show.
Picture Gradient(int width, int height, uint8_t blue = 60) {
  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.pixels.resize(static_cast<size_t>(width) * height * 3);
  for (int row = 0; row < height; ++row) {  // bottom row first
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &picture.pixels[(static_cast<size_t>(row) * width + x) * 3];
      p[0] = blue;
      p[1] = static_cast<uint8_t>(row * 255 / (height - 1));
      p[2] = static_cast<uint8_t>(x * 255 / (width - 1));
    }
  }
  return picture;
}

Picture Flat(int width, int height, uint8_t red, uint8_t green, uint8_t blue) {
  Picture picture;
  picture.width = width;
  picture.height = height;
  for (int i = 0; i < width * height; ++i)
    picture.pixels.insert(picture.pixels.end(), {blue, green, red});
  return picture;
}

// The picture top row first as red, green, blue.
std::vector<int> ExpectedRgb(const Picture& picture) {
  std::vector<int> rgb;
  for (int y = 0; y < picture.height; ++y) {
    const int row = picture.height - 1 - y;
    for (int x = 0; x < picture.width; ++x) {
      const uint8_t* p = &picture.pixels[(static_cast<size_t>(row) * picture.width + x) * 3];
      rgb.insert(rgb.end(), {p[2], p[1], p[0]});
    }
  }
  return rgb;
}

class PictureSavingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    p.program.program_folder = dir.path() + "/";
    camera = p.AddCamera("http://cam/snap.jpg");
    ASSERT_NE(camera, nullptr);
  }
  // The pixel at (x, y from the top) of a BMP, by our reader.
  std::vector<uint8_t> BmpPixel(const std::string& path, int x, int y) {
    CBMPFile bmp;
    int w = 0, h = 0;
    auto rgb = bmp.ReadBmp(path, w, h);
    if (!rgb) return {};
    const size_t at = (static_cast<size_t>(y) * w + x) * 3;
    return {(*rgb)[at], (*rgb)[at + 1], (*rgb)[at + 2]};
  }
  std::vector<std::string> FilesInFolder() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempDir dir;
  testing::TestProgram p;
  std::shared_ptr<QZ_IPcamera> camera;
};

TEST_F(PictureSavingTest, EveryCaptureFormatReadsBackInPil) {
  const Picture picture = Gradient(33, 17);
  camera->picture_current.Replace().CopyFrom(picture);
  camera->EditSettings([&](CameraSettings& s) { s.capture_quality = 90; });
  std::vector<std::string> paths;
  for (int format = 0; format <= 5; ++format) {
    camera->EditSettings(
        [&](CameraSettings& s) { s.capture_format = static_cast<CaptureFormat>(format); });
    paths.push_back(dir.File("f" + std::to_string(format) +
                             PictureExtension(camera->settings().capture_format)));
    EXPECT_TRUE(SavePicture(*camera, paths.back()));
  }
  // The shared picture is untouched by the grey reductions of the copy.
  EXPECT_EQ(camera->picture_current->bits, 24);
  EXPECT_EQ(camera->picture_current->pixels, picture.pixels);

  const std::vector<int> rgb = ExpectedRgb(picture);
  const struct {
    const char* format;
    int bmp_bits;
    int levels;     // 0: colour
    int tolerance;  // JPEG is lossy
  } expected[] = {{"JPEG", 0, 0, 12}, {"JPEG", 0, 256, 6}, {"BMP", 24, 0, 0},
                  {"BMP", 8, 256, 0}, {"BMP", 4, 16, 0},   {"BMP", 1, 2, 0}};
  const std::vector<testing::PilImage> views = testing::ReadWithPil(paths);
  // PIL's own grey of the picture, read from the 24-bit file (which must hold the picture
  // exactly). PIL rounds where Korvane truncates, so Korvane's grey is PIL's or one below.
  const std::vector<uint8_t> pil_grey = testing::ReadWithPil({paths[2]}, "L")[0].data;
  ASSERT_EQ(pil_grey.size(), rgb.size() / 3);
  for (int format = 0; format <= 5; ++format) {
    SCOPED_TRACE("capture format " + std::to_string(format));
    const testing::PilImage& view = views[format];
    const auto& e = expected[format];
    EXPECT_EQ(view.format, e.format);
    EXPECT_EQ(view.bmp_bits, e.bmp_bits);
    if (format == 1) {
      EXPECT_EQ(view.mode, "L");
    }
    ASSERT_EQ(view.width, 33);
    ASSERT_EQ(view.height, 17);
    ASSERT_EQ(view.data.size(), rgb.size());
    int worst = 0;
    for (size_t i = 0; i < rgb.size(); i += 3) {
      int want[3] = {rgb[i], rgb[i + 1], rgb[i + 2]};
      if (e.levels != 0) {
        // The shown grey of a level index is index x 255 / (levels - 1).
        const auto shown = [&](int luma) {
          return e.levels == 256 ? luma : ((e.levels * luma) >> 8) * (255 / (e.levels - 1));
        };
        const int rounded = shown(pil_grey[i / 3]);
        const int truncated = shown(std::max(pil_grey[i / 3] - 1, 0));
        const int got = view.data[i];
        const int grey = std::abs(got - truncated) < std::abs(got - rounded) ? truncated : rounded;
        want[0] = want[1] = want[2] = grey;
      }
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(view.data[i + c] - want[c]));
    }
    EXPECT_LE(worst, e.tolerance);
  }
}

TEST_F(PictureSavingTest, NothingToSaveAndUnknownFormats) {
  EXPECT_FALSE(SavePicture(*camera, dir.File("none.jpg")));  // no picture yet
  camera->picture_current = Gradient(8, 8);
  camera->EditSettings(
      [&](CameraSettings& s) { s.capture_format = static_cast<CaptureFormat>(6); });
  EXPECT_TRUE(SavePicture(*camera, dir.File("six.jpg")));
  // An 8-bit picture makes no JPEG and no 24-bit BMP; the call still succeeds.
  Picture grey = Gradient(8, 8);
  ConvertToGrey(grey, 256);
  for (int format : {0, 1, 2}) {
    camera->EditSettings(
        [&](CameraSettings& s) { s.capture_format = static_cast<CaptureFormat>(format); });
    EXPECT_TRUE(SavePicture(*camera, dir.File("grey" + std::to_string(format)), &grey));
  }
  // A file that cannot be created is not reported.
  camera->EditSettings([&](CameraSettings& s) { s.capture_format = CaptureFormat::kJpegColour; });
  EXPECT_TRUE(SavePicture(*camera, dir.File("no/such/folder/x.jpg")));
  EXPECT_TRUE(FilesInFolder().empty());
}

// Paints the top-left pixel white and remembers what it saw.
class MarkingPainter : public OverlayPainter {
 public:
  void Draw(Picture& picture, const CameraSettings&, const CalendarTime& now) override {
    ++calls;
    seen_hour = now.hour;
    const size_t top_left = static_cast<size_t>(picture.height - 1) * picture.RowBytes();
    picture.pixels[top_left] = picture.pixels[top_left + 1] = picture.pixels[top_left + 2] = 255;
  }
  int calls = 0;
  int seen_hour = -1;
};

TEST_F(PictureSavingTest, OverlayStampsTheCopyOnlyWhenWanted) {
  MarkingPainter painter;
  p.program.services.overlay = &painter;
  camera->picture_current = Flat(4, 4, 0, 0, 0);
  camera->EditSettings([&](CameraSettings& s) {
    s.capture_format = CaptureFormat::kBmp24;
    s.overlay_in_capture = true;
  });
  SavePicture(*camera, dir.File("no_items.bmp"));  // no item on: no stamp
  EXPECT_EQ(painter.calls, 0);
  camera->EditSettings([&](CameraSettings& s) { s.overlay_show_time = true; });
  SavePicture(*camera, dir.File("stamped.bmp"));
  EXPECT_EQ(painter.calls, 1);
  EXPECT_EQ(painter.seen_hour, 8);
  camera->EditSettings([&](CameraSettings& s) { s.overlay_in_capture = false; });
  SavePicture(*camera, dir.File("off.bmp"));
  EXPECT_EQ(painter.calls, 1);

  EXPECT_EQ(BmpPixel(dir.File("stamped.bmp"), 0, 0), (std::vector<uint8_t>{255, 255, 255}));
  EXPECT_EQ(BmpPixel(dir.File("no_items.bmp"), 0, 0), (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_EQ(camera->picture_current->pixels, Flat(4, 4, 0, 0, 0).pixels);
  // Without a painter the picture is saved plain.
  p.program.services.overlay = nullptr;
  camera->EditSettings([&](CameraSettings& s) { s.overlay_in_capture = true; });
  EXPECT_TRUE(SavePicture(*camera, dir.File("plain.bmp")));
  EXPECT_EQ(BmpPixel(dir.File("plain.bmp"), 0, 0), (std::vector<uint8_t>{0, 0, 0}));
}

TEST_F(PictureSavingTest, TakePictureAndMailPictureUseTheirNames) {
  camera->EditSettings([&](CameraSettings& s) {
    s.capture_format = CaptureFormat::kBmp24;
    s.capture_folder = dir.path() + "/";
    s.capture_name_mode = NameMode::kUserText;
  });
  camera->picture_current = Flat(4, 4, 10, 20, 30);
  camera->picture_detected = Flat(4, 4, 200, 0, 0);
  EXPECT_TRUE(TakePicture(*camera));
  SaveMailPicture(*camera);
  const std::string mail = MailPictureName(*camera);
  EXPECT_EQ(BmpPixel(dir.File("camerapic.bmp"), 1, 1), (std::vector<uint8_t>{10, 20, 30}));
  EXPECT_EQ(BmpPixel(mail, 1, 1), (std::vector<uint8_t>{200, 0, 0}));
  EXPECT_EQ(FilesInFolder().size(), 2u);
}

class PictureActionTest : public PictureSavingTest {
 protected:
  void SetUp() override {
    PictureSavingTest::SetUp();
    p.program.services.actions = &actions;
    camera->EditSettings([&](CameraSettings& s) {
      s.action_picture = true;
      s.picture_capture_always = true;
      s.picture_after_count = 3;
      s.picture_add_number = true;
      s.capture_format = CaptureFormat::kBmp24;
      s.picture_name_mode = NameMode::kUserText;
      s.picture_user_text = "m";
    });
    camera->picture_detected = Flat(4, 4, 255, 0, 0);
    camera->picture_current = Flat(4, 4, 0, 0, 255);
  }
  void Detect() {
    {
      MutexLock guard(camera->picture_lock());
      camera->motion_seen = true;
      ++camera->detected_count;
    }
    camera->OnMotionDetected();
  }
  StandardDetectionActions actions;  // as the program wires them
};

TEST_F(PictureActionTest, DetectionThenQuietTestsWriteTheAfterCount) {
  camera->OnDetectionStart();
  Detect();
  for (int i = 0; i < 5; ++i) camera->OnMotionTested();
  EXPECT_EQ(FilesInFolder(),
            (std::vector<std::string>{"m_0.bmp", "m_1.bmp", "m_2.bmp", "m_3.bmp"}));
  EXPECT_EQ(BmpPixel(dir.File("m_0.bmp"), 0, 0), (std::vector<uint8_t>{255, 0, 0}));
  EXPECT_EQ(BmpPixel(dir.File("m_3.bmp"), 0, 0), (std::vector<uint8_t>{0, 0, 255}));

  // A second detection during the run restarts the count.
  for (int i = 0; i < 3; ++i) std::filesystem::remove(dir.File("m_" + std::to_string(i) + ".bmp"));
  camera->OnMotionTested();  // the after-count is used up: nothing
  Detect();
  camera->OnMotionTested();
  Detect();
  for (int i = 0; i < 5; ++i) camera->OnMotionTested();
  EXPECT_EQ(FilesInFolder(), (std::vector<std::string>{"m_3.bmp", "m_4.bmp", "m_5.bmp", "m_6.bmp",
                                                       "m_7.bmp", "m_8.bmp", "m_9.bmp"}));
  EXPECT_EQ(camera->settings().picture_number, 10);

  // The next detection run starts the numbers again.
  camera->OnDetectionStart();
  EXPECT_EQ(camera->settings().picture_number, 0);
}

// The pictures kept from before a detection are saved only with pre_pictures and
// pre_pictures_save both set; otherwise a detection writes just what it wrote without them.
TEST_F(PictureActionTest, PicturesBeforeAreSavedOnlyWhenAskedFor) {
  RingPicture kept;
  kept.sequence = 1;
  kept.width = 4;
  kept.height = 4;
  kept.bytes = std::make_shared<const std::vector<uint8_t>>(testing::MakeJpeg(4, 4, 0, 255, 0));
  camera->pre_ring.Add(kept, 5);
  {
    MutexLock guard(camera->picture_lock());
    camera->detected_sequence = 2;
  }
  const struct {
    int32_t pre_pictures;
    bool save;
    std::vector<std::string> files;
  } cases[] = {{5, false, {"m_0.bmp"}}, {0, true, {"m_0.bmp"}}, {5, true, {"m_0.bmp", "m_1.bmp"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.pre_pictures) + (c.save ? " saved" : ""));
    camera->EditSettings([&](CameraSettings& s) {
      s.pre_pictures = c.pre_pictures;
      s.pre_pictures_save = c.save;
      s.picture_number = 0;
    });
    camera->picture_saved_through = 0;
    Detect();
    EXPECT_EQ(FilesInFolder(), c.files);
    // The detection picture comes last.
    EXPECT_EQ(BmpPixel(dir.File(c.files.back()), 0, 0), (std::vector<uint8_t>{255, 0, 0}));
    for (const std::string& file : FilesInFolder()) std::filesystem::remove(dir.File(file));
  }
}

TEST_F(PictureActionTest, NoPicturesAfterATestBeforeAnyDetection) {
  camera->OnDetectionStart();
  camera->OnMotionTested();
  EXPECT_TRUE(FilesInFolder().empty());
}

TEST_F(PictureActionTest, FreeSpaceGuardSkipsTheFileButTheCounterRuns) {
  camera->EditSettings([&](CameraSettings& s) {
    s.picture_space_guard = true;
    s.picture_min_free_kb = 4000;
    s.picture_limit_number = true;
    s.picture_max_number = 1;
  });
  p.disk.free_bytes = 100 * 1024;
  camera->OnDetectionStart();
  Detect();
  Detect();
  EXPECT_TRUE(FilesInFolder().empty());
  EXPECT_EQ(camera->settings().picture_number, 0);  // 0 -> 1 -> wrapped to 0
  p.disk.free_bytes = 5000 * 1024;
  Detect();
  EXPECT_EQ(FilesInFolder(), (std::vector<std::string>{"m_0.bmp"}));
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// mark_motion off: the detection picture's file is byte for byte the picture as it was; on: the
// box of the changed pixels is drawn in the difference colour, in the file only.
TEST_F(PictureSavingTest, MarkMotionDrawsTheBoxOnlyWhenOn) {
  const Picture picture = Gradient(64, 48);
  camera->EditSettings([&](CameraSettings& s) {
    s.action_picture = true;
    s.picture_folder = dir.path() + "/";
    s.picture_name_mode = NameMode::kUserText;
    s.picture_user_text = "shot";
    s.picture_add_number = true;
    s.difference_colour = 0xFF0000;  // blue, red in the low byte
  });
  camera->detection_box = {10, 8, 20, 12};
  for (CaptureFormat format : {CaptureFormat::kJpegColour, CaptureFormat::kBmp24}) {
    camera->EditSettings([&](CameraSettings& s) { s.capture_format = format; });
    const std::string plain = dir.File(std::string("plain") + PictureExtension(format));
    camera->picture_current.Replace().CopyFrom(picture);
    ASSERT_TRUE(SavePicture(*camera, plain));
    for (bool mark : {false, true}) {
      camera->EditSettings([&](CameraSettings& s) { s.mark_motion = mark; });
      camera->picture_detected.CopyFrom(picture);
      const PictureResult result = PictureActionOnDetection(*camera);
      ASSERT_TRUE(result.written) << result.why;
      EXPECT_EQ(testing::ReadFileBytes(result.file) == testing::ReadFileBytes(plain), !mark)
          << static_cast<int>(format) << " " << mark;
      EXPECT_EQ(camera->picture_detected.pixels, picture.pixels);
      if (format == CaptureFormat::kBmp24) {
        const std::vector<uint8_t> blue = {0, 0, 255};
        EXPECT_EQ(BmpPixel(result.file, 10, 8) == blue, mark);   // top left corner
        EXPECT_EQ(BmpPixel(result.file, 29, 19) == blue, mark);  // bottom right corner
        EXPECT_EQ(BmpPixel(result.file, 11, 12) == blue, mark);  // second line of the left side
        EXPECT_NE(BmpPixel(result.file, 20, 14), blue);          // inside
      }
    }
  }
}

}  // namespace
}  // namespace korvane
