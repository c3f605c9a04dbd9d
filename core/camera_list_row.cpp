/*
 * Builds the text and numbers that one camera shows in its row of the camera list. DescribeRow
 * fills a CameraListRow from the camera's settings and its state text; a non-empty text from
 * HealthStateText replaces that state text. It adds the counters, read under the picture lock, and
 * the detection running time, formatted by ElapsedText.
 */
#include "core/camera_list_row.h"

#include <cstdio>
#include <mutex>

#include "core/camera.h"
#include "core/program_state.h"
#include "core/stopwatch.h"

namespace korvane {

// Negative input shows as zero, and a day count is prefixed only from 86400 s on. For example,
// 3725 s gives "01:02:05" and 90061 s gives "1 01:01:01", since 90061 / 3600 % 24 is 1.
std::string ElapsedText(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char text[48];
  const int64_t hours = seconds / 3600 % 24, minutes = seconds / 60 % 60, secs = seconds % 60;
  if (seconds >= 86400) {
    std::snprintf(text, sizeof text, "%lld %02lld:%02lld:%02lld",
                  static_cast<long long>(seconds / 86400), static_cast<long long>(hours),
                  static_cast<long long>(minutes), static_cast<long long>(secs));
  } else {
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(minutes), static_cast<long long>(secs));
  }
  return text;
}

std::string HealthStateText(const QZ_IPcamera& camera) {
  // Only while the camera is watched: one the user stopped is "offline", not lost.
  if (!camera.settings().health_alerts ||
      !(camera.settings().preview_active || camera.stopped_by_failure_limit)) {
    return {};
  }
  if (camera.HealthLost()) {
    return LostSinceText(camera.health.last_good_ms(), camera.program.services.clock->EpochMs());
  }
  return camera.health.frozen() ? "frozen" : "";
}

CameraListRow DescribeRow(QZ_IPcamera& camera, int row) {
  if (row != -1) camera.list_index = row;
  CameraListRow out;
  out.name = camera.GetShownName();
  out.state = StateText(camera.state);
  const std::string health = HealthStateText(camera);
  if (!health.empty()) out.state = health;
  out.preview_interval_s = camera.settings().preview_interval_s;
  out.detection_interval_s =
      camera.settings().detection_fast ? 0 : camera.settings().detection_interval_s;
  {
    // The two counters and the last difference are read together under the picture lock, as the
    // header's thread-safety note asks.
    MutexLock guard(camera.picture_lock());
    out.tested = static_cast<int32_t>(camera.tested_count);
    out.detected = static_cast<int32_t>(camera.detected_count);
    out.difference = camera.last_difference;
  }
  out.running_time = ElapsedText(camera.GetRunningTime());
  return out;
}

}  // namespace korvane
