#include "core/motion_detection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "core/detection_actions.h"
#include "media/jpeg_decoder.h"
#include "tests/support/fakes.h"
#include "tests/support/test_support.h"

namespace korvane {
namespace {

using testing::TestProgram;

Picture Flat(int width, int height, int bits, uint8_t value) {
  Picture p;
  p.width = width;
  p.height = height;
  p.bits = bits;
  p.pixels.assign(static_cast<size_t>(width) * height * (bits == 24 ? 3 : 1), value);
  return p;
}

Mask FullMask(int width, int height, uint8_t value = 1) {
  Mask m;
  m.width = width;
  m.height = height;
  m.bytes.assign(static_cast<size_t>(width) * height, value);
  return m;
}

TEST(ComparePictures, CountsChangedPixelsAgainstTheThreshold) {
  struct Case {
    const char* name;
    int bits;
    std::vector<uint8_t> reference, current;  // one pixel
    int threshold;
    float expected;
  } cases[] = {
      {"24-bit: 10 per channel is 30 in sum, changed", 24, {50, 50, 50}, {60, 60, 60}, 10, 100},
      {"24-bit: 29 in sum is not", 24, {50, 50, 50}, {60, 60, 59}, 10, 0},
      {"24-bit: one channel alone may carry it", 24, {0, 0, 0}, {0, 30, 0}, 10, 100},
      {"8-bit grey at the threshold", 8, {100}, {110}, 10, 100},
      {"8-bit grey below it", 8, {100}, {91}, 10, 0},
      {"1-bit: any level change counts", 1, {0}, {1}, 1, 100},
      {"4-bit: threshold 2", 4, {3}, {4}, 2, 0},
  };
  for (const auto& c : cases) {
    Picture reference = Flat(1, 1, c.bits, 0), current = Flat(1, 1, c.bits, 0);
    reference.pixels = c.reference;
    current.pixels = c.current;
    EXPECT_FLOAT_EQ(ComparePictures(reference, current, FullMask(1, 1), c.threshold, nullptr, 0),
                    c.expected)
        << c.name;
    // Painting the difference picture counts in its own pass.
    Picture difference;
    EXPECT_FLOAT_EQ(
        ComparePictures(reference, current, FullMask(1, 1), c.threshold, &difference, 0),
        c.expected)
        << c.name << ", with the difference picture";
  }
}

// Thresholds no difference can reach: no pixel changes, however different the pictures. Three
// times a threshold from 715,827,883 up does not fit in 32 bits.
TEST(ComparePictures, HugeThresholdsChangeNoPixel) {
  const struct {
    int bits;
    int threshold;
  } cases[] = {
      {24, 256}, {24, 715827883}, {24, 1000000000}, {24, 2147483647},
      {8, 256},  {8, 1000000000}, {4, 1000000000},  {1, 2147483647},
  };
  for (const auto& c : cases) {
    const Picture black = Flat(2, 2, c.bits, 0);
    const Picture bright = Flat(2, 2, c.bits, c.bits == 1 ? 1 : 255);
    Picture difference;
    EXPECT_FLOAT_EQ(
        ComparePictures(black, bright, FullMask(2, 2), c.threshold, &difference, 0x0000FF), 0.0f)
        << c.bits << " bits, threshold " << c.threshold;
    EXPECT_EQ(difference.pixels, bright.pixels) << "nothing highlighted at " << c.threshold;
    EXPECT_FLOAT_EQ(ComparePictures(black, bright, FullMask(2, 2), c.threshold, nullptr, 0), 0.0f)
        << c.bits << " bits, threshold " << c.threshold << ", without the difference picture";
  }
}

TEST(ComparePictures, PercentOfTestedPixelsOnlyInsideTheMask) {
  Picture reference = Flat(4, 1, 8, 0), current = Flat(4, 1, 8, 0);
  current.pixels = {50, 50, 0, 50};
  Mask mask = FullMask(4, 1);
  mask.bytes = {1, 1, 1, 2};  // only the value 1 is tested
  EXPECT_FLOAT_EQ(ComparePictures(reference, current, mask, 10, nullptr, 0), 200.0f / 3.0f);
  EXPECT_FLOAT_EQ(ComparePictures(reference, current, FullMask(4, 1, 0), 10, nullptr, 0), 0.0f);
}

// Pictures of several comparison blocks whose pixels change by amounts around the threshold:
// the channel differences of a pixel add up to 0, t - 1, t, t + 1 or far more (t: threshold x
// channels), in a scrambled order and in both directions.
std::pair<Picture, Picture> PicturesAroundThreshold(int width, int height, int bits,
                                                    int threshold) {
  Picture reference = Flat(width, height, bits, 0), current = Flat(width, height, bits, 0);
  const int channels = bits == 24 ? 3 : 1;
  const int t = channels * threshold;
  const int sums[] = {0, t - 1, t, t + 1, t + 40};
  uint32_t x = 12345;
  for (int i = 0; i < width * height; ++i) {
    x = x * 1103515245u + 12345u;
    const int sum = sums[(x >> 16) % 5];
    const bool up = (x >> 24) & 1;
    for (int c = 0; c < channels; ++c) {
      const int base = 60 + (i * 7 + c * 31) % 120;
      const int share = sum / channels + (c == 0 ? sum % channels : 0);
      reference.pixels[i * channels + c] = static_cast<uint8_t>(base);
      current.pixels[i * channels + c] = static_cast<uint8_t>(up ? base + share : base - share);
    }
  }
  return {reference, current};
}

TEST(ComparePictures, LargePicturesWithUnevenMasksMatchAPlainCount) {
  // 5000 pixels: several of the comparison's blocks, the last one partly filled.
  constexpr int kWidth = 100, kHeight = 50, kThreshold = 10;
  constexpr uint32_t kColour = 0x00336699;  // red 0x99, green 0x66, blue 0x33
  const struct {
    const char* name;
    uint8_t (*value)(int x, int y);
  } masks[] = {
      {"every third column", [](int x, int) -> uint8_t { return x % 3 == 0; }},
      {"checkerboard", [](int x, int y) -> uint8_t { return (x + y) % 2; }},
      {"only the last 904 pixels", [](int x, int y) -> uint8_t { return y * kWidth + x >= 4096; }},
      {"only the value 1 is tested",
       [](int x, int y) -> uint8_t {
         const uint8_t values[] = {1, 2, 255, 0, 1};
         return values[(x + 3 * y) % 5];
       }},
  };
  for (int bits : {24, 8}) {
    const auto [reference, current] = PicturesAroundThreshold(kWidth, kHeight, bits, kThreshold);
    const int channels = bits == 24 ? 3 : 1;
    for (const auto& m : masks) {
      SCOPED_TRACE(std::to_string(bits) + " bits, " + m.name);
      Mask mask = FullMask(kWidth, kHeight, 0);
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) mask.bytes[y * kWidth + x] = m.value(x, y);
      }
      // The count and the difference picture, pixel by pixel.
      int tested = 0, changed = 0;
      Picture expected = current;
      for (int i = 0; i < kWidth * kHeight; ++i) {
        if (mask.bytes[i] != 1) continue;
        ++tested;
        int sum = 0;
        for (int c = 0; c < channels; ++c) {
          sum += std::abs(reference.pixels[i * channels + c] - current.pixels[i * channels + c]);
        }
        if (sum < channels * kThreshold) continue;
        ++changed;
        if (bits == 24) {
          expected.pixels[i * 3] = 0x33;
          expected.pixels[i * 3 + 1] = 0x66;
          expected.pixels[i * 3 + 2] = 0x99;
        } else {
          expected.pixels[i] = 255;
        }
      }
      ASSERT_GT(changed, 0);
      ASSERT_LT(changed, tested);
      const float expected_percent =
          static_cast<float>(changed) * 100.0f / static_cast<float>(tested);
      EXPECT_FLOAT_EQ(ComparePictures(reference, current, mask, kThreshold, nullptr, 0),
                      expected_percent);
      Picture difference;
      EXPECT_FLOAT_EQ(ComparePictures(reference, current, mask, kThreshold, &difference, kColour),
                      expected_percent);
      int wrong = 0;
      for (size_t i = 0; i < expected.pixels.size(); ++i) {
        wrong += difference.pixels[i] != expected.pixels[i];
      }
      EXPECT_EQ(wrong, 0) << "bytes of the difference picture differ";
    }
  }
}

