#pragma once
// A camera's records for the program's event log: its detections, detection runs and the
// results of the actions that ran for them.
// Thread-safety: EventCameraOf, LogDetection and LogDetectionRun on the main thread; LogAction
// on any thread, with an EventCamera taken on the main thread.

#include <cstdint>
#include <string>

#include "core/false_alarm_guard.h"
#include "platform/clock.h"

namespace korvane {

class EventLog;
class QZ_IPcamera;
struct HealthChange;

// Who a record is about, taken on the main thread so workers never read the camera's settings.
struct EventCamera {
  EventLog* log = nullptr;  // null: logging is off
  Clock* clock = nullptr;
  int32_t number = 0;
  uint32_t id = 0;
  std::string name;
  int64_t detection_id = 0;  // the detection whose actions run now
};

EventCamera EventCameraOf(QZ_IPcamera& camera);
// The burst event a detection tested from now on would continue (its last detection closer than
// events_gap_s), or 0 for a new event.
int64_t BurstContinuedAt(const QZ_IPcamera& camera, uint32_t now_ms);
// Ends the camera's burst: its next detection is a new event (a new detection run).
void EndBurst(QZ_IPcamera& camera);
// The detection the test thread just reported: a new event, or one more picture of the burst
// its test continued. Returns the event's id (0 when not logged).
int64_t LogDetection(QZ_IPcamera& camera);
void LogDetectionRun(QZ_IPcamera& camera, bool started);
// A test the false-alarm guards held back, with its reason in the row's result.
void LogSuppressed(QZ_IPcamera& camera, Suppression reason);
// A health change, with its reason; returns its id (0 when not logged).
int64_t LogHealth(QZ_IPcamera& camera, const HealthChange& change);
// action: "email", "ftp", "program", "sound", "picture", "video". file: one it wrote, if any.
void LogAction(const EventCamera& who, const char* action, bool ok, const std::string& result,
               const std::string& file = std::string());
// A picture or video the camera finished writing as file (as the actions name it), stamped now,
// for retention; detection_id: the detection it belongs to (0 for none). Main thread.
void LogWrittenFile(QZ_IPcamera& camera, const std::string& file, int64_t detection_id);

}  // namespace korvane
