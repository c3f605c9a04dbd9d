#pragma once
// What a camera with health_alerts does at each health change: the protocol line (when its
// protocol action is on), the e-mail (when its e-mail action is on) and the health program
// (the camera's own, else the program-wide one) with the change in its environment. Further
// channels are added here, one line each.
// Thread-safety: main thread; the e-mail and the program run on workers.

#include <string>

namespace korvane {

class QZ_IPcamera;
struct HealthChange;

void RunHealthAlerts(QZ_IPcamera& camera, const HealthChange& change);

// The shell line that runs program with KORVANE_EVENT, KORVANE_CAMERA, KORVANE_CAMERA_NAME and
// KORVANE_SINCE exported; every value quoted for the shell.
std::string HealthProgramLine(const std::string& program, const QZ_IPcamera& camera,
                              const HealthChange& change);
// Starts the health program on a worker; false when there is none or no thread started.
bool StartHealthProgram(QZ_IPcamera& camera, const HealthChange& change);

}  // namespace korvane