TEST(ComparePictures, MismatchedSizesOrFormatsGiveMinusOne) {
  const Picture base = Flat(4, 4, 24, 0);
  EXPECT_EQ(ComparePictures(base, Flat(4, 5, 24, 0), FullMask(4, 4), 10, nullptr, 0), -1.0f);
  EXPECT_EQ(ComparePictures(base, Flat(4, 4, 8, 0), FullMask(4, 4), 10, nullptr, 0), -1.0f);
  EXPECT_EQ(ComparePictures(base, Flat(4, 4, 24, 0), FullMask(5, 4), 10, nullptr, 0), -1.0f);
  EXPECT_EQ(ComparePictures(base, Flat(4, 4, 24, 0), Mask{}, 10, nullptr, 0), -1.0f);
}

TEST(ComparePictures, DifferencePictureHighlightsChangedPixelsAndCopiesTheRest) {
  Picture reference = Flat(3, 1, 24, 0), current = Flat(3, 1, 24, 0);
  current.pixels = {90, 90, 90, 1, 2, 3, 90, 90, 90};
  Mask mask = FullMask(3, 1);
  mask.bytes[2] = 0;  // changed but untested: copied
  Picture difference;
  ComparePictures(reference, current, mask, 10, &difference, 0x00FF0000 | 0x0000FF);
  // Colour has red in the low byte: 0xFF00FF is blue 255, green 0, red 255.
  EXPECT_EQ(difference.pixels, (std::vector<uint8_t>{255, 0, 255, 1, 2, 3, 90, 90, 90}));

  Picture grey_ref = Flat(2, 1, 4, 0), grey_cur = Flat(2, 1, 4, 0);
  grey_cur.pixels = {9, 1};
  Picture grey_diff;
  ComparePictures(grey_ref, grey_cur, FullMask(2, 1), 2, &grey_diff, 0);
  EXPECT_EQ(grey_diff.pixels, (std::vector<uint8_t>{15, 1}));
  EXPECT_EQ(grey_diff.bits, 4);
}

