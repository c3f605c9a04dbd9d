#pragma once
// The camera's side of the notification channels: the cooldown at a detection, the hand-over
// after its actions ran, the status for MQTT at each heartbeat, and detection switched from
// outside.
// Thread-safety: main thread.

#include <functional>

namespace korvane {

class CameraTable;
class ProgramState;
class QZ_IPcamera;

// At a detection, before its actions: whether the cooldown lets its notifications go (kept in
// camera.notify_admitted; with cooldown_mail it decides the e-mail too).
void AdmitDetectionNotice(QZ_IPcamera& camera);
// After the detection's actions: hands the notification over (held back ones too, for the
// MQTT motion state).
void NotifyDetection(QZ_IPcamera& camera);
// Once per heartbeat: the cameras' status to the channels, and detection started or stopped
// as asked from outside, exactly as the list's check box does. switched is told of each
// camera whose detection was switched.
void NotificationsStep(ProgramState& program, CameraTable& cameras,
                       const std::function<void(QZ_IPcamera&)>& switched);

}  // namespace korvane
