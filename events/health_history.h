#pragma once
// What events.db last said of each camera's health, read when the program starts, so a camera
// still lost or still frozen is not announced again and one that came back is.
// Thread-safety: any thread; opens its own read-only connection.

#include <cstdint>
#include <map>
#include <string>

#include "core/camera_health.h"

namespace korvane {

// The health rows, as the reading and the log's partial index (which it needs to stay fast
// over millions of rows) name them: the same text in both, or the index is not used.
inline constexpr char kHealthKindsSql[] =
    "('camera_lost', 'camera_still_lost', 'camera_back', 'camera_frozen', 'camera_unfrozen')";

// By camera id, the cameras whose last lost/back row says lost or whose last frozen/unfrozen
// row says frozen. Empty when the file is missing or can't be read: every camera starts afresh.
std::map<uint32_t, RememberedHealth> ReadHealthHistory(const std::string& path);

}  // namespace korvane