TEST(MaskFile, RoundTripsAndRefusesAnythingItDidNotWrite) {
  testing::TempDir dir;
  Mask mask = FullMask(3, 2, 0);
  mask.bytes = {1, 0, 0, 0, 0, 1};
  ASSERT_TRUE(WriteMaskFile(dir.File("m.bin"), mask).ok());
  const std::string bytes = testing::ReadFileBytes(dir.File("m.bin"));
  EXPECT_EQ(bytes, std::string("\x03\0\0\0\x02\0\0\0\x01\0\0\0\0\x01", 14));
  Mask loaded;
  ASSERT_TRUE(ReadMaskFile(dir.File("m.bin"), loaded).ok());
  EXPECT_EQ(loaded.bytes, mask.bytes);

  const struct {
    const char* name;
    std::string bytes;
  } bad[] = {
      {"short header", std::string("\x03\0\0\0", 4)},
      {"short pixels", bytes.substr(0, 12)},
      {"extra bytes", bytes + "x"},
      {"negative width", std::string("\xff\xff\xff\xff\x02\0\0\0", 8)},
      {"oversized", std::string("\xff\xff\xff\x7f\xff\xff\xff\x7f", 8) + "abc"},
  };
  for (const auto& c : bad) {
    testing::WriteFileBytes(dir.File("bad.bin"), c.bytes);
    Mask untouched = mask;
    EXPECT_FALSE(ReadMaskFile(dir.File("bad.bin"), untouched).ok()) << c.name;
    EXPECT_EQ(untouched.bytes, mask.bytes) << c.name;
  }
  EXPECT_FALSE(ReadMaskFile(dir.File("missing.bin"), loaded).ok());
}

