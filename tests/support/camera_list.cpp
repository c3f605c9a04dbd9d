/*
 * Builds a throwaway TestProgram rooted at the folder and adds one camera per CameraSpec with its
 * intervals, failure limit, and optional name and protocol settings. Each camera starts detection
 * with a full mask, or else starts its preview, and the camera table is then saved as the folder's
 * cameras file.
 */
#include "tests/support/camera_list.h"

#include <gtest/gtest.h>

#include "core/settings_files.h"
#include "tests/support/fakes.h"

namespace korvane::testing {

void WriteCamerasFile(const std::string& folder, const std::vector<CameraSpec>& cameras) {
  TestProgram p;
  p.program.program_folder = folder + "/";
  for (const CameraSpec& shape : cameras) {
    auto camera = p.AddCamera(shape.url);
    camera->EditSettings([&](CameraSettings& s) {
      s.preview_interval_s = shape.interval_s;
      s.detection_interval_s = shape.detection_interval_s;
      s.stop_preview_on_failures = shape.stop_on_failures;
      s.max_failed_fetches = shape.max_failures;
    });
    if (!shape.name.empty()) {
      camera->EditSettings([&](CameraSettings& s) {
        s.camera_name = shape.name;
        s.use_camera_name = true;
      });
    }
    if (!shape.protocol_file.empty()) {
      camera->EditSettings([&](CameraSettings& s) {
        s.action_protocol = true;
        s.protocol_each_test = true;
        s.protocol_file = shape.protocol_file;
      });
    }
    if (shape.detect) {
      camera->ClearMask(shape.mask_width, shape.mask_height);
      // Sets every pixel of the fresh mask to 1, e.g. 4800 pixels for 80 x 60; with the default 0
      // x 0 the loop sets none.
      for (int i = 0; i < shape.mask_width * shape.mask_height; ++i) camera->SetMaskPixel(i, 1);
      camera->SaveMask();
      camera->StartDetection();
    } else {
      camera->StartPreview();
    }
  }
  // A failed save fails the test without stopping it; the function returns either way.
  EXPECT_TRUE(SaveCameras(p.cameras, folder + "/" + kCamerasFile).ok());
}

}  // namespace korvane::testing
