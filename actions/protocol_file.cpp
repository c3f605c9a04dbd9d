#include "actions/protocol_file.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "actions/file_naming.h"
#include "core/camera.h"
#include "core/program_state.h"

namespace korvane {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File OpenProtocol(QZ_IPcamera& camera, const char* mode) {
  return File(
      std::fopen(ResolveInProgramFolder(camera.program, camera.protocol_file).c_str(), mode));
}

// One test or detection line; the blanks after the label line both kinds up.
void AppendCountLine(QZ_IPcamera& camera, const char* label, bool detections) {
  File file = OpenProtocol(camera, "ab");
  if (!file) return;
  const CalendarTime now = camera.program.services.clock->LocalNow();
  long count = 0;
  double difference = 0.0;
  {
    std::lock_guard<std::recursive_mutex> guard(camera.lock);
    count = static_cast<long>(detections ? camera.detected_count : camera.tested_count);
    difference = static_cast<double>(camera.last_difference);
  }
  std::fprintf(file.get(), "%s %4ld  [%s at %s] Picture difference: %.1f %%\n", label, count,
               ProtocolDateText(now, camera.overlay_date_format).c_str(),
               ProtocolTimeText(now, camera.overlay_time_format).c_str(), difference);
}

}  // namespace

void ProtocolDetectionStart(QZ_IPcamera& camera) {
  const bool append = camera.protocol_mode != 0;
  File file = OpenProtocol(camera, append ? "ab" : "wb");
  if (!file) return;
  if (append) std::fputs("\n", file.get());
  if (camera.protocol_camera_name) {
    std::fprintf(file.get(), "Camera: %s\n\n", camera.GetDisplayName().c_str());
  }
  const CalendarTime now = camera.program.services.clock->LocalNow();
  std::fprintf(file.get(), "Motion Detection start: %s at %s\n\n",
               ProtocolDateText(now, camera.overlay_date_format).c_str(),
               ProtocolTimeText(now, camera.overlay_time_format).c_str());
}

void ProtocolTested(QZ_IPcamera& camera) { AppendCountLine(camera, "Motion tested:  ", false); }

void ProtocolDetected(QZ_IPcamera& camera) { AppendCountLine(camera, "Motion detected:", true); }

}  // namespace korvane