// A mask file that exists but cannot be read leaves the camera without a mask, is reported,
// and is not written over later in the run.
TEST(MaskFile, UnreadableMaskIsReportedAndNotSavedOver) {
  testing::TempDir dir;
  TestProgram p;
  p.program.program_folder = dir.path() + "/";
  auto camera = p.AddCamera();
  camera->EditSettings([&](CameraSettings& s) { s.mask_file = "mask_id1_10-00-00.bin"; });
  std::filesystem::create_directory(
      dir.File(camera->settings().mask_file));  // cannot be read as a file
  EXPECT_FALSE(camera->LoadMask());
  EXPECT_FALSE(camera->HasMask());
  ASSERT_EQ(p.prompter.asked.size(), 1u);
  EXPECT_NE(p.prompter.asked[0].find(camera->settings().mask_file), std::string::npos);

  std::filesystem::remove(dir.File(camera->settings().mask_file));
  testing::WriteFileBytes(dir.File(camera->settings().mask_file), "painted by the user");
  camera->mask = FullMask(2, 2);
  EXPECT_FALSE(camera->SaveMask());
  EXPECT_EQ(testing::ReadFileBytes(dir.File(camera->settings().mask_file)), "painted by the user");
  EXPECT_FALSE(camera->LoadMask());  // reported once only
  EXPECT_EQ(p.prompter.asked.size(), 1u);
}

TEST(MaskFile, FlipReversesRows) {
  Mask mask = FullMask(2, 3, 0);
  mask.bytes = {1, 2, 3, 4, 5, 6};
  FlipMaskRows(mask);
  EXPECT_EQ(mask.bytes, (std::vector<uint8_t>{5, 6, 3, 4, 1, 2}));
}

// Drives the test thread body directly with scripted pictures.
class DetectionRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    camera = p.AddCamera();
    camera->EditSettings([&](CameraSettings& s) { s.test_format = PictureFormat::kGrey8; });
    camera->mask = FullMask(2, 2);
  }
  // Runs one test of a picture whose grey pixels all have `level`, leaving its result for the
  // heartbeat.
  void RunTest(uint8_t level) {
    {
      MutexLock guard(camera->picture_lock());
      camera->picture_test = Flat(2, 2, 8, level);
      camera->picture_current = Flat(2, 2, 24, level);
      if (camera->tested_count == 0) camera->picture_reference = *camera->picture_test;
    }
    camera->TestPicture();
  }
  // The same, taking the result; true when it detected.
  bool TestLevel(uint8_t level) {
    RunTest(level);
    return camera->TakeTestResult().detected;
  }
  uint8_t ReferenceLevel() {
    MutexLock guard(camera->picture_lock());
    return camera->picture_reference->pixels[0];
  }
  TestProgram p;
  std::shared_ptr<QZ_IPcamera> camera;
};

TEST_F(DetectionRunTest, ConsecutiveRequiredThree) {
  camera->EditSettings([&](CameraSettings& s) { s.consecutive_required = 3; });
  TestLevel(0);  // the reference
  EXPECT_FALSE(TestLevel(100));
  EXPECT_FALSE(TestLevel(100));
  EXPECT_TRUE(TestLevel(100));
  EXPECT_TRUE(TestLevel(100));
  EXPECT_FALSE(TestLevel(0));
  EXPECT_FALSE(TestLevel(100));
  EXPECT_EQ(camera->detected_count, 2u);
  EXPECT_EQ(camera->tested_count, 7u);
  EXPECT_TRUE(camera->motion_seen);
}

TEST_F(DetectionRunTest, ReferenceModes) {
  const struct {
    int mode;
    std::vector<uint8_t> levels;
    std::vector<bool> detected;
    uint8_t final_reference;
  } cases[] = {
      // Against the start picture: every changed picture detects.
      {0, {0, 100, 100, 0, 100}, {false, true, true, false, true}, 0},
      // Against the previous picture: a lasting change detects once.
      {1, {0, 100, 100, 0, 100}, {false, true, false, true, true}, 100},
      // Against the last picture without detection: the reference stays until things calm.
      {2, {0, 100, 100, 0, 100}, {false, true, true, false, true}, 0},
  };
  for (const auto& c : cases) {
    TestProgram program;
    auto cam = program.AddCamera();
    cam->EditSettings([&](CameraSettings& s) { s.test_format = PictureFormat::kGrey8; });
    cam->mask = FullMask(2, 2);
    cam->EditSettings(
        [&](CameraSettings& s) { s.reference_mode = static_cast<ReferenceMode>(c.mode); });
    camera = cam;
    for (size_t i = 0; i < c.levels.size(); ++i) {
      EXPECT_EQ(TestLevel(c.levels[i]), c.detected[i]) << "mode " << c.mode << " test " << i;
    }
    EXPECT_EQ(ReferenceLevel(), c.final_reference) << "mode " << c.mode;
    camera.reset();  // goes before its program, whose picture budget it leaves
  }
}

