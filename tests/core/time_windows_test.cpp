/*
 * Checks IsInActiveTime against a table of schedules and clock times. Two helpers build the
 * inputs: At fixes the date and seconds, and Window fills only the first time window. The cases
 * cover how 12 AM and 12 PM map to the 24-hour clock and that both bounds of a window are
 * included. They also cover windows that cross midnight, an out-of-range hour of 25, the weekday
 * switches, time_always, and the second and third windows, which take part only while switched on.
 */
#include "core/time_windows.h"

#include <gtest/gtest.h>

#include "core/camera.h"
#include "tests/support/fakes.h"

namespace korvane {
namespace {

// Only hour, minute and weekday vary between cases, and the seconds stay at 30. The weekday counts
// 0 as Sunday and 1 as Monday, as the Sunday and Monday cases below show.
CalendarTime At(int hour, int minute, int weekday = 2) {
  return CalendarTime{2012, 5, 1, hour, minute, 30, weekday};
}

// A schedule with only the first window, on the 12-hour clock unless said otherwise.
CameraSettings Window(int from_hour, int from_minute, bool from_am, int to_hour, int to_minute,
                      bool to_am, bool twelve_hour = true) {
  CameraSettings s;
  s.time_always = false;
  s.time_12h = twelve_hour;
  s.window1_from_hour = from_hour;
  s.window1_from_minute = from_minute;
  s.window1_from_am = from_am;
  s.window1_to_hour = to_hour;
  s.window1_to_minute = to_minute;
  s.window1_to_am = to_am;
  return s;
}

TEST(IsInActiveTime, WindowsOnBothClocks) {
  const bool kAm = true, kPm = false;
  // On the 24-hour clock, 0:00 to 23:59 covers every minute of the day, so only the weekday
  // switches can make these cases false.
  CameraSettings weekdays_off = Window(0, 0, kAm, 23, 59, kAm, false);
  weekdays_off.weekday_mo = weekdays_off.weekday_tu = weekdays_off.weekday_we =
      weekdays_off.weekday_th = weekdays_off.weekday_fr = weekdays_off.weekday_sa =
          weekdays_off.weekday_su = false;
  // This copies the all-days-off schedule, so a true result can only come from time_always
  // overriding both the weekdays and the window.
  CameraSettings always = weekdays_off;
  always.time_always = true;
  CameraSettings sunday_off = Window(0, 0, kAm, 23, 59, kAm, false);
  sunday_off.weekday_su = false;
  // The second window, 1:15 PM to 2:00 PM, is filled in but not switched on, so 13:30 must be
  // inactive until time_window2_on is set.
  CameraSettings second_window = Window(8, 30, kAm, 10, 45, kAm);
  second_window.window2_from_hour = 1;
  second_window.window2_from_minute = 15;
  second_window.window2_from_am = kPm;
  second_window.window2_to_hour = 2;
  second_window.window2_to_minute = 0;
  second_window.window2_to_am = kPm;
  // The third window is given full-day bounds and the 24-hour clock, but no switch, so 20:00 still
  // falls outside every window.
  CameraSettings third_window_off = second_window;
  third_window_off.window3_from_hour = 0;
  third_window_off.window3_to_hour = 23;
  third_window_off.window3_to_minute = 59;
  third_window_off.time_12h = false;
  CameraSettings second_window_on = second_window;
  second_window_on.time_window2_on = true;

  const struct {
    const char* what;
    CameraSettings settings;
    CalendarTime now;
    bool active;
  } cases[] = {
      {"12 AM is midnight", Window(12, 0, kAm, 12, 59, kAm), At(0, 0), true},
      {"12:59 AM", Window(12, 0, kAm, 12, 59, kAm), At(0, 59), true},
      {"1 AM is past 12:59 AM", Window(12, 0, kAm, 12, 59, kAm), At(1, 0), false},
      {"12 AM is not noon", Window(12, 0, kAm, 12, 59, kAm), At(12, 30), false},
      {"12:30 PM is 12:30", Window(12, 30, kPm, 12, 30, kPm), At(12, 30), true},
      {"12:30 PM is not 0:30", Window(12, 30, kPm, 12, 30, kPm), At(0, 30), false},
      {"1:15 PM is 13:15", Window(1, 15, kPm, 1, 15, kPm), At(13, 15), true},
      {"start bound included", Window(8, 30, kAm, 10, 45, kAm), At(8, 30), true},
      {"end bound included", Window(8, 30, kAm, 10, 45, kAm), At(10, 45), true},
      {"before the start", Window(8, 30, kAm, 10, 45, kAm), At(8, 29), false},
      {"after the end", Window(8, 30, kAm, 10, 45, kAm), At(10, 46), false},
      {"past midnight never: late", Window(10, 0, kPm, 2, 0, kAm), At(23, 0), false},
      {"past midnight never: early", Window(10, 0, kPm, 2, 0, kAm), At(1, 0), false},
      {"hour 25 starts after every time of day", Window(25, 0, kAm, 25, 30, kAm, false), At(23, 59),
       false},
      {"hour 25 as an end covers the whole day", Window(0, 0, kAm, 25, 0, kAm, false), At(23, 59),
       true},
      {"all weekdays off", weekdays_off, At(12, 0), false},
      {"always ignores weekdays and windows", always, At(12, 0), true},
      {"Sunday off", sunday_off, At(12, 0, 0), false},
      {"Monday on", sunday_off, At(12, 0, 1), true},
      {"second window unused while off", second_window, At(13, 30), false},
      {"second window used while on", second_window_on, At(13, 30), true},
      {"third window unused while off", third_window_off, At(20, 0), false},
  };
  // Each failure is reported with the case's text, so a broken row can be told apart in the table.
  for (const auto& c : cases) {
    EXPECT_EQ(IsInActiveTime(c.settings, c.now), c.active) << c.what;
  }
}

}  // namespace
}  // namespace korvane
