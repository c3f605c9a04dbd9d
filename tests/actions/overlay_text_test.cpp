#include "actions/overlay_text.h"

#include <gtest/gtest.h>

#include "core/camera_settings.h"

namespace korvane {
namespace {

// "text@position|..." for a compact table.
std::string Describe(const std::vector<OverlayString>& strings) {
  std::string out;
  for (const OverlayString& s : strings) {
    if (!out.empty()) out += "|";
    out += s.text + "@" + std::to_string(s.position);
  }
  return out;
}

TEST(ComposeOverlay, GroupsItemsThatSharePositions) {
  const CalendarTime now{2012, 3, 7, 13, 4, 5, 3};
  const struct {
    bool text, date, time;
    int text_at, date_at, time_at;
    const char* expected;
  } cases[] = {
      {true, true, true, 5, 5, 5, "Yard 07/03/2012 01:04:05 PM@5"},
      {true, true, true, 2, 0, 2, "Yard 01:04:05 PM@2|07/03/2012@0"},
      {true, true, true, 1, 1, 4, "Yard 07/03/2012@1|01:04:05 PM@4"},
      {true, true, true, 3, 0, 0, "Yard@3|07/03/2012 01:04:05 PM@0"},
      {true, true, true, 0, 1, 2, "Yard@0|07/03/2012@1|01:04:05 PM@2"},
      // The order is always text, date, time, whatever the positions.
      {true, true, true, 4, 3, 3, "Yard@4|07/03/2012 01:04:05 PM@3"},
      {false, true, true, 0, 5, 5, "07/03/2012 01:04:05 PM@5"},
      {true, false, true, 2, 5, 2, "Yard 01:04:05 PM@2"},
      {false, true, true, 0, 0, 2, "07/03/2012@0|01:04:05 PM@2"},
      {false, false, true, 0, 0, 3, "01:04:05 PM@3"},
      {false, false, false, 0, 0, 0, ""},
      // An unset position box (-1) or a stray index draws at top/left.
      {true, true, false, -1, 9, 0, "Yard 07/03/2012@0"},
  };
  for (const auto& c : cases) {
    CameraSettings s;
    s.overlay_user_text = "Yard";
    s.overlay_show_text = c.text;
    s.overlay_show_date = c.date;
    s.overlay_show_time = c.time;
    s.overlay_text_position = c.text_at;
    s.overlay_date_position = c.date_at;
    s.overlay_time_position = c.time_at;
    EXPECT_EQ(Describe(ComposeOverlay(s, now)), c.expected);
    EXPECT_EQ(OverlayHasItems(s), c.text || c.date || c.time);
  }
}

TEST(ComposeOverlay, ClockAndDateFormats) {
  const struct {
    CalendarTime now;
    int date_format, time_format;
    const char* expected;
  } cases[] = {
      {{2012, 3, 7, 0, 5, 9, 3}, 0, 0, "07/03/2012 12:05:09 AM"},
      {{2012, 3, 7, 12, 0, 0, 3}, 0, 0, "07/03/2012 12:00:00 PM"},
      {{2012, 3, 7, 13, 0, 0, 3}, 1, 0, "2012/03/07 01:00:00 PM"},
      {{2012, 3, 7, 13, 0, 0, 3}, 1, 1, "2012/03/07 13:00:00"},
      {{2012, 3, 7, 0, 5, 9, 3}, 0, 1, "07/03/2012 00:05:09"},
  };
  for (const auto& c : cases) {
    CameraSettings s;
    s.overlay_show_date = s.overlay_show_time = true;
    s.overlay_date_format = c.date_format;
    s.overlay_time_format = c.time_format;
    const auto strings = ComposeOverlay(s, c.now);
    ASSERT_EQ(strings.size(), 1u);
    EXPECT_EQ(strings[0].text, c.expected);
  }
}

TEST(PlaceOverlay, SixPlacementsWithSeparateHalvings) {
  // 641 x 481 picture, 101 x 15 text: W/2 - w/2 = 320 - 50.
  const struct {
    int position, x, y;
  } cases[] = {{0, 0, 0},     {1, 270, 0},   {2, 540, 0}, {3, 0, 466},
               {4, 270, 466}, {5, 540, 466}, {-1, 0, 0},  {6, 0, 0}};
  for (const auto& c : cases) {
    const OverlayPoint at = PlaceOverlay(c.position, 641, 481, 101, 15);
    EXPECT_EQ(at.x, c.x) << c.position;
    EXPECT_EQ(at.y, c.y) << c.position;
  }
}

}  // namespace
}  // namespace korvane
