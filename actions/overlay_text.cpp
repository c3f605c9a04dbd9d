/*
 * Decides which overlay items are drawn, how they are grouped by screen position and where each
 * group's top-left corner falls. ComposeOverlay turns the settings and a time into strings, and
 * PlaceOverlay turns a position and sizes into a point. Both map positions through
 * OverlayPlacementIndex, so out-of-range values end up at top/left.
 */
#include "actions/overlay_text.h"

#include "actions/file_naming.h"
#include "core/camera_settings.h"

namespace korvane {

int OverlayPlacementIndex(int position) { return position >= 0 && position <= 5 ? position : 0; }

bool OverlayHasItems(const CameraSettings& s) {
  return s.overlay_show_text || s.overlay_show_date || s.overlay_show_time;
}

std::vector<OverlayString> ComposeOverlay(const CameraSettings& s, const CalendarTime& now) {
  std::vector<OverlayString> groups;
  // Searches the at most six groups; an item whose position is already taken is appended to that
  // group after one blank. Example: text and date at 0 with time at 2 give "text date" at 0 and
  // the time at 2.
  auto add = [&groups](int position, const std::string& text) {
    position = OverlayPlacementIndex(position);
    for (OverlayString& group : groups) {
      if (group.position == position) {
        group.text += " " + text;
        return;
      }
    }
    groups.push_back({text, position});
  };
  // The overlay shows dates and times the way protocol lines do.
  if (s.overlay_show_text) add(s.overlay_text_position, s.overlay_user_text);
  if (s.overlay_show_date) {
    add(s.overlay_date_position, ProtocolDateText(now, s.overlay_date_format));
  }
  if (s.overlay_show_time) {
    add(s.overlay_time_position, ProtocolTimeText(now, s.overlay_time_format));
  }
  return groups;
}

OverlayPoint PlaceOverlay(int position, int width, int height, int text_width, int text_height) {
  // Example: width 640 with text_width 101 gives 320 - 50 = 270.
  const int centre_x = width / 2 - text_width / 2;
  switch (OverlayPlacementIndex(position)) {
    case 1:
      return {centre_x, 0};
    case 2:
      return {width - text_width, 0};
    case 3:
      return {0, height - text_height};
    case 4:
      return {centre_x, height - text_height};
    case 5:
      return {width - text_width, height - text_height};
    default:
      return {0, 0};
  }
}

}  // namespace korvane
