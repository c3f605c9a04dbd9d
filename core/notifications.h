#pragma once
// The seam to the notification channels (webhook, ntfy, MQTT): the engine hands over what
// happened to a camera in one call, and never waits for a server. Detections arrive through
// NotifyDetection (cooldown applied); camera health and the disk watch call NotifyCamera with
// their own event name. The real channels live in notify/; tests use a recorder.
// Thread-safety: every method on the main thread; implementations hand the work to threads of
// their own.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/picture.h"

namespace korvane {

class QZ_IPcamera;
struct ProgramSettings;

struct Notification {
  // "motion", "lost", "back", "frozen", "unfrozen", "still-lost", "disk-low"
  std::string event = "motion";
  int32_t camera = 0;      // the camera's number in the list, from 1
  uint32_t camera_id = 0;  // its own_id
  std::string camera_name;
  std::string topic;    // the camera's MQTT topic level
  int64_t time_ms = 0;  // epoch milliseconds
  double difference = 0;
  std::string picture;  // the file the picture action saved for this detection, if any
  // The detected picture when a channel sends one; encoded by the channels' thread.
  std::shared_ptr<const Picture> picture_data;
  int64_t event_id = 0;  // the event log's id (0 when not logged)
  // The camera's switches.
  bool webhook = true, ntfy = true, mqtt = true;
  // Held back by the cooldown: only the MQTT motion state goes out.
  bool held = false;
  // Held back since the last one sent for this camera, and since when.
  int32_t more = 0;
  int64_t more_since_ms = 0;
};

// A camera as the MQTT state topics show it, taken at each heartbeat.
struct CameraStatus {
  int32_t camera = 0;
  uint32_t camera_id = 0;
  std::string name;
  std::string topic;
  const char* state = "off";  // "preview", "detecting", "waiting", "lost", "off"
  bool detecting = false;
  bool mqtt = true;
};

// A request from outside to start or stop detection.
struct RemoteDetection {
  std::string topic;  // the camera's topic level, or "all"
  bool on = false;
};

class Notifications {
 public:
  virtual ~Notifications() = default;
  virtual void Notify(Notification notification) = 0;
  // Whether Heartbeat wants the cameras' status (MQTT is on), and which pictures to take.
  virtual bool WantsStatus() const = 0;
  virtual bool WantsPicture() const = 0;
  virtual void Heartbeat(const std::vector<CameraStatus>& cameras) = 0;
  virtual std::vector<RemoteDetection> TakeRemoteDetection() = 0;
  // The program settings changed (the settings sheet closed): new addresses take effect.
  virtual void SettingsChanged(const ProgramSettings&) {}
};

// Fills a notification about camera (number, names, time, switches) for event; hands it over
// at once, no cooldown. The one call for health and disk alerts; event_id is the event log's
// row of what happened, when there is one.
void NotifyCamera(QZ_IPcamera& camera, const char* event, int64_t event_id = 0);

}  // namespace korvane
