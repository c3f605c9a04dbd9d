#pragma once
// The weekly activation schedule of a camera's motion detection.
// Thread-safety: pure function.

#include "core/camera_settings.h"
#include "platform/clock.h"

namespace korvane {

// True when detection may test at `now`: always, or inside one of the enabled daily windows on
// an enabled weekday. Bounds are inclusive; a window ending before it starts never matches.
bool IsInActiveTime(const CameraSettings& settings, const CalendarTime& now);

}  // namespace korvane
