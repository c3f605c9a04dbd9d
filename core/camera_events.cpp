/*
 * Turns a camera's detections, suppressed tests, detection runs, health changes, action results
 * and written files into rows for the program's event log. EventCameraOf takes a snapshot of who a
 * row is about and leaves its log null when the event service is missing or events are disabled;
 * every logger here returns early on that. LogDetection drains the detection's picture data under
 * the picture lock and groups detections into bursts. BurstContinuedAt tells whether the open
 * burst is still within events_gap_s, LogDetection stores the new event's id and peak difference,
 * and EndBurst clears them.
 */
#include "core/camera_events.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "core/camera.h"
#include "core/event_log.h"
#include "core/own_settings_file.h"
#include "core/program_state.h"
#include "platform/file_stamp.h"

namespace korvane {

namespace {

// Fills the fields every row shares, with time_ms from the clock's epoch time. Callers reach it
// only after checking who.log, and EventCameraOf fills in the clock together with the log.
EventRecord RecordOf(const EventCamera& who, EventKind kind) {
  EventRecord record;
  record.kind = kind;
  record.time_ms = who.clock->EpochMs();
  record.camera = who.number;
  record.camera_id = who.id;
  record.camera_name = who.name;
  record.detection_id = who.detection_id;
  return record;
}

}  // namespace

EventCamera EventCameraOf(QZ_IPcamera& camera) {
  EventCamera who;
  ProgramState& program = camera.program;
  // With either one off, the default EventCamera comes back with null log and clock, which every
  // logger here treats as logging off.
  if (!program.services.events || !program.settings.events_enabled) return who;
  who.log = program.services.events;
  who.clock = program.services.clock;
  who.number = camera.camera_id;
  who.id = OwnIdOf(program, camera);
  who.name = camera.GetShownName();
  who.detection_id = camera.detection_event_id;
  return who;
}

int64_t BurstContinuedAt(const QZ_IPcamera& camera, uint32_t now_ms) {
  // Multiplied in 64 bits so a large events_gap_s cannot overflow; for example 30 s gives 30000.
  const int64_t gap_ms = int64_t{camera.program.settings.events_gap_s} * 1000;
  // Signed: the last detection may be stamped after the time its heartbeat took at its start.
  const auto since = static_cast<int32_t>(ElapsedMs(now_ms, camera.burst_last_ms));
  // Id 0 means no burst is open. A negative since (last stamp later than now) is below the gap and
  // continues the burst. Example: gap 30000, last 1000, now 25000 gives since 24000, so the
  // burst's id is returned.
  if (camera.burst_event_id == 0 || since >= gap_ms) return 0;
  return camera.burst_event_id;
}

void EndBurst(QZ_IPcamera& camera) {
  // With the id at 0, BurstContinuedAt returns 0, so the next detection opens a new event.
  camera.burst_event_id = 0;
  camera.burst_continued = 0;
  camera.burst_peak = 0.0f;
}

int64_t LogDetection(QZ_IPcamera& camera) {
  EventCamera who = EventCameraOf(camera);
  who.detection_id = 0;
  std::shared_ptr<ThumbnailSource> source;
  float difference = 0;
  MotionBox box;
  std::string mail_picture;
  int width = 0, height = 0;
  {
    // The source, box, difference and mail picture are taken and cleared in one locked step, so
    // each goes into one detection's row only and the next detection does not inherit them.
    MutexLock guard(camera.picture_lock());
    source = std::move(camera.detection_source);
    camera.detection_source.reset();
    difference = camera.last_difference;
    box = camera.detection_box;
    mail_picture = std::move(camera.mail_picture_file);
    camera.mail_picture_file.clear();
    width = camera.TestedPicture().width;
    height = camera.TestedPicture().height;
  }
  // The detection data is drained even when logging is off, so it does not pile up for a later
  // detection.
  if (!who.log) return 0;
  EventRecord record = RecordOf(who, EventKind::kDetection);
  record.difference = difference;
  record.difference_threshold = camera.settings().difference_threshold;
  record.pixel_threshold = PixelThresholdFor(camera.settings());
  record.reference_mode = static_cast<int32_t>(camera.settings().reference_mode);
  record.picture_width = width;
  record.picture_height = height;
  record.box = box;
  record.thumbnail = std::move(source);
  // continues holds the burst id set for this detection, and it is consumed here. A new event (0)
  // restarts the peak. Example: differences 0.2, 0.5 and 0.3 in one burst leave a peak of 0.5.
  record.continues = camera.burst_continued;
  camera.burst_continued = 0;
  if (record.continues == 0) camera.burst_peak = 0.0f;
  camera.burst_peak = std::max(camera.burst_peak, difference);
  // Stamped on the clock's millisecond counter, the base BurstContinuedAt measures the gap
  // against.
  camera.burst_last_ms = who.clock->NowMs();
  who.detection_id = who.log->Log(std::move(record));
  // The log's id becomes the open burst, which a later detection within the gap can continue.
  camera.burst_event_id = who.detection_id;
  // Logged after who.detection_id is set, so the mail-picture row links to this detection.
  if (!mail_picture.empty()) LogAction(who, "mail_picture", true, "saved", mail_picture);
  return who.detection_id;
}

void LogSuppressed(QZ_IPcamera& camera, Suppression reason) {
  EventCamera who = EventCameraOf(camera);
  if (!who.log) return;
  who.detection_id = 0;
  EventRecord record = RecordOf(who, EventKind::kSuppressed);
  {
    // Only the difference and picture size are read; the detection source and mail picture stay
    // for LogDetection.
    MutexLock guard(camera.picture_lock());
    record.difference = camera.last_difference;
    record.picture_width = camera.TestedPicture().width;
    record.picture_height = camera.TestedPicture().height;
  }
  record.difference_threshold = camera.settings().difference_threshold;
  record.pixel_threshold = PixelThresholdFor(camera.settings());
  record.reference_mode = static_cast<int32_t>(camera.settings().reference_mode);
  record.result = SuppressionText(reason);
  who.log->Log(std::move(record));
}

void LogDetectionRun(QZ_IPcamera& camera, bool started) {
  EventCamera who = EventCameraOf(camera);
  if (!who.log) return;
  who.detection_id = 0;
  // The start or stop row carries no detection id.
  who.log->Log(RecordOf(who, started ? EventKind::kDetectionStart : EventKind::kDetectionStop));
}

int64_t LogHealth(QZ_IPcamera& camera, const HealthChange& change) {
  EventCamera who = EventCameraOf(camera);
  if (!who.log) return 0;
  who.detection_id = 0;
  // kLost keeps this default kind and the change's own reason. Back and unfrozen rows replace the
  // reason with the outage length. Example: since 10:00:00 and at 10:03:20 gives "after 3 min 20
  // s".
  EventKind kind = EventKind::kCameraLost;
  std::string result = change.reason;
  switch (change.event) {
    case HealthEvent::kLost:
      break;
    case HealthEvent::kStillLost:
      kind = EventKind::kCameraStillLost;
      break;
    case HealthEvent::kBack:
      kind = EventKind::kCameraBack;
      result = "after " + DurationText(change.at_ms - change.since_ms);
      break;
    case HealthEvent::kFrozen:
      kind = EventKind::kCameraFrozen;
      result = "same picture " + std::to_string(change.same_pictures) + " times";
      break;
    case HealthEvent::kUnfrozen:
      kind = EventKind::kCameraUnfrozen;
      result = "after " + DurationText(change.at_ms - change.since_ms);
      break;
  }
  EventRecord record = RecordOf(who, kind);
  record.result = std::move(result);
  return who.log->Log(std::move(record));
}

// Uses only the EventCamera snapshot and never the camera itself.
void LogAction(const EventCamera& who, const char* action, bool ok, const std::string& result,
               const std::string& file) {
  if (!who.log) return;
  EventRecord record = RecordOf(who, EventKind::kAction);
  record.action = action;
  record.ok = ok;
  record.result = result;
  record.file = file;
  who.log->Log(std::move(record));
}

}  // namespace korvane

namespace korvane {

void LogWrittenFile(QZ_IPcamera& camera, const std::string& file, int64_t detection_id) {
  const EventCamera who = EventCameraOf(camera);
  if (!who.log || file.empty()) return;
  WrittenFile written;
  // Resolved against the program folder, so a relative action file name becomes the path that is
  // stamped and later deleted.
  written.path = ResolveInProgramFolder(camera.program, file);
  // Only a regular file is Korvane's to delete later; anything else is not recorded.
  if (StampOf(written.path, written.stamp) != StampResult::kFile) return;
  // The row's time is now, not the file's stamp, which is stored separately in written.stamp.
  written.time_ms = who.clock->EpochMs();
  written.camera = who.number;
  written.camera_id = who.id;
  written.camera_name = who.name;
  written.detection_id = detection_id;
  who.log->LogFile(std::move(written));
}

}  // namespace korvane
