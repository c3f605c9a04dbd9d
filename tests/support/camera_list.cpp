#include "tests/support/camera_list.h"

#include "core/settings_files.h"
#include "tests/support/fakes.h"

namespace korvane::testing {

void WriteCamerasFile(const std::string& folder, const std::vector<CameraSpec>& cameras) {
  TestProgram p;
  p.program.program_folder = folder + "/";
  for (const CameraSpec& spec : cameras) {
    auto camera = p.AddCamera(spec.url);
    camera->preview_interval_s = spec.interval_s;
    camera->stop_preview_on_failures = spec.stop_on_failures;
    camera->max_failed_fetches = spec.max_failures;
    if (!spec.name.empty()) {
      camera->camera_name = spec.name;
      camera->use_camera_name = true;
    }
    if (!spec.protocol_file.empty()) {
      camera->action_protocol = true;
      camera->protocol_each_test = true;
      camera->protocol_file = spec.protocol_file;
    }
    if (spec.detect) {
      camera->ClearMask(spec.mask_width, spec.mask_height);
      for (int i = 0; i < spec.mask_width * spec.mask_height; ++i) camera->SetMaskPixel(i, 1);
      camera->SaveMask();
      camera->StartDetection();
    } else {
      camera->StartPreview();
    }
  }
  SaveCameras(p.cameras, folder + "/" + kCamerasFile);
}

}  // namespace korvane::testing