// The reference through the real picture path: decoded, converted, tested, kept. The test
// thread hands buffers over instead of copying where the next picture rebuilds them, so the
// reference must still hold the right picture after every test, and the next test picture
// must be the new one, in every mode and for full-colour, grey and shared test pictures.
TEST(ReferenceThroughThePicturePath, HoldsTheRightPictureAfterEveryTest) {
  // 4 stays under every pixel threshold (a quiet change the reference still follows); 200 is
  // apart from 0 and 4 even in 1 bit.
  const std::vector<uint8_t> levels = {0, 4, 200, 200, 4, 200};
  const struct {
    int mode;
    std::vector<bool> detected;
  } modes[] = {
      {0, {false, false, true, true, false, true}},
      {1, {false, false, true, false, true, true}},
      {2, {false, false, true, true, false, true}},
  };
  const struct { int display, test; } formats[] = {{0, 0}, {0, 2}, {2, 2}, {3, 2}, {2, 4}};
  auto jpeg_of = [](uint8_t level) { return testing::MakeJpeg(16, 8, level, level, level); };
  for (const auto& f : formats) {
    // What a test picture of each level holds, made the same way outside the camera.
    auto expected_of = [&](uint8_t level) {
      const std::vector<uint8_t> jpeg = jpeg_of(level);
      Picture decoded, tested;
      EXPECT_TRUE(DecodeJpeg(jpeg.data(), jpeg.size(), decoded));
      ConvertToFormatFrom(decoded, tested, static_cast<PictureFormat>(f.test));
      return tested;
    };
    for (const auto& m : modes) {
      SCOPED_TRACE("mode " + std::to_string(m.mode) + ", display " + std::to_string(f.display) +
                   ", test " + std::to_string(f.test));
      TestProgram program;
      auto cam = program.AddCamera();
      cam->EditSettings([&](CameraSettings& s) {
        s.display_format = static_cast<PictureFormat>(f.display);
        s.test_format = static_cast<PictureFormat>(f.test);
        s.reference_mode = static_cast<ReferenceMode>(m.mode);
      });
      cam->mask = FullMask(16, 8);
      uint8_t reference_level = levels[0], previous_level = levels[0];
      for (size_t i = 0; i < levels.size(); ++i) {
        {
          MutexLock guard(cam->picture_lock());
          const std::vector<uint8_t> jpeg = jpeg_of(levels[i]);
          cam->TakeOverDownload(jpeg.data(), jpeg.size());
          const Picture expected = expected_of(levels[i]);
          ASSERT_EQ(cam->TestedPicture().pixels, expected.pixels) << "test " << i;
          ASSERT_EQ(cam->TestedPicture().bits, expected.bits) << "test " << i;
          if (cam->tested_count == 0)
            cam->picture_reference.Replace().CopyFrom(cam->TestedPicture());
        }
        cam->TestPicture();
        MutexLock guard(cam->picture_lock());
        EXPECT_EQ(cam->TakeTestResult().detected, m.detected[i]) << "test " << i;
        if (m.mode == 1) reference_level = levels[i];
        if (m.mode == 2 && !m.detected[i]) {
          previous_level = reference_level;
          reference_level = levels[i];
        } else if (m.mode == 2) {
          reference_level = previous_level;
        }
        const Picture expected = expected_of(reference_level);
        EXPECT_EQ(cam->picture_reference->pixels, expected.pixels) << "test " << i;
        EXPECT_EQ(cam->picture_reference->bits, expected.bits) << "test " << i;
        EXPECT_EQ(cam->picture_reference->width, 16) << "test " << i;
      }
    }
  }
}

