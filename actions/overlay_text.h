#pragma once
// What the text overlay writes and where: the items that are on (user text, date, time),
// grouped by position, and the top-left corner of a string of a given size. The drawing itself
// is behind the OverlayPainter seam.
// Thread-safety: pure functions.

#include <string>
#include <vector>

#include "platform/clock.h"

namespace korvane {

struct CameraSettings;

// Positions: 0 top/left, 1 top/center, 2 top/right, 3 bottom/left, 4 bottom/center,
// 5 bottom/right. Any other index (an unset position box stores -1) is taken as top/left.
int OverlayPlacementIndex(int position);

struct OverlayString {
  std::string text;
  int position = 0;  // 0..5
};

// True when any of the three items is switched on.
bool OverlayHasItems(const CameraSettings& settings);

// The strings to draw at `now`: the items that are on, those sharing a position joined by one
// blank in the order user text, date, time; one string per position used, in the order of the
// first item at each.
std::vector<OverlayString> ComposeOverlay(const CameraSettings& settings, const CalendarTime& now);

struct OverlayPoint {
  int x = 0;
  int y = 0;
};

// Top-left corner of a string of text_width x text_height on a picture of width x height;
// each halving is truncated on its own.
OverlayPoint PlaceOverlay(int position, int width, int height, int text_width, int text_height);

}  // namespace korvane
