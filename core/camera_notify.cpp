/*
 * Connects a camera's detections and state to the notification service. NotificationOf fills the
 * fields every notification shares, and NotifyCamera and NotifyDetection hand one over.
 * AdmitDetectionNotice asks the program-wide cooldown whether a detection's notification is sent
 * or held. At a detection, AdmitDetectionNotice comes first and NotifyDetection later, reading the
 * notify_admitted and notify_more fields it set. NotificationsStep gives each camera a distinct
 * topic, reports status and applies detection switches asked for from outside.
 */
#include "core/camera_notify.h"

#include <mutex>
#include <utility>

#include "core/camera.h"
#include "core/camera_events.h"
#include "core/camera_table.h"
#include "core/notifications.h"
#include "core/notify_address.h"
#include "core/own_settings_file.h"
#include "core/program_state.h"

namespace korvane {

namespace {

Notification NotificationOf(QZ_IPcamera& camera, const char* event) {
  ProgramState& program = camera.program;
  Notification notification;
  notification.event = event;
  notification.camera = camera.camera_id;
  notification.camera_id = OwnIdOf(program, camera);
  notification.camera_name = camera.GetShownName();
  // A topic stored by NotificationsStep wins; until then the topic is derived from the shown name
  // and id.
  notification.topic = camera.notify_topic.empty()
                           ? TopicName(notification.camera_name, camera.camera_id)
                           : camera.notify_topic;
  notification.time_ms = program.services.clock->EpochMs();
  notification.webhook = camera.settings().notify_webhook;
  notification.ntfy = camera.settings().notify_ntfy;
  notification.mqtt = camera.settings().notify_mqtt;
  return notification;
}

// Health loss goes before the state: both detecting states report "detecting", both waiting states
// report "waiting", and any other state reports "off".
const char* StateName(QZ_IPcamera& camera) {
  // A failed fetch or two is no outage: lost and back are the health watch's to decide.
  if (camera.HealthLost()) return "lost";
  switch (camera.state) {
    case kStatePreview:
    case kStateDetecting:
    case kStateDetectingPreview:
      return camera.state == kStatePreview ? "preview" : "detecting";
    case kStateWaitingOffline:
    case kStateWaitingPreview:
      return "waiting";
    default:
      return "off";
  }
}

}  // namespace

void NotifyCamera(QZ_IPcamera& camera, const char* event, int64_t event_id) {
  Notifications* notifications = camera.program.services.notifications;
  if (!notifications) return;
  Notification notification = NotificationOf(camera, event);
  notification.event_id = event_id;
  notifications->Notify(std::move(notification));
}

void AdmitDetectionNotice(QZ_IPcamera& camera) {
  ProgramState& program = camera.program;
  camera.detection_picture_file.clear();
  // With no notification service every detection counts as admitted, so nothing reading
  // notify_admitted holds it back.
  if (!program.services.notifications) {
    camera.notify_admitted = true;
    return;
  }
  const NotifyCooldown::Decision decision = program.notify_cooldown.Admit(
      OwnIdOf(program, camera), program.services.clock->EpochMs(),
      camera.settings().notify_cooldown_s, program.settings.notify_cooldown_all_s);
  camera.notify_admitted = decision.send;
  camera.notify_more = decision.more;
  camera.notify_more_since_ms = decision.more_since_ms;
}

void NotifyDetection(QZ_IPcamera& camera) {
  Notifications* notifications = camera.program.services.notifications;
  std::shared_ptr<const Picture> picture;
  double difference = 0;
  {
    MutexLock guard(camera.picture_lock());
    picture = std::move(camera.notify_picture);
    camera.notify_picture.reset();
    difference = camera.last_difference;
  }
  if (!notifications) return;
  Notification notification = NotificationOf(camera, "motion");
  notification.difference = difference;
  notification.picture = camera.detection_picture_file;
  notification.event_id = camera.detection_event_id;
  // A held notification still goes out, but without picture data or the count of suppressed ones.
  notification.held = !camera.notify_admitted;
  if (!notification.held) {
    notification.picture_data = std::move(picture);
    notification.more = camera.notify_more;
    notification.more_since_ms = camera.notify_more_since_ms;
  }
  notifications->Notify(std::move(notification));
}

void NotificationsStep(ProgramState& program, CameraTable& cameras,
                       const std::function<void(QZ_IPcamera&)>& switched) {
  Notifications* notifications = program.services.notifications;
  if (!notifications) return;
  // Names that differ only in case or punctuation (or a camera called "All") must not share a
  // topic: a switch would reach the wrong camera, or all of them.
  std::vector<TopicClaim> claims;
  claims.reserve(static_cast<size_t>(cameras.Count()));
  cameras.ForEach([&claims](QZ_IPcamera& camera) {
    claims.push_back({camera.GetShownName(), camera.camera_id, OwnIdOf(camera.program, camera)});
  });
  const std::vector<std::string> topics = UniqueTopicNames(claims);
  size_t next = 0;
  // Both walks go in slot order and UniqueTopicNames answers per claim, so next pairs each topic
  // with its own camera; the bound check keeps next inside topics.
  cameras.ForEach([&](QZ_IPcamera& camera) {
    if (next < topics.size()) camera.notify_topic = topics[next++];
  });
  if (!notifications->WantsStatus()) return;
  std::vector<CameraStatus> status;
  status.reserve(static_cast<size_t>(cameras.Count()));
  cameras.ForEach([&status](QZ_IPcamera& camera) {
    CameraStatus one;
    one.camera = camera.camera_id;
    one.camera_id = OwnIdOf(camera.program, camera);
    one.name = camera.GetShownName();
    one.topic = camera.notify_topic;
    one.state = StateName(camera);
    one.detecting = camera.settings().detection_active;
    one.mqtt = camera.settings().notify_mqtt;
    status.push_back(std::move(one));
  });
  notifications->Heartbeat(status);
  for (const RemoteDetection& request : notifications->TakeRemoteDetection()) {
    cameras.ForEach([&](QZ_IPcamera& camera) {
      if (request.topic != "all" && request.topic != camera.notify_topic) return;
      // Only a real change reaches switched: starting a running detection or stopping a stopped
      // one returns early, and a start refused for lack of a mask is logged and skipped.
      if (request.on && !camera.IsDetectionActive()) {
        if (!camera.StartDetection()) {
          LogAction(EventCameraOf(camera), "mqtt", false,
                    "detection not started from MQTT: the camera has no mask");
          return;
        }
      } else if (!request.on && camera.IsDetectionActive()) {
        camera.StopDetection();
      } else {
        return;
      }
      if (switched) switched(camera);
    });
  }
}

}  // namespace korvane