TEST_F(DetectionRunTest, DetectsFromExactlyTheDifferenceThreshold) {
  // All pixels tested; changed / pixels is the difference in percent.
  const struct {
    int pixels, changed, threshold;
    bool detected;
  } cases[] = {
      {100, 49, 50, false}, {100, 50, 50, true}, {100, 51, 50, true},   {100, 0, 0, true},
      {100, 1, 1, true},    {100, 0, 1, false},  {100, 99, 100, false}, {100, 100, 100, true},
      {3, 1, 33, true},     {3, 1, 34, false},  // 33.3 %
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.changed) + " of " + std::to_string(c.pixels) +
                 " pixels, threshold " + std::to_string(c.threshold));
    TestProgram program;
    auto cam = program.AddCamera();
    cam->EditSettings([&](CameraSettings& s) {
      s.test_format = PictureFormat::kGrey8;
      s.difference_threshold = c.threshold;
    });
    cam->mask = FullMask(c.pixels, 1);
    cam->picture_reference = Flat(c.pixels, 1, 8, 0);
    cam->picture_test = Flat(c.pixels, 1, 8, 0);
    std::fill_n(cam->picture_test.Edit().pixels.begin(), c.changed, 200);
    cam->picture_current = Flat(c.pixels, 1, 24, 0);
    cam->TestPicture();
    EXPECT_FLOAT_EQ(cam->last_difference, 100.0f * c.changed / c.pixels);
    EXPECT_EQ(cam->TakeTestResult().detected, c.detected);
    EXPECT_EQ(cam->detected_count, c.detected ? 1u : 0u);
  }
}

TEST_F(DetectionRunTest, PictureOfAnotherSizeThanTheMaskNeverDetects) {
  camera->mask = FullMask(3, 3);
  TestLevel(0);
  EXPECT_FALSE(TestLevel(200));
  EXPECT_EQ(camera->last_difference, -1.0f);
  EXPECT_EQ(camera->tested_count, 2u);
}

// Logs the order in which the dispatch reaches the actions and seams.
class RecordingActions : public DetectionActions {
 public:
  explicit RecordingActions(std::vector<std::string>& log) : log(log) {}
  void ProtocolDetectionStart(QZ_IPcamera&) override { log.push_back("protocol-start"); }
  void ProtocolTested(QZ_IPcamera&) override { log.push_back("protocol-tested"); }
  void PictureAfterTest(QZ_IPcamera&) override { log.push_back("picture-after"); }
  void PictureAfterDetection(QZ_IPcamera&) override { log.push_back("picture-post"); }
  void StartEmailJob(QZ_IPcamera&) override { log.push_back("email"); }
  void StartFtpJob(QZ_IPcamera&) override { log.push_back("ftp"); }
  void ProtocolDetected(QZ_IPcamera&) override { log.push_back("protocol-detected"); }
  void PictureOnDetection(QZ_IPcamera&) override { log.push_back("picture"); }
  void VideoOnDetection(QZ_IPcamera&) override { log.push_back("video"); }
  void RecordNextFrame(QZ_IPcamera&) override { log.push_back("frame"); }
  void CheckRecordingTime(QZ_IPcamera&) override {}
  void StopRecording(QZ_IPcamera&) override { log.push_back("stop-recording"); }
  std::string SaveMailPicture(QZ_IPcamera&) override {
    log.push_back("mail-picture");
    return {};
  }
  std::vector<std::string>& log;
};

class LoggingSound : public testing::FakeSoundPlayer {
 public:
  explicit LoggingSound(std::vector<std::string>& log) : log_(log) {}
  bool PlayOnce(const std::string&) override {
    log_.push_back("sound");
    return true;
  }
  bool PlayLoop(const std::string&) override {
    log_.push_back("sound-loop");
    return true;
  }
  void StopAll() override { log_.push_back("sound-stop"); }

 private:
  std::vector<std::string>& log_;
};

class LoggingRunner : public testing::FakeCommandRunner {
 public:
  explicit LoggingRunner(std::vector<std::string>& log) : log_(log) {}
  int Run(const std::string& line) override {
    log_.push_back("run:" + line);
    return 0;
  }

 private:
  std::vector<std::string>& log_;
};

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    p.program.services.actions = &actions;
    p.program.services.sound = &sound;
    p.program.services.commands = &runner;
    camera = p.AddCamera();
  }
  void Detect() {
    {
      MutexLock guard(camera->picture_lock());
      ++camera->detected_count;
    }
    camera->OnMotionDetected();
  }
  std::vector<std::string> log;
  RecordingActions actions{log};
  LoggingSound sound{log};
  LoggingRunner runner{log};
  TestProgram p;
  std::shared_ptr<QZ_IPcamera> camera;
};

