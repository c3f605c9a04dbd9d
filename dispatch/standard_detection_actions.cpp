/*
 * Implements DetectionActions by forwarding each hook to the module function that does the job.
 * The calls are qualified with korvane:: so they reach the free function and not the member of the
 * same name. Where a module returns a result, the picture and video hooks add an action row
 * through LogAction with its success, the reason or a note, and the file.
 */
#include "dispatch/standard_detection_actions.h"

#include "actions/picture_saving.h"
#include "actions/protocol_file.h"
#include "actions/recording.h"
#include "core/camera.h"
#include "core/camera_events.h"
#include "dispatch/health_alerts.h"
#include "ftp/ftp_upload.h"
#include "mail/email_action.h"
#include "mail/health_email.h"
#include "notify/held_jobs.h"

namespace korvane {

void StandardDetectionActions::ProtocolDetectionStart(QZ_IPcamera& camera) {
  korvane::ProtocolDetectionStart(camera);
}
void StandardDetectionActions::ProtocolTested(QZ_IPcamera& camera) {
  korvane::ProtocolTested(camera);
}
void StandardDetectionActions::PictureAfterTest(QZ_IPcamera& camera) {
  korvane::PictureAfterTest(camera);
}
void StandardDetectionActions::PictureAfterDetection(QZ_IPcamera& camera) {
  // An empty file name means no picture was due, so nothing is logged.
  const PictureResult result = korvane::PictureAfterDetection(camera);
  if (result.file.empty()) return;
  LogAction(EventCameraOf(camera), "picture", result.written,
            result.written ? "saved after the detection" : result.why, result.file);
}
void StandardDetectionActions::StartEmailJob(QZ_IPcamera& camera) {
  korvane::StartEmailJob(camera, SleepForMs, EmailHolder(camera));
}
void StandardDetectionActions::StartFtpJob(QZ_IPcamera& camera) {
  korvane::StartFtpJob(camera, UploadHolder(camera));
}
void StandardDetectionActions::ProtocolDetected(QZ_IPcamera& camera) {
  korvane::ProtocolDetected(camera);
}
void StandardDetectionActions::PictureOnDetection(QZ_IPcamera& camera) {
  const PictureResult result = PictureActionOnDetection(camera);
  // Pictures kept from before the detection are logged first, one row each, then the detection
  // picture itself.
  for (const PictureResult& before : result.before) {
    LogAction(EventCameraOf(camera), "picture", before.written,
              before.written ? "saved from before the detection" : before.why, before.file);
  }
  // Only a written file becomes the camera's detection picture; a failed save leaves the field as
  // it was.
  if (result.written) camera.detection_picture_file = result.file;
  LogAction(EventCameraOf(camera), "picture", result.written, result.written ? "saved" : result.why,
            result.file);
}
void StandardDetectionActions::VideoOnDetection(QZ_IPcamera& camera) {
  // A recording that is already running is neither restarted nor logged again.
  if (camera.recording_active) return;
  VideoActionOnDetection(camera);
  // Success is read from recording_active after the call. When recording did not start, the reason
  // comes from RecordingNotStartedWhy and no file name is logged.
  LogAction(EventCameraOf(camera), "video", camera.recording_active,
            camera.recording_active ? "recording" : RecordingNotStartedWhy(camera),
            camera.recording_active ? camera.current_avi_name : std::string());
}
void StandardDetectionActions::RecordNextFrame(QZ_IPcamera& camera) {
  korvane::RecordNextFrame(camera);
}
void StandardDetectionActions::CheckRecordingTime(QZ_IPcamera& camera) {
  korvane::CheckRecordingTime(camera);
}
void StandardDetectionActions::StopRecording(QZ_IPcamera& camera) {
  korvane::StopRecording(camera);
}
std::string StandardDetectionActions::SaveMailPicture(QZ_IPcamera& camera) {
  return korvane::SaveMailPicture(camera);
}

// Health changes and low-disk warnings go through the alert modules as well; a low disk only
// starts an e-mail job.
void StandardDetectionActions::HealthChanged(QZ_IPcamera& camera, const HealthChange& change) {
  RunHealthAlerts(camera, change);
}
void StandardDetectionActions::DiskLow(QZ_IPcamera& camera, const std::string& text) {
  StartDiskLowEmailJob(camera, text, EmailHolder(camera));
}

}  // namespace korvane
