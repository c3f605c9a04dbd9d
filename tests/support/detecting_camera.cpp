/*
 * Wires a real HTTP getter and the standard detection actions into the test program, and runs a
 * demo camera process that serves one file. A test swaps that file's picture and ticks the program
 * until the camera's fetches and tests have ended. The file keeps the same path throughout and is
 * written before the demo process starts.
 */
#include "tests/support/detecting_camera.h"

#include <mutex>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/support/wait.h"

namespace korvane::testing {
namespace {

// Generous: sanitizer builds are slow; only a hung worker ever waits this long.
constexpr int kWaitMs = 60000;
constexpr int kWidth = 80;
constexpr int kHeight = 60;

std::string Jpeg(uint8_t level) {
  const std::vector<uint8_t> bytes = MakeJpeg(kWidth, kHeight, level, level, level);
  return std::string(bytes.begin(), bytes.end());
}

std::string ServeDark(const std::string& path) {
  WriteFileBytes(path, Jpeg(10));
  return path;
}

}  // namespace

DetectingCamera::DetectingCamera(TestProgram& test, const std::string& testcam,
                                 const std::string& folder)
    : test_(test),
      served_(ServeDark(folder + "/served.jpg")),
      testcam_(testcam, {"--file", served_}) {
  test_.program.services.http = &http_;
  test_.program.services.actions = &actions_;
  camera = test_.AddCamera(testcam_.Url("/snap.jpg"));
  camera->EditSettings([&](CameraSettings& s) { s.detection_fast = true; });
  MutexLock guard(camera->picture_lock());
  camera->mask.Edit().width = kWidth;
  camera->mask.Edit().height = kHeight;
  camera->mask.Edit().bytes.assign(kWidth * kHeight, 1);
}

DetectingCamera::~DetectingCamera() {
  testcam_.Stop();
  // The table and any workers still running may own the camera; the weak pointer shows when the
  // last owner has let go.
  std::weak_ptr<QZ_IPcamera> watch = camera;
  if (camera) test_.cameras.DeleteCamera(camera);
  camera.reset();
  WaitUntil([&] { return watch.expired(); }, kWaitMs);
}

bool DetectingCamera::Show(bool bright) {
  const std::string jpeg = Jpeg(bright ? 250 : 10);
  return Serve(std::vector<uint8_t>(jpeg.begin(), jpeg.end()));
}

bool DetectingCamera::Serve(const std::vector<uint8_t>& jpeg, int ticks) {
  WriteFileBytes(served_, std::string(jpeg.begin(), jpeg.end()));
  for (int tick = 0; tick < ticks; ++tick) {
    test_.TickAll(1000);
    // Each heartbeat waits, under the picture lock, until no fetch is running and no test is busy;
    // a wait past kWaitMs returns false at once, skipping the remaining ticks.
    const bool settled = WaitUntil(
        [&] {
          MutexLock guard(camera->picture_lock());
          return camera->FetchesRunning() == 0 && !camera->TestBusy();
        },
        kWaitMs);
    if (!settled) return false;
  }
  return true;
}

uint32_t DetectingCamera::Stop() {
  test_.TickAll(50);
  uint32_t detections = 0;
  {
    MutexLock guard(camera->picture_lock());
    detections = camera->detected_count;
  }
  camera->StopDetection();
  return detections;
}

}  // namespace korvane::testing