// Starting detection ends only a recording of the video action; one the user started by hand
// goes on while the video action is off.
TEST_F(DispatchTest, StartingDetectionStopsOnlyTheVideoActionsRecording) {
  for (const bool action_record : {false, true}) {
    log.clear();
    camera->EditSettings([&](CameraSettings& s) { s.action_record = action_record; });
    camera->recording_active = true;
    testing::GiveMask(*camera);
    camera->StartDetection();
    const bool stopped = std::count(log.begin(), log.end(), "stop-recording") > 0;
    EXPECT_EQ(stopped, action_record) << action_record;
    camera->StopDetection();
  }
}

TEST_F(DispatchTest, EveryActionRunsInTheFixedOrder) {
  camera->EditSettings([&](CameraSettings& s) {
    s.action_email = s.action_ftp = s.action_execute = true;
    s.action_protocol = s.action_sound = s.action_picture = true;
    s.action_record = s.action_other = true;
    s.protocol_each_test = true;
    s.other_foreground = true;
    s.execute_program = "/bin/true";
    s.execute_parameters = "-x";
  });
  Detect();
  EXPECT_EQ(log, (std::vector<std::string>{"email", "ftp", "run:/bin/true -x", "protocol-detected",
                                           "sound", "picture", "video"}));
  EXPECT_EQ(p.HostOf(*camera)->raises, 1);
  EXPECT_TRUE(camera->sound_playing);
}

TEST_F(DispatchTest, ExecuteModeZeroRunsOncePerDetectionRun) {
  camera->EditSettings([&](CameraSettings& s) {
    s.action_execute = true;
    s.execute_program = "prog";
  });
  camera->StartDetection();
  Detect();
  Detect();
  Detect();
  camera->StopDetection();
  camera->StartDetection();
  Detect();
  EXPECT_EQ(std::count(log.begin(), log.end(), "run:prog "), 2);
  camera->EditSettings([&](CameraSettings& s) { s.execute_mode = ExecuteMode::kEachDetection; });
  Detect();
  EXPECT_EQ(std::count(log.begin(), log.end(), "run:prog "), 3);
}

TEST_F(DispatchTest, OtherActionPrefersFullScreenAndDoesNothingWhenAlreadyThere) {
  camera->EditSettings([&](CameraSettings& s) {
    s.action_other = true;
    s.other_fullscreen = s.other_foreground = true;
  });
  Detect();
  auto* host = p.HostOf(*camera);
  EXPECT_TRUE(host->full_screen);
  EXPECT_EQ(host->raises, 1);
  Detect();
  EXPECT_EQ(host->raises, 1);
  EXPECT_EQ(host->full_screen_entries, 1);
}

TEST_F(DispatchTest, SoundLoopsAcrossDetectionsUntilDetectionStops) {
  camera->EditSettings([&](CameraSettings& s) {
    s.action_sound = true;
    s.sound_loop = true;
  });
  camera->StartDetection();
  Detect();
  camera->OnDetectionStart();  // a restart's reset clears the flag but does not stop the sound
  EXPECT_FALSE(camera->sound_playing);
  Detect();
  camera->StopDetection();
  EXPECT_EQ(log, (std::vector<std::string>{"sound-loop", "sound-loop", "sound-stop"}));
  EXPECT_FALSE(camera->sound_playing);
}

