/*
 * Decides whether a camera's detection schedule is active at a given calendar time. The weekday
 * switch is checked first; then each daily window is turned into minutes since midnight and
 * compared with the current minute. Window 1 is always tested, windows 2 and 3 only when their
 * flags are on.
 */
#include "core/time_windows.h"

namespace korvane {

namespace {

// Minutes of the day of a window end; on the 12-hour clock 12 AM is midnight, 12 PM noon.
int MinuteOfDay(bool twelve_hour, int hour, int minute, bool am) {
  // On the 12-hour clock the hour 12 is treated as hour 0 of its half: 12:30 AM gives 30, 12:30 PM
  // gives 750, and 1:30 PM gives 90 + 720 = 810.
  if (!twelve_hour) return hour * 60 + minute;
  if (am) return hour == 12 ? minute : hour * 60 + minute;
  return hour == 12 ? 720 + minute : hour * 60 + minute + 720;
}

bool InWindow(bool twelve_hour, int now, int from_hour, int from_minute, bool from_am, int to_hour,
              int to_minute, bool to_am) {
  const int start = MinuteOfDay(twelve_hour, from_hour, from_minute, from_am);
  const int end = MinuteOfDay(twelve_hour, to_hour, to_minute, to_am);
  // Both ends are inclusive, so 08:00 to 08:00 matches that one minute; 22:00 to 06:00 (start
  // 1320, end 360) can satisfy neither side at once.
  return start <= now && now <= end;
}

bool WeekdayEnabled(const CameraSettings& s, int weekday) {
  switch (weekday) {
    case 0:
      return s.weekday_su;
    case 1:
      return s.weekday_mo;
    case 2:
      return s.weekday_tu;
    case 3:
      return s.weekday_we;
    case 4:
      return s.weekday_th;
    case 5:
      return s.weekday_fr;
    // Any weekday value outside 0 to 5 is read as Saturday.
    default:
      return s.weekday_sa;
  }
}

}  // namespace

bool IsInActiveTime(const CameraSettings& s, const CalendarTime& now) {
  // time_always skips both the weekday check and every window.
  if (s.time_always) return true;
  const int minute_now = now.hour * 60 + now.minute;
  if (!WeekdayEnabled(s, now.weekday)) return false;
  const bool h12 = s.time_12h;
  return InWindow(h12, minute_now, s.window1_from_hour, s.window1_from_minute, s.window1_from_am,
                  s.window1_to_hour, s.window1_to_minute, s.window1_to_am) ||
         (s.time_window2_on &&
          InWindow(h12, minute_now, s.window2_from_hour, s.window2_from_minute, s.window2_from_am,
                   s.window2_to_hour, s.window2_to_minute, s.window2_to_am)) ||
         (s.time_window3_on &&
          InWindow(h12, minute_now, s.window3_from_hour, s.window3_from_minute, s.window3_from_am,
                   s.window3_to_hour, s.window3_to_minute, s.window3_to_am));
}

}  // namespace korvane
