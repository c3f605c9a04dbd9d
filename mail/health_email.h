#pragma once
// The e-mail of a camera's health change: through the camera's own mail settings (server,
// sender, receivers) with a subject of its own ("Camera <name> lost"), and on "lost" the last
// good picture attached. Sent like a detection's mail (its server's job count,
// email_protocol.txt), and with hold (the camera's outbox) kept and tried again like one.
// Thread-safety: main thread; the sending runs on a worker.

#include <string>

#include "mail/email_action.h"

namespace korvane {

class QZ_IPcamera;
struct HealthChange;

// "Camera <name> lost", "Camera <name> back", "Camera <name> frozen", "Camera <name> still lost"
std::string HealthMailSubject(const std::string& shown_name, const HealthChange& change);

// Starts the job when the camera's e-mail action is on; false when none was started.
bool StartHealthEmailJob(QZ_IPcamera& camera, const HealthChange& change, HoldEmail hold = {});

// The low-disk alert ("Disk low for camera <name>", the retention's words as the text) through
// the camera's mail settings, when its e-mail action is on; false when none was started.
bool StartDiskLowEmailJob(QZ_IPcamera& camera, const std::string& text, HoldEmail hold = {});

}  // namespace korvane
