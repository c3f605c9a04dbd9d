#pragma once
// What one camera shows in a row of the camera list.
// Thread-safety: main thread; the counters are read under the camera lock.

#include <cstdint>
#include <string>

namespace korvane {

class QZ_IPcamera;

struct CameraListRow {
  std::string name;
  std::string state;
  int16_t preview_interval_s = 0;
  int16_t detection_interval_s = 0;  // 0 while the camera tests as often as it can
  int32_t tested = 0;
  int32_t detected = 0;
  float difference = 0.0f;
  std::string running_time;
};

// "lost since HH:MM" or "frozen" while the camera's health is watched and so; empty otherwise
// (health alerts off, a camera the user stopped, or a healthy one).
std::string HealthStateText(const QZ_IPcamera& camera);

// The camera's row; row != -1 also becomes the camera's list_index.
CameraListRow DescribeRow(QZ_IPcamera& camera, int row = -1);

}  // namespace korvane
