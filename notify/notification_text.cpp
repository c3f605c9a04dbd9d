/*
 * Turns a Notification into text: a JSON body for webhooks and MQTT events, and a title and a
 * message for push notifications. Times are shown in the machine's local zone through localtime_r.
 * The JSON is dumped so that bytes which are not valid UTF-8 are replaced instead of throwing.
 */
#include "notify/notification_text.h"

#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

namespace korvane {

namespace {

std::tm LocalTm(int64_t epoch_ms) {
  // Integer division truncates toward zero, so 1999 ms becomes second 1 and the milliseconds never
  // appear in any text.
  const std::time_t seconds = static_cast<std::time_t>(epoch_ms / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  return local;
}

std::string ClockTime(int64_t epoch_ms) {
  const std::tm local = LocalTm(epoch_ms);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

}  // namespace

std::string IsoTime(int64_t epoch_ms) {
  const std::tm local = LocalTm(epoch_ms);
  // tm_gmtoff is in seconds east of UTC; e.g. 3600 becomes 60 minutes, shown as "+01:00", and
  // -18000 becomes -300, shown as "-05:00", because % keeps the dividend's sign.
  const int offset = static_cast<int>(local.tm_gmtoff / 60) % (24 * 60);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                offset < 0 ? '-' : '+', (offset < 0 ? -offset : offset) / 60,
                (offset < 0 ? -offset : offset) % 60);
  return text;
}

std::string NotificationJson(const Notification& n) {
  nlohmann::json body = {{"event", n.event},
                         {"camera", n.camera},
                         {"camera_name", n.camera_name},
                         {"time", IsoTime(n.time_ms)},
                         {"event_id", n.event_id}};
  // Only motion carries a difference; every other event leaves the key out.
  if (n.event == "motion") body["difference"] = static_cast<double>(n.difference);
  // The key is always present: an empty picture name becomes JSON null rather than "".
  body["picture"] = n.picture.empty() ? nlohmann::json(nullptr) : nlohmann::json(n.picture);
  if (n.more > 0) {
    body["more"] = n.more;
    body["more_since"] = IsoTime(n.more_since_ms);
  }
  // Names from an 8-bit record that are not UTF-8 must not end the program.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Starts from "Motion", so any event name not matched below, motion included, is titled "Motion".
std::string NotificationTitle(const Notification& n) {
  const char* what = "Motion";
  if (n.event == "lost") what = "Camera lost";
  if (n.event == "still-lost") what = "Camera still lost";
  if (n.event == "back") what = "Camera back";
  if (n.event == "frozen") what = "Picture frozen";
  if (n.event == "unfrozen") what = "Picture moving again";
  if (n.event == "disk-low") what = "Disk low";
  if (n.event == "test") what = "Test";
  return std::string(what) + ": " + n.camera_name;
}

std::string NotificationMessage(const Notification& n) {
  std::string text;
  if (n.event == "motion") {
    char difference[32];
    // One decimal and a literal percent sign, e.g. 4.2 gives "4.2 %".
    std::snprintf(difference, sizeof difference, "%.1f %%", n.difference);
    text = "Motion at " + ClockTime(n.time_ms) + ", difference " + difference;
  } else if (n.event == "test") {
    text = "A test message from Korvane at " + ClockTime(n.time_ms);
  } else {
    text = NotificationTitle(n) + " at " + ClockTime(n.time_ms);
  }
  if (n.more > 0) {
    // Singular only for exactly one: more 1 gives "1 more detection", more 3 gives "3 more
    // detections".
    text += ", and " + std::to_string(n.more) + " more detection" + (n.more == 1 ? "" : "s") +
            " since " + ClockTime(n.more_since_ms);
  }
  return text;
}

}  // namespace korvane
