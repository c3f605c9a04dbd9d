/*
 * Checks the protocol writers: ProtocolDetectionStart opens a run's protocol, and ProtocolTested
 * and ProtocolDetected add one line each. They write to the camera's protocol_file, which is taken
 * relative to the program folder when not absolute. The fixture gives every test a temporary
 * program folder, one camera and the expected file path. SetCounts sets the counters the lines
 * print. The test program's clock gives a fixed time, and the tests compare file contents byte for
 * byte, including the date and time formats the settings choose.
 */
#include "actions/protocol_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/camera.h"
#include "tests/support/fakes.h"
#include "tests/support/test_support.h"

namespace korvane {
namespace {

using testing::ReadFileBytes;
using testing::WriteFileBytes;

class ProtocolFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The trailing slash lets a relative protocol_file join the folder directly, giving
    // dir.File("protocol.txt").
    p.program.program_folder = dir.path() + "/";
    camera = p.AddCamera("http://cam/snap.jpg");
    ASSERT_NE(camera, nullptr);
    camera->EditSettings([&](CameraSettings& s) {
      s.protocol_file = "protocol.txt";  // relative: lands in the program folder
    });
    path = dir.File("protocol.txt");
  }
  // Sets the tested and detected counts and the last difference that protocol lines print. The
  // camera's picture lock is held while they are written.
  void SetCounts(uint32_t tested, uint32_t detected, float difference) {
    MutexLock guard(camera->picture_lock());
    camera->tested_count = tested;
    camera->detected_count = detected;
    camera->last_difference = difference;
  }

  testing::TempDir dir;
  testing::TestProgram p;  // 2012-05-01 08:30:05
  std::shared_ptr<QZ_IPcamera> camera;
  std::string path;
};

TEST_F(ProtocolFileTest, NewProtocolAtEveryStartTruncates) {
  // The older run must be gone. The default settings truncate the file and print the camera line,
  // with day/month/year and 12-hour time.
  WriteFileBytes(path, "an older run\n");
  ProtocolDetectionStart(*camera);
  EXPECT_EQ(ReadFileBytes(path),
            "Camera: http://cam/snap.jpg\n\n"
            "Motion Detection start: 01/05/2012 at 08:30:05 AM\n\n");
}

TEST_F(ProtocolFileTest, ContinuedProtocolIsSeparatedByAnEmptyLine) {
  WriteFileBytes(path, "an older run\n");
  // Continue mode appends after one empty line, with no camera line. Formats 1 give year/month/day
  // and 24-hour time.
  camera->EditSettings([&](CameraSettings& s) {
    s.protocol_mode = ProtocolMode::kContinue;
    s.protocol_camera_name = false;
    s.overlay_date_format = 1;
    s.overlay_time_format = 1;
  });
  ProtocolDetectionStart(*camera);
  EXPECT_EQ(ReadFileBytes(path),
            "an older run\n"
            "\n"
            "Motion Detection start: 2012/05/01 at 08:30:05\n\n");
}

TEST_F(ProtocolFileTest, TestAndDetectionLinesLineUp) {
  camera->EditSettings([&](CameraSettings& s) {
    s.use_camera_name = true;
    s.camera_name = "Yard";
  });
  ProtocolDetectionStart(*camera);
  SetCounts(1, 0, 0.0f);
  ProtocolTested(*camera);
  // Four hours on: 08:30:05 AM becomes 12:30:05, printed as 12:30:05 PM.
  p.clock.AdvanceMs(4 * 3600 * 1000);  // 12:30:05, afternoon
  SetCounts(2, 1, 57.3f);
  ProtocolTested(*camera);
  ProtocolDetected(*camera);
  // The counts are padded so the two line kinds line up. A number wider than the padding is
  // printed whole and shifts the rest of its line.
  SetCounts(123456, 98765, 100.0f);  // wider than four digits: printed in full
  ProtocolTested(*camera);
  ProtocolDetected(*camera);
  EXPECT_EQ(ReadFileBytes(path),
            "Camera: Yard\n\n"
            "Motion Detection start: 01/05/2012 at 08:30:05 AM\n\n"
            "Motion tested:      1  [01/05/2012 at 08:30:05 AM] Picture difference: 0.0 %\n"
            "Motion tested:      2  [01/05/2012 at 12:30:05 PM] Picture difference: 57.3 %\n"
            "Motion detected:    1  [01/05/2012 at 12:30:05 PM] Picture difference: 57.3 %\n"
            "Motion tested:   123456  [01/05/2012 at 12:30:05 PM] Picture difference: 100.0 %\n"
            "Motion detected: 98765  [01/05/2012 at 12:30:05 PM] Picture difference: 100.0 %\n");
}

