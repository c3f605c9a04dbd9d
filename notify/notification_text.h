#pragma once
// What a notification says: the JSON of webhooks and MQTT events, and the title and message of
// push notifications.
// Thread-safety: pure functions.

#include <cstdint>
#include <string>

#include "core/notifications.h"

namespace korvane {

// ISO 8601 local time with its zone, e.g. "2026-12-13T14:05:09+01:00".
std::string IsoTime(int64_t epoch_ms);
// {"event", "camera", "camera_name", "time", "difference", "picture", "event_id"}, plus
// "more" and "more_since" when detections were held back.
std::string NotificationJson(const Notification& notification);
// "Motion: Garage"; "Camera lost: Garage", ...
std::string NotificationTitle(const Notification& notification);
// "Motion at 14:05:09, difference 4.2 %, and 3 more detections since 14:04:40"
std::string NotificationMessage(const Notification& notification);

}  // namespace korvane
