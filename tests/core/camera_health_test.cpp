#include "core/camera_health.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane {
namespace {

// One second of a camera's life: what the heartbeat saw in it.
//   G good picture (hash `hash`), F failed fetch, T nothing but time, J the clock jumps 8 hours
//   first (suspend/resume), S preview stopped by the failure limit, W preview (re)started,
//   X the address changed (or the camera deleted).
struct Stretch {
  char what;
  int seconds;
  uint64_t hash = 1;
};

// Feeds the runs second by second, ticking after each like the heartbeat; returns
// "event@second" for each change.
// known: what the event log said when the program started.
std::vector<std::string> Play(const std::vector<Stretch>& runs, const HealthLimits& limits,
                              bool hashed = false, const RememberedHealth* known = nullptr) {
  CameraHealth health;
  if (known) health.Resume(*known);
  uint32_t now = 5000;
  int64_t epoch = 1'700'000'000'000;
  int second = 0;
  std::vector<std::string> seen;
  const auto note = [&](const std::vector<HealthChange>& changes) {
    for (const HealthChange& c : changes) {
      seen.push_back(std::string(HealthEventName(c.event)) + "@" + std::to_string(second));
    }
  };
  health.Watch(now, epoch);
  for (const Stretch& run : runs) {
    for (int i = 0; i < run.seconds; ++i, ++second) {
      if (run.what == 'J') {
        now += 8u * 3600 * 1000;
        epoch += 8LL * 3600 * 1000;
      }
      now += 1000;
      epoch += 1000;
      switch (run.what) {
        case 'G':
          note(health.Picture(now, epoch, hashed ? std::optional<uint64_t>(run.hash) : std::nullopt,
                              limits));
          break;
        case 'F':
          note(health.Failure(now, epoch, "timeout", limits));
          break;
        case 'S':
          note(health.StoppedByFailureLimit(now, epoch, limits));
          break;
        case 'W':
          health.Watch(now, epoch);
          break;
        case 'X':
          health.Forget();
          break;
        default:
          break;
      }
      note(health.Tick(now, epoch, limits));
    }
  }
  return seen;
}

using Seen = std::vector<std::string>;

TEST(CameraHealthTest, LostAndBackOnlyForRealOutages) {
  const HealthLimits limits;  // 3 failures and 60 s; back after 10 s
  struct Case {
    const char* name;
    std::vector<Stretch> runs;
    Seen expected;
  } cases[] = {
      {"blip shorter than the time limit", {{'G', 10}, {'F', 50}, {'G', 30}}, {}},
      {"long quiet time but only two failures", {{'G', 10}, {'F', 2}, {'T', 300}, {'G', 5}}, {}},
      // Last good picture at second 9: lost at 69, the first good one at 130, back at 140.
      {"outage", {{'G', 10}, {'F', 120}, {'G', 30}}, {"lost@69", "back@140"}},
      {"return shorter than back_after_s is no return",
       {{'G', 10}, {'F', 120}, {'G', 9}, {'F', 100}, {'G', 5}},
       {"lost@69"}},
      {"failure limit stop: lost at once, restart no outage of its own, back once",
       {{'G', 10}, {'F', 3}, {'S', 1}, {'T', 100}, {'W', 1}, {'F', 100}, {'G', 20}},
       {"lost@13", "back@225"}},
      {"address changed while lost says nothing more",
       {{'G', 10}, {'F', 70}, {'X', 1}, {'G', 60}, {'F', 20}},
       {"lost@69"}},
      // The jump adds one capped step; the failures after it are too few seconds to count.
      {"clock jump with a failure or two", {{'G', 10}, {'J', 1}, {'F', 2}, {'G', 10}}, {}},
      {"clock jump, then a real outage",
       {{'G', 10}, {'J', 1}, {'F', 70}, {'G', 11}},
       {"lost@60", "back@91"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Play(c.runs, limits), c.expected) << c.name;
  }
}

TEST(CameraHealthTest, FlappingForAnHourIsBounded) {
  const HealthLimits limits;
  // Good, bad, good, bad every few seconds: never lost.
  std::vector<Stretch> fast;
  for (int i = 0; i < 600; ++i) fast.insert(fast.end(), {{'G', 3}, {'F', 3}});
  EXPECT_EQ(Play(fast, limits), Seen{});
  // Out just long enough, back just long enough, for an hour: at most one pair per
  // lost_after_s + back_after_s.
  std::vector<Stretch> slow;
  for (int i = 0; i < 50; ++i) slow.insert(slow.end(), {{'F', 61}, {'G', 11}});
  const Seen seen = Play(slow, limits);
  ASSERT_FALSE(seen.empty());
  const int seconds = 50 * 72;
  EXPECT_LE(static_cast<int>(seen.size()) / 2,
            seconds / (limits.lost_after_s + limits.back_after_s));
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].substr(0, 4), i % 2 == 0 ? "lost" : "back") << i;
  }
}

