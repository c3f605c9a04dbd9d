#pragma once
// The bodies of the detection actions that live in their own modules (protocol, pictures,
// video, e-mail, FTP), behind one seam: the camera core keeps the order and the conditions of
// the dispatch, and runs the program, the sound and the window itself through their seams.
// The program wires StandardDetectionActions (actions/); tests use a recorder. Each method
// does its work unconditionally: the caller has checked the settings.
// Thread-safety: main thread, except SaveMailPicture, which the test thread calls with the
// camera lock held (the lock every change of the settings takes, so it may read them).

#include <string>

namespace korvane {

class QZ_IPcamera;
struct HealthChange;

class DetectionActions {
 public:
  virtual ~DetectionActions() = default;
  // At detection start, with action_protocol / action_picture / action_record set.
  virtual void ProtocolDetectionStart(QZ_IPcamera& camera) = 0;
  // A test without motion.
  virtual void ProtocolTested(QZ_IPcamera& camera) = 0;
  virtual void PictureAfterTest(QZ_IPcamera& camera) = 0;
  // A picture taken over after a detection while post_pictures_left counts (action_picture).
  virtual void PictureAfterDetection(QZ_IPcamera& camera) { (void)camera; }
  // The detection actions in their dispatch order.
  virtual void StartEmailJob(QZ_IPcamera& camera) = 0;
  virtual void StartFtpJob(QZ_IPcamera& camera) = 0;
  // The protocol lines of a detection (test and/or detection line by the camera's switches).
  virtual void ProtocolDetected(QZ_IPcamera& camera) = 0;
  virtual void PictureOnDetection(QZ_IPcamera& camera) = 0;
  virtual void VideoOnDetection(QZ_IPcamera& camera) = 0;
  // Recording hooks of the heartbeat.
  virtual void RecordNextFrame(QZ_IPcamera& camera) = 0;
  virtual void CheckRecordingTime(QZ_IPcamera& camera) = 0;
  virtual void StopRecording(QZ_IPcamera& camera) = 0;
  // Test thread, camera lock held: the fixed-name picture for e-mail and FTP; the file
  // written, empty when none was.
  virtual std::string SaveMailPicture(QZ_IPcamera& camera) = 0;
  // A health change of a camera with health_alerts on (its protocol line, e-mail, program);
  // the event log has its row already (change.event_id).
  virtual void HealthChanged(QZ_IPcamera& camera, const HealthChange& change) {
    (void)camera;
    (void)change;
  }
  // A volume of camera's folders stays below the minimum free space (camera has health_alerts
  // on): its e-mail says text.
  virtual void DiskLow(QZ_IPcamera& camera, const std::string& text) {
    (void)camera;
    (void)text;
  }
};

}  // namespace korvane
