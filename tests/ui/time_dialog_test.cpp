#include "ui/time_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "core/time_windows.h"
#include "core/camera_settings.h"
#include "platform/clock.h"
#include "tests/ui/ui_test_support.h"

namespace korvane {
namespace {

template <typename T>
T* Find(QWidget& dialog, const char* name) {
  T* control = dialog.findChild<T*>(name);
  EXPECT_NE(control, nullptr) << name;
  return control;
}

TEST(TimeDialog, EnableRulesFollowModeClockAndExtraWindows) {
  testing::EnsureApplication();
  struct Case {
    const char* mode;   // id1005 always, id1006 only from
    const char* clock;  // id1009 12H, id1010 24H
    bool window2, window3;
    // Enabled: window 1 edit, window 1 AM, window 2 edit, window 2 AM, window 3 edit,
    // window 3 AM, weekday, "and from", format radio.
    std::array<bool, 9> enabled;
  };
  const Case cases[] = {
      {"id1005",
       "id1009",
       true,
       true,
       {false, false, false, false, false, false, false, false, false}},
      {"id1006",
       "id1009",
       false,
       false,
       {true, true, false, false, false, false, true, true, true}},
      {"id1006", "id1010", true, false, {true, false, true, false, false, false, true, true, true}},
      {"id1006", "id1009", false, true, {true, true, false, false, true, true, true, true, true}},
  };
  const char* probes[] = {"id1047", "id1011", "id1052", "id1015", "id1057",
                          "id1019", "id1064", "id1051", "id1010"};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.clock + " " + std::to_string(c.window2) +
                 std::to_string(c.window3));
    CameraSettings camera;
    camera.time_window2_on = c.window2;
    camera.time_window3_on = c.window3;
    time_dlg dialog(camera);
    // The rules hold after the clicks as after opening.
    Find<QRadioButton>(dialog, c.mode)->click();
    Find<QRadioButton>(dialog, c.clock)->click();
    for (size_t i = 0; i < std::size(probes); ++i) {
      EXPECT_EQ(Find<QWidget>(dialog, probes[i])->isEnabled(), c.enabled[i]) << probes[i];
    }
    EXPECT_TRUE(Find<QWidget>(dialog, "id1005")->isEnabled());
    EXPECT_TRUE(Find<QWidget>(dialog, "id1068")->isEnabled());

    // Ticking an "and from" box opens its window at once.
    if (std::string(c.mode) == "id1006" && !c.window2) {
      Find<QCheckBox>(dialog, "id1051")->click();
      EXPECT_TRUE(Find<QWidget>(dialog, "id1052")->isEnabled());
    }
  }
}

TEST(TimeDialog, ShowsTwoDigitsAndStoresOnlyOnOk) {
  testing::EnsureApplication();
  CameraSettings camera;
  camera.window1_from_hour = 8;
  camera.window1_from_minute = 5;
  {
    time_dlg dialog(camera);
    EXPECT_EQ(Find<QLineEdit>(dialog, "id1047")->text(), "08");
    EXPECT_EQ(Find<QLineEdit>(dialog, "id1048")->text(), "05");
    Find<QRadioButton>(dialog, "id1006")->click();
    Find<QLineEdit>(dialog, "id1047")->setText("11");
    dialog.reject();  // any other way out changes nothing
  }
  EXPECT_TRUE(camera.time_always);
  EXPECT_EQ(camera.window1_from_hour, 8);
}

TEST(TimeDialog, TwelveHourWindowsStoredAndHonoured) {
  testing::EnsureApplication();
  CameraSettings camera;
  {
    time_dlg dialog(camera);
    Find<QRadioButton>(dialog, "id1006")->click();
    Find<QRadioButton>(dialog, "id1009")->click();
    // Window 1: 10:45 PM to 2:15 AM, which runs past midnight and so never matches.
    Find<QLineEdit>(dialog, "id1047")->setText("10");
    Find<QLineEdit>(dialog, "id1048")->setText("45");
    Find<QRadioButton>(dialog, "id1012")->click();
    Find<QLineEdit>(dialog, "id1049")->setText("2");
    Find<QLineEdit>(dialog, "id1050")->setText("15");
    Find<QRadioButton>(dialog, "id1013")->click();
    // Window 2: 12:00 AM to 12:59 AM, the first hour of the day.
    Find<QCheckBox>(dialog, "id1051")->click();
    Find<QLineEdit>(dialog, "id1052")->setText("12");
    Find<QLineEdit>(dialog, "id1053")->setText("00");
    Find<QRadioButton>(dialog, "id1015")->click();
    Find<QLineEdit>(dialog, "id1054")->setText("12");
    Find<QLineEdit>(dialog, "id1055")->setText("59x");
    Find<QRadioButton>(dialog, "id1017")->click();
    // Window 3: 12:30 PM to 1:15 PM, but switched off.
    Find<QLineEdit>(dialog, "id1057")->setText("12");
    Find<QLineEdit>(dialog, "id1058")->setText("30");
    Find<QRadioButton>(dialog, "id1020")->click();
    Find<QLineEdit>(dialog, "id1059")->setText("1");
    Find<QLineEdit>(dialog, "id1060")->setText("15");
    Find<QRadioButton>(dialog, "id1022")->click();
    Find<QCheckBox>(dialog, "id1067")->click();  // no Sundays
    Find<QPushButton>(dialog, "id1068")->click();
  }
  EXPECT_FALSE(camera.time_always);
  EXPECT_TRUE(camera.time_12h);
  EXPECT_EQ(camera.window1_from_hour, 10);
  EXPECT_FALSE(camera.window1_from_am);
  EXPECT_TRUE(camera.window1_to_am);
  EXPECT_EQ(camera.window2_to_minute, 59);
  EXPECT_FALSE(camera.weekday_su);

  // 2026-12-14 is a Monday.
  FakeClock clock(1000, CalendarTime{2026, 12, 14, 0, 0, 0, 1});
  struct Case {
    int weekday, day, hour, minute;
    bool active;
  };
  const Case cases[] = {
      {1, 14, 23, 0, false},  // inside 10:45 PM .. 2:15 AM as a person reads it: never
      {1, 14, 1, 0, false},   // after midnight: still never
      {1, 14, 0, 30, true},   // 12:30 AM in window 2
      {1, 14, 0, 59, true},   // its inclusive end
      {1, 14, 1, 0, false},  {1, 14, 12, 45, false},  // window 3 is off
      {0, 13, 0, 30, false},                          // Sunday is off
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.hour) + ":" + std::to_string(c.minute));
    clock.SetCalendar(CalendarTime{2026, 12, c.day, c.hour, c.minute, 0, c.weekday});
    EXPECT_EQ(IsInActiveTime(camera, clock.LocalNow()), c.active);
  }
}

}  // namespace
}  // namespace korvane