// Frozen and moving again are debounced like lost and back: a return is back_after_s of pictures
// in which the same picture never came frozen_after_pictures times in a row.
TEST(CameraHealthTest, FrozenAndUnfrozenOncePerStillStretch) {
  HealthLimits limits;
  limits.frozen_after_pictures = 5;  // back after 10 s
  // A snapshot that changes every 10 s: one still stretch for as long as it lasts.
  std::vector<Stretch> slow_snapshot;
  for (uint64_t i = 0; i < 18; ++i) slow_snapshot.push_back({'G', 10, 100 + i});
  std::vector<Stretch> moving;  // a different picture each second
  for (uint64_t i = 0; i < 12; ++i) moving.push_back({'G', 1, 200 + i});
  const auto then = [](std::vector<Stretch> first, const std::vector<Stretch>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
  };
  struct Case {
    const char* name;
    std::vector<Stretch> runs;
    Seen expected;
  } cases[] = {
      {"a snapshot changing every 10 s", slow_snapshot, {"frozen@4"}},
      // Moving from second 6: unfrozen 10 s later; the next still stretch is frozen again.
      {"still, moving, still",
       then(then({{'G', 6, 7}}, moving), {{'G', 5, 9}}),
       {"frozen@4", "unfrozen@16", "frozen@22"}},
      {"a stir shorter than back_after_s",
       {{'G', 6, 7}, {'G', 2, 8}, {'G', 8, 9}, {'G', 3, 10}},
       {"frozen@4"}},
      {"failures while frozen are no movement",
       {{'G', 10, 7}, {'F', 20}, {'G', 10, 7}},
       {"frozen@4"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Play(c.runs, limits, true), c.expected) << c.name;
  }
  // Off: the same bytes forever say nothing.
  limits.frozen_after_pictures = 0;
  EXPECT_EQ(Play({{'G', 100, 8}}, limits, true), Seen{});
}

// After a restart only a change is told: still lost or still frozen says nothing, a return does.
TEST(CameraHealthTest, RestartTellsOnlyChanges) {
  HealthLimits limits;
  limits.frozen_after_pictures = 5;  // lost after 3 failures and 60 s, back after 10 s
  RememberedHealth lost;
  lost.lost = true;
  lost.lost_at_ms = 1'700'000'000'000 - 3600 * 1000;
  lost.reason = "refused";
  RememberedHealth frozen;
  frozen.frozen = true;
  frozen.frozen_since_ms = lost.lost_at_ms;
  RememberedHealth both = lost;
  both.frozen = true;
  const RememberedHealth nothing;
  // After `first`, a different picture each second for `seconds`.
  const auto moving = [](std::vector<Stretch> first, int seconds) {
    for (int i = 0; i < seconds; ++i) first.push_back({'G', 1, 200u + static_cast<uint64_t>(i)});
    return first;
  };
  struct Case {
    const char* name;
    const RememberedHealth& known;
    std::vector<Stretch> runs;
    Seen expected;
  } cases[] = {
      {"still lost", lost, {{'F', 300}}, {}},
      {"lost, back at once", lost, moving({}, 15), {"back@10"}},
      {"lost, back later", lost, moving({{'F', 100}}, 15), {"back@110"}},
      {"still frozen", frozen, {{'G', 100, 7}}, {}},
      // The first picture is taken for the frozen one; the second moves.
      {"frozen, moving again", frozen, moving({}, 12), {"unfrozen@11"}},
      {"frozen and lost: back, still frozen", both, {{'F', 100}, {'G', 20, 7}}, {"back@110"}},
      {"nothing known: a new outage", nothing, {{'F', 70}}, {"lost@59"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Play(c.runs, limits, true, &c.known), c.expected) << c.name;
  }
}

TEST(CameraHealthTest, StillLostReminderEveryRemindHours) {
  HealthLimits limits;
  limits.lost_remind_h = 1;
  EXPECT_EQ(Play({{'G', 10}, {'F', 3 * 3600}}, limits),
            (Seen{"lost@69", "still-lost@3669", "still-lost@7269"}));
  // Forgotten while lost (deleted, address changed): no reminder.
  EXPECT_EQ(Play({{'G', 10}, {'F', 70}, {'X', 1}, {'T', 3 * 3600}}, limits), Seen{"lost@69"});
}

TEST(CameraHealthTest, TextsForPeople) {
  HealthChange lost;
  lost.event = HealthEvent::kLost;
  lost.since_ms = 0;
  lost.reason = "HTTP 503";
  EXPECT_NE(HealthProtocolText(lost).find("camera lost: no picture since "), std::string::npos);
  EXPECT_NE(HealthProtocolText(lost).find("(HTTP 503)"), std::string::npos);
  HealthChange back;
  back.event = HealthEvent::kBack;
  back.since_ms = 1000;
  back.at_ms = 1000 + 200 * 1000;
  EXPECT_EQ(HealthProtocolText(back), "camera back after 3 min 20 s");
  EXPECT_EQ(DurationText(2 * 3600 * 1000 + 5 * 60 * 1000), "2 h 5 min");
  const int64_t since = 1'700'000'000'000;
  EXPECT_EQ(LostSinceText(since, since + 3600 * 1000).substr(0, 11), "lost since ");
  EXPECT_EQ(LostSinceText(since, since + 3600 * 1000).size(), 16u);             // HH:MM
  EXPECT_EQ(LostSinceText(since, since + 2LL * 24 * 3600 * 1000).size(), 21u);  // date
}

}  // namespace
}  // namespace korvane
