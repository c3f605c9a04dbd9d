// korvane-test-folder: writes a program folder (korvan.cfg, cameras.dat, masks) for the tests
// that start the real program, using the program's own settings writer.
//
//   korvane-test-folder FOLDER [--window X,Y,W,H] CAMERA...
//   CAMERA: NAME|ADDRESS|MODE[|SECONDS]  MODE: offline, preview or detect (a mask over the
//   whole 640 x 480 picture of the demo camera, a line in its protocol file per detection);
//   SECONDS: the preview and detection interval (default 1).

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/camera_address.h"
#include "core/settings_files.h"
#include "tests/support/fakes.h"

namespace {

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, separator)) parts.push_back(part);
  return parts;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace korvane;
  if (argc < 2) {
    std::fprintf(stderr, "usage: korvane-test-folder FOLDER [--window X,Y,W,H] CAMERA...\n");
    return 2;
  }
  testing::TestProgram test;
  test.program.program_folder = std::string(argv[1]) + "/";
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--window" && i + 1 < argc) {
      const std::vector<std::string> r = Split(argv[++i], ',');
      if (r.size() != 4) return 2;
      ProgramSettings& s = test.program.settings;
      s.main_left = std::atoi(r[0].c_str());
      s.main_top = std::atoi(r[1].c_str());
      s.main_right = s.main_left + std::atoi(r[2].c_str());
      s.main_bottom = s.main_top + std::atoi(r[3].c_str());
      continue;
    }
    const std::vector<std::string> fields = Split(arg, '|');
    if (fields.size() < 3) return 2;
    auto camera = test.cameras.CreateCamera();
    if (!camera) return 1;
    const int16_t interval =
        static_cast<int16_t>(fields.size() > 3 ? std::atoi(fields[3].c_str()) : 1);
    camera->EditSettings([&](CameraSettings& s) {
      s.camera_name = fields[0];
      s.use_camera_name = true;
      s.detection_interval_s = interval;
      s.preview_interval_s = interval;
    });
    ChangeAddress(*camera, fields[1]);
    if (fields[2] == "preview") {
      camera->StartPreview();
    } else if (fields[2] == "detect") {
      camera->EditSettings([&](CameraSettings& s) {
        s.difference_threshold = 2;
        s.action_protocol = true;
      });
      camera->ClearMask(640, 480);
      for (int p = 0; p < 640 * 480; ++p) camera->SetMaskPixel(p, 1);
      camera->SaveMask();
      camera->StartDetection();
    }
  }
  const bool saved =
      SaveProgramSettings(test.program, test.program.program_folder + kProgramSettingsFile).ok() &&
      SaveCameras(test.cameras, test.program.program_folder + kCamerasFile).ok();
  return saved ? 0 : 1;
}
