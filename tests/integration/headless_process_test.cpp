// The korvane program as a process: single instance, shutdown on signals, first start.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/camera_list.h"
#include "tests/support/fakes.h"
#include "tests/support/korvane_process.h"
#include "tests/support/test_support.h"
#include "tests/support/testcam_process.h"
#include "tests/support/wait.h"

namespace korvane {
namespace {

// korvane in a folder; its standard output is what these tests read.
class Korvane : public testing::BackgroundProgram {
 public:
  Korvane(const std::string& folder, const std::vector<std::string>& args)
      : BackgroundProgram(KORVANE_PROGRAM_PATH, folder, args, Errors::kDropped) {}
};

bool WaitForLine(const Korvane& k, const std::string& text) { return k.WaitForOutput(text); }

TEST(HeadlessProcess, FirstStartWithoutFilesRunsWithNoCamerasAndWritesBothFilesAtExit) {
  testing::TempDir dir;
  Korvane first(dir.path(), {"--headless"});
  ASSERT_TRUE(WaitForLine(first, "0 camera(s)"));
  EXPECT_FALSE(std::filesystem::exists(dir.File("korvan.cfg")));
  first.Signal(SIGTERM);
  EXPECT_EQ(first.WaitExit(), 0);
  EXPECT_EQ(std::filesystem::file_size(dir.File("korvan.cfg")), 248u);
  // No cameras: only the end marker, a one-byte length and "ende".
  EXPECT_EQ(testing::ReadFileBytes(dir.File("cameras.dat")), std::string("\x04"
                                                                         "ende"));
}

TEST(HeadlessProcess, SecondStartInTheSameFolderEndsAtOnceAndLeavesTheFirstRunning) {
  testing::TempDir dir;
  Korvane first(dir.path(), {"--headless"});
  ASSERT_TRUE(WaitForLine(first, "running headless"));
  Korvane second(dir.path(), {"--headless"});
  EXPECT_EQ(second.WaitExit(), 0);
  EXPECT_EQ(second.Output(), "");
  EXPECT_TRUE(first.Running());
  first.Signal(SIGINT);
  EXPECT_EQ(first.WaitExit(), 0);
}

TEST(HeadlessProcess, DemoCameraDetectsAndSigtermSavesItWithItsDetectionState) {
  testing::TempDir dir;
  Korvane first(dir.path(), {"--headless", "--demo"});
  ASSERT_TRUE(WaitForLine(first, "motion detected 2 of"));
  const std::string line = first.Output();
  EXPECT_NE(line.find("camera 1 \"Korvane demo camera\""), std::string::npos) << line;
  first.Signal(SIGTERM);
  EXPECT_EQ(first.WaitExit(), 0);
  const std::string cameras = testing::ReadFileBytes(dir.File("cameras.dat"));
  EXPECT_EQ(cameras.substr(0, 7), std::string("\x06"
                                              "Camera"));
  // Started again, the same camera comes back detecting (its mask file loads).
  Korvane again(dir.path(), {"--headless", "--demo"});
  ASSERT_TRUE(WaitForLine(again, "1 camera(s)"));
  ASSERT_TRUE(WaitForLine(again, "motion detected 1 of"));
  again.Signal(SIGTERM);
  EXPECT_EQ(again.WaitExit(), 0);

  // Without the demo server nothing changes: what was loaded is saved byte for byte. (The
  // first such start restarts detection, which sets the picture number back to 0.)
  std::string settings, saved_cameras;
  for (int run = 0; run < 2; ++run) {
    Korvane unchanged(dir.path(), {"--headless"});
    ASSERT_TRUE(WaitForLine(unchanged, "1 camera(s)"));
    unchanged.Signal(SIGTERM);
    EXPECT_EQ(unchanged.WaitExit(), 0);
    if (run == 1) {
      EXPECT_EQ(testing::ReadFileBytes(dir.File("korvan.cfg")), settings);
      EXPECT_EQ(testing::ReadFileBytes(dir.File("cameras.dat")), saved_cameras);
    }
    settings = testing::ReadFileBytes(dir.File("korvan.cfg"));
    saved_cameras = testing::ReadFileBytes(dir.File("cameras.dat"));
  }
}

// What happens to a camera without a detection shows in the log too: the switch-off after its
// failure limit, and a picture size change while detecting.
TEST(HeadlessProcess, LogTellsOfASwitchedOffCameraAndOfAPictureSizeChange) {
  testing::TempDir dir;
  const std::string served = dir.File("served.jpg");
  const std::vector<uint8_t> small = testing::MakeJpeg(40, 30, 90, 90, 90);
  const std::vector<uint8_t> larger = testing::MakeJpeg(64, 48, 90, 90, 90);
  testing::WriteFileBytes(served, std::string(small.begin(), small.end()));
  testing::TestcamProcess testcam(KORVANE_TESTCAM_PATH, {"--file", served});
  ASSERT_TRUE(testcam.running());
  uint16_t closed_port = 0;
  {
    testing::TestcamProcess gone(KORVANE_TESTCAM_PATH);
    ASSERT_TRUE(gone.running());
    closed_port = static_cast<uint16_t>(gone.port());
  }
  testing::CameraSpec yard;
  yard.url = "http://127.0.0.1:" + std::to_string(closed_port) + "/snap.jpg";
  yard.name = "yard";
  yard.stop_on_failures = true;
  yard.max_failures = 2;
  testing::CameraSpec door;
  door.url = testcam.Url("/snap.jpg");
  door.name = "door";
  door.detect = true;
  door.mask_width = 40;
  door.mask_height = 30;
  door.protocol_file = "door.txt";
  testing::WriteCamerasFile(dir.path(), {yard, door});

  Korvane korvane(dir.path(), {"--headless"});
  ASSERT_TRUE(WaitForLine(korvane, "camera 1 \"yard\": no picture 2 times, preview stopped\n"))
      << korvane.Output();
  // The size changes once comparisons at the old size ran.
  ASSERT_TRUE(testing::WaitUntil(
      [&] {
        return testing::ReadFileBytes(dir.File("door.txt")).find("Motion tested:") !=
               std::string::npos;
      },
      30000));
  testing::WriteFileBytes(served, std::string(larger.begin(), larger.end()));
  ASSERT_TRUE(
      WaitForLine(korvane, "camera 2 \"door\": picture size now 64x48, comparison restarts\n"))
      << korvane.Output();
  korvane.Signal(SIGTERM);
  EXPECT_EQ(korvane.WaitExit(), 0);
  const std::string log = korvane.Output();
  // Each is told once.
  EXPECT_EQ(log.find("preview stopped"), log.rfind("preview stopped")) << log;
  EXPECT_EQ(log.find("comparison restarts"), log.rfind("comparison restarts")) << log;
}

TEST(HeadlessProcess, HelpAndVersion) {
  testing::TempDir dir;
  Korvane help(dir.path(), {"--help"});
  EXPECT_EQ(help.WaitExit(), 0);
  EXPECT_NE(help.Output().find("--headless"), std::string::npos);
  Korvane version(dir.path(), {"--version"});
  EXPECT_EQ(version.WaitExit(), 0);
  EXPECT_EQ(version.Output().rfind("korvane ", 0), 0u);
  Korvane bad(dir.path(), {"--bogus"});
  EXPECT_EQ(bad.WaitExit(), 2);
}

}  // namespace
}  // namespace korvane
