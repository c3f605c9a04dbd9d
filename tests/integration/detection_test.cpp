// Motion detection end to end: a camera detecting against the demo camera over real HTTP.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/http_getter.h"
#include "tests/support/fakes.h"
#include "tests/support/test_support.h"
#include "tests/support/testcam_process.h"
#include "tests/support/wait.h"

namespace korvane {
namespace {

using testing::TestcamProcess;
using testing::TestProgram;

// Builds one program whose only camera polls the demo camera's /snap.jpg over real HTTP with a
// full mask, then starts detection; members are built in declaration order, so folder, testcam and
// http exist before program and camera use them.
struct DetectingCamera {
  DetectingCamera(const std::vector<std::string>& args, int mask_width, int mask_height)
      : testcam(KORVANE_TESTCAM_PATH, args) {
    program.program.services.http = &http;
    program.program.program_folder = folder.path() + "/";
    camera = program.AddCamera(testcam.Url("/snap.jpg"));
    camera->EditSettings([&](CameraSettings& s) {
      s.preview_interval_s = 1;
      s.detection_interval_s = 1;
      s.test_format = PictureFormat::kGrey8;
      s.difference_threshold = 1;
    });
    camera->ClearMask(mask_width, mask_height);
    // Every pixel of the mask is set to 1, e.g. 320 × 240 gives 76,800 calls, so no pixel of the
    // mask stays at 0.
    for (int i = 0; i < mask_width * mask_height; ++i) camera->SetMaskPixel(i, 1);
    EXPECT_TRUE(camera->SaveMask());
    camera->ClearMask(1, 1);  // detection start must load it from its file
    camera->LoadMask();
    camera->StartDetection();
  }
  // Stops the demo camera process before any member is destroyed.
  ~DetectingCamera() { testcam.Stop(); }

  // Ticks (one simulated second each) until `tests` tests ran; bounded in real time.
  void RunTests(uint32_t tests) {
    testing::WaitUntil(
        [&] {
          // Each poll advances every camera by 250 and reads tested_count under picture_lock;
          // WaitUntil gives up after 60,000 ms of real time.
          program.TickAll(250);
          MutexLock guard(camera->picture_lock());
          return camera->tested_count >= tests;
        },
        60000);
  }
  // Reads any counter of QZ_camera0 through a member pointer under picture_lock, e.g.
  // Counter(&QZ_camera0::detected_count).
  uint32_t Counter(uint32_t QZ_camera0::*field) {
    MutexLock guard(camera->picture_lock());
    return (*camera).*field;
  }

  testing::TempDir folder;
  TestcamProcess testcam;
  CurlHttpGetter http;
  TestProgram program;
  std::shared_ptr<QZ_IPcamera> camera;
};

TEST(DetectionOverHttp, MovingSceneIsDetected) {
  DetectingCamera d({"--size", "320x240"}, 320, 240);
  d.RunTests(6);
  EXPECT_GE(d.Counter(&QZ_camera0::tested_count), 6u);
  EXPECT_GE(d.Counter(&QZ_camera0::detected_count), 3u);
  EXPECT_GT(d.camera->last_difference, 1.0f);
}

TEST(DetectionOverHttp, StillSceneIsNotDetected) {
  DetectingCamera d({"--size", "320x240", "--still"}, 320, 240);
  d.RunTests(5);
  EXPECT_GE(d.Counter(&QZ_camera0::tested_count), 5u);
  EXPECT_EQ(d.Counter(&QZ_camera0::detected_count), 0u);
}

// A 160 × 120 mask against 320 × 240 pictures: no detection is counted and last_difference keeps
// -1.0f.
TEST(DetectionOverHttp, MaskOfAnotherPictureSizeNeverDetects) {
  DetectingCamera d({"--size", "320x240"}, 160, 120);
  d.RunTests(4);
  EXPECT_GE(d.Counter(&QZ_camera0::tested_count), 4u);
  EXPECT_EQ(d.Counter(&QZ_camera0::detected_count), 0u);
  EXPECT_EQ(d.camera->last_difference, -1.0f);
}

}  // namespace
}  // namespace korvane
