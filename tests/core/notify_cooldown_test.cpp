// The quiet time between notifications, on a clock moved by hand: each row is one detection.

#include "core/notify_cooldown.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(NotifyCooldown, BothQuietTimesMustHavePassedAndHeldOnesAreCounted) {
  struct Step {
    int64_t at_s;
    uint32_t camera;
    bool send;
    int32_t more;          // told with this one
    int64_t more_since_s;  // the first held back
  };
  // Camera 1 waits 60 s between its own; every camera waits 20 s after any.
  const Step steps[] = {
      {0, 1, true, 0, 0},                          // the first always goes
      {10, 1, false, 0, 0},                        // its own 60 s
      {15, 2, false, 0, 0},                        // another camera, but within the program's 20 s
      {25, 2, true, 1, 15},                        // camera 2 has no own quiet time; 20 s passed
      {30, 1, false, 0, 0},                        // 30 s after its last
      {59, 1, false, 0, 0}, {60, 1, true, 3, 10},  // 60 s: goes, and tells of the three since 10 s
      {61, 2, false, 0, 0},                        // the program-wide 20 s after camera 1
      {81, 2, true, 1, 61}, {200, 1, true, 0, 0},  // nothing held back since
  };
  NotifyCooldown cooldown;
  for (const Step& step : steps) {
    const int32_t own = step.camera == 1 ? 60 : 0;
    const NotifyCooldown::Decision d = cooldown.Admit(step.camera, step.at_s * 1000, own, 20);
    EXPECT_EQ(d.send, step.send) << "at " << step.at_s << " s, camera " << step.camera;
    EXPECT_EQ(d.more, step.more) << "at " << step.at_s << " s";
    if (step.more > 0) {
      EXPECT_EQ(d.more_since_ms, step.more_since_s * 1000);
    }
  }
}

TEST(NotifyCooldown, NoQuietTimeSendsEveryOneAndAClockSetBackDoesNotSilence) {
  NotifyCooldown cooldown;
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(cooldown.Admit(1, 1000, 0, 0).send);
  EXPECT_TRUE(cooldown.Admit(2, 1'000'000, 600, 600).send);
  // The clock went back an hour: not 599 s of silence but a fresh start.
  EXPECT_TRUE(cooldown.Admit(2, 1'000'000 - 3'600'000, 600, 600).send);
}

}  // namespace
}  // namespace korvane
