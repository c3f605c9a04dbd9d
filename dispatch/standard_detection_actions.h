/*
 * Every DetectionActions hook is overridden, so a camera given this object gets the full set of
 * protocol, picture, e-mail, FTP, video, health and disk-space actions. The class holds no state
 * of its own: each override works only on the camera it is passed.
 */
#pragma once
// The detection actions of the real program: each method hands over to its module.
// Thread-safety: as DetectionActions.

#include <string>

#include "core/detection_actions.h"

namespace korvane {

class StandardDetectionActions : public DetectionActions {
 public:
  void ProtocolDetectionStart(QZ_IPcamera& camera) override;
  void ProtocolTested(QZ_IPcamera& camera) override;
  void PictureAfterTest(QZ_IPcamera& camera) override;
  void PictureAfterDetection(QZ_IPcamera& camera) override;
  void StartEmailJob(QZ_IPcamera& camera) override;
  void StartFtpJob(QZ_IPcamera& camera) override;
  void ProtocolDetected(QZ_IPcamera& camera) override;
  void PictureOnDetection(QZ_IPcamera& camera) override;
  void VideoOnDetection(QZ_IPcamera& camera) override;
  void RecordNextFrame(QZ_IPcamera& camera) override;
  void CheckRecordingTime(QZ_IPcamera& camera) override;
  void StopRecording(QZ_IPcamera& camera) override;
  // The one hook with a result: the name of the mail picture that the picture module saved.
  std::string SaveMailPicture(QZ_IPcamera& camera) override;
  void HealthChanged(QZ_IPcamera& camera, const HealthChange& change) override;
  void DiskLow(QZ_IPcamera& camera, const std::string& text) override;
};

}  // namespace korvane