// A clock whose calendar moves on by a second at every reading.
class SecondPerReadingClock : public Clock {
 public:
  uint32_t NowMs() override { return 0; }
  int64_t EpochSeconds() override { return 0; }
  // Each call returns the fixed time plus one more second than the call before: 08:30:05, then
  // 08:30:06, and so on.
  CalendarTime LocalNow() override {
    CalendarTime t{2012, 5, 1, 8, 30, 5, 2};
    t.second += readings++;
    return t;
  }
  int readings = 0;
};

// A detection's test and detection lines share one clock reading: they never disagree on the
// second, and with either switch off only the other line is written.
TEST_F(ProtocolFileTest, DetectionWritesItsLinesWithOneTime) {
  SecondPerReadingClock clock;
  // The program's clock is swapped for this one. Two readings would show different seconds, so
  // matching seconds prove that only one reading was taken.
  p.program.services.clock = &clock;
  camera->EditSettings([&](CameraSettings& s) { s.protocol_camera_name = false; });
  SetCounts(7, 3, 61.5f);
  const struct {
    bool each_test, each_detection;
    const char* lines;
  } cases[] = {
      {true, true,
       "Motion tested:      7  [01/05/2012 at 08:30:05 AM] Picture difference: 61.5 %\n"
       "Motion detected:    3  [01/05/2012 at 08:30:05 AM] Picture difference: 61.5 %\n"},
      {false, true,
       "Motion detected:    3  [01/05/2012 at 08:30:05 AM] Picture difference: 61.5 %\n"},
      {true, false,
       "Motion tested:      7  [01/05/2012 at 08:30:05 AM] Picture difference: 61.5 %\n"},
      {false, false, ""},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty file and an unread clock, so its lines alone are compared.
    WriteFileBytes(path, "");
    clock.readings = 0;
    camera->EditSettings([&](CameraSettings& s) {
      s.protocol_each_test = c.each_test;
      s.protocol_each_detection = c.each_detection;
    });
    ProtocolDetected(*camera);
    EXPECT_EQ(ReadFileBytes(path), c.lines) << c.each_test << c.each_detection;
  }
}

// With no file there, continue mode creates it. It still starts with the empty separating line.
TEST_F(ProtocolFileTest, ContinuedProtocolMayStartAFile) {
  camera->EditSettings([&](CameraSettings& s) {
    s.protocol_mode = ProtocolMode::kContinue;
    s.protocol_camera_name = false;
  });
  ProtocolDetectionStart(*camera);
  EXPECT_EQ(ReadFileBytes(path), "\nMotion Detection start: 01/05/2012 at 08:30:05 AM\n\n");
}

TEST_F(ProtocolFileTest, FileThatCannotBeOpenedIsSkipped) {
  // Skipped silently: no folder is made for it, and no line goes to another file instead.
  const std::string program_folder = p.program.program_folder;
  // Three names that cannot be opened: a relative path under missing folders, an absolute path
  // under a missing folder, and the temporary folder itself, which is a directory.
  for (const std::string& name :
       {std::string("no/such/folder/protocol.txt"), dir.File("missing/protocol.txt"), dir.path()}) {
    SCOPED_TRACE(name);
    camera->EditSettings([&](CameraSettings& s) {
      s.protocol_file = name;
      s.protocol_mode = ProtocolMode::kContinue;
    });
    ProtocolDetectionStart(*camera);
    ProtocolTested(*camera);
    ProtocolDetected(*camera);
    camera->EditSettings([&](CameraSettings& s) { s.protocol_mode = ProtocolMode::kNewPerRun; });
    ProtocolDetectionStart(*camera);
    // Nothing was created in the program folder, neither a file nor a folder.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    EXPECT_EQ(p.program.program_folder, program_folder);
    for (const char* stray : {"protocol.txt", "no", "missing"}) {
      // Relative names are checked against the working folder too, so the line was not written
      // there.
      EXPECT_FALSE(std::filesystem::exists(stray)) << "in the working folder: " << stray;
    }
  }
}

}  // namespace
}  // namespace korvane