TEST_F(DispatchTest, TestWithoutMotionWritesTestLineTakesAfterPicturesAndEndsModeOneVideo) {
  camera->EditSettings([&](CameraSettings& s) {
    s.action_protocol = s.protocol_each_test = true;
    s.action_picture = s.picture_capture_always = true;
    s.action_record = true;
    s.record_mode = RecordMode::kUntilNoMotion;
  });
  camera->recording_active = true;
  camera->OnMotionTested();  // no motion seen yet: no after-picture
  {
    MutexLock guard(camera->picture_lock());
    camera->motion_seen = true;
  }
  camera->OnMotionTested();
  EXPECT_EQ(log, (std::vector<std::string>{"protocol-tested", "stop-recording", "protocol-tested",
                                           "picture-after", "stop-recording"}));
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

TEST_F(DetectionRunTest, DifferencePictureIsShownInTheWindowAfterTheTest) {
  camera->EditSettings([&](CameraSettings& s) { s.show_difference = true; });
  camera->StartPreview();
  camera->EditSettings([&](CameraSettings& s) { s.detection_active = true; });
  {
    MutexLock guard(camera->picture_lock());
    camera->picture_difference = Flat(2, 2, 8, 0);
  }
  TestLevel(0);
  RunTest(100);  // its difference picture is left for the heartbeat
  const int shown_before = p.HostOf(*camera)->new_pictures;
  p.TickAll(0);
  EXPECT_EQ(p.HostOf(*camera)->new_pictures, shown_before + 1);
  MutexLock guard(camera->picture_lock());
  // Grey pictures highlight changed pixels with the highest index.
  EXPECT_EQ(camera->picture_fetched.pixels, (std::vector<uint8_t>{255, 255, 255, 255}));
}

// Through the real ticks and test thread: the difference picture is painted for a window that
// shows pictures and not for one nobody sees, which is handed its pictures all the same.
TEST(DifferencePicture, PaintedOnlyForAWindowThatShowsIt) {
  for (const bool shows : {true, false}) {
    SCOPED_TRACE(shows ? "window shows pictures" : "nobody sees the window");
    TestProgram p;
    p.QueueJobs();
    p.http.SetDefault(true, testing::MakeJpeg(16, 8, 200, 10, 10));
    auto camera = p.AddCamera();
    p.HostOf(*camera)->shows_pictures = shows;
    camera->EditSettings([&](CameraSettings& s) {
      s.show_difference = true;
      s.detection_fast = true;
      s.preview_interval_s = 1;
    });
    camera->mask = FullMask(16, 8);
    camera->StartDetection();
    const auto tested = [&] {
      MutexLock guard(camera->picture_lock());
      return camera->tested_count;
    };
    for (int i = 0; i < 20 && tested() < 2; ++i) {
      p.jobs.RunAll();
      p.TickAll(1000);
    }
    ASSERT_GE(tested(), 2u);
    p.TickAll(0);  // hands the last difference over
    const int shown = p.HostOf(*camera)->new_pictures;
    EXPECT_GE(shown, 4);  // each picture and each difference hand-over
    MutexLock guard(camera->picture_lock());
    EXPECT_EQ(camera->picture_difference.HasData(), shows);
    camera->StopDetection();
  }
}

// The Motion Detection page saves its fields while the camera detects as fast as it can on the
// real worker threads: the test thread must never read a field the page is writing.
TEST(DetectionSettings, ChangedByThePageWhileTheTestThreadRuns) {
  TestProgram p;
  const std::vector<uint8_t> dark = testing::MakeJpeg(16, 8, 0, 0, 0);
  const std::vector<uint8_t> bright = testing::MakeJpeg(16, 8, 250, 250, 250);
  p.http.SetDefault(true, dark);
  auto camera = p.AddCamera();
  camera->EditSettings([&](CameraSettings& s) {
    s.test_format = PictureFormat::kGrey8;
    s.detection_fast = true;
  });
  camera->WithMask([](Mask& mask) { mask = FullMask(16, 8); });
  camera->StartDetection();
  const auto tested = [&] {
    MutexLock guard(camera->picture_lock());
    return camera->tested_count;
  };
  // Bounded only so that a stuck camera ends the test; the workers set the pace. The page
  // writes right after each heartbeat, while the test that heartbeat started runs.
  for (int i = 0; i < 2000000 && tested() < 60; ++i) {
    p.http.SetDefault(true, i % 2 ? bright : dark);
    p.TickAll(50);
    camera->EditSettings([&](CameraSettings& s) {
      s.detection_fast = true;
      s.test_format = PictureFormat::kGrey8;
      s.pixel_threshold_8 = 10 + i % 3;
      s.difference_threshold = 20 + i % 50;
      s.consecutive_required = 1 + i % 2;
      s.reference_mode = static_cast<ReferenceMode>(i % 3);
      s.show_difference = i % 2 == 0;
      s.difference_colour = 0x00FF00u + static_cast<uint32_t>(i % 2);
      s.action_picture = i % 3 == 0;
      s.action_email = i % 5 == 0;
    });
  }
  EXPECT_GE(tested(), 60u);
  camera->StopDetection();
}

}  // namespace
}  // namespace korvane
