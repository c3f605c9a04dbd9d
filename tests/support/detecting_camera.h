#pragma once
// A camera of a test program detecting motion on the demo camera through the program's real
// detection actions. The demo camera serves a file that the test switches between a dark and a
// bright picture (80 x 60): a bright picture after the dark start picture is a detection.
// Thread-safety: main thread of the test, like the camera.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/camera.h"
#include "dispatch/standard_detection_actions.h"
#include "platform/http_getter.h"
#include "tests/support/fakes.h"
#include "tests/support/testcam_process.h"

namespace korvane::testing {

class DetectingCamera {
 public:
  // testcam: path of korvane-testcam (KORVANE_TESTCAM_PATH in test_integration). Serves from
  // folder/served.jpg. The camera is added to test with the full mask and detection_fast; set
  // its actions up, then call Start.
  DetectingCamera(TestProgram& test, const std::string& testcam, const std::string& folder);
  // Stops the demo camera, deletes the camera and waits until its last worker let go of it.
  ~DetectingCamera();
  DetectingCamera(const DetectingCamera&) = delete;
  DetectingCamera& operator=(const DetectingCamera&) = delete;

  bool running() const { return testcam_.running(); }
  void Start() { camera->StartDetection(); }
  // Serves the picture and runs three heartbeats of fetching and testing; false when a worker
  // did not end in time.
  bool Show(bool bright);
  // Serves jpeg (80 x 60) and runs `ticks` heartbeats a second apart, each letting the workers
  // end: the picture served before is taken over and this one fetched at the first.
  bool Serve(const std::vector<uint8_t>& jpeg, int ticks = 3);
  // Hands the last results to the dispatch and stops detection; the detections of the run.
  // Show a dark picture last: its heartbeats dispatch every detection still on its way and
  // start no new one, so each counted detection ran its actions.
  uint32_t Stop();

  std::shared_ptr<QZ_IPcamera> camera;

 private:
  TestProgram& test_;
  std::string served_;
  TestcamProcess testcam_;
  CurlHttpGetter http_;
  StandardDetectionActions actions_;
};

}  // namespace korvane::testing
