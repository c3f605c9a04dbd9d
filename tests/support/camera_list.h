#pragma once
// Writes the camera list (cameras.dat and the mask files) a korvane process of a test starts
// from. Thread-safety: one call at a time per folder.

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::testing {

struct CameraSpec {
  std::string url;
  int16_t interval_s = 1;
  bool detect = false;               // with a full mask of mask_width x mask_height
  int16_t detection_interval_s = 1;  // a test at each picture, not the program's ten seconds
  int mask_width = 0, mask_height = 0;
  bool stop_on_failures = false;
  int32_t max_failures = 3;
  std::string name;
  std::string protocol_file;  // when set, a line for every test goes there
};

// Writes folder/cameras.dat (and the mask files) holding the cameras, previewing, and
// detecting where asked.
void WriteCamerasFile(const std::string& folder, const std::vector<CameraSpec>& cameras);

}  // namespace korvane::testing
