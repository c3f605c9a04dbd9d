#include "dispatch/standard_detection_actions.h"

#include "actions/picture_saving.h"
#include "actions/protocol_file.h"
#include "actions/recording.h"
#include "ftp/ftp_upload.h"
#include "mail/email_action.h"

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
void StandardDetectionActions::StartEmailJob(QZ_IPcamera& camera) {
  korvane::StartEmailJob(camera);
}
void StandardDetectionActions::StartFtpJob(QZ_IPcamera& camera) { korvane::StartFtpJob(camera); }
void StandardDetectionActions::ProtocolDetected(QZ_IPcamera& camera) {
  korvane::ProtocolDetected(camera);
}
void StandardDetectionActions::PictureOnDetection(QZ_IPcamera& camera) {
  PictureActionOnDetection(camera);
}
void StandardDetectionActions::VideoOnDetection(QZ_IPcamera& camera) {
  VideoActionOnDetection(camera);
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
void StandardDetectionActions::SaveMailPicture(QZ_IPcamera& camera) {
  korvane::SaveMailPicture(camera);
}

}  // namespace korvane
